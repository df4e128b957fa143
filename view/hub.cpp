#include "view/hub.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace view {

namespace {

using nlohmann::json;
using plotter::Point;
using plotter::Stroke;

// The longest text put() writes.
constexpr std::size_t kNumberChars = 32;

// To a tenth of a plotter unit, as the picture draws them (plotter::toSvg: %.1f without a
// trailing ".0", never "-0"), so the page and the picture agree, and a coordinate costs an
// integer's formatting rather than the shortest form of a double.
char* put(char* at, double v) {
    char* const end = at + kNumberChars;
    // Below 1e9 the product is off by far less than the margin, so a tenth it rounds to
    // away from a tie is the one %.1f gives; ties and the rest take the exact way.
    if (v > -1e9 && v < 1e9) {
        const double tenths = v * 10;
        const double rounded = std::nearbyint(tenths);
        if (std::abs(tenths - rounded) < 0.499) {
            auto q = static_cast<long long>(rounded);
            if (q < 0) {
                *at++ = '-';
                q = -q;
            }
            at = std::to_chars(at, end, q / 10).ptr;
            if (q % 10 != 0) {
                *at++ = '.';
                *at++ = static_cast<char>('0' + q % 10);
            }
            return at;
        }
    }
    if (!(v > -1e15 && v < 1e15)) return std::to_chars(at, end, v).ptr;
    char* const from = at;
    at = std::to_chars(at, end, v, std::chars_format::fixed, 1).ptr;
    if (at[-1] == '0') at -= 2;  // no ".0"
    if (at - from == 2 && from[0] == '-' && from[1] == '0') {
        from[0] = '0';
        at = from + 1;
    }
    return at;
}

void number(std::string& out, double v) {
    char buf[kNumberChars];
    out.append(buf, put(buf, v));
}

// Points as JSON numbers, x, y, ...: written directly, through a buffer on the stack, since
// strokes are most of the events (the text is never filled ahead of its digits).
void pointsText(std::string& out, const Point* points, std::size_t count) {
    char buf[4096];
    char* const full = buf + sizeof buf - (2 * kNumberChars + 2) - 2;
    char* at = buf;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) *at++ = ',';
        at = put(at, points[i].x);
        *at++ = ',';
        at = put(at, points[i].y);
        if (at >= full) {
            out.append(buf, at);
            at = buf;
        }
    }
    *at++ = ']';
    *at++ = '}';
    out.append(buf, at);
}

