#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plotter/drawing.h"
#include "plotter/panel.h"
#include "plotter/svg.h"
#include "view/server.h"

namespace view {

// The switches as the panel shows them.
struct PanelState {
    bool manual = false;
    bool lowSpeed = false;
    bool power = true;
    std::string fault;  // the fault pending on the next reply, empty for none
    bool operator==(const PanelState&) const = default;
};

// Where the check stands, as the session tells it.
struct ProgressState {
    std::string subtest;  // running: its key (1 to 9, A to E), empty while none runs
    std::string what;     // ... in a few words
    std::uint64_t block = 0;
    std::optional<std::uint64_t> blocks;  // it sends on a pass; none: until stopped
    int cycle = 0, cycles = 0;
    std::uint64_t errors = 0;
    std::optional<double> secondsLeft;
    std::string text;  // all of it in one line
};

// The strokes and travels, or the points they gained, that one look at the drawing found: the
// points of every piece in one vector, so a look costs the session a few allocations however
// much was drawn. Kept for the session: every snapshot is written from them.
struct StrokeBatch {
    struct Piece {
        std::size_t n;               // its number among the strokes or the travels
        std::uint32_t first, count;  // its points in `points`
        int pen, label, sheet;
        bool travel, more;  // more: it continues stroke `n`, from the point it joins
    };
    std::vector<plotter::Point> points;
    std::vector<Piece> pieces;
};

// The bench as the session tells it, for the browsers that watch it. The session's thread
// tells (drawing, pen, panel, ...): each call builds its events, then appends them under the
// hub's lock. Readers (the HTTP server's threads) take them by number from one bounded ring,
// holding that lock only to take references or, for a snapshot, to take the batches drawn
// since the last one and copy the rest of the state: never a reader's network, never the
// whole drawing. A reader that falls behind the ring gets a fresh snapshot instead of the
// backlog, so a slow or vanished browser costs neither time nor memory.
//
// The drawing is held once, as the batches' points, which every snapshot shares however many
// readers hold one: a snapshot's text is written for each reader as it takes it, a bounded
// piece at a time, so a reader that takes a little and leaves costs that little, and one that
// never reads holds no text of the drawing at all.
class Hub final : public Source {
  public:
    struct Limits {
        std::size_t events = 4096;         // kept for readers that lag or resume
        std::size_t eventBytes = 4 << 20;  // ... and their text at most
        std::size_t screenLines = 400;     // in a snapshot
        std::size_t wireLines = 200;
        std::size_t tallies = 100;
        std::size_t readBytes = 16 << 10;  // handed to a reader at a time, about
        // ... of a snapshot, written for that reader alone as it takes them.
        std::size_t snapshotBytes = 16 << 10;
        std::size_t asked = 16;  // panel actions waiting for the session
        // A snapshot serves the readers that start this long after it was built.
        std::chrono::milliseconds snapshotAge{1000};
    };
    Hub();
    explicit Hub(Limits limits);

    // The session's side.
    // What `drawing` gained since the last call (it only grows); `picture` lays it out (none:
    // as the last call said).
    void drawing(const plotter::Drawing& drawing,
                 std::optional<plotter::SvgOptions> picture = std::nullopt);
    // The pen: where it stands, which one it holds (0: none), down while it draws.
    void pen(plotter::Point at, int pen, bool down);
    void panel(const PanelState& state);
    // The line's state: channel, speed and frame, modem lines, characters each way.
    void line(const std::vector<std::string>& lines);
    void wire(const std::string& line);
    // Text the screen shows, UTF-8, line ends included.
    void screen(const std::string& text);
    // The line being written, the cursor at its end (UTF-8); it replaces the one told before.
    void screenOpen(const std::string& text);
    void tally(int errors, int cycles);
    void progress(const ProgressState& progress);
    // `kind`: pass, fail, interrupted or none; `text` says it in full.
    void verdict(const std::string& kind, const std::string& text, std::uint64_t errors, int status,
                 const std::string& end);
    // A real line: the sheet shown is not what the plotter drew but what a sound plotter
    // draws from the blocks sent; `title` says so, `note` what else to know.
    void expectedSheet(const std::string& title, const std::string& note);
    // One answer of the real plotter unlike a sound plotter's.
    void divergence(const std::string& text);
    // Whether a pause may stop the session's clock (`refusal` empty) or why not, and whether
    // it stands still now, since `note` (the session's time).
    void clock(const std::string& refusal, bool paused, const std::string& note);
    // The session is over: readers get what is left, then the end.
    void end();
    // Once the session has ended, on a thread that would otherwise wait for the readers: writes
    // the text of the strokes that a reader who keeps up has yet to take, the newest first,
    // while that reader writes the oldest.
    void writeLast();
    // The panel actions asked for since the last call, oldest first. Cheap when there are none.
    std::vector<plotter::PanelCommand> takeAsked();
    // The page asks the clock to stand still (pause) until it asks again (resume); any thread
    // sets it, the session looks at it where it may wait.
    const std::atomic<bool>& pauseAsked() const { return pauseAsked_; }
    // Called on a reader's thread whenever an action is asked for, to wake a session that
    // sleeps (pa1175sim's); set before any reader starts.
    void onAsked(std::function<void()> wake) { onAsked_ = std::move(wake); }
    // Where keys typed into the page go (any reader's thread); false when they could not be
    // queued. Without it the page types nothing.
    void onTyped(std::function<bool(std::string_view)> type) {
        std::lock_guard lock(mutex_);
        onTyped_ = std::move(type);
    }

