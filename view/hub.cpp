#include "view/hub.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace view {

namespace {

using nlohmann::json;
using plotter::Point;
using plotter::Stroke;

void number(std::string& out, double v) {
    char buf[32];
    // Plotter units are mostly whole: those go out as integers.
    const auto whole = static_cast<long long>(v);
    auto r = static_cast<double>(whole) == v && v > -1e15 && v < 1e15
                 ? std::to_chars(buf, buf + sizeof buf, whole)
                 : std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A stroke, or the points it gained (`from` on), as JSON text: strokes are most of the
// events, so they are written directly. Sheets count from 1, as on the picture.
std::string strokeText(const Stroke& s, std::size_t n, bool travel, std::size_t from,
                       bool withType) {
    std::string out = withType ? "{\"type\":\"stroke\",\"n\":" : "{\"n\":";
    out += std::to_string(n) + ",\"sheet\":" + std::to_string(s.sheet + 1) +
           ",\"pen\":" + std::to_string(s.pen) + ",\"travel\":" + (travel ? "true" : "false") +
           ",\"more\":" + (from > 0 ? "true" : "false") + ",\"points\":[";
    out.reserve(out.size() + (s.points.size() - from) * 12 + 2);
    for (std::size_t i = from; i < s.points.size(); ++i) {
        if (i > from) out += ',';
        number(out, s.points[i].x);
        out += ',';
        number(out, s.points[i].y);
    }
    return out + "]}";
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

// The new pieces of one list of strokes: the last one published may have grown, and new
// ones follow it.
void grown(const std::vector<Stroke>& all, std::size_t& published, std::size_t& points, bool travel,
           std::vector<std::string>& events, std::vector<Stroke>& pieces) {
    if (published > 0 && all[published - 1].points.size() > points) {
        const Stroke& s = all[published - 1];
        // A continuation repeats the point it joins at, so it is a line of its own too.
        events.push_back(strokeText(s, published - 1, travel, points - 1, true));
        Stroke piece{s.pen, {}, s.label, s.sheet};
        piece.points.assign(s.points.begin() + static_cast<std::ptrdiff_t>(points), s.points.end());
        pieces.push_back(std::move(piece));
    }
    for (std::size_t i = published; i < all.size(); ++i) {
        events.push_back(strokeText(all[i], i, travel, 0, true));
        pieces.push_back(all[i]);
    }
    if (!all.empty()) {
        published = all.size();
        points = all.back().points.size();
    }
}

// Adds pieces made by grown(): the first continues the last stroke when it was open.
void append(std::vector<Stroke>& to, std::vector<Stroke>& pieces, bool continues) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0 && continues) {
            auto& pts = to.back().points;
            pts.insert(pts.end(), pieces[0].points.begin(), pieces[0].points.end());
        } else {
            to.push_back(std::move(pieces[i]));
        }
    }
}

}  // namespace

Hub::Hub() : Hub(Limits{}) {}

Hub::Hub(Limits limits) : limits_(limits) {}

void Hub::publish(std::vector<std::string> events, const std::function<void()>& apply) {
    {
        std::lock_guard lock(mutex_);
        if (apply) apply();
        for (auto& e : events) {
            auto text = std::make_shared<const std::string>("id: " + std::to_string(nextId_) +
                                                            "\ndata: " + e + "\n\n");
            ringBytes_ += text->size();
            ring_.push_back({nextId_++, std::move(text)});
        }
        while (!ring_.empty() &&
               (ring_.size() > limits_.events || ringBytes_ > limits_.eventBytes)) {
            ringBytes_ -= ring_.front().text->size();
            ring_.pop_front();
        }
    }
    if (!events.empty()) changed_.notify_all();
}

