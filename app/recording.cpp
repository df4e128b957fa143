#include "app/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace app {

namespace {

using Json = nlohmann::json;
using Kind = RecordedEvent::Kind;
using By = RecordedEvent::By;

// Lines go to the file in pieces this large (or once a second has passed), so that a fast
// session pays one write for many events and a slow one loses little to a crash.
constexpr std::size_t kWriteBytes = 64 << 10;
// The recorder's buffer: a piece, the line that filled it and a cut after it.
constexpr std::size_t kRoom = kWriteBytes + 2 * kMaxRecordingLine;

constexpr std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::byte:
            return "byte";
        case Kind::frame:
            return "frame";
        case Kind::outputs:
            return "outputs";
        case Kind::signals:
            return "signals";
        case Kind::lineBreak:
            return "break";
        case Kind::withdraw:
            return "withdraw";
        case Kind::lost:
            return "lost";
        case Kind::back:
            return "back";
        case Kind::panel:
            return "panel";
        case Kind::cut:
            return "cut";
    }
    return "?";
}

constexpr Kind kKinds[] = {Kind::byte,      Kind::frame,    Kind::outputs, Kind::signals,
                           Kind::lineBreak, Kind::withdraw, Kind::lost,    Kind::back,
                           Kind::panel,     Kind::cut};

RecordedEvent made(devices::Nanos t, Kind kind, By by = By::none) {
    RecordedEvent e;
    e.t = t;
    e.from = t;
    e.kind = kind;
    e.by = by;
    return e;
}

}  // namespace

namespace {

// A string as JSON writes it, after `out`.
void appendString(std::string& out, std::string_view s) {
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The command as it fits a header of at most `room` bytes: each byte of a word takes at most
// six in JSON (\u00XX), so words are kept while that many fit; a longer word is cut first.
std::vector<std::string> commandWithin(const std::vector<std::string>& command, std::size_t room) {
    constexpr std::size_t kWordAtMost = 256;
    constexpr std::size_t kMarkRoom = 64;  // the last word, saying how many were left out
    std::vector<std::string> kept;
    std::size_t used = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        std::string word = command[i].substr(0, kWordAtMost);
        if (word.size() < command[i].size()) word += "...";
        const std::size_t cost = 6 * word.size() + 3;
        if (used + cost + kMarkRoom > room) {
            kept.push_back("(" + std::to_string(command.size() - i) + " more words)");
            break;
        }
        used += cost;
        kept.push_back(std::move(word));
    }
    return kept;
}

// The keys in JSON's sorted order, as the parser would write them, without building an object.
std::string headerWith(const RecordingHeader& h, const std::vector<std::string>& command) {
    std::string out = "{\"channel\":" + std::to_string(h.channel) + ",\"command\":[";
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0) out += ',';
        appendString(out, command[i]);
    }
    out += "],\"end\":";
    appendString(out, h.end);
    out += ",\"format\":";
    appendString(out, kRecordingFormat);
    out += ",\"kit\":";
    appendString(out, h.kit);
    out += ",\"line\":";
    appendString(out, h.line);
    out += ",\"plotter\":";
    appendString(out, h.plotter);
    out += ",\"version\":" + std::to_string(h.version) + "}";
    return out;
}

}  // namespace

std::string headerLine(const RecordingHeader& h) {
    std::string line = headerWith(h, h.command);
    if (line.size() <= kMaxHeaderLine) return line;
    const std::size_t rest = headerWith(h, {}).size();
    assert(rest < kMaxHeaderLine / 2);  // the other fields are names and paths
    line = headerWith(h, commandWithin(h.command, kMaxHeaderLine - rest));
    assert(line.size() <= kMaxHeaderLine);
    return line;
}

namespace {

// Lines are made in place, a piece at a time, by whoever leaves room for kMaxPlainLine.
template <std::size_t N>
char* put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* putNumber(char* p, long long v) {
    return std::to_chars(p, p + 20, v).ptr;
}

// Room for the whole of `digits` is left, so it goes as one fixed copy.
char* putTime(char* p, devices::Nanos v, WrittenTime* last) {
    if (!last) return putNumber(p, v);
    if (last->value != v) {
        last->value = v;
        last->size = static_cast<std::uint8_t>(putNumber(last->digits, v) - last->digits);
    }
    std::memcpy(p, last->digits, sizeof last->digits);
    return p + last->size;
}

char* putFlag(char* p, bool on) {
    return on ? put(p, "true") : put(p, "false");
}

// ,"value":"0A" and the errors, if any: ,"errors":["parity"]
char* putByte(char* p, const devices::Received& ch) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    p = put(p, ",\"value\":\"");
    *p++ = kHex[ch.value >> 4];
    *p++ = kHex[ch.value & 0xF];
    *p++ = '"';
    if (!ch.parityError && !ch.framingError && !ch.overrun && !ch.lineBreak) return p;
    p = put(p, ",\"errors\":[");
    bool first = true;
    auto add = [&](bool on, std::string_view name) {
        if (!on) return;
        p = first ? put(p, "\"") : put(p, ",\"");
        first = false;
        p = put(p, name);
        *p++ = '"';
    };
    add(ch.parityError, "parity");
    add(ch.framingError, "framing");
    add(ch.overrun, "overrun");
    add(ch.lineBreak, "break");
    *p++ = ']';
    return p;
}

