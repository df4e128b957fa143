#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "devices/connection.h"
#include "devices/serial_line.h"
#include "plotter/drawing.h"
#include "plotter/interpreter.h"
#include "plotter/panel.h"
#include "plotter/settings.h"
#include "plotter/svg.h"

namespace plotter {

// The PA1175 on one end of a line: it answers through that end's port and is attached to the
// line as the end's peer.
//
// Framing: LF opens a block and LF closes it; LF LF is the ready query. With the checksum
// switch on, the last two characters before the closing LF are the trailer. A block is damaged
// (answer R) by a parity or framing error in any of its characters, a break inside it, a wrong
// or missing trailer, text before the opening LF (lost start: the next LF closes it), more
// than 125 characters, or a silence of block-timeout-ms before its closing LF (incomplete).
//
// A block cut short: the computer stopped sending in the middle of it and later starts the
// next block, whose opening LF would close the cut one and shift the framing of every block
// after it. So an LF after a silence inside a block is held a moment: a character that
// follows at once shows a computer sending a new block (it never sends before the reply to a
// closed one), and the cut block is answered R (incomplete) while the LF opens the new one;
// silence shows an ordinary closing LF, answered that moment later.
//
// Answer: the status character four times and CR, T taken, R damaged, A refused (the
// interpreter's errors, see Interpreter). A damaged block is not run; a refused one runs up
// to its error and on after the faulty command.
//
// Timing: the answer goes out busy-ms (default 5 ms) after the closing LF has arrived, plus the
// time the pen travels at draw-rate (default 20000 units, 1 m, a second; SO slows it to a
// quarter); a block that arrives while the plotter is still busy waits for it.
//
// Panel: the operator's switches (PanelAction) act at once (act) or at a time given before
// the line first runs (schedule); they change the switches in the settings, and every action
// is told to the panel's observer.
//
// Random faults (fault-rate): a reply chosen at random goes wrong in one of these ways; the
// panel's fault action picks one for the next reply.
enum class RandomFault : std::uint8_t {
    status,     // another status character
    count,      // three or five status characters
    cut,        // one to four characters, no CR
    silent,     // no reply
    rrrr,       // RRRR, the block not taken
    parity,     // one character of the reply disturbed, with a parity error
    framing,    // ... with a framing error
    overrun,    // one character lost, the next one marked overrun
    lineBreak,  // a break before one character of the reply
};
inline constexpr std::size_t kRandomFaults = 9;

// What the simulator's picture shows besides the lines.
struct PictureOptions {
    bool travel = false;    // the moves with the pen up, as a layer of their own
    bool oneSheet = false;  // every sheet's drawing on one
};

class Simulator final : public devices::LinePeer {
  public:
    // Sets `end` to the plotter's switches and raises its modem signals.
    Simulator(devices::PeerPort& end, const Settings& settings);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void onReceive(const devices::Received& ch, devices::Nanos at) override;
    void onBreak(bool on, devices::Nanos at) override;
    devices::Nanos wakeAt() const override;
    void onWake(devices::Nanos at) override;
    // Every reply to what arrives starts a busy time after the block's end.
    devices::Nanos answerDelay() const override { return settings_.busy > 0 ? settings_.busy : 0; }

    // Carries out a panel action at `at`, which must not lie before what the line has already
    // handed over (catch the line up first).
    void act(const PanelCommand& command, devices::Nanos at);
    // Carries out a panel action at emulated time `at`, in the order given for equal times;
    // the line is told that the simulator wakes then.
    void schedule(devices::Nanos at, const PanelCommand& command);
    using PanelObserver = std::function<void(const PanelEvent&)>;
    // Every observer hears every event while its connection lasts.
    devices::Connection observePanel(PanelObserver observer) {
        return panelObservers_.connect(std::move(observer));
    }
    // The switches as they stand now.
    const Settings& settings() const { return settings_; }
    std::optional<RandomFault> pendingFault() const { return pendingFault_; }

    // What the plotter made of a block it framed, told when the block ends.
    struct Verdict {
        std::uint64_t block = 0;  // 1 = first
        // 'T' taken, 'R' damaged, 'A' refused; 0 when it gives no answer (switch at manual,
        // power off, fallen silent).
        char status = 0;
        PanelCode code = PanelCode::none;
        bool forced = false;  // answered R as told to, without looking at the block
        devices::Nanos at = 0;
    };
    // Every hook hears every verdict while its connection lasts.
    devices::Connection onVerdict(std::function<void(const Verdict&)> hook) {
        return verdicts_.connect(std::move(hook));
    }

    const Drawing& drawing() const { return drawing_; }
    // A sheet per cycle of the computer's test. A host that sees each cycle end (its tally)
    // says so once and then tells every end; without one a sheet ends where the drawing starts
    // over: a ready query followed by a block that followed a ready query on this sheet.
    void followCycles() { followCycles_ = true; }
    void cycleEnded() { drawing_.newSheet(); }
    // The drawing, its sheets in rows, with the settings and tally in its description, a mark
    // and a legend line for each block not taken.
    std::string svg(PictureOptions options = {}) const;
    // How svg() lays the drawing out and what it says besides the lines.
    SvgOptions svgOptions(PictureOptions options = {}) const;