void Hub::drawing(const plotter::Drawing& d, std::optional<plotter::SvgOptions> picture) {
    std::vector<std::string> events;
    Published& p = published_;
    if (d.sheets() > p.sheets) events.push_back(typed("sheet", {{"sheets", d.sheets()}}));
    const bool strokeOpen =
        p.strokes > 0 && d.strokes()[p.strokes - 1].points.size() > p.strokePoints;
    const bool travelOpen =
        p.travels > 0 && d.travels()[p.travels - 1].points.size() > p.travelPoints;
    std::vector<Stroke> strokes, travels;
    grown(d.strokes(), p.strokes, p.strokePoints, false, events, strokes);
    grown(d.travels(), p.travels, p.travelPoints, true, events, travels);
    std::vector<plotter::Mark> marks(d.marks().begin() + static_cast<std::ptrdiff_t>(p.marks),
                                     d.marks().end());
    for (const auto& m : marks) events.push_back(typed("mark", markJson(m)));
    std::vector<plotter::Label> labels(d.labels().begin() + static_cast<std::ptrdiff_t>(p.labels),
                                       d.labels().end());
    p.marks = d.marks().size();
    p.labels = d.labels().size();
    p.sheets = d.sheets();
    publish(std::move(events), [&] {
        append(parts_.strokes, strokes, strokeOpen);
        append(parts_.travels, travels, travelOpen);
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

void Hub::verdict(bool pass, std::uint64_t errors, int status, const std::string& end) {
    std::string e = typed("verdict", {{"verdict", pass ? "pass" : "fail"},
                                      {"errors", errors},
                                      {"status", status},
                                      {"end", end}});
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
    std::unique_lock lock(mutex_);
    auto behind = [&] { return !ring_.empty() && c.next < ring_.front().id; };
    // At the end too: a reader that has everything waits, and does not spin.
    if (!c.fresh && !behind() && c.next >= nextId_)
        changed_.wait_for(lock, wait, [&] { return nextId_ > c.next || released_; });
    if (c.fresh || behind()) {
        c.fresh = false;
        c.behind = false;
        c.next = nextId_;
        return snapshot(lock);
    }
    std::vector<std::shared_ptr<const std::string>> taken;
    std::size_t bytes = 0;
    if (!ring_.empty() && c.next < nextId_) {
        for (auto i = static_cast<std::size_t>(c.next - ring_.front().id);
             i < ring_.size() && bytes < limits_.readBytes; ++i) {
            taken.push_back(ring_[i].text);
            bytes += ring_[i].text->size();
            ++c.next;
        }
    }
    c.behind = c.next < nextId_;
    lock.unlock();
    std::string out;
    out.reserve(bytes);
    for (const auto& t : taken) out += *t;
    return out;
}

std::string Hub::snapshot(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t id = nextId_ - 1;
    plotter::Drawing::Parts parts = parts_;
    const int width = picture_.width, height = picture_.height;
    std::string pen = pen_, panel = panel_, line = line_, verdict = verdict_;
    std::vector<std::string> screen(screen_.begin(), screen_.end());
    std::string open = screenOpen_;
    std::vector<std::string> wire(wire_.begin(), wire_.end());
    std::vector<std::string> tallies(tallies_.begin(), tallies_.end());
    lock.unlock();

    auto orNull = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
        return out + "]";
    };
    std::vector<std::string> strokes, travels, marks;
    for (std::size_t i = 0; i < parts.strokes.size(); ++i)
        strokes.push_back(strokeText(parts.strokes[i], i, false, 0, false));
    for (std::size_t i = 0; i < parts.travels.size(); ++i)
        travels.push_back(strokeText(parts.travels[i], i, true, 0, false));
    for (const auto& m : parts.marks) marks.push_back(markJson(m).dump());
    auto text = [](const auto& v) {
        return json(v).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    const std::string data =
        "{\"type\":\"snapshot\",\"width\":" + std::to_string(width) +
        ",\"height\":" + std::to_string(height) + ",\"sheets\":" + std::to_string(parts.sheets) +
        ",\"left_out\":" + std::to_string(parts.leftOut) + ",\"strokes\":" + list(strokes) +
        ",\"travels\":" + list(travels) + ",\"marks\":" + list(marks) + ",\"pen\":" + orNull(pen) +
        ",\"panel\":" + orNull(panel) + ",\"line\":" + orNull(line) +
        ",\"screen\":" + text(screen) + ",\"screen_open\":" + text(open) +
        ",\"wire\":" + text(wire) + ",\"tallies\":" + list(tallies) +
        ",\"verdict\":" + orNull(verdict) + "}";
    return "id: " + std::to_string(id) + "\ndata: " + data + "\n\n";
}

void Hub::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::string Hub::svg() {
    std::unique_lock lock(mutex_);
    plotter::Drawing::Parts parts = parts_;
    plotter::SvgOptions picture = picture_;
    lock.unlock();
    return plotter::toSvg(plotter::Drawing(std::move(parts)), picture);
}

std::optional<std::string> Hub::ask(std::string_view action) {
    plotter::PanelCommand command;
    if (auto error = plotter::parsePanelCommand(action, command)) return *error;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return "the session has ended; the panel acts no more";
        if (asked_.size() >= limits_.asked)
            return "the session has not yet taken the actions asked before; ask again in a "
                   "moment";
        asked_.push_back(command);
        anyAsked_ = true;
    }
    if (onAsked_) onAsked_();
    return std::nullopt;
}

std::uint64_t Hub::nextId() const {
    std::lock_guard lock(mutex_);
    return nextId_;
}

}  // namespace view
