#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/recording.h"
#include "devices/serial_line.h"

namespace app {

// Where a replay found the PC sending what the recording does not hold.
struct Divergence {
    devices::Nanos at = 0;    // when the byte reached the plotter's end
    std::uint64_t block = 0;  // the block of the recording, from 1; 0 before the first
    std::uint64_t byte = 0;   // the byte in that block, from 1
    std::string recorded;     // "0Ah (LF)", or what the recording holds instead
    std::string sent;         // the same for the PC
    std::string blockName;    // the recorded block's name in the script table, if it is one
    int blockSubtest = 0;     // the subtest that sends it; 0 for any
    // "block 3, byte 2: the recording holds 0Ah (LF), the PC sent 31h '1'"
    std::string text() const;
};

// A divergence as the report holds it.
std::string divergenceJson(int channel, std::optional<int> subtest, const Divergence& d);

// The plotter of a recording at the far end of a line: what the recorded plotter did (its
// bytes with their spoiling, breaks, frame, modem lines, a power loss) comes at the recorded
// delay after the PC's byte before it, as long as the PC sends what the recording holds. The
// first byte that differs (another value, other line errors, another frame set at the PC)
// is a divergence: told once, and from then on the plotter is silent; it never makes up an
// answer.
class ReplayPeer final : public devices::LinePeer {
  public:
    using Diverged = std::function<void(const Divergence&)>;
    // What the recorded plotter's panel did, as the wire tells it ("front panel: power-off").
    using Told = std::function<void(const std::string& text, devices::Nanos at)>;
    // `pcFrame` gives the PC end's frame now. `recording` must outlive the peer.
    ReplayPeer(const Recording& recording, devices::PeerPort& port,
               std::function<devices::Frame()> pcFrame, Diverged diverged, Told told = {});

    void onReceive(const devices::Received& ch, devices::Nanos at) override;
    // The PC changed its DTR and RTS (compared, with the recording's changes, at its next
    // byte; only in a recording made at the plotter's end, whose times place them exactly).
    void pcOutputs(bool dtr, bool rts);
    // The PC's end tells its output changes (pcOutputs): from now on they are compared.
    void watchOutputs() { outputsWatched_ = true; }
    devices::Nanos wakeAt() const override;
    void onWake(devices::Nanos at) override;

    bool diverged() const { return diverged_; }
    // Every event of the recording played.
    bool done() const { return next_ >= events().size(); }

  private:
    const std::vector<RecordedEvent>& events() const { return rec_.events; }
    devices::Nanos dueAt(const RecordedEvent& e) const { return anchorAt_ + (e.t - anchorRec_); }
    // Plays what is due by `now` and passes over what only informs, up to the PC's next byte.
    void advance(devices::Nanos now);
    void perform(const RecordedEvent& e, devices::Nanos at);
    void diverge(devices::Nanos at, std::string recorded, std::string sent);
    // Places the recorded byte (or, past the recording's end, the PC's) in its block.
    void countBlock(std::uint8_t value);
    // The recorded block under way, looked up in the script table.
    void nameBlock(Divergence& d) const;

    const Recording& rec_;
    devices::PeerPort& port_;
    std::function<devices::Frame()> pcFrame_;
    Diverged onDiverged_;
    Told told_;
    bool atPc_;  // recorded at the PC's end: its times are a character earlier
    std::size_t next_ = 0;
    devices::Nanos anchorRec_ = 0, anchorAt_ = 0;
    std::optional<devices::Frame> recordedPcFrame_;
    // The PC's output changes since its last byte, recorded and seen; a few at most matter.
    static constexpr std::size_t kOutputChanges = 8;
    std::vector<std::pair<bool, bool>> recordedOutputs_, liveOutputs_;
    bool outputsWatched_ = false;
    devices::Frame plotterFrame_;
    bool diverged_ = false;
    bool inBlock_ = false;
    std::uint64_t block_ = 0, byte_ = 0;
    std::size_t blockStart_ = 0;  // the event of its opening LF
};

// A channel of ados led to a recording (--line N=replay:FILE): the PC's end of a line whose
// far end is the recorded plotter.
class ReplayLine final : public devices::LineEnd {
  public:
    // Reads and checks `path`, unless `checked` is its recording read already; what is wrong
    // with it instead.
    static std::variant<std::unique_ptr<ReplayLine>, std::string> open(
        const std::string& path, const devices::TimeSource& clock, ReplayPeer::Diverged diverged,
        ReplayPeer::Told told = {}, std::shared_ptr<const Recording> checked = nullptr);
    ~ReplayLine() override;

    void setFrame(const devices::Frame& f) override { pc().setFrame(f); }
    devices::Frame frame() const override { return line_.end(kPc).frame(); }
    void send(std::uint8_t v) override {
        ++sent_;
        pc().send(v);
    }
    void sendFrom(std::uint8_t v, devices::Nanos at) override {
        ++sent_;
        pc().sendFrom(v, at);
    }
    bool replaceQueued(std::uint8_t v) override { return pc().replaceQueued(v); }
    devices::Nanos pollTransmitDoneAt() override { return pc().pollTransmitDoneAt(); }
    devices::Nanos sentUntil() const override { return line_.end(kPc).sentUntil(); }
    std::optional<devices::Received> receive() override {
        auto r = pc().receive();
        if (r) ++received_;
        return r;
    }
    bool pollArrived() override { return pc().pollArrived(); }
    void setBreak(bool on) override { pc().setBreak(on); }
    bool pollBreakDetected() override { return pc().pollBreakDetected(); }
    devices::Nanos pollBreakSince() override { return pc().pollBreakSince(); }
    void setOutputs(bool dtr, bool rts) override {
        pc().setOutputs(dtr, rts);
        // A UART restates its outputs with every command; only a change is news.
        if (outputs_ == std::pair{dtr, rts}) return;
        outputs_ = {dtr, rts};
        peer_.pcOutputs(dtr, rts);
    }
    devices::ModemInputs pollModemInputs() override { return pc().pollModemInputs(); }
    devices::LineState pollState() override { return pc().pollState(); }
    devices::Nanos pollSteadyUntil() override { return pc().pollSteadyUntil(); }

    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }
    const RecordingHeader& header() const { return rec_->header; }
    const Recording& recording() const { return *rec_; }

  private:
    static constexpr auto kPc = devices::SerialLine::Side::a;
    ReplayLine(std::shared_ptr<const Recording> rec, const devices::TimeSource& clock,
               ReplayPeer::Diverged diverged, ReplayPeer::Told told);
    devices::SerialLine::End& pc() { return line_.end(kPc); }

    std::shared_ptr<const Recording> rec_;
    mutable devices::SerialLine line_;
    ReplayPeer peer_;
    std::uint64_t sent_ = 0, received_ = 0;
    std::optional<std::pair<bool, bool>> outputs_;
};

// "replay:FILE" names a recording as a channel's far end.
inline constexpr std::string_view kReplayPrefix = "replay:";

}  // namespace app