    // The first blocks answered other than T (at most kKeptRefusals; refused() counts them
    // all): the block's number (1 = first), its answer and the code the panel showed for it.
    struct Refusal {
        std::uint64_t block;
        char answer;
        PanelCode code;
    };
    static constexpr std::size_t kKeptRefusals = 24;
    const std::vector<Refusal>& refusals() const { return refusals_; }
    std::uint64_t refused() const { return refused_; }
    // The line switches (frame, checksum trailer) set anew, as an operator sets them between
    // two runs.
    void setLineSwitches(const devices::Frame& frame, bool checksum);
    // Marks a block that another plotter fed the same blocks did not take, where this one's pen
    // stands now; that plotter's panel code is not known (the mark's code is -1).
    void markOther(std::uint64_t block, char answer);
    // Drawing costs memory: a session that writes no picture keeps none.
    void keepDrawing(bool on) { drawing_.keep(on); }

    // What the panel shows: blocks ended so far and the code of the last one that was not taken.
    std::uint64_t blocks() const { return blocks_; }
    PanelCode lastCode() const { return lastCode_; }
    // How many replies each random fault has spoilt, by RandomFault.
    const std::array<std::uint64_t, kRandomFaults>& randomFaults() const { return randomFaults_; }
    // Until when it works on the blocks it took (drawing included); their replies go out then.
    devices::Nanos busyUntil() const { return busyUntil_; }
    Point position() const { return interpreter_.position(); }
    int pen() const { return interpreter_.pen(); }

    // Characters between the two LFs, trailer included.
    static constexpr std::size_t kMaxText = 125;

  private:
    enum class Framing : std::uint8_t { idle, block, lostStart };

    // A reply as it will go out: its characters with what the line does to each, and the
    // place of a break before one of them (its index; the size for after the last).
    struct ReplyChar {
        char value;
        bool parityError = false;
        bool framingError = false;
        bool turned = false;  // a bit turned by noise
        bool lost = false;    // overrun: the computer never gets it
    };
    struct ReplyPlan {
        std::vector<ReplyChar> chars;
        std::optional<std::size_t> breakBefore;
    };

    void endBlock(devices::Nanos at);
    char take(double& travel);
    // The fault sources, each editing the plan of one reply; false when no reply goes out.
    static ReplyPlan plan(const std::string& text);
    bool forcedReply(ReplyPlan& reply) const;
    void replyFaults(ReplyPlan& reply) const;  // cut and break
    bool randomFault(ReplyPlan& reply, RandomFault fault, char status);
    static void noise(ReplyChar& c, bool parity, bool framing, bool overrun);
    void replyError(ReplyPlan& reply) const;
    // Sends the plan from `start`; line-error acts here, as it counts every character sent.
    void send(const ReplyPlan& reply, devices::Nanos start);
    // Silence inside a block after which an LF may open the next block rather than close it,
    // and how long that LF waits for a character of the next block.
    devices::Nanos cutGap() const;
    devices::Nanos cutWait() const;

    devices::PeerPort& end_;
    void tell(PanelEvent::Kind kind, devices::Nanos at, const PanelCommand& command = {});
    void powerOff(devices::Nanos at);

    Settings settings_;  // the switches change with the panel
    Drawing drawing_;
    bool followCycles_ = false;
    bool afterReady_ = false;  // the last block taken was a ready query
    // The blocks that followed a ready query on this sheet, hashed; a few dozen at most.
    std::vector<std::size_t> openings_;
    static constexpr std::size_t kMaxOpenings = 64;
    Interpreter interpreter_;
    Framing framing_ = Framing::idle;
    std::string text_;
    PanelCode damage_ = PanelCode::none;
    PanelCode noiseError_ = PanelCode::none;  // first line error before a block opened
    devices::Nanos lastCharAt_ = 0;
    std::optional<devices::Nanos> heldLfAt_;  // an LF after a silence, not yet known to close
    devices::Nanos busyUntil_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t answered_ = 0;
    std::uint64_t sent_ = 0;          // characters sent so far, for line-error
    bool overrunNext_ = false;        // the computer lost a character before the next one
    devices::Nanos breakEndsAt_ = 0;  // nothing goes out while the plotter holds break
    int rrrrLeft_ = 0;
    PanelCode lastCode_ = PanelCode::none;
    std::vector<Refusal> refusals_;
    std::uint64_t refused_ = 0;
    std::uint64_t damaged_ = 0;  // of those, answered R
    void refuse(const Refusal& r);
    std::minstd_rand random_;
    std::array<std::uint64_t, kRandomFaults> randomFaults_{};
    struct Scheduled {
        devices::Nanos at;
        PanelCommand command;
    };
    std::vector<Scheduled> scheduled_;  // by time
    std::optional<RandomFault> pendingFault_;
    devices::Hook<const PanelEvent&> panelObservers_;
    devices::Hook<const Verdict&> verdicts_;
};

}  // namespace plotter