// An event's line without its line end, but for a panel's action (any text, escaped as JSON)
// and the closing brace after it; at `t`, its start `from`. `E` is a RecordedEvent or what
// the recorder keeps of one, read as it stands.
constexpr std::size_t kMaxPlainLine = 192;
template <class E>
char* putEvent(char* p, const E& e, devices::Nanos t, devices::Nanos from,
               WrittenTime* lastT = nullptr, WrittenTime* lastFrom = nullptr) {
    p = put(p, "{\"t\":");
    p = putTime(p, t, lastT);
    if (e.kind == Kind::byte) {
        p = put(p, ",\"ev\":\"byte\"");
    } else {
        p = put(p, ",\"ev\":\"");
        p = put(p, kindName(e.kind));
        *p++ = '"';
    }
    if (e.by == By::pc) {
        p = put(p, ",\"by\":\"pc\"");
    } else if (e.by == By::plotter) {
        p = put(p, ",\"by\":\"plotter\"");
    }
    if (from > t) {
        p = put(p, ",\"from\":");
        p = putTime(p, from, lastFrom);
    }
    switch (e.kind) {
        case Kind::byte:
            p = putByte(p, e.ch);
            break;
        case Kind::frame:
            p = put(p, ",\"baud\":");
            p = putNumber(p, e.frame.baud);
            p = put(p, ",\"bits\":\"");
            p = put(p, devices::frameCode(e.frame));
            *p++ = '"';
            break;
        case Kind::outputs:
            p = putFlag(put(p, ",\"dtr\":"), e.a);
            p = putFlag(put(p, ",\"rts\":"), e.b);
            break;
        case Kind::signals:
            p = putFlag(put(p, ",\"carrier\":"), e.a);
            p = putFlag(put(p, ",\"ring\":"), e.b);
            break;
        case Kind::lineBreak:
            p = putFlag(put(p, ",\"on\":"), e.a);
            break;
        case Kind::panel:
            return p;
        case Kind::withdraw:
        case Kind::lost:
        case Kind::back:
        case Kind::cut:
            break;
    }
    *p++ = '}';
    return p;
}

}  // namespace

