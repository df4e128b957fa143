#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plotter/drawing.h"
#include "plotter/settings.h"

namespace plotter {

// The codes the plotter shows on its panel for a block it did not take.
enum class PanelCode : std::uint8_t {
    none = 0x00,
    dataLoss = 0x01,    // break inside a block
    format = 0x02,      // framing error
    parity = 0x03,      // parity error
    checksum = 0x05,    // trailer missing or wrong
    lostStart = 0x06,   // text without the opening LF
    incomplete = 0x07,  // no closing LF in time
    tooLong = 0x08,     // more text than a block holds
    unknownCommand = 0x0A,
    badOperands = 0x0B,
    syntax = 0x0C,
    penNumber = 0x0D,
    limit = 0x0E,  // a limit sensor tripped
};

// The command stream. Commands are two capital letters, their operands and ";"; the stream
// runs on from one block to the next, so a block may end anywhere inside a command.
//
// Grammar: the first operand follows the mnemonic directly or after one blank; further
// operands are separated by one blank; numbers are decimal with an optional "-", at most five
// digits; a pair is X blank Y; pair lists separate pairs with "#".
//
// Commands (coordinates are plotter units, absolute from the lower left or relative to the
// pen; the pen is up for moves and down for drawing):
//   SPn              take pen n, 1 to 5 (other numbers: pen number error)
//   MAx y / MRx y    move to a point / by an offset
//   DAx y#x y#...    draw through absolute points; "$" for a coordinate keeps the pen's
//   DRx y#x y#...    draw through relative offsets, each from the point before
//   AAsx sy ex ey d  arc about a centre: (sx, sy) is where the pen stands seen from the
//                    centre, (ex, ey) the direction of the end seen from the centre, 0 0 for
//                    a full circle; d 1 anticlockwise, 0 clockwise
//   SO               slow drawing (a quarter of the rate) until PS, for arcs
//   PS               put the pen back, move home to 0 0, normal speed
//   DTh g a          text height h (1 to 2000), extra gap g between characters (-1000 to
//                    1000), angle a of the upright strokes to the baseline (30 to 150; 90 upright)
//   TXx y a n text   n characters (0 to 255) at x y, baseline turned a degrees (-360 to 360);
//                    the characters follow one blank and may hold blanks and ";"; 60h to 7Eh
//                    are Cyrillic capitals
// A move beyond the field stops where it trips the limit sensor (limit error) unless that
// sensor is dead; then the carriage stops at the edge without a word. After an error the
// command is dropped up to its ";" and the stream goes on after it. Without a pen a drawing
// command moves without drawing.
class Interpreter {
  public:
    Interpreter(const Settings& settings, Drawing& drawing);
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    struct Outcome {
        PanelCode code = PanelCode::none;  // the first error, none when all went well
        double travel = 0;                 // pen travel in plotter units, weighted for SO
    };

    // Runs the command text of one block.
    Outcome feed(std::string_view text);
    // The ready query ends the stream: a command that lacks only its ";" is carried out, any
    // other open command dropped.
    Outcome endStream();

    // Power lost: the command that runs on from the last block is forgotten.
    void dropOpenCommand() {
        pending_.clear();
        skipping_ = false;
    }

    Point position() const { return pos_; }
    int pen() const { return pen_; }

    struct Command;  // one parsed command

  private:
    PanelCode execute(const Command& c, double& travel);
    PanelCode go(Point to, bool draw, double& travel);
    PanelCode arc(const Command& c, double& travel);
    PanelCode text(const Command& c, double& travel);
    void note(Outcome& out, PanelCode code) const;

    const Settings& settings_;
    Drawing& drawing_;
    std::string pending_;    // the open command, from its mnemonic on
    bool skipping_ = false;  // dropping a bad command up to its ";"
    Point pos_;
    int pen_ = 0;
    bool slow_ = false;
    double textHeight_ = 150;
    double textGap_ = 0;
    double textSlant_ = 90;
};

}  // namespace plotter
