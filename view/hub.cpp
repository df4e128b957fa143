#include "view/hub.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace view {

namespace {

using nlohmann::json;
using plotter::Point;
using plotter::Stroke;

// The longest text put() writes.
constexpr std::size_t kNumberChars = 32;

// Plotter units are mostly whole: those go out as integers.
char* put(char* at, double v) {
    if (v > -1e15 && v < 1e15) {
        const auto whole = static_cast<long long>(v);
        if (static_cast<double>(whole) == v) return std::to_chars(at, at + kNumberChars, whole).ptr;
    }
    return std::to_chars(at, at + kNumberChars, v).ptr;
}

void number(std::string& out, double v) {
    char buf[kNumberChars];
    out.append(buf, put(buf, v));
}

// A stroke as JSON text: strokes are most of the events, so they are written directly,
// straight into the text. Sheets count from 1, as on the picture. `more`: it continues stroke
// `n`.
void strokeText(std::string& out, const Stroke& s, std::size_t n, bool travel, bool more,
                bool withType) {
    out += withType ? "{\"type\":\"stroke\",\"n\":" : "{\"n\":";
    out += std::to_string(n);
    out += ",\"sheet\":";
    out += std::to_string(s.sheet + 1);
    out += ",\"pen\":";
    out += std::to_string(s.pen);
    out += travel ? ",\"travel\":true" : ",\"travel\":false";
    out += more ? ",\"more\":true,\"points\":[" : ",\"more\":false,\"points\":[";
    const std::size_t start = out.size();
    out.resize(start + s.points.size() * (2 * kNumberChars + 2) + 2);
    char* at = out.data() + start;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (i > 0) *at++ = ',';
        at = put(at, s.points[i].x);
        *at++ = ',';
        at = put(at, s.points[i].y);
    }
    *at++ = ']';
    *at++ = '}';
    out.resize(static_cast<std::size_t>(at - out.data()));
}

json markJson(const plotter::Mark& m) {
    return {{"sheet", m.sheet + 1}, {"x", m.at.x},
            {"y", m.at.y},          {"answer", std::string(1, m.answer)},
            {"code", m.code},       {"block", m.block}};
}

std::string typed(const char* type, json j) {
    j["type"] = type;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

constexpr std::size_t kLongestLine = 4096;

template <typename T>
void bound(std::deque<T>& d, std::size_t most) {
    while (d.size() > most) d.pop_front();
}

// The new pieces of one list of strokes, as events: the last one published may have grown
// (a continuation repeats the point it joins at, so it is a line of its own too), and new ones
// follow it.
void grown(const std::vector<Stroke>& all, std::size_t& published, std::size_t& points, bool travel,
           std::vector<std::shared_ptr<const StrokePiece>>& pieces) {
    if (published > 0 && all[published - 1].points.size() > points) {
        const Stroke& s = all[published - 1];
        auto piece = std::make_shared<StrokePiece>(Stroke{s.pen, {}, s.label, s.sheet},
                                                   published - 1, travel, true);
        piece->stroke.points.assign(s.points.begin() + static_cast<std::ptrdiff_t>(points - 1),
                                    s.points.end());
        pieces.push_back(std::move(piece));
    }
    for (std::size_t i = published; i < all.size(); ++i)
        pieces.push_back(std::make_shared<StrokePiece>(all[i], i, travel, false));
    if (!all.empty()) {
        published = all.size();
        points = all.back().points.size();
    }
}

// Adds the pieces made by grown() to the strokes or travels they came from.
void append(plotter::Drawing::Parts& to,
            const std::vector<std::shared_ptr<const StrokePiece>>& pieces) {
    for (const auto& p : pieces) {
        std::vector<Stroke>& list = p->travel ? to.travels : to.strokes;
        if (p->more) {
            auto& pts = list.back().points;
            pts.insert(pts.end(), p->stroke.points.begin() + 1, p->stroke.points.end());
        } else {
            list.push_back(p->stroke);
        }
    }
}

// Moves out every stroke of a list but the last, which may still grow.
std::vector<Stroke> finished(std::vector<Stroke>& list) {
    std::vector<Stroke> out;
    if (list.size() < 2) return out;
    out.reserve(list.size() - 1);
    std::move(list.begin(), list.end() - 1, std::back_inserter(out));
    list.erase(list.begin(), list.end() - 1);
    return out;
}

const char* after(const char* at, const char* end, std::string_view what) {
    const std::string_view rest(at, static_cast<std::size_t>(end - at));
    const auto found = rest.find(what);
    assert(found != std::string_view::npos);
    return at + found + what.size();
}

// The strokes of a chunk as strokeText() wrote them, each with its label, in order.
void readStrokes(const std::string& chunk, const std::vector<int>& labels,
                 std::vector<Stroke>& out) {
    const char* at = chunk.data();
    const char* const end = at + chunk.size();
    while ((at = std::find(at, end, '{')) != end) {
        Stroke s;
        at = std::from_chars(after(at, end, "\"sheet\":"), end, s.sheet).ptr;
        --s.sheet;
        at = std::from_chars(after(at, end, "\"pen\":"), end, s.pen).ptr;
        at = after(at, end, "\"points\":[");
        while (*at != ']') {
            plotter::Point p;
            at = std::from_chars(at, end, p.x).ptr + 1;  // and the comma
            at = std::from_chars(at, end, p.y).ptr;
            if (*at == ',') ++at;
            s.points.push_back(p);
        }
        s.label = labels[out.size()];
        out.push_back(std::move(s));
    }
}

}  // namespace