    // The readers' side (Source).
    Cursor resume(std::optional<std::uint64_t> lastEventId) override;
    Piece take(Cursor& cursor, std::chrono::milliseconds wait) override;
    // The same as one text; a snapshot whole.
    std::string read(Cursor& cursor, std::chrono::milliseconds wait);
    void release() override;
    std::string svg() override;
    std::optional<Refusal> ask(std::string_view action) override;
    std::optional<Refusal> type(std::string_view keys) override;

    // The id the next event gets.
    std::uint64_t nextId() const;
    // How many snapshots readers have had built so far.
    std::size_t snapshotsBuilt() const;

  private:
    // A batch's pieces as the ring holds them: the first reader that needs one writes the
    // events of all (one allocation on a reader's thread, ids and all, as they go out), and
    // every reader that takes it meanwhile shares that text. The text goes once no reader holds
    // it (a later reader writes it again, the same), so the ring keeps the batch's points only,
    // until a snapshot has written them.
    struct Shipment {
        explicit Shipment(std::shared_ptr<const StrokeBatch> b) : batch(std::move(b)) {}
        Shipment(const Shipment&) = delete;
        Shipment& operator=(const Shipment&) = delete;
        struct Text {
            std::string all;
            std::vector<std::size_t> ends;  // where each piece's event ends in `all`
        };
        // `keep`: written ahead for readers to come, it stays as long as the ring holds it.
        std::shared_ptr<const Text> text(bool keep = false) const;
        std::shared_ptr<const StrokeBatch> batch;
        std::uint64_t firstId = 0;  // its first piece's event id, set under the lock
      private:
        mutable std::mutex textMutex_;  // the session takes it only once it has ended
        mutable std::weak_ptr<const Text> text_;
        mutable std::shared_ptr<const Text> kept_;
    };
    struct Event {
        std::uint64_t id;
        // The JSON object, or the piece of a shipment it is written from; shared, so a reader
        // takes it after letting go of the lock.
        std::shared_ptr<const std::string> json;
        std::shared_ptr<const Shipment> strokes;
        std::uint32_t piece;
        std::size_t bytes;  // about as many as it holds, or goes out with
    };
    // With the lock held: gives `e` the next id and appends it; trim() then keeps the ring
    // within its bounds.
    void push(Event e);
    void trim();
    // One event whose JSON object is written already; `apply` edits the state alongside,
    // under the lock, given the event's shared text.
    template <typename Apply>
    void publish(std::string json, Apply&& apply);
    // The event as it goes out: "id: ...\ndata: ...\n\n".
    // `held`: the last shipment and its text, kept while a reader writes its pieces one by one.
    using Held = std::pair<const Shipment*, std::shared_ptr<const Shipment::Text>>;
    static void write(const Event& event, std::string& out, Held& held);
    using Text = std::vector<std::shared_ptr<const std::string>>;
    using Batches = std::vector<std::shared_ptr<const StrokeBatch>>;
    // Every batch drawn, in order: full pages that snapshots share as they are, and the last
    // one, which a snapshot copies (a few hundred pointers at most).
    struct Drawn {
        static constexpr std::size_t kPage = 256;
        std::vector<std::shared_ptr<const Batches>> pages;
        Batches last;
        void add(std::shared_ptr<const StrokeBatch> batch);
        std::size_t size() const { return pages.size() * kPage + last.size(); }
        const StrokeBatch& operator[](std::size_t i) const {
            return i < pages.size() * kPage ? *(*pages[i / kPage])[i % kPage]
                                            : *last[i - pages.size() * kPage];
        }
    };
    struct Snapshot {
        std::uint64_t id;  // of the last event it holds
        std::shared_ptr<const std::string> head;
        Drawn drawn;  // its strokes and travels, written as it goes out
        Text marks;
        std::shared_ptr<const std::string> rest;  // the rest of the state
        std::chrono::steady_clock::time_point built;
    };
    // A snapshot on its way to one reader (the cursor holds it): how far it is written.
    struct Sending {
        enum class Phase { head, strokes, travels, marks, rest, done };
        std::shared_ptr<const Snapshot> snapshot;
        Phase phase = Phase::head;
        std::size_t batch = 0, piece = 0, point = 0;  // the next point of the list written
        std::size_t marks = 0;                        // chunks of marks sent
        bool inPiece = false;                         // the piece's stroke is begun
        bool open = false;                            // a stroke is begun and not yet closed
        bool any = false;                             // ... and has points
        std::size_t items = 0;                        // strokes of the list begun
    };
    // The next piece of the snapshot the cursor is being sent.
    Piece sendOn(Cursor& cursor);
    // Starts the cursor on a snapshot, and gives its first piece.
    Piece beginSnapshot(Cursor& cursor);
    // The next piece of the snapshot `s` sends, about `most` bytes; true once it is all out.
    static bool next(Sending& s, Piece& out, std::size_t most);
    // Writes the strokes (or travels) of `s` into `out` while it is shorter than `most`;
    // true once the list is whole.
    static bool list(Sending& s, std::string& out, std::size_t most, bool travel);
    // The snapshot for a reader that starts now: the last one while it still fits.
    std::shared_ptr<const Snapshot> sharedSnapshot();
    // Takes the batch pages, the new marks and the rest of the state with the lock held,
    // then writes what is not the drawing outside it. With snapshotMutex_ held.
    Snapshot snapshot(std::unique_lock<std::mutex>& lock,
                      std::chrono::steady_clock::time_point now);
    // The rest of the state, as a snapshot shows it.
    struct Told {
        std::shared_ptr<const std::string> pen, panel, line, verdict, progress;
        std::vector<std::string> screen;
        std::string open;
        std::vector<std::string> wire;
        std::vector<std::shared_ptr<const std::string>> tallies;
        std::shared_ptr<const std::string> expected;
        std::vector<std::string> divergences;
        std::uint64_t divergenceCount;
        std::shared_ptr<const std::string> clock;
    };
    static std::string toldText(const Told& told);
    // The marks written already, in chunks that snapshots share, each about kChunk long
    // however often a snapshot is made (the server sends them gathered).
    struct Written {
        static constexpr std::size_t kChunk = 8 << 10;
        Text chunks;
        std::size_t count = 0;  // items written
        // Adds to the last chunk while that is short (replacing it: the snapshots that hold
        // the old one keep it), else as a chunk of its own.
        void add(std::string_view text);
    };

    Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> ring_;
    std::size_t ringBytes_ = 0;
    std::uint64_t nextId_ = 1;
    // The same and the oldest id the ring keeps, as the lock last left them: what a reader
    // that comes and goes looks at without taking the lock the session publishes under.
    std::atomic<std::uint64_t> nextIdNow_{1}, oldestNow_{1};
    bool ended_ = false;
    // How far the readers have taken, and when one last did.
    std::uint64_t taken_ = 0;
    std::chrono::steady_clock::time_point lastTake_{};
    bool released_ = false;

