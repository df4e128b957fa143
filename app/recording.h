#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/line_end.h"
#include "devices/watched_end.h"
#include "host/log_file.h"
#include "plotter/panel.h"

namespace app {

// A line kept as JSON Lines: a header, then one event a line in time order (README, "Session
// recordings"). Version 2: a run of bytes sent back to back may share a line ("bytes");
// version 1 has a line for every byte, and is read as well.
inline constexpr std::string_view kRecordingFormat = "pa1175-line-recording";
inline constexpr int kRecordingVersion = 2;
// A recording stops growing here (a last "cut" event says so); a reader takes no larger file.
inline constexpr std::uint64_t kMaxRecordingBytes = 256ull << 20;
// No event line comes near this; a longer line is no recording of ours.
inline constexpr std::size_t kMaxRecordingLine = 4096;
// The header holds the session's command, which may be long; a longer command is kept cut
// (headerLine) so that every header written is read back.
inline constexpr std::size_t kMaxHeaderLine = 1 << 20;
// A run of bytes on one line holds at most this many (its line about 1.1 KB).
inline constexpr std::size_t kMaxRunBytes = 512;
// Nor does a recording hold more events than this (read, 56 bytes each): about what 256 MiB of
// lines of one event each held, so a file of runs takes no more memory.
inline constexpr std::uint64_t kMaxRecordingEvents = 8ull << 20;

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

// At most kMaxHeaderLine bytes: past that, the command's long words are cut and its last
// words left out, with a last word that says how many.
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
// a newer version, a line that is no event or longer than kMaxRecordingLine (the header:
// kMaxHeaderLine), an event earlier
// than the one before, and a last line without its end (we write whole lines only, so a
// partial one is damage, not a cut).
std::variant<Recording, std::string> readRecording(const std::string& path);

// A time as last written, to write it again without formatting it (a reply's bytes share theirs).
struct WrittenTime {
    devices::Nanos value = -1;
    std::uint8_t size = 0;
    char digits[24];
};

// How far a recording may go.
struct RecordingLimits {
    std::uint64_t maxBytes = kMaxRecordingBytes;
    std::uint64_t maxEvents = kMaxRecordingEvents;
};

// Writes one channel's recording as the session goes. Watchers at either end of the line
// write what is seen there; with a watcher at the plotter's end the PC's end tells only what
// the plotter's cannot see (its frame and outputs, the line going away).
//
// Each event is formatted at once into a buffer the recorder reuses, and the buffer goes to
// the file whole when it is full, or at the first event a second after the last write (of the
// session's time, and half a second of the host's), so a crash loses at most that. All on the
// session's thread: a fast session's whole recording is a few writes, less than a thread of its
// own would cost to start, wake and join, and a real-time one writes a few hundred bytes a
// second.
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
    // That the recording was cut (its bound reached), if it was.
    std::optional<std::string> cutNote() const;
    const std::string& option() const { return option_; }

  private:
    // One event as a watcher tells it.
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

    // Bytes from one side, evenly spaced and without errors, not yet written: they go out as
    // one line when the run ends (another event, another spacing, a write due, the cap).
    struct Run {
        devices::Nanos t = 0;      // the first byte's
        devices::Nanos delay = 0;  // each byte's start after its hand-over (from - t)
        devices::Nanos every = 0;  // between two bytes
        devices::Nanos next = -1;  // when a byte continues it at once (-1: none does)
        RecordedEvent::By by = RecordedEvent::By::none;
        std::size_t count = 0;
        std::uint8_t values[kMaxRunBytes];
    };

    LineRecorder(std::unique_ptr<host::LogFile> file, std::string option,
                 const RecordingLimits& limits);
    // Formats the event after what was kept; writes the buffer when it is due.
    void keep(const Mark& m);
    // A byte without errors handed over at t to start at from: most events are one, and most
    // continue the run.
    void keepByte(RecordedEvent::By by, devices::Nanos t, devices::Nanos from, std::uint8_t v);
    // The rest of keepByte: a new run, the second byte of one, a write due.
    void startOrGrowRun(RecordedEvent::By by, devices::Nanos t, devices::Nanos from,
                        std::uint8_t v);
    // Writes the run's line into the buffer, if there is a run.
    void endRun();
    // Where the next line goes in the buffer (room for two whole lines).
    char* room();
    // Takes the line of `events` events just formatted at the buffer's end, or cuts the
    // recording there.
    void commit(char* line, char* end, devices::Nanos t, std::size_t events = 1);
    // A second of the host's time passed too since the last write (in fast mode a second of
    // the session's passes in microseconds).
    bool due(devices::Nanos at);
    // Writes what the buffer holds; false once a write failed.
    bool flush();

    static constexpr devices::Nanos kWriteEvery = 1'000'000'000;
    static constexpr std::chrono::milliseconds kWriteEveryOnHost{500};

    std::unique_ptr<host::LogFile> file_;
    std::string option_;
    RecordingLimits limits_;
    AtPlotter atPlotter_{*this};
    AtPc atPc_{*this};

    std::unique_ptr<char[]> text_;  // lines not yet written
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;     // bytes in the file
    std::uint64_t events_ = 0;      // events kept
    devices::Nanos last_ = 0;       // the latest event's time: none is kept earlier
    WrittenTime t_, from_, every_;  // the times last written
    Run run_;
    devices::Nanos writtenAt_ = 0;
    std::chrono::steady_clock::time_point writtenHostAt_{};
    bool started_ = false;
    bool ended_ = false;  // cut, or a write failed: nothing more is kept
    bool cut_ = false;
    bool closed_ = false;
};

}  // namespace app