Hub::Hub() : Hub(Limits{}) {}

Hub::Hub(Limits limits) : limits_(limits) {}

void Hub::Written::add(std::string_view text) {
    if (text.empty()) return;
    auto chunk = std::make_shared<std::string>();
    const bool joins = !chunks.empty() && chunks.back()->size() < kChunk;
    chunk->reserve((joins ? chunks.back()->size() : 0) + text.size());
    if (joins) *chunk += *chunks.back();
    *chunk += text;
    if (joins) {
        chunks.back() = std::move(chunk);
    } else {
        chunks.push_back(std::move(chunk));
    }
}

const std::string& StrokePiece::text() const {
    if (const std::string* written = text_.load(std::memory_order_acquire)) return *written;
    auto fresh = std::make_unique<std::string>();
    strokeText(*fresh, stroke, n, travel, more, true);
    fresh->shrink_to_fit();  // it is kept as long as the event
    const std::string* first = nullptr;
    if (text_.compare_exchange_strong(first, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return *fresh.release();
    return *first;  // another reader wrote it meanwhile
}

Hub::Event Hub::textEvent(std::string json) {
    const std::size_t bytes = json.size() + 32;
    return {0, std::make_shared<const std::string>(std::move(json)), nullptr, bytes};
}

void Hub::publish(std::vector<std::string> events, const std::function<void()>& apply) {
    std::vector<Event> out;
    out.reserve(events.size());
    for (auto& e : events) out.push_back(textEvent(std::move(e)));
    publish(std::move(out), apply);
}

void Hub::publish(std::vector<Event> events, const std::function<void()>& apply) {
    {
        std::lock_guard lock(mutex_);
        if (apply) apply();
        for (auto& e : events) {
            e.id = nextId_++;
            ringBytes_ += e.bytes;
            ring_.push_back(std::move(e));
        }
        while (!ring_.empty() &&
               (ring_.size() > limits_.events || ringBytes_ > limits_.eventBytes)) {
            ringBytes_ -= ring_.front().bytes;
            ring_.pop_front();
        }
    }
    if (!events.empty()) changed_.notify_all();
}

void Hub::write(const Event& e, std::string& out) {
    out += "id: ";
    out += std::to_string(e.id);
    out += "\ndata: ";
    if (e.json) {
        out += *e.json;
    } else {
        out += e.stroke->text();
    }
    out += "\n\n";
}

void Hub::drawing(const plotter::Drawing& d, std::optional<plotter::SvgOptions> picture) {
    std::vector<Event> events;
    Published& p = published_;
    if (d.sheets() > p.sheets)
        events.push_back(textEvent(typed("sheet", {{"sheets", d.sheets()}})));
    std::vector<std::shared_ptr<const StrokePiece>> pieces;
    grown(d.strokes(), p.strokes, p.strokePoints, false, pieces);
    grown(d.travels(), p.travels, p.travelPoints, true, pieces);
    for (const auto& piece : pieces)
        // Kept as points, 16 bytes each, and once read as text too, about as long.
        events.push_back(
            {0, nullptr, piece, piece->stroke.points.size() * 2 * sizeof(plotter::Point) + 256});
    std::vector<plotter::Mark> marks(d.marks().begin() + static_cast<std::ptrdiff_t>(p.marks),
                                     d.marks().end());
    for (const auto& m : marks) events.push_back(textEvent(typed("mark", markJson(m))));
    std::vector<plotter::Label> labels(d.labels().begin() + static_cast<std::ptrdiff_t>(p.labels),
                                       d.labels().end());
    p.marks = d.marks().size();
    p.labels = d.labels().size();
    p.sheets = d.sheets();
    publish(std::move(events), [&] {
        append(parts_, pieces);
        parts_.marks.insert(parts_.marks.end(), marks.begin(), marks.end());
        for (auto& l : labels) parts_.labels.push_back(std::move(l));
        parts_.sheets = d.sheets();
        parts_.leftOut = d.leftOut();
        if (picture) picture_ = std::move(*picture);
    });
}

void Hub::pen(Point at, int pen, bool down) {
    if (at == penAt_ && pen == penNumber_ && down == penDown_) return;
    penAt_ = at;
    penNumber_ = pen;
    penDown_ = down;
    // Written directly: it goes with every block.
    std::string e = "{\"type\":\"pen\",\"x\":";
    number(e, at.x);
    e += ",\"y\":";
    number(e, at.y);
    e += ",\"pen\":" + std::to_string(pen) + ",\"down\":" + (down ? "true" : "false") + "}";
    publish({e}, [&] { pen_ = e; });
}

void Hub::panel(const PanelState& s) {
    std::string e = typed(
        "panel",
        {{"manual", s.manual}, {"low_speed", s.lowSpeed}, {"power", s.power}, {"fault", s.fault}});
    if (e == lastPanel_) return;
    lastPanel_ = e;
    publish({e}, [&] { panel_ = e; });
}

void Hub::line(const std::vector<std::string>& lines) {
    std::string e = typed("line", {{"lines", lines}});
    if (e == lastLine_) return;
    lastLine_ = e;
    publish({e}, [&] { line_ = e; });
}

void Hub::wire(const std::string& text) {
    publish({typed("wire", {{"line", text}})}, [&] {
        wire_.push_back(text);
        bound(wire_, limits_.wireLines);
    });
}

void Hub::screen(const std::string& text) {
    publish({typed("screen", {{"text", text}})}, [&] {
        // A line told open is told again once finished.
        if (std::exchange(openTold_, false)) screenOpen_.clear();
        for (char c : text) {
            // A line that never ends is cut, so the snapshot stays bounded.
            if (c == '\n' || screenOpen_.size() >= kLongestLine) {
                screen_.push_back(std::exchange(screenOpen_, {}));
                bound(screen_, limits_.screenLines);
            }
            if (c != '\n') screenOpen_ += c;
        }
    });
}

void Hub::tally(int errors, int cycles) {
    std::string e = typed("tally", {{"errors", errors}, {"cycles", cycles}});
    publish({e}, [&] {
        tallies_.push_back(e);
        bound(tallies_, limits_.tallies);
    });
}

void Hub::expectedSheet(const std::string& title, const std::string& note) {
    std::string e = typed("expected", {{"title", title}, {"note", note}});
    publish({e}, [&] { expected_ = e; });
}

void Hub::divergence(const std::string& text) {
    publish({typed("divergence", {{"text", text}})}, [&] {
        ++divergenceCount_;
        divergences_.push_back(text);
        bound(divergences_, limits_.wireLines);
    });
}

void Hub::progress(const ProgressState& p) {
    json j = {{"subtest", p.subtest}, {"what", p.what},          {"block", p.block},
              {"blocks", nullptr},    {"cycle", p.cycle},        {"cycles", p.cycles},
              {"errors", p.errors},   {"seconds_left", nullptr}, {"text", p.text}};
    if (p.blocks) j["blocks"] = *p.blocks;
    if (p.secondsLeft) j["seconds_left"] = *p.secondsLeft;
    std::string e = typed("progress", std::move(j));
    publish({e}, [&] { progress_ = e; });
}

void Hub::verdict(const std::string& kind, const std::string& text, std::uint64_t errors,
                  int status, const std::string& end) {
    std::string e = typed(
        "verdict",
        {{"verdict", kind}, {"text", text}, {"errors", errors}, {"status", status}, {"end", end}});
    publish({e}, [&] { verdict_ = e; });
}

void Hub::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

std::vector<plotter::PanelCommand> Hub::takeAsked() {
    if (!anyAsked_.load(std::memory_order_relaxed)) return {};
    std::lock_guard lock(mutex_);
    anyAsked_ = false;
    return std::exchange(asked_, {});
}

Cursor Hub::resume(std::optional<std::uint64_t> lastEventId) {
    std::lock_guard lock(mutex_);
    const std::uint64_t oldest = ring_.empty() ? nextId_ : ring_.front().id;
    if (lastEventId && *lastEventId < nextId_ && *lastEventId + 1 >= oldest)
        return {*lastEventId + 1, false};
    return {};
}

std::string Hub::read(Cursor& c, std::chrono::milliseconds wait) {
    Piece p = take(c, wait);
    std::string out;
    for (const auto& part : p.shared) out += *part;
    return out + p.text;
}

Piece Hub::take(Cursor& c, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    auto behind = [&] { return !ring_.empty() && c.next < ring_.front().id; };
    // At the end too: a reader that has everything waits, and does not spin.
    if (!c.fresh && !behind() && c.next >= nextId_)
        changed_.wait_for(lock, wait, [&] { return nextId_ > c.next || released_; });
    if (c.fresh || behind()) {
        lock.unlock();
        const auto snap = sharedSnapshot();
        c.fresh = false;
        c.behind = false;
        c.next = snap->id + 1;
        return {snap->parts, {}};
    }
    std::vector<Event> taken;
    std::size_t bytes = 0;
    if (!ring_.empty() && c.next < nextId_) {
        for (auto i = static_cast<std::size_t>(c.next - ring_.front().id);
             i < ring_.size() && bytes < limits_.readBytes; ++i) {
            taken.push_back(ring_[i]);
            bytes += ring_[i].bytes;
            ++c.next;
        }
    }
    c.behind = c.next < nextId_;
    lock.unlock();
    Piece out;
    out.text.reserve(bytes);
    for (const auto& e : taken) write(e, out.text);
    return out;
}

std::shared_ptr<const Hub::Snapshot> Hub::sharedSnapshot() {
    // One reader builds, the others that come meanwhile wait and take the same.
    std::lock_guard building(snapshotMutex_);
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    const std::uint64_t oldest = ring_.empty() ? nextId_ : ring_.front().id;
    // The last one serves while nothing changed, and for a while after while the ring still
    // holds what came since: readers that come and go cost the session a copy of the drawing
    // once a second at most, however many they are (and the ring hands them what came since).
    if (snapshot_ && snapshot_->id + 1 >= oldest &&
        (snapshot_->id + 1 == nextId_ || now - snapshot_->built < limits_.snapshotAge))
        return snapshot_;
    const std::uint64_t id = nextId_ - 1;
    // The one before goes as soon as no reader holds it.
    snapshot_ = std::make_shared<const Snapshot>(Snapshot{id, snapshot(lock), now});
    ++snapshotsBuilt_;
    return snapshot_;
}

std::size_t Hub::snapshotsBuilt() const {
    std::lock_guard building(snapshotMutex_);
    return snapshotsBuilt_;
}

Hub::Text Hub::snapshot(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t id = nextId_ - 1;
    // What the drawing gained: the finished strokes leave the state, the last of each list is
    // copied (it may still grow), the new marks copied.
    Gained gained{finished(parts_.strokes), finished(parts_.travels), {}, {}, {}};
    if (!parts_.strokes.empty()) gained.lastStroke = parts_.strokes.back();
    if (!parts_.travels.empty()) gained.lastTravel = parts_.travels.back();
    gained.marks.assign(parts_.marks.begin() + static_cast<std::ptrdiff_t>(marksWritten_.count),
                        parts_.marks.end());
    const std::string head =
        "id: " + std::to_string(id) +
        "\ndata: {\"type\":\"snapshot\",\"width\":" + std::to_string(picture_.width) +
        ",\"height\":" + std::to_string(picture_.height) +
        ",\"sheets\":" + std::to_string(parts_.sheets) +
        ",\"left_out\":" + std::to_string(parts_.leftOut) + ",\"strokes\":[";
    const Told told{pen_,
                    panel_,
                    line_,
                    verdict_,
                    progress_,
                    {screen_.begin(), screen_.end()},
                    screenOpen_,
                    {wire_.begin(), wire_.end()},
                    {tallies_.begin(), tallies_.end()},
                    expected_,
                    {divergences_.begin(), divergences_.end()},
                    divergenceCount_};
    lock.unlock();

    auto part = [](std::string text) {
        return std::make_shared<const std::string>(std::move(text));
    };
    const auto [lastStroke, lastTravel] = writeGained(gained);
    Text out{part(head)};
    out.insert(out.end(), strokesWritten_.chunks.begin(), strokesWritten_.chunks.end());
    out.push_back(part(lastStroke + "],\"travels\":["));
    out.insert(out.end(), travelsWritten_.chunks.begin(), travelsWritten_.chunks.end());
    out.push_back(part(lastTravel + "],\"marks\":["));
    out.insert(out.end(), marksWritten_.chunks.begin(), marksWritten_.chunks.end());
    out.push_back(part("]" + toldText(told)));
    return out;
}

std::pair<std::string, std::string> Hub::writeGained(Gained& gained) {
    // Strokes numbered from `w.count` on, separated as in one list, a chunk at a time: nothing
    // the drawing's size is ever allocated.
    std::string scratch;
    scratch.reserve(Written::kChunk + (4 << 10));
    auto flush = [&scratch](Written& w, bool always) {
        if (!always && scratch.size() < Written::kChunk) return;
        w.add(scratch);
        scratch.clear();
    };
    auto write = [&](Written& w, const std::vector<Stroke>& list, bool travel) {
        for (const Stroke& st : list) {
            if (w.count > 0) scratch += ',';
            strokeText(scratch, st, w.count++, travel, false, false);
            w.labels.push_back(st.label);
            flush(w, false);
        }
        flush(w, true);
    };
    auto last = [](const Written& w, const std::optional<Stroke>& st, bool travel) {
        std::string text;
        if (!st) return text;
        if (w.count > 0) text += ',';
        strokeText(text, *st, w.count, travel, false, false);
        return text;
    };
    write(strokesWritten_, gained.strokes, false);
    write(travelsWritten_, gained.travels, true);
    for (const auto& m : gained.marks) {
        if (marksWritten_.count++ > 0) scratch += ',';
        scratch += markJson(m).dump();
        flush(marksWritten_, false);
    }
    flush(marksWritten_, true);
    return {last(strokesWritten_, gained.lastStroke, false),
            last(travelsWritten_, gained.lastTravel, true)};
}

std::string Hub::toldText(const Told& t) {
    std::string out;
    auto orNull = [&](const char* name, const std::string& s) {
        out += name;
        out += s.empty() ? std::string("null") : s;
    };
    auto text = [&](const char* name, const auto& v) {
        out += name;
        out += json(v).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    orNull(",\"pen\":", t.pen);
    orNull(",\"panel\":", t.panel);
    orNull(",\"line\":", t.line);
    text(",\"screen\":", t.screen);
    text(",\"screen_open\":", t.open);
    text(",\"wire\":", t.wire);
    out += ",\"tallies\":[";
    for (std::size_t i = 0; i < t.tallies.size(); ++i) out += (i ? "," : "") + t.tallies[i];
    out += ']';
    orNull(",\"verdict\":", t.verdict);
    orNull(",\"progress\":", t.progress);
    orNull(",\"expected\":", t.expected);
    text(",\"divergences\":", t.divergences);
    out += ",\"divergence_count\":" + std::to_string(t.divergenceCount);
    out += "}\n\n";
    return out;
}

void Hub::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::string Hub::svg() {
    // The strokes written into snapshots come back from their text.
    std::unique_lock building(snapshotMutex_);
    const Text strokeChunks = strokesWritten_.chunks, travelChunks = travelsWritten_.chunks;
    const std::vector<int> strokeLabels = strokesWritten_.labels,
                           travelLabels = travelsWritten_.labels;
    std::unique_lock lock(mutex_);
    plotter::Drawing::Parts rest = parts_;
    plotter::SvgOptions picture = picture_;
    lock.unlock();
    building.unlock();
    plotter::Drawing::Parts parts;
    for (const auto& c : strokeChunks) readStrokes(*c, strokeLabels, parts.strokes);
    for (const auto& c : travelChunks) readStrokes(*c, travelLabels, parts.travels);
    std::move(rest.strokes.begin(), rest.strokes.end(), std::back_inserter(parts.strokes));
    std::move(rest.travels.begin(), rest.travels.end(), std::back_inserter(parts.travels));
    parts.marks = std::move(rest.marks);
    parts.labels = std::move(rest.labels);
    parts.sheets = rest.sheets;
    parts.leftOut = rest.leftOut;
    return plotter::toSvg(plotter::Drawing(std::move(parts)), picture);
}

std::optional<Refusal> Hub::ask(std::string_view action) {
    plotter::PanelCommand command;
    if (auto error = plotter::parsePanelCommand(action, command))
        return Refusal{Refusal::Kind::wrong, *error};
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return Refusal{Refusal::Kind::wrong, "the session has ended; the panel acts no more"};
        // One picture written however often it is asked for before the session looks.
        const bool again = command.action == plotter::PanelAction::plot &&
                           std::any_of(asked_.begin(), asked_.end(), [](const auto& c) {
                               return c.action == plotter::PanelAction::plot;
                           });
        if (again) return std::nullopt;
        if (asked_.size() >= limits_.asked)
            return Refusal{Refusal::Kind::busy,
                           "the session has not yet taken the actions asked before; ask again in "
                           "a moment"};
        asked_.push_back(command);
        anyAsked_ = true;
        // Under the lock: an ended session is woken no more.
        if (onAsked_) onAsked_();
    }
    return std::nullopt;
}

std::optional<Refusal> Hub::type(std::string_view keys) {
    // The keys plottest reads: printable ASCII, Enter, Backspace and Esc.
    constexpr std::size_t kMostKeys = 64;
    if (keys.empty() || keys.size() > kMostKeys)
        return Refusal{Refusal::Kind::wrong, "type 1 to 64 keys at a time"};
    for (char c : keys) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 || b > 0x7E) && b != '\r' && b != '\b' && b != 0x1B)
            return Refusal{Refusal::Kind::wrong,
                           "the page types printable ASCII keys, Enter (\\r), Backspace (\\b) "
                           "and Esc; the PC has no other keys plottest reads"};
    }
    // Under the lock: the keys never reach a session that has ended.
    std::lock_guard lock(mutex_);
    if (ended_) return Refusal{Refusal::Kind::wrong, "the session has ended; nothing types"};
    if (!onTyped_) return Refusal{Refusal::Kind::wrong, "this program has no PC to type on"};
    if (!onTyped_(keys))
        return Refusal{Refusal::Kind::busy,
                       "the PC has not yet taken the keys typed before; type again in a moment"};
    return std::nullopt;
}

void Hub::screenOpen(const std::string& text) {
    publish({typed("screen_open", {{"text", text}})}, [&] {
        screenOpen_ = text;
        openTold_ = true;
    });
}

std::uint64_t Hub::nextId() const {
    std::lock_guard lock(mutex_);
    return nextId_;
}

}  // namespace view
