#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "devices/line_end.h"
#include "devices/watched_end.h"
#include "host/log_file.h"
#include "plotter/panel.h"

namespace app {

// A line kept as JSON Lines: a header, then one event a line in time order (README, "Session
// recordings"). Version 1.
inline constexpr std::string_view kRecordingFormat = "pa1175-line-recording";
inline constexpr int kRecordingVersion = 1;
// A recording stops growing here (a last "cut" event says so); a reader takes no larger file.
inline constexpr std::uint64_t kMaxRecordingBytes = 256ull << 20;
// No event line comes near this; a longer line is no recording of ours.
inline constexpr std::size_t kMaxRecordingLine = 4096;

struct RecordingHeader {
    std::string kit;  // the kit's version that made it
    int version = kRecordingVersion;
    int channel = 0;
    std::string line;     // what the line led to: "sim", "device", "network", "pty", ...
    std::string end;      // where it was watched: "plotter" (the peer's end) or "pc"
    std::string plotter;  // what stood at the far end, as named to a person
    std::vector<std::string> command;  // the session's command line
};

// One event of a line. `by` is the side that did it: what the PC sent, as the plotter's end
// took it (or, recorded at the PC's end, as it left); what the plotter sent, as handed to the
// line.
struct RecordedEvent {
    enum class Kind : std::uint8_t {
        byte,       // value, with the receiver's errors (from the PC) or the spoiling (plotter)
        frame,      // speed and frame set
        outputs,    // DTR and RTS set (a, b)
        signals,    // carrier and ring presented by the plotter (a, b)
        lineBreak,  // a break started (a) or ended
        withdraw,   // the plotter lost its power: what it queued from t on never went out
        lost,       // the line went away (a device pulled)
        back,       // and came back
        panel,      // the plotter's front panel acted (text)
        cut,        // the recording reached its bound and stops here
    };
    enum class By : std::uint8_t { pc, plotter, none };

    devices::Nanos t = 0;
    // When what the plotter handed over at t starts: its byte, its break (never before t).
    devices::Nanos from = 0;
    Kind kind = Kind::byte;
    By by = By::none;
    devices::Received ch;  // byte
    devices::Frame frame;
    bool a = false, b = false;
    // A panel's action; a recording read keeps the text itself (Recording::texts).
    std::string_view text;
    bool operator==(const RecordedEvent&) const = default;
};

std::string headerLine(const RecordingHeader& h);
// One event as its line, without the line end; appended to `out`.
std::string eventLine(const RecordedEvent& e);
void appendEvent(std::string& out, const RecordedEvent& e);

// A whole recording, as read and checked. Its events' texts point into `texts`, which keeps
// them where they are when the recording moves; so it is moved or shared, never copied.
struct Recording {
    Recording() = default;
    Recording(Recording&&) = default;
    Recording& operator=(Recording&&) = default;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    RecordingHeader header;
    std::vector<RecordedEvent> events;
    std::deque<std::string> texts;
};

// Reads `path` whole; what is wrong with it instead, and what to do. Refused: an empty or
// unreadable file, a larger one than kMaxRecordingBytes, a first line that is not our header,
// a newer version, a line that is no event or longer than kMaxRecordingLine, an event earlier
// than the one before, and a last line without its end (we write whole lines only, so a
// partial one is damage, not a cut).
std::variant<Recording, std::string> readRecording(const std::string& path);

// How far a recording may go, and how its writer keeps pace.
struct RecordingLimits {
    std::uint64_t maxBytes = kMaxRecordingBytes;
    // Events the session hands the writer at a time, and how many such batches may wait.
    std::size_t batchEvents = 1024;
    std::size_t batches = 8;
    // How long the session waits for a writer that fell behind before it cuts the recording.
    std::chrono::milliseconds writerWait{5000};
};

// Writes one channel's recording as the session goes. Watchers at either end of the line
// write what is seen there; with a watcher at the plotter's end the PC's end tells only what
// the plotter's cannot see (its frame and outputs, the line going away).
//
// The session's thread only keeps each event as a small fixed record; a writer thread of the
// recorder's own formats and writes them, a batch at a time: when the batch is full, or at the
// first event a second after the last batch (of the session's time, and half a second of
// the host's), so a crash loses at most that. Memory is bounded by `batches`: when all of them wait
// for the writer, the session waits up to `writerWait` for one, and then cuts the recording there.
class LineRecorder {
  public:
    // `option` names the file in messages ("--record rec.jsonl"). Checked as every output
    // file; nothing is written before start().
    static std::variant<std::unique_ptr<LineRecorder>, std::string> open(
        const std::string& path, const std::string& option, const RecordingLimits& limits = {});
    ~LineRecorder();
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;

    // The header; `header.end` says which watchers will be used.
    void start(const RecordingHeader& header);
    devices::LineWatcher& atPlotter() { return atPlotter_; }
    devices::LineWatcher& atPc() { return atPc_; }
    // What comes before start() is kept until the header is written before it.
    void panel(const plotter::PanelEvent& e);
    // Writes the rest; what failed, if anything. Nothing is written if never started.
    std::optional<std::string> close();
    // That the recording was cut (its bound reached, or its writer fell behind), if it was.
    std::optional<std::string> cutNote() const;
    const std::string& option() const { return option_; }