    // The state a snapshot shows, under the lock.
    plotter::Drawing::Parts parts_;  // marks, labels, sheets; the strokes are in `drawn_`
    Drawn drawn_;
    plotter::SvgOptions picture_;
    // Their last events, as JSON, shared with the ring.
    std::shared_ptr<const std::string> pen_, panel_, line_, verdict_, progress_;
    std::deque<std::string> screen_;  // lines
    std::string screenOpen_;          // the line not yet ended
    bool openTold_ = false;           // ... as screenOpen told it
    std::deque<std::string> wire_;
    std::deque<std::shared_ptr<const std::string>> tallies_;  // their events
    std::shared_ptr<const std::string> expected_;  // the expected sheet's event, for a real line
    std::deque<std::string> divergences_;
    std::uint64_t divergenceCount_ = 0;
    std::shared_ptr<const std::string> clock_;  // the clock's last event
    std::string pauseRefusal_;                  // why a pause is refused; empty: it may
    bool clockTold_ = false;                    // the session has said which

    // The session thread's own: how far the drawing has been published.
    struct Published {
        std::size_t strokes = 0, strokePoints = 0;
        std::size_t travels = 0, travelPoints = 0;
        std::size_t marks = 0, labels = 0;
        int sheets = 1;
    } published_;
    plotter::Point penAt_{-1, -1};
    int penNumber_ = -1;
    bool penDown_ = false;
    std::optional<PanelState> lastPanel_;
    std::string lastLine_;

    mutable std::mutex snapshotMutex_;  // taken before mutex_
    Written marksWritten_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::size_t snapshotsBuilt_ = 0;

    std::vector<plotter::PanelCommand> asked_;
    std::atomic<bool> anyAsked_{false};
    std::atomic<bool> pauseAsked_{false};
    std::function<void()> onAsked_;
    std::function<bool(std::string_view)> onTyped_;
};

}  // namespace view
