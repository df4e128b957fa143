#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/line_end.h"
#include "devices/time.h"

namespace plotter {

// Limit sensors, one bit each.
enum Sensor : std::uint8_t {
    sensorMinusX = 1,
    sensorPlusX = 2,
    sensorMinusY = 4,
    sensorPlusY = 8,
};

// Everything the simulated plotter can be set to: its switches, its field, its timing and the
// faults it can be told to show. Each is one KEY=VALUE (see help()).
struct Settings {
    // Switches.
    devices::Frame frame{2400, 7, devices::Parity::none, 1};
    bool checksum = false;    // blocks carry the two-digit trailer
    bool syntaxCheck = true;  // refuse unknown commands and bad syntax
    bool manual = false;      // operating switch at manual: takes and answers nothing
    bool lowSpeed = false;    // speed switch lowered: the pen travels at a quarter of its rate
    bool power = true;        // off: no modem signal, takes and answers nothing
    // Field, in plotter units (0.05 mm), origin at the lower left.
    std::int32_t limitX = 8400;
    std::int32_t limitY = 5800;
    // Timing.
    devices::Nanos busy = 5'000'000;              // from a block's closing LF to its reply
    std::uint32_t drawRate = 20000;               // plotter units per second of pen travel, 0 free
    devices::Nanos blockTimeout = 1'000'000'000;  // silence inside a block: incomplete
    // Modem signals towards the computer.
    bool dtr = true;
    bool rts = true;
    bool carrier = true;
    bool ring = false;
    // Faults.
    bool checksumCheck = true;      // off: the trailer is taken off but never compared
    std::uint8_t deadSensors = 0;   // Sensor bits that never trip
    int faultsFrom = 1;             // the reply faults below act from this block on (1 = first)
    std::uint64_t faultsUntil = 0;  // ... and up to this block (0: to the end)
    int rrrr = 0;                   // so many blocks answered RRRR without being taken
    std::string replyText;          // instead of the status character repeated
    int replyCount = 4;             // how often the status character is sent before CR
    int replyCut = -1;              // the reply stops after so many characters (-1 never)
    int breakAt = -1;               // break before this reply character (-1 never)
    devices::Nanos breakLength = 2'000'000'000;  // outlasts the computer's wait for a byte
    enum class Spoil : std::uint8_t { none, parity, framing };
    Spoil replyError = Spoil::none;  // this reply character arrives with a line error
    int replyErrorAt = 0;
    int silentAfter = -1;  // answers so many blocks, then nothing at all (-1 never)
    // Replies forced on the first blocks, one each, before the plotter answers normally again.
    struct ForcedReply {
        enum class Kind : std::uint8_t { text, cut, silent };
        Kind kind = Kind::text;
        std::string text;  // text: sent with CR after it; cut: sent without
    };
    std::vector<ForcedReply> replies;
    // The N-th character the plotter sends (1 = first) goes wrong on the line: noise turns a
    // bit of it (parity, framing), or the computer loses it (overrun), or break replaces it.
    enum class LineError : std::uint8_t { none, parity, framing, overrun, lineBreak };
    LineError lineError = LineError::none;
    std::uint64_t lineErrorAt = 0;
    // So many replies in a hundred go wrong in one random way each (see RandomFault), drawn
    // from faultSeed so that a run can be repeated; 0 never.
    int faultRate = 0;
    std::uint32_t faultSeed = 1;

    // Applies one "KEY=VALUE"; on a bad key or value returns what is wrong and leaves the
    // settings as they were.
    std::optional<std::string> apply(std::string_view keyValue);
    // Applies several in order, all or none; a setting that a later one undoes (speed=2400
    // after line=9600,7N1) is refused as a contradiction.
    std::optional<std::string> applyAll(const std::vector<std::string>& keyValues);
    static std::vector<std::string> keyNames();
    // KEY=VALUE for every setting away from its default, space-separated; empty for none.
    std::string changed() const;
    // One line per key: its values, its default and what it does.
    static std::string help();
    // Every key with its value as KEY=VALUE would give it.
    std::vector<std::pair<std::string, std::string>> values() const;
};

}  // namespace plotter