  private:
    // One event as the session's thread keeps it.
    struct Mark {
        devices::Nanos t = 0;
        devices::Nanos from = 0;
        devices::Frame frame;
        devices::Received ch;
        RecordedEvent::Kind kind = RecordedEvent::Kind::byte;
        RecordedEvent::By by = RecordedEvent::By::none;
        bool a = false, b = false;
        plotter::PanelCommand command;  // panel
    };
    using Batch = std::vector<Mark>;
    enum class Cut : std::uint8_t { no, bound, behind };

    class AtPlotter;
    class AtPc;
    class AtPlotter final : public devices::LineWatcher {
      public:
        explicit AtPlotter(LineRecorder& r) : r_(r) {}
        void peerSent(std::uint8_t v, devices::Nanos calledAt, devices::Nanos at, devices::Nanos,
                      const devices::Received& how) override;
        void peerBreak(bool on, devices::Nanos calledAt, devices::Nanos at) override;
        void received(const devices::Received& ch, devices::Nanos at) override;
        void frameSet(const devices::Frame& f, devices::Nanos at) override;
        void breakSeen(bool on, devices::Nanos at) override;
        void outputsSet(bool dtr, bool rts, devices::Nanos at) override;
        void carrierAndRingSet(bool carrier, bool ring, devices::Nanos at) override;
        void withdrawn(devices::Nanos at) override;

      private:
        LineRecorder& r_;
    };
    class AtPc final : public devices::LineWatcher {
      public:
        explicit AtPc(LineRecorder& r) : r_(r) {}
        void sent(std::uint8_t v, devices::Nanos at, devices::Nanos leavesAt) override;
        void received(const devices::Received& ch, devices::Nanos at) override;
        void frameSet(const devices::Frame& f, devices::Nanos at) override;
        void breakSeen(bool on, devices::Nanos at) override;
        void breakSent(bool on, devices::Nanos at) override;
        void modemSeen(const devices::ModemInputs& in, devices::Nanos at) override;
        void outputsSet(bool dtr, bool rts, devices::Nanos at) override;
        void lineLost(devices::Nanos at) override;
        void lineBack(devices::Nanos at) override;
        bool alone = true;  // no watcher at the plotter's end

      private:
        LineRecorder& r_;
        std::optional<devices::ModemInputs> modem_;
    };

    LineRecorder(std::unique_ptr<host::LogFile> file, std::string option,
                 const RecordingLimits& limits);
    void keep(const Mark& m) {
        if (cut_) return;
        batch_.push_back(m);
        if (batch_.size() >= limits_.batchEvents || (m.t - handedAt_ >= kHandEvery && due(m.t)))
            handOver(m.t);
    }
    // A second of the host's time passed too since the last batch (in fast mode a second of
    // the session's passes in microseconds, and each batch wakes the writer).
    bool due(devices::Nanos at);
    // Gives the batch to the writer and takes an empty one, waiting for it if need be.
    void handOver(devices::Nanos at);
    void write();
    // What the writer keeps to itself (on its own stack, away from what the session touches).
    struct Written {
        std::uint64_t bytes = 0;
        devices::Nanos last = 0;
        std::uint64_t maxBytes = 0;
    };
    // Formats `marks` after what the writer wrote; false once the recording is cut.
    bool format(const Batch& marks, std::string& text, Written& done);

    static constexpr devices::Nanos kHandEvery = 1'000'000'000;
    static constexpr std::chrono::milliseconds kHandEveryOnHost{500};

    std::unique_ptr<host::LogFile> file_;
    std::string option_;
    RecordingLimits limits_;
    AtPlotter atPlotter_{*this};
    AtPc atPc_{*this};

    // The session's thread. Apart from what the writer touches, so that neither slows the
    // other down by sharing a cache line.
    alignas(64) Batch batch_;
    devices::Nanos handedAt_ = 0;
    std::chrono::steady_clock::time_point handedHostAt_{};
    bool cut_ = false;
    bool closed_ = false;

    // Shared with the writer, under mutex_.
    alignas(64) std::mutex mutex_;
    std::condition_variable work_, freed_;
    // Neither ever grows past `batches`: nothing is allocated once the session runs (an
    // allocation or a free on the writer's side costs the session's thread too).
    std::vector<Batch> full_;
    std::vector<Batch> spare_;
    std::size_t made_ = 1;  // batches in use, batch_ among them
    std::string header_;
    bool started_ = false;
    bool closing_ = false;
    std::optional<devices::Nanos> behindAt_;  // the session cut the recording here

    std::atomic<Cut> cutBy_{Cut::no};  // set by the writer, or by the session at behindAt_
    // The writer's alone, made beforehand.
    std::vector<Batch> taken_;
    std::string text_;
    std::thread writer_;
};

}  // namespace app