template <std::size_t N>
char* literal(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

// The longest head strokeText() writes before the points, an event's id and all.
constexpr std::size_t kHeadChars = 160;

// Up to the points, into `at` (kHeadChars at most, with `id` before it when given).
char* strokeHead(char* at, std::optional<std::uint64_t> id, std::size_t n, int sheet, int pen,
                 bool travel, bool more) {
    char* const end = at + kHeadChars;
    if (id) {
        at = literal(at, "id: ");
        at = std::to_chars(at, end, *id).ptr;
        at = literal(at, "\ndata: {\"type\":\"stroke\",\"n\":");
    } else {
        at = literal(at, "{\"n\":");
    }
    at = std::to_chars(at, end, n).ptr;
    at = literal(at, ",\"sheet\":");
    at = std::to_chars(at, end, sheet + 1).ptr;
    at = literal(at, ",\"pen\":");
    at = std::to_chars(at, end, pen).ptr;
    at = travel ? literal(at, ",\"travel\":true") : literal(at, ",\"travel\":false");
    return more ? literal(at, ",\"more\":true,\"points\":[")
                : literal(at, ",\"more\":false,\"points\":[");
}

// A stroke as JSON text (as an event with its id when given: the type named, the event's
// end after it). Sheets count from 1, as on the picture. `more`: it continues stroke `n`.
void strokeText(std::string& out, std::optional<std::uint64_t> id, std::size_t n, int sheet,
                int pen, bool travel, bool more, const Point* points, std::size_t count) {
    char head[kHeadChars];
    out.append(head, strokeHead(head, id, n, sheet, pen, travel, more));
    pointsText(out, points, count);
    if (id) out.append("\n\n", 2);
}

// True for text that is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): the text nlohmann writes as it is.
bool wellFormed(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    auto cont = [&](const unsigned char* q, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return q < end && *q >= lo && *q <= hi;
    };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && cont(p + 1)) {
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF &&
                   cont(p + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(p + 2)) {
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4 &&
                   cont(p + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(p + 2) &&
                   cont(p + 3)) {
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

// A JSON string, byte for byte as nlohmann's dump writes it (UTF-8 as it is, the short escapes,
// other control characters by their number, a malformed sequence replaced), without building a json
// value: the screen and progress events go with every line and block.
void stringText(std::string& out, std::string_view s) {
    if (!wellFormed(s)) {
        out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // the start of the run copied as it is
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(s, plain, s.size() - plain);
    out += '"';
}

// {"text":...,"type":...}, as typed() writes it (nlohmann orders the keys).
std::string textEvent(std::string_view text, const char* type) {
    std::string e = "{\"text\":";
    e.reserve(text.size() + 32);
    stringText(e, text);
    e += ",\"type\":\"";
    e += type;
    e += "\"}";
    return e;
}

// The answer is wrapped in a string because the JSON library would write a bare char as a number.
json markJson(const plotter::Mark& m) {
    return {{"sheet", m.sheet + 1}, {"x", m.at.x},
            {"y", m.at.y},          {"answer", std::string(1, m.answer)},
            {"code", m.code},       {"block", m.block}};
}

// The compact dump escapes line breaks, so the object stays on the one "data:" line an event has.
// Bytes that are not valid UTF-8 are replaced instead of making dump() throw.
std::string typed(const char* type, json j) {
    j["type"] = type;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

constexpr std::size_t kLongestLine = 4096;

template <typename T>
void bound(std::deque<T>& d, std::size_t most) {
    while (d.size() > most) d.pop_front();
}

// The points the new pieces of one list of strokes hold: the last one published may have grown
// (a continuation repeats the point it joins at, so it is a line of its own too), and new ones
// follow it.
std::size_t grownPoints(const std::vector<Stroke>& all, std::size_t published, std::size_t points) {
    std::size_t n = 0;
    if (published > 0 && all[published - 1].points.size() > points)
        n += all[published - 1].points.size() - (points - 1);
    for (std::size_t i = published; i < all.size(); ++i) n += all[i].points.size();
    return n;
}

// Adds those pieces to `batch`, and moves the marks of what is published on.
void grown(const std::vector<Stroke>& all, std::size_t& published, std::size_t& points, bool travel,
           StrokeBatch& batch) {
    auto add = [&](const Stroke& s, std::size_t n, std::size_t from, bool more) {
        batch.pieces.push_back({n, static_cast<std::uint32_t>(batch.points.size()),
                                static_cast<std::uint32_t>(s.points.size() - from), s.pen, s.label,
                                s.sheet, travel, more});
        batch.points.insert(batch.points.end(),
                            s.points.begin() + static_cast<std::ptrdiff_t>(from), s.points.end());
    };
    if (published > 0 && all[published - 1].points.size() > points)
        add(all[published - 1], published - 1, points - 1, true);
    for (std::size_t i = published; i < all.size(); ++i) add(all[i], i, 0, false);
    if (!all.empty()) {
        published = all.size();
        points = all.back().points.size();
    }
}

// Adds a batch's pieces to the strokes or travels they came from.
void append(plotter::Drawing::Parts& to, const StrokeBatch& batch) {
    for (const auto& p : batch.pieces) {
        std::vector<Stroke>& list = p.travel ? to.travels : to.strokes;
        const auto first = batch.points.begin() + p.first;
        const auto end = first + p.count;
        if (p.more) {
            auto& pts = list.back().points;
            pts.insert(pts.end(), first + 1, end);
        } else {
            list.push_back(Stroke{p.pen, std::vector<Point>(first, end), p.label, p.sheet});
        }
    }
}

void orNull(std::string& out, const char* name, const std::shared_ptr<const std::string>& s) {
    out += name;
    out += s ? *s : std::string("null");
}

}  // namespace

Hub::Hub() : Hub(Limits{}) {}

Hub::Hub(Limits limits) : limits_(limits) {}

void Hub::Drawn::add(std::shared_ptr<const StrokeBatch> batch) {
    last.push_back(std::move(batch));
    if (last.size() < kPage) return;
    pages.push_back(std::make_shared<const Batches>(std::move(last)));
    last = {};
    last.reserve(kPage);
}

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

std::shared_ptr<const Hub::Shipment::Text> Hub::Shipment::text(bool keep) const {
    // Readers that come meanwhile wait and share it rather than write it again.
    std::lock_guard lock(textMutex_);
    if (auto written = text_.lock()) {
        if (keep) kept_ = written;
        return written;
    }
    auto fresh = std::make_shared<Text>();
    // About as long as it comes out: a tenth of a unit takes six characters or so.
    fresh->all.reserve(batch->points.size() * 14 + batch->pieces.size() * 100);
    fresh->ends.reserve(batch->pieces.size());
    std::uint64_t id = firstId;
    for (const auto& p : batch->pieces) {
        strokeText(fresh->all, id++, p.n, p.sheet, p.pen, p.travel, p.more,
                   batch->points.data() + p.first, p.count);
        fresh->ends.push_back(fresh->all.size());
    }
    text_ = fresh;
    if (keep) kept_ = fresh;
    return fresh;
}

void Hub::push(Event e) {
    e.id = nextId_++;
    ringBytes_ += e.bytes;
    ring_.push_back(std::move(e));
    nextIdNow_.store(nextId_, std::memory_order_release);
}

void Hub::trim() {
    while (!ring_.empty() && (ring_.size() > limits_.events || ringBytes_ > limits_.eventBytes)) {
        ringBytes_ -= ring_.front().bytes;
        ring_.pop_front();
    }
    oldestNow_.store(ring_.empty() ? nextId_ : ring_.front().id, std::memory_order_release);
}

template <typename Apply>
void Hub::publish(std::string json, Apply&& apply) {
    const std::size_t bytes = json.size() + 32;
    auto text = std::make_shared<const std::string>(std::move(json));
    {
        std::lock_guard lock(mutex_);
        apply(text);
        push({0, std::move(text), nullptr, 0, bytes});
        trim();
    }
    changed_.notify_all();
}

void Hub::write(const Event& e, std::string& out, Held& held) {
    if (e.strokes) {
        if (held.first != e.strokes.get()) held = {e.strokes.get(), e.strokes->text()};
        const Shipment::Text& t = *held.second;
        const std::size_t from = e.piece == 0 ? 0 : t.ends[e.piece - 1];
        out.append(t.all, from, t.ends[e.piece] - from);
        return;
    }
    out += "id: ";
    out += std::to_string(e.id);
    out += "\ndata: ";
    out += *e.json;
    out += "\n\n";
}

void Hub::drawing(const plotter::Drawing& d, std::optional<plotter::SvgOptions> picture) {
    Published& p = published_;
    std::shared_ptr<StrokeBatch> batch;
    if (const std::size_t points = grownPoints(d.strokes(), p.strokes, p.strokePoints) +
                                   grownPoints(d.travels(), p.travels, p.travelPoints)) {
        batch = std::make_shared<StrokeBatch>();
        batch->points.reserve(points);
        batch->pieces.reserve(d.strokes().size() - p.strokes + d.travels().size() - p.travels + 2);
        grown(d.strokes(), p.strokes, p.strokePoints, false, *batch);
        grown(d.travels(), p.travels, p.travelPoints, true, *batch);
    }
    std::shared_ptr<const std::string> sheet;
    if (d.sheets() > p.sheets)
        sheet = std::make_shared<const std::string>(typed("sheet", {{"sheets", d.sheets()}}));
    std::vector<std::shared_ptr<const std::string>> marks;
    for (auto m = d.marks().begin() + static_cast<std::ptrdiff_t>(p.marks); m != d.marks().end();
         ++m)
        marks.push_back(std::make_shared<const std::string>(typed("mark", markJson(*m))));
    const auto shipment = batch ? std::make_shared<Shipment>(batch) : nullptr;
    bool told = false;
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t before = nextId_;
        if (sheet) push({0, sheet, nullptr, 0, sheet->size() + 32});
        if (batch) {
            shipment->firstId = nextId_;
            for (std::uint32_t i = 0; i < batch->pieces.size(); ++i)
                // Kept as points, 16 bytes each, and once read as text too, about as long.
                push({0, nullptr, shipment, i,
                      batch->pieces[i].count * 2 * sizeof(plotter::Point) + 256});
            drawn_.add(std::move(batch));
        }
        for (auto& m : marks) {
            const std::size_t bytes = m->size() + 32;
            push({0, std::move(m), nullptr, 0, bytes});
        }
        parts_.marks.insert(parts_.marks.end(),
                            d.marks().begin() + static_cast<std::ptrdiff_t>(p.marks),
                            d.marks().end());
        parts_.labels.insert(parts_.labels.end(),
                             d.labels().begin() + static_cast<std::ptrdiff_t>(p.labels),
                             d.labels().end());
        parts_.sheets = d.sheets();
        parts_.leftOut = d.leftOut();
        if (picture) picture_ = std::move(*picture);
        told = nextId_ != before;
        if (told) trim();
    }
    p.marks = d.marks().size();
    p.labels = d.labels().size();
    p.sheets = d.sheets();
    if (told) changed_.notify_all();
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
    publish(std::move(e), [&](const auto& text) { pen_ = text; });
}

void Hub::panel(const PanelState& s) {
    if (s == lastPanel_) return;
    lastPanel_ = s;
    // Written directly, its keys in nlohmann's order, as the ones below: the state events go
    // with each look at the panel, and the verdict as the session ends.
    std::string e = "{\"fault\":";
    stringText(e, s.fault);
    e += s.lowSpeed ? ",\"low_speed\":true" : ",\"low_speed\":false";
    e += s.manual ? ",\"manual\":true" : ",\"manual\":false";
    e += s.power ? ",\"power\":true" : ",\"power\":false";
    e += ",\"type\":\"panel\"}";
    publish(std::move(e), [&](const auto& text) { panel_ = text; });
}

void Hub::line(const std::vector<std::string>& lines) {
    std::string e = "{\"lines\":[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) e += ',';
        stringText(e, lines[i]);
    }
    e += "],\"type\":\"line\"}";
    if (e == lastLine_) return;
    lastLine_ = e;
    publish(std::move(e), [&](const auto& text) { line_ = text; });
}

void Hub::wire(const std::string& text) {
    std::string e = "{\"line\":";
    stringText(e, text);
    e += ",\"type\":\"wire\"}";
    publish(std::move(e), [&](const auto&) {
        wire_.push_back(text);
        bound(wire_, limits_.wireLines);
    });
}

void Hub::screen(const std::string& text) {
    publish(textEvent(text, "screen"), [&](const auto&) {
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

void Hub::screenOpen(const std::string& text) {
    publish(textEvent(text, "screen_open"), [&](const auto&) {
        screenOpen_ = text;
        openTold_ = true;
    });
}

void Hub::tally(int errors, int cycles) {
    publish("{\"cycles\":" + std::to_string(cycles) + ",\"errors\":" + std::to_string(errors) +
                ",\"type\":\"tally\"}",
            [&](const auto& text) {
                tallies_.push_back(text);
                bound(tallies_, limits_.tallies);
            });
}

void Hub::expectedSheet(const std::string& title, const std::string& note) {
    publish(typed("expected", {{"title", title}, {"note", note}}),
            [&](const auto& text) { expected_ = text; });
}

void Hub::divergence(const std::string& text) {
    publish(typed("divergence", {{"text", text}}), [&](const auto&) {
        ++divergenceCount_;
        divergences_.push_back(text);
        bound(divergences_, limits_.wireLines);
    });
}

void Hub::clock(const std::string& refusal, bool paused, const std::string& note) {
    publish(typed("clock", {{"pausable", refusal.empty()},
                            {"paused", paused},
                            {"note", refusal.empty() ? note : refusal}}),
            [&](const auto& text) {
                clock_ = text;
                pauseRefusal_ = refusal;
                clockTold_ = true;
            });
}

void Hub::progress(const ProgressState& p) {
    // Written directly, its keys in nlohmann's order (the order of the names): it goes with
    // every subtest and every few blocks.
    std::string e = "{\"block\":" + std::to_string(p.block) + ",\"blocks\":";
    e += p.blocks ? std::to_string(*p.blocks) : "null";
    e += ",\"cycle\":" + std::to_string(p.cycle) + ",\"cycles\":" + std::to_string(p.cycles) +
         ",\"errors\":" + std::to_string(p.errors) + ",\"seconds_left\":";
    e += p.secondsLeft ? json(*p.secondsLeft).dump() : "null";
    e += ",\"subtest\":";
    stringText(e, p.subtest);
    e += ",\"text\":";
    stringText(e, p.text);
    e += ",\"type\":\"progress\",\"what\":";
    stringText(e, p.what);
    e += '}';
    publish(std::move(e), [&](const auto& text) { progress_ = text; });
}

void Hub::verdict(const std::string& kind, const std::string& text, std::uint64_t errors,
                  int status, const std::string& end) {
    std::string e = "{\"end\":";
    stringText(e, end);
    e += ",\"errors\":" + std::to_string(errors) + ",\"status\":" + std::to_string(status) +
         ",\"text\":";
    stringText(e, text);
    e += ",\"type\":\"verdict\",\"verdict\":";
    stringText(e, kind);
    e += '}';
    publish(std::move(e), [&](const auto& v) { verdict_ = v; });
}

void Hub::end() {
    {
        // From here on ask() refuses actions. read() does not look at this flag, so readers can
        // still collect events from the ring.
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void Hub::writeLast() {
    // A reader takes at least every quarter of a second while it reads.
    constexpr auto kReading = std::chrono::seconds(1);
    std::vector<std::shared_ptr<const Shipment>> left;
    {
        std::lock_guard lock(mutex_);
        if (taken_ == 0 || std::chrono::steady_clock::now() - lastTake_ > kReading) return;
        for (auto e = ring_.rbegin(); e != ring_.rend() && e->id >= taken_; ++e)
            if (e->strokes && e->piece == 0) left.push_back(e->strokes);
    }
    for (const auto& s : left) s->text(true);
}

std::vector<plotter::PanelCommand> Hub::takeAsked() {
    // The flag lets the session poll without touching the mutex. A relaxed load is enough because
    // the list itself is read under the lock, and an action missed now is found by a later call.
    if (!anyAsked_.load(std::memory_order_relaxed)) return {};
    std::lock_guard lock(mutex_);
    // Flag and list change under the same lock, so an action added meanwhile cannot end up in the
    // list with the flag cleared.
    anyAsked_ = false;
    return std::exchange(asked_, {});
}

Cursor Hub::resume(std::optional<std::uint64_t> lastEventId) {
    if (!lastEventId) return {};
    std::lock_guard lock(mutex_);
    const std::uint64_t oldest = ring_.empty() ? nextId_ : ring_.front().id;
    Cursor c;
    if (lastEventId && *lastEventId < nextId_ && *lastEventId + 1 >= oldest) {
        c.next = *lastEventId + 1;
        c.fresh = false;
    }
    return c;
}

std::string Hub::read(Cursor& c, std::chrono::milliseconds wait) {
    std::string out;
    do {
        Piece p = take(c, wait);
        for (const auto& part : p.shared) out += *part;
        out += p.text;
    } while (c.sending);
    return out;
}

Piece Hub::beginSnapshot(Cursor& c) {
    auto sending = std::make_shared<Sending>();
    sending->snapshot = sharedSnapshot();
    c.fresh = false;
    c.next = sending->snapshot->id + 1;
    c.behind = true;
    c.sending = std::move(sending);
    return sendOn(c);
}

Piece Hub::sendOn(Cursor& c) {
    Piece out;
    out.text = std::exchange(c.spare, {});
    out.text.clear();
    if (next(*std::static_pointer_cast<Sending>(c.sending), out, limits_.snapshotBytes)) {
        c.sending.reset();
        c.behind = c.next < nextId();
    }
    return out;
}

Piece Hub::take(Cursor& c, std::chrono::milliseconds wait) {
    // A snapshot begun goes out whole, however far the ring has moved meanwhile.
    if (c.sending) return sendOn(c);
    if (c.fresh) return beginSnapshot(c);
    std::unique_lock lock(mutex_);
    auto behind = [&] { return !ring_.empty() && c.next < ring_.front().id; };
    // At the end too: a reader that has everything waits, and does not spin.
    if (!behind() && c.next >= nextId_)
        changed_.wait_for(lock, wait, [&] { return nextId_ > c.next || released_; });
    if (behind()) {
        lock.unlock();
        return beginSnapshot(c);
    }
    // The shipments that come first go out as their first reader wrote them, shared with the
    // others; the events after them are copied into the text.
    std::vector<std::shared_ptr<const Shipment>> whole;
    std::vector<Event> taken;
    taken.reserve(64);
    std::size_t bytes = 0, copied = 0;
    if (!ring_.empty() && c.next < nextId_) {
        auto i = static_cast<std::size_t>(c.next - ring_.front().id);
        while (i < ring_.size() && bytes < limits_.readBytes && ring_[i].strokes &&
               ring_[i].piece == 0) {
            whole.push_back(ring_[i].strokes);
            const std::size_t pieces = whole.back()->batch->pieces.size();
            for (std::size_t k = 0; k < pieces; ++k) bytes += ring_[i + k].bytes;
            i += pieces;
            c.next += pieces;
        }
        // A shipment further on waits for the next take, which sends it whole: its text is
        // written once, not again for each take that would copy some of its pieces.
        for (; i < ring_.size() && bytes < limits_.readBytes &&
               !(ring_[i].strokes && ring_[i].piece == 0);
             ++i) {
            taken.push_back(ring_[i]);
            bytes += ring_[i].bytes;
            copied += ring_[i].bytes;
            ++c.next;
        }
    }
    c.behind = c.next < nextId_;
    taken_ = std::max(taken_, c.next);
    lastTake_ = std::chrono::steady_clock::now();
    lock.unlock();
    Piece out;
    out.text = std::exchange(c.spare, {});
    out.text.clear();
    for (const auto& w : whole) {
        auto t = w->text();
        const std::string* all = &t->all;
        out.shared.push_back(std::shared_ptr<const std::string>(std::move(t), all));
    }
    out.text.reserve(copied);
    Held held;
    for (const auto& e : taken) write(e, out.text, held);
    return out;
}

std::shared_ptr<const Hub::Snapshot> Hub::sharedSnapshot() {
    // One reader builds, the others that come meanwhile wait and take the same.
    std::lock_guard building(snapshotMutex_);
    const auto now = std::chrono::steady_clock::now();
    // The last one serves while nothing changed, and for a while after while the ring still
    // holds what came since (which the ring then hands them): readers that come and go,
    // however many, make a new one once a second at most, or when the ring has passed it,
    // and each new one costs the session the lock while the last page of batches and the
    // small state are copied. Taking the last one costs the session nothing: a reader told
    // an older state than the lock's takes what came since, or a snapshot anew, from the
    // ring.
    auto serves = [&](std::uint64_t oldest, std::uint64_t next) {
        return snapshot_ && snapshot_->id + 1 >= oldest &&
               (snapshot_->id + 1 == next || now - snapshot_->built < limits_.snapshotAge);
    };
    if (serves(oldestNow_.load(std::memory_order_acquire),
               nextIdNow_.load(std::memory_order_acquire)))
        return snapshot_;
    std::unique_lock lock(mutex_);
    if (serves(ring_.empty() ? nextId_ : ring_.front().id, nextId_)) return snapshot_;
    // The one before goes as soon as no reader holds it.
    snapshot_ = std::make_shared<const Snapshot>(snapshot(lock, now));
    ++snapshotsBuilt_;
    return snapshot_;
}

std::size_t Hub::snapshotsBuilt() const {
    std::lock_guard building(snapshotMutex_);
    return snapshotsBuilt_;
}

Hub::Snapshot Hub::snapshot(std::unique_lock<std::mutex>& lock,
                            std::chrono::steady_clock::time_point now) {
    const std::uint64_t id = nextId_ - 1;
    // The drawing's pages are shared; only the new marks are copied, to be written.
    Drawn drawn = drawn_;
    const std::vector<plotter::Mark> marks(
        parts_.marks.begin() + static_cast<std::ptrdiff_t>(marksWritten_.count),
        parts_.marks.end());
    std::string head = "id: " + std::to_string(id) + "\ndata: {\"type\":\"snapshot\",\"width\":" +
                       std::to_string(picture_.width) +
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
                    divergenceCount_,
                    clock_};
    lock.unlock();

    std::string scratch;
    for (const auto& m : marks) {
        if (marksWritten_.count++ > 0) scratch += ',';
        scratch += markJson(m).dump();
        if (scratch.size() >= Written::kChunk) marksWritten_.add(std::exchange(scratch, {}));
    }
    marksWritten_.add(scratch);
    return {id,
            std::make_shared<const std::string>(std::move(head)),
            std::move(drawn),
            marksWritten_.chunks,
            std::make_shared<const std::string>("]" + toldText(told)),
            now};
}

bool Hub::next(Sending& s, Piece& out, std::size_t most) {
    using Phase = Sending::Phase;
    const Snapshot& snap = *s.snapshot;
    std::size_t shared = 0;
    // Shared parts go first in a piece: one that comes after text waits for the next piece.
    auto share = [&](const std::shared_ptr<const std::string>& part) {
        if (!out.text.empty()) return false;
        out.shared.push_back(part);
        shared += part->size();
        return true;
    };
    out.text.reserve(most + 256);
    while (s.phase != Phase::done && shared + out.text.size() < most) {
        switch (s.phase) {
            case Phase::head:
                if (!share(snap.head)) return false;
                s.phase = Phase::strokes;
                break;
            case Phase::strokes:
            case Phase::travels: {
                const bool travel = s.phase == Phase::travels;
                if (!list(s, out.text, most - std::min(most, shared), travel)) return false;
                out.text += travel ? "],\"marks\":[" : "],\"travels\":[";
                s.phase = travel ? Phase::marks : Phase::travels;
                break;
            }
            case Phase::marks:
                if (s.marks == snap.marks.size()) {
                    s.phase = Phase::rest;
                    break;
                }
                if (!share(snap.marks[s.marks])) return false;
                ++s.marks;
                break;
            case Phase::rest:
                if (!share(snap.rest)) return false;
                s.phase = Phase::done;
                break;
            case Phase::done:
                break;
        }
    }
    return s.phase == Phase::done;
}

bool Hub::list(Sending& s, std::string& out, std::size_t most, bool travel) {
    const Drawn& drawn = s.snapshot->drawn;
    char buf[2 * kNumberChars + 2];
    for (; s.batch < drawn.size(); ++s.batch, s.piece = 0) {
        const StrokeBatch& b = drawn[s.batch];
        for (; s.piece < b.pieces.size(); ++s.piece, s.inPiece = false) {
            const StrokeBatch::Piece& p = b.pieces[s.piece];
            if (p.travel != travel) continue;
            if (!s.inPiece) {
                s.inPiece = true;
                // A continuation repeats the point it joins at.
                s.point = p.more ? 1 : 0;
                if (!p.more) {
                    if (s.open) out += "]}";
                    if (s.items++ > 0) out += ',';
                    char head[kHeadChars];
                    out.append(head,
                               strokeHead(head, std::nullopt, p.n, p.sheet, p.pen, travel, false));
                    s.open = true;
                    s.any = false;
                }
            }
            for (; s.point < p.count; ++s.point) {
                if (out.size() >= most) return false;
                const Point& at = b.points[p.first + s.point];
                char* end = buf;
                if (s.any) *end++ = ',';
                end = put(end, at.x);
                *end++ = ',';
                end = put(end, at.y);
                out.append(buf, end);
                s.any = true;
            }
        }
    }
    if (s.open) out += "]}";
    s.batch = s.piece = s.point = s.items = 0;
    s.inPiece = s.open = false;
    return true;
}

std::string Hub::toldText(const Told& t) {
    std::string out;
    auto text = [&](const char* name, const auto& v) {
        out += name;
        out += json(v).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    orNull(out, ",\"pen\":", t.pen);
    orNull(out, ",\"panel\":", t.panel);
    orNull(out, ",\"line\":", t.line);
    text(",\"screen\":", t.screen);
    text(",\"screen_open\":", t.open);
    text(",\"wire\":", t.wire);
    out += ",\"tallies\":[";
    for (std::size_t i = 0; i < t.tallies.size(); ++i) {
        if (i) out += ',';
        out += *t.tallies[i];
    }
    out += ']';
    orNull(out, ",\"verdict\":", t.verdict);
    orNull(out, ",\"progress\":", t.progress);
    orNull(out, ",\"expected\":", t.expected);
    text(",\"divergences\":", t.divergences);
    out += ",\"divergence_count\":" + std::to_string(t.divergenceCount);
    orNull(out, ",\"clock\":", t.clock);
    out += "}\n\n";
    return out;
}

void Hub::release() {
    {
        // Set under the lock so that a reader about to sleep cannot miss the wake-up. The flag is
        // never cleared, so later reads do not wait either.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::string Hub::svg() {
    std::unique_lock lock(mutex_);
    const Drawn drawn = drawn_;
    plotter::Drawing::Parts parts;
    parts.marks = parts_.marks;
    parts.labels = parts_.labels;
    parts.sheets = parts_.sheets;
    parts.leftOut = parts_.leftOut;
    const plotter::SvgOptions picture = picture_;
    lock.unlock();
    for (std::size_t i = 0; i < drawn.size(); ++i) append(parts, drawn[i]);
    return plotter::toSvg(plotter::Drawing(std::move(parts)), picture);
}

std::optional<Refusal> Hub::ask(std::string_view action) {
    if (action == "pause" || action == "resume") {
        std::lock_guard lock(mutex_);
        if (ended_)
            return Refusal{Refusal::Kind::wrong, "the session has ended; it pauses no more"};
        if (!clockTold_)
            return Refusal{Refusal::Kind::busy,
                           "the session has not yet said whether its clock can stand still; ask "
                           "again in a moment"};
        if (!pauseRefusal_.empty())
            return Refusal{Refusal::Kind::wrong, std::string(action) + ": " + pauseRefusal_};
        pauseAsked_ = action == "pause";
        if (onAsked_) onAsked_();
        return std::nullopt;
    }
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

std::uint64_t Hub::nextId() const {
    return nextIdNow_.load(std::memory_order_acquire);
}

}  // namespace view