void appendEvent(std::string& to, const RecordedEvent& e) {
    char line[kMaxPlainLine];
    to.append(line, putEvent(line, e, e.t, e.from));
    if (e.kind != Kind::panel) return;
    to += ",\"action\":";
    to += Json(std::string(e.text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    to += '}';
}

std::string eventLine(const RecordedEvent& e) {
    std::string out;
    appendEvent(out, e);
    return out;
}

namespace {

// A frame from its speed and its code ("7N1"); none when it is no frame of a line.
std::optional<devices::Frame> frameOf(std::uint64_t baud, std::string_view bits) {
    if (bits.size() != 3 || baud < 1 || baud > 1'000'000) return std::nullopt;
    devices::Frame f;
    f.baud = static_cast<std::uint32_t>(baud);
    if (bits[0] < '5' || bits[0] > '8') return std::nullopt;
    f.dataBits = static_cast<std::uint8_t>(bits[0] - '0');
    switch (bits[1]) {
        case 'N':
            f.parity = devices::Parity::none;
            break;
        case 'O':
            f.parity = devices::Parity::odd;
            break;
        case 'E':
            f.parity = devices::Parity::even;
            break;
        default:
            return std::nullopt;
    }
    if (bits[2] != '1' && bits[2] != '2') return std::nullopt;
    f.stopBits = static_cast<std::uint8_t>(bits[2] - '0');
    return f;
}

// A hexadecimal digit's value, either case; -1 when it is none.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A byte's two hexadecimal digits; none when they are not.
std::optional<std::uint8_t> hexByte(std::string_view v) {
    if (v.size() != 2) return std::nullopt;
    const int high = hexDigit(v[0]), low = hexDigit(v[1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high << 4 | low);
}

// An error of a byte by its name; false when it is none of ours.
bool setError(std::string_view name, devices::Received& ch) {
    if (name == "parity") {
        ch.parityError = true;
    } else if (name == "framing") {
        ch.framingError = true;
    } else if (name == "overrun") {
        ch.overrun = true;
    } else if (name == "break") {
        ch.lineBreak = true;
    } else {
        return false;
    }
    return true;
}

// Events that say which side did them.
bool needsSide(Kind k) {
    return k == Kind::byte || k == Kind::frame || k == Kind::outputs || k == Kind::lineBreak;
}

std::optional<devices::Frame> frameFrom(const Json& j) {
    if (!j.contains("baud") || !j["baud"].is_number_unsigned() || !j.contains("bits") ||
        !j["bits"].is_string())
        return std::nullopt;
    return frameOf(j["baud"].get<std::uint64_t>(), j["bits"].get<std::string>());
}

std::optional<bool> flag(const Json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_boolean()) return std::nullopt;
    return j[key].get<bool>();
}

// The byte's value and errors; false when they are not those of a line recording.
bool byteFrom(const Json& j, devices::Received& ch) {
    if (!j.contains("value") || !j["value"].is_string()) return false;
    const auto value = hexByte(j["value"].get<std::string>());
    if (!value) return false;
    ch.value = *value;
    if (!j.contains("errors")) return true;
    if (!j["errors"].is_array()) return false;
    for (const auto& err : j["errors"])
        if (!err.is_string() || !setError(err.get<std::string>(), ch)) return false;
    return true;
}

// What the event's kind carries besides its time and side; false when it is missing. A
// panel's action goes to `action`.
bool fieldsFrom(const Json& j, RecordedEvent& e, std::string& action) {
    switch (e.kind) {
        case Kind::byte:
            return byteFrom(j, e.ch);
        case Kind::frame: {
            auto f = frameFrom(j);
            if (f) e.frame = *f;
            return f.has_value();
        }
        case Kind::outputs:
        case Kind::signals: {
            const bool outputs = e.kind == Kind::outputs;
            auto a = flag(j, outputs ? "dtr" : "carrier");
            auto b = flag(j, outputs ? "rts" : "ring");
            if (!a || !b) return false;
            e.a = *a;
            e.b = *b;
            return true;
        }
        case Kind::lineBreak: {
            auto on = flag(j, "on");
            if (on) e.a = *on;
            return on.has_value();
        }
        case Kind::panel:
            if (!j.contains("action") || !j["action"].is_string()) return false;
            action = j["action"];
            return true;
        case Kind::withdraw:
        case Kind::lost:
        case Kind::back:
        case Kind::cut:
            break;
    }
    return true;
}

// What one line holds: an event, or a run of bytes ("bytes", version 2 on) whose first byte
// is `e`, each next one `every` later, their values two hexadecimal digits each.
struct LineEvent {
    RecordedEvent e;
    std::string_view action;  // a panel's
    bool run = false;
    devices::Nanos every = 0;
    std::string_view values;
};

// An event exactly as the recorder writes it (its keys in its order, no spaces), read without
// a JSON parser: nearly every line of a recording is one. False for any other spelling,
// which the parser then reads; what this takes, the parser would take alike.
class WrittenLine {
  public:
    explicit WrittenLine(std::string_view line)
        : p_(line.data()), end_(line.data() + line.size()) {}

    // A panel's action, as it stands between its quotes (it has no escapes).
    bool read(LineEvent& l) {
        RecordedEvent& e = l.e;
        if (!take("{\"t\":") || !number(e.t) || !take(",\"ev\":\"")) return false;
        if (take("bytes\"")) {
            l.run = true;
            e.kind = Kind::byte;
        } else if (!kind(e.kind)) {
            return false;
        }
        if (take(",\"by\":\"pc\"")) {
            e.by = By::pc;
        } else if (take(",\"by\":\"plotter\"")) {
            e.by = By::plotter;
        }
        if (needsSide(e.kind) && e.by == By::none) return false;
        e.from = e.t;
        if (take(",\"from\":") && (!number(e.from) || e.from < e.t)) return false;
        if (l.run) {
            if (!take(",\"every\":") || !number(l.every) || !take(",\"value\":\"")) return false;
            // Digits as written; an escape is the parser's to read.
            const char* values = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
            if (p_ == end_ || *p_ != '"') return false;
            l.values = {values, static_cast<std::size_t>(p_ - values)};
            ++p_;
        } else if (!fields(e, l.action)) {
            return false;
        }
        return take("}") && p_ == end_;
    }

  private:
    template <std::size_t N>
    bool take(const char (&text)[N]) {
        constexpr std::size_t n = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, text, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool take(std::string_view text) {
        if (static_cast<std::size_t>(end_ - p_) < text.size() ||
            std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }
    // JSON's digits (no sign, no leading zero), at most 18 of them, so none overflows.
    bool number(devices::Nanos& v) {
        const char* start = p_;
        std::int64_t x = 0;
        while (p_ < end_ && p_ - start < 18 && *p_ >= '0' && *p_ <= '9') x = x * 10 + (*p_++ - '0');
        const auto n = p_ - start;
        if (n == 0 || (n > 1 && *start == '0') || (p_ < end_ && *p_ >= '0' && *p_ <= '9'))
            return false;
        v = x;
        return true;
    }
    bool flag(bool& b) {
        if (take("true")) {
            b = true;
        } else if (take("false")) {
            b = false;
        } else {
            return false;
        }
        return true;
    }
    bool kind(Kind& k) {
        if (take("byte\"")) return k = Kind::byte, true;
        for (Kind candidate : kKinds) {
            const std::string_view name = kindName(candidate);
            if (end_ - p_ > static_cast<std::ptrdiff_t>(name.size()) && p_[name.size()] == '"' &&
                take(name)) {
                ++p_;
                k = candidate;
                return true;
            }
        }
        return false;
    }
    bool fields(RecordedEvent& e, std::string_view& action) {
        switch (e.kind) {
            case Kind::byte: {
                if (!take(",\"value\":\"") || end_ - p_ < 3 || p_[2] != '"') return false;
                const auto value = hexByte({p_, 2});
                if (!value) return false;
                e.ch.value = *value;
                p_ += 3;
                if (!take(",\"errors\":[")) return true;
                do {
                    if (!take("\"")) return false;
                    const char* name = p_;
                    while (p_ < end_ && *p_ != '"') ++p_;
                    if (p_ == end_ || !setError({name, static_cast<std::size_t>(p_ - name)}, e.ch))
                        return false;
                    ++p_;
                } while (take(","));
                return take("]");
            }
            case Kind::frame: {
                devices::Nanos baud = 0;
                if (!take(",\"baud\":") || !number(baud) || !take(",\"bits\":\"") ||
                    end_ - p_ < 4 || p_[3] != '"')
                    return false;
                const auto f = frameOf(static_cast<std::uint64_t>(baud), {p_, 3});
                if (!f) return false;
                e.frame = *f;
                p_ += 4;
                return true;
            }
            case Kind::outputs:
                return take(",\"dtr\":") && flag(e.a) && take(",\"rts\":") && flag(e.b);
            case Kind::signals:
                return take(",\"carrier\":") && flag(e.a) && take(",\"ring\":") && flag(e.b);
            case Kind::lineBreak:
                return take(",\"on\":") && flag(e.a);
            case Kind::panel: {
                if (!take(",\"action\":\"")) return false;
                const char* text = p_;
                // Plain printable ASCII only; an escape or any other byte is the parser's.
                while (p_ < end_ && *p_ != '"') {
                    if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20 ||
                        static_cast<unsigned char>(*p_) >= 0x7F)
                        return false;
                    ++p_;
                }
                if (p_ == end_) return false;
                action = {text, static_cast<std::size_t>(p_ - text)};
                ++p_;
                return true;
            }
            case Kind::withdraw:
            case Kind::lost:
            case Kind::back:
            case Kind::cut:
                break;
        }
        return true;
    }

    const char* p_;
    const char* end_;
};

// The event a line holds, read by the JSON parser; false when it is not one. A panel's
// action goes to `action`, a run's values to `values`.
bool eventFrom(const Json& j, LineEvent& l, std::string& action, std::string& values) {
    RecordedEvent& e = l.e;
    if (!j.is_object() || !j.contains("t") || !j["t"].is_number_integer() || !j.contains("ev") ||
        !j["ev"].is_string())
        return false;
    e.t = j["t"].get<devices::Nanos>();
    if (e.t < 0) return false;
    e.from = e.t;
    if (j.contains("from")) {
        if (!j["from"].is_number_integer()) return false;
        e.from = j["from"].get<devices::Nanos>();
        if (e.from < e.t) return false;
    }
    const std::string ev = j["ev"];
    if (ev == "bytes") {
        l.run = true;
        e.kind = Kind::byte;
    } else {
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](Kind k) { return ev == kindName(k); });
        if (kind == std::end(kKinds)) return false;
        e.kind = *kind;
    }
    if (j.contains("by")) {
        if (j["by"] == "pc") {
            e.by = By::pc;
        } else if (j["by"] == "plotter") {
            e.by = By::plotter;
        } else {
            return false;
        }
    }
    if (needsSide(e.kind) && e.by == By::none) return false;
    if (!l.run) {
        if (!fieldsFrom(j, e, action)) return false;
        l.action = action;
        return true;
    }
    // A run's bytes have no errors: a byte with errors is always a line of its own.
    if (j.contains("errors") || !j.contains("every") || !j["every"].is_number_unsigned() ||
        !j.contains("value") || !j["value"].is_string())
        return false;
    const auto every = j["every"].get<std::uint64_t>();
    if (every > static_cast<std::uint64_t>(std::numeric_limits<devices::Nanos>::max()))
        return false;
    l.every = static_cast<devices::Nanos>(every);
    values = j["value"].get<std::string>();
    l.values = values;
    return true;
}

// The line's events after `to`; false when a run is none: not allowed in this version, no
// hexadecimal bytes, or times past what a time holds.
bool expand(const LineEvent& l, bool runs, std::vector<RecordedEvent>& to) {
    if (!l.run) {
        to.push_back(l.e);
        return true;
    }
    const std::size_t count = l.values.size() / 2;
    if (!runs || l.values.size() % 2 != 0 || count == 0 || l.every < 0) return false;
    const auto steps = static_cast<devices::Nanos>(count - 1);
    if (steps > 0 && l.every > (std::numeric_limits<devices::Nanos>::max() - l.e.from) / steps)
        return false;
    const std::size_t first = to.size();
    to.resize(first + count, l.e);
    RecordedEvent* e = to.data() + first;
    const char* digits = l.values.data();
    devices::Nanos shift = 0;
    for (std::size_t i = 0; i < count; ++i, digits += 2, shift += l.every) {
        const int high = hexDigit(digits[0]), low = hexDigit(digits[1]);
        if (high < 0 || low < 0) return false;
        e[i].t += shift;
        e[i].from += shift;
        e[i].ch.value = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

std::string textOf(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string{};
}

// The header line into `h`; what is wrong with it instead.
std::optional<std::string> headerFrom(const Json& j, const std::string& named, RecordingHeader& h) {
    if (!j.is_object() || !j.contains("format") || j["format"] != kRecordingFormat)
        return named + " is not a line recording (its first line is no \"format\": \"" +
               std::string(kRecordingFormat) + "\" header); give a file that --record wrote";
    if (!j.contains("version") || !j["version"].is_number_integer())
        return named + ", line 1: the header has no version; give a file that --record wrote";
    h.version = j["version"].get<int>();
    h.kit = textOf(j, "kit");
    if (h.version > kRecordingVersion || h.version < 1)
        return named + " is of format version " + std::to_string(h.version) + " (kit " + h.kit +
               "); this kit reads versions 1 to " + std::to_string(kRecordingVersion) +
               ": replay it with the kit that made it or a newer one";
    if (j.contains("channel") && j["channel"].is_number_integer())
        h.channel = j["channel"].get<int>();
    h.line = textOf(j, "line");
    h.end = textOf(j, "end");
    h.plotter = textOf(j, "plotter");
    if (j.contains("command") && j["command"].is_array())
        for (const auto& word : j["command"])
            if (word.is_string()) h.command.push_back(word);
    if (h.end != "plotter" && h.end != "pc")
        return named + ", line 1: the header's \"end\" must be \"plotter\" or \"pc\"";
    return std::nullopt;
}

// A file's bytes, read whole.
struct FileText {
    std::unique_ptr<char[]> bytes;  // not cleared first: every byte is read into
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

// The whole file, ending in a line end; what is wrong with it instead.
std::variant<FileText, std::string> wholeFile(const std::string& path, const std::string& named) {
    const std::string unreadable =
        named + " cannot be read; give the path of a file that --record wrote";
    // Never waits on a FIFO or a device: a recording is a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return unreadable;
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable;
    if (!S_ISREG(st.st_mode))
        return named + " is not a regular file; give a file that --record wrote";
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size == 0) return named + " is empty; give a file that --record wrote";
    if (size > kMaxRecordingBytes)
        return named + " is larger than " + std::to_string(kMaxRecordingBytes >> 20) +
               " MiB, more than --record writes; give a recording of ours";
    FileText text{std::unique_ptr<char[]>(new char[size]), static_cast<std::size_t>(size)};
    for (std::size_t done = 0; done < text.size;) {
        const ssize_t n = ::read(fd, text.bytes.get() + done, text.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return named + " cannot be read whole; check the file and try again";
        done += static_cast<std::size_t>(n);
    }
    if (text.bytes[text.size - 1] != '\n')
        return named +
               " ends in the middle of a line, so it was damaged after it was written (a "
               "recording cut short ends on a whole line); remove the partial last line "
               "to replay up to there";
    return text;
}

// How many events the lines of `text` hold at most, to make room for them at once (a vector
// grown by doubling copies and touches twice as much): a line one, a run of bytes no more
// than half its characters. Never more than a recording may hold.
std::size_t eventsAtMost(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        const std::string_view line = text.substr(pos, lf - pos);
        n += line.find("\"bytes\"") == std::string_view::npos ? 1 : line.size() / 2;
        pos = lf + 1;
    }
    return std::min<std::size_t>(n, kMaxRecordingEvents + 1);
}

}  // namespace

std::variant<Recording, std::string> readRecording(const std::string& path) {
    const std::string named = "the recording " + path;
    auto read = wholeFile(path, named);
    if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
    const std::string_view text = std::get<FileText>(read).view();
    Recording rec;
    rec.events.reserve(eventsAtMost(text));
    std::size_t lineNo = 0;
    auto where = [&] { return named + ", line " + std::to_string(lineNo); };
    std::string parsedAction, parsedValues;
    bool runs = false;  // "bytes" lines, from version 2 on
    for (std::size_t pos = 0; pos < text.size();) {
        const auto* lf =
            static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
        const auto lineEnd = static_cast<std::size_t>(lf - text.data());
        const std::string_view line = text.substr(pos, lineEnd - pos);
        pos = lineEnd + 1;
        ++lineNo;
        if (line.size() > (lineNo == 1 ? kMaxHeaderLine : kMaxRecordingLine))
            return where() + ", is longer than any event (" + std::to_string(line.size()) +
                   " bytes); this is no recording of ours";
        if (lineNo == 1) {
            if (auto error = headerFrom(Json::parse(line, nullptr, false), named, rec.header))
                return *error;
            runs = rec.header.version >= 2;
            continue;
        }
        LineEvent l;
        if (!WrittenLine(line).read(l)) {
            l = LineEvent{};
            parsedAction.clear();
            if (!eventFrom(Json::parse(line, nullptr, false), l, parsedAction, parsedValues))
                return where() + ", is no event of a line recording; this is no recording of ours";
        }
        if (!rec.events.empty() && l.e.t < rec.events.back().t)
            return where() + ", is earlier than the event before it (" + std::to_string(l.e.t) +
                   " ns after " + std::to_string(rec.events.back().t) +
                   " ns): events are kept in time order, so the file was changed";
        if (!expand(l, runs, rec.events))
            return where() + ", is no event of a version " + std::to_string(rec.header.version) +
                   " line recording; this is no recording of ours";
        if (l.e.kind == Kind::panel) rec.events.back().text = rec.texts.emplace_back(l.action);
        if (rec.events.size() > kMaxRecordingEvents)
            return where() + ", holds more than " + std::to_string(kMaxRecordingEvents) +
                   " events, more than --record keeps; give a recording of ours";
    }
    return rec;
}

// --- writing ---------------------------------------------------------------------------------

std::variant<std::unique_ptr<LineRecorder>, std::string> LineRecorder::open(
    const std::string& path, const std::string& option, const RecordingLimits& limits) {
    auto opened = host::LogFile::open(path, option);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    return std::unique_ptr<LineRecorder>(
        new LineRecorder(std::move(std::get<0>(opened)), option, limits));
}

LineRecorder::LineRecorder(std::unique_ptr<host::LogFile> file, std::string option,
                           const RecordingLimits& limits)
    : file_(std::move(file)), option_(std::move(option)), limits_(limits) {}

char* LineRecorder::room() {
    // Made at the first line, once: no event allocates.
    if (!text_) text_.reset(new char[kRoom]);
    return text_.get() + used_;
}

LineRecorder::~LineRecorder() {
    (void)close();
}

void LineRecorder::start(const RecordingHeader& header) {
    atPc_.alone = header.end == "pc";
    started_ = true;
    // What the line did while it was built (the plotter's start) follows the header at once,
    // in one write; this is the first write a second is counted from.
    std::string lines = headerLine(header) + '\n';
    if (used_ > 0) lines.append(text_.get(), used_);
    written_ += lines.size();
    used_ = 0;
    writtenAt_ = last_;
    writtenHostAt_ = std::chrono::steady_clock::now();
    if (!file_->writeLines(lines)) ended_ = true;
}

bool LineRecorder::due(devices::Nanos at) {
    const auto now = std::chrono::steady_clock::now();
    if (now - writtenHostAt_ < kWriteEveryOnHost) {
        writtenAt_ = at;  // asked again a second of the session's time on
        return false;
    }
    writtenHostAt_ = now;
    return true;
}

void LineRecorder::keep(const Mark& m) {
    endRun();
    if (ended_) return;
    // Two watchers tell one line; neither is ever earlier than what was kept.
    const devices::Nanos t = std::max(m.t, last_);
    last_ = t;
    const devices::Nanos from = std::max(m.from, t);
    char* const line = room();
    char* end = line;
    if (m.kind == Kind::panel) {
        const std::string action = plotter::panelCommandName(m.command);
        RecordedEvent e = made(t, Kind::panel);
        e.text = action;
        std::string text;
        appendEvent(text, e);
        assert(text.size() < kMaxRecordingLine);  // a panel action's name is a word or two
        end = put(end, text);
    } else {
        end = putEvent(end, m, t, from, &t_, &from_);
    }
    commit(line, end, t);
    if (started_ && !ended_ && (used_ >= kWriteBytes || (t - writtenAt_ >= kWriteEvery && due(t))))
        flush();
}

inline void LineRecorder::keepByte(By by, devices::Nanos t, devices::Nanos from, std::uint8_t v) {
    Run& r = run_;
    // The next of the run (so no earlier than what was kept), with no write due.
    if (t == r.next && by == r.by && from - t == r.delay && t - writtenAt_ < kWriteEvery) {
        r.values[r.count++] = v;
        r.next = r.count < kMaxRunBytes ? t + r.every : -1;
        last_ = t;
        return;
    }
    startOrGrowRun(by, t, from, v);
}

void LineRecorder::startOrGrowRun(By by, devices::Nanos t, devices::Nanos from, std::uint8_t v) {
    if (ended_) return;
    Run& r = run_;
    t = std::max(t, last_);
    from = std::max(from, t);
    const bool grows = r.count > 0 && r.count < kMaxRunBytes && r.by == by && from - t == r.delay &&
                       (r.count == 1 || t == r.next);
    if (!grows) {
        endRun();
        if (ended_) return;
        r.t = t;
        r.delay = from - t;
        r.by = by;
    }
    last_ = t;
    if (r.count == 1) r.every = t - r.t;
    r.values[r.count++] = v;
    r.next = r.count > 1 && r.count < kMaxRunBytes ? t + r.every : -1;
    // A run waits for its end no longer than a line would wait for its write.
    if (started_ && t - writtenAt_ >= kWriteEvery && due(t)) {
        endRun();
        if (!ended_) flush();
    }
}

namespace {

// Each byte's two hexadecimal digits.
constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kHex[v >> 4], kHex[v & 0xF]};
    return pairs;
}();

}  // namespace

void LineRecorder::endRun() {
    Run& r = run_;
    if (r.count == 0) return;
    const std::size_t count = std::exchange(r.count, 0);
    r.next = -1;
    char* const line = room();
    char* p = line;
    const devices::Nanos from = r.t + r.delay;
    if (count == 1) {
        Mark m;
        m.kind = Kind::byte;
        m.by = r.by;
        m.ch.value = r.values[0];
        p = putEvent(p, m, r.t, from, &t_, &from_);
    } else {
        // Byte i was handed over at t + i*every, to start at from + i*every.
        p = put(p, "{\"t\":");
        p = putTime(p, r.t, &t_);
        p = put(p, r.by == By::pc ? std::string_view(",\"ev\":\"bytes\",\"by\":\"pc\"")
                                  : std::string_view(",\"ev\":\"bytes\",\"by\":\"plotter\""));
        if (r.delay > 0) {
            p = put(p, ",\"from\":");
            p = putTime(p, from, &from_);
        }
        p = put(p, ",\"every\":");
        p = putTime(p, r.every, &every_);
        p = put(p, ",\"value\":\"");
        for (std::size_t i = 0; i < count; ++i, p += 2)
            std::memcpy(p, kHexPairs[r.values[i]].data(), 2);
        p = put(p, "\"}");
    }
    commit(line, p, r.t, count);
    if (started_ && !ended_ && used_ >= kWriteBytes) flush();
}

void LineRecorder::commit(char* line, char* end, devices::Nanos t, std::size_t events) {
    *end++ = '\n';
    const auto size = static_cast<std::size_t>(end - line);
    assert(size <= kMaxRecordingLine);
    // The bounds (the cut is an event too), or (before the start, when nothing can be written
    // yet) the buffer's room.
    events_ += events;
    if (written_ + used_ + size + kMaxRecordingLine > limits_.maxBytes ||
        events_ + 1 > limits_.maxEvents || (!started_ && used_ + size >= kWriteBytes)) {
        end = putEvent(line, made(t, Kind::cut), t, t);
        *end++ = '\n';
        used_ += static_cast<std::size_t>(end - line);
        cut_ = ended_ = true;
        if (started_) flush();
        return;
    }
    used_ += size;
}

bool LineRecorder::flush() {
    writtenAt_ = last_;
    if (used_ == 0) return true;
    written_ += used_;
    const bool ok = file_->writeLines({text_.get(), used_});
    used_ = 0;
    // The file keeps a failure, which close() tells.
    if (!ok) ended_ = true;
    return ok;
}

void LineRecorder::panel(const plotter::PanelEvent& e) {
    if (e.kind != plotter::PanelEvent::Kind::action) return;
    Mark m;
    m.t = m.from = e.at;
    m.kind = Kind::panel;
    m.command = e.command;
    keep(m);
}

std::optional<std::string> LineRecorder::close() {
    if (closed_) return std::nullopt;
    closed_ = true;
    if (!started_) return std::nullopt;
    endRun();
    flush();
    return file_->close();
}

std::optional<std::string> LineRecorder::cutNote() const {
    if (!cut_) return std::nullopt;
    return option_ + ": the recording reached " + std::to_string(limits_.maxBytes >> 20) +
           " MiB and was cut there; it replays up to the cut";
}

// --- the watchers ----------------------------------------------------------------------------

namespace {

bool plain(const devices::Received& ch) {
    return !ch.parityError && !ch.framingError && !ch.overrun && !ch.lineBreak;
}

template <typename M>
M at(devices::Nanos t, Kind kind, By by = By::none) {
    M m;
    m.t = m.from = t;
    m.kind = kind;
    m.by = by;
    return m;
}

}  // namespace

void LineRecorder::AtPlotter::peerSent(std::uint8_t v, devices::Nanos calledAt, devices::Nanos at,
                                       devices::Nanos, const devices::Received& how) {
    if (plain(how)) return r_.keepByte(By::plotter, calledAt, at, v);
    Mark m = app::at<Mark>(calledAt, Kind::byte, By::plotter);
    m.ch = how;
    m.ch.value = v;
    m.from = at;
    r_.keep(m);
}

void LineRecorder::AtPlotter::peerBreak(bool on, devices::Nanos calledAt, devices::Nanos at) {
    Mark m = app::at<Mark>(calledAt, Kind::lineBreak, By::plotter);
    m.a = on;
    m.from = at;
    r_.keep(m);
}

void LineRecorder::AtPlotter::received(const devices::Received& ch, devices::Nanos at) {
    if (plain(ch)) return r_.keepByte(By::pc, at, at, ch.value);
    Mark m = app::at<Mark>(at, Kind::byte, By::pc);
    m.ch = ch;
    r_.keep(m);
}

void LineRecorder::AtPlotter::frameSet(const devices::Frame& f, devices::Nanos at) {
    Mark m = app::at<Mark>(at, Kind::frame, By::plotter);
    m.frame = f;
    r_.keep(m);
}

void LineRecorder::AtPlotter::breakSeen(bool on, devices::Nanos at) {
    Mark m = app::at<Mark>(at, Kind::lineBreak, By::pc);
    m.a = on;
    r_.keep(m);
}

void LineRecorder::AtPlotter::outputsSet(bool dtr, bool rts, devices::Nanos at) {
    Mark m = app::at<Mark>(at, Kind::outputs, By::plotter);
    m.a = dtr;
    m.b = rts;
    r_.keep(m);
}

void LineRecorder::AtPlotter::carrierAndRingSet(bool carrier, bool ring, devices::Nanos at) {
    Mark m = app::at<Mark>(at, Kind::signals, By::plotter);
    m.a = carrier;
    m.b = ring;
    r_.keep(m);
}

void LineRecorder::AtPlotter::withdrawn(devices::Nanos at) {
    r_.keep(app::at<Mark>(at, Kind::withdraw, By::plotter));
}

void LineRecorder::AtPc::sent(std::uint8_t v, devices::Nanos at, devices::Nanos) {
    if (alone) r_.keepByte(By::pc, at, at, v);
}

void LineRecorder::AtPc::received(const devices::Received& ch, devices::Nanos at) {
    if (!alone) return;
    if (plain(ch)) return r_.keepByte(By::plotter, at, at, ch.value);
    Mark m = app::at<Mark>(at, Kind::byte, By::plotter);
    m.ch = ch;
    r_.keep(m);
}

void LineRecorder::AtPc::frameSet(const devices::Frame& f, devices::Nanos at) {
    Mark m = app::at<Mark>(at, Kind::frame, By::pc);
    m.frame = f;
    r_.keep(m);
}

void LineRecorder::AtPc::breakSeen(bool on, devices::Nanos at) {
    if (!alone) return;
    Mark m = app::at<Mark>(at, Kind::lineBreak, By::plotter);
    m.a = on;
    r_.keep(m);
}

void LineRecorder::AtPc::breakSent(bool on, devices::Nanos at) {
    if (!alone) return;
    Mark m = app::at<Mark>(at, Kind::lineBreak, By::pc);
    m.a = on;
    r_.keep(m);
}

// Seen at the PC's end: the plotter's DTR and RTS arrive as DSR and CTS.
void LineRecorder::AtPc::modemSeen(const devices::ModemInputs& in, devices::Nanos at) {
    if (!alone) return;
    if (!modem_ || modem_->dsr != in.dsr || modem_->cts != in.cts) {
        Mark m = app::at<Mark>(at, Kind::outputs, By::plotter);
        m.a = in.dsr;
        m.b = in.cts;
        r_.keep(m);
    }
    if (!modem_ || modem_->carrier != in.carrier || modem_->ring != in.ring) {
        Mark m = app::at<Mark>(at, Kind::signals, By::plotter);
        m.a = in.carrier;
        m.b = in.ring;
        r_.keep(m);
    }
    modem_ = in;
}

void LineRecorder::AtPc::outputsSet(bool dtr, bool rts, devices::Nanos at) {
    Mark m = app::at<Mark>(at, Kind::outputs, By::pc);
    m.a = dtr;
    m.b = rts;
    r_.keep(m);
}

void LineRecorder::AtPc::lineLost(devices::Nanos at) {
    r_.keep(app::at<Mark>(at, Kind::lost));
}

void LineRecorder::AtPc::lineBack(devices::Nanos at) {
    r_.keep(app::at<Mark>(at, Kind::back));
}

}  // namespace app
