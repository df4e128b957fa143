#include "plotter/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <tuple>

namespace plotter {

namespace {

using Error = std::optional<std::string>;

constexpr std::array<std::uint32_t, 8> kSpeeds = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

Error onOff(std::string_view v, bool& out) {
    if (v == "on") {
        out = true;
    } else if (v == "off") {
        out = false;
    } else {
        return "expected on or off";
    }
    return std::nullopt;
}

Error integer(std::string_view v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || n < lo || n > hi) {
        return "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    }
    out = n;
    return std::nullopt;
}

template <typename T>
Error number(std::string_view v, std::int64_t lo, std::int64_t hi, T& out) {
    std::int64_t n = 0;
    if (auto e = integer(v, lo, hi, n)) return e;
    out = static_cast<T>(n);
    return std::nullopt;
}

Error neverOr(std::string_view v, std::int64_t hi, int& out) {
    if (v == "never") {
        out = -1;
        return std::nullopt;
    }
    if (auto e = number(v, 0, hi, out)) return "expected never or " + e->substr(9);
    return std::nullopt;
}

Error millis(std::string_view v, std::int64_t lo, std::int64_t hi, devices::Nanos& out) {
    std::int64_t ms = 0;
    if (auto e = integer(v, lo, hi, ms)) return e;
    out = ms * 1'000'000;
    return std::nullopt;
}

std::string onOffText(bool b) {
    return b ? "on" : "off";
}
std::string neverText(int n) {
    return n < 0 ? "never" : std::to_string(n);
}
std::string msText(devices::Nanos t) {
    return std::to_string(t / 1'000'000);
}

Error frameFrom(std::string_view v, devices::Frame& f) {
    if (v.size() != 3 || (v[0] != '7' && v[0] != '8') || (v[2] != '1' && v[2] != '2')) {
        return "expected data bits 7 or 8, parity N, O or E, stop bits 1 or 2, as in 7N1";
    }
    devices::Parity p{};
    switch (v[1]) {
        case 'N':
            p = devices::Parity::none;
            break;
        case 'O':
            p = devices::Parity::odd;
            break;
        case 'E':
            p = devices::Parity::even;
            break;
        default:
            return "expected parity N, O or E in the middle, as in 7E1";
    }
    f.dataBits = static_cast<std::uint8_t>(v[0] - '0');
    f.parity = p;
    f.stopBits = static_cast<std::uint8_t>(v[2] - '0');
    return std::nullopt;
}

Error sensorsFrom(std::string_view v, std::uint8_t& out) {
    if (v == "none") {
        out = 0;
        return std::nullopt;
    }
    std::uint8_t bits = 0;
    while (!v.empty()) {
        const auto comma = v.find(',');
        const std::string_view item = v.substr(0, comma);
        if (item == "-x") {
            bits |= sensorMinusX;
        } else if (item == "+x") {
            bits |= sensorPlusX;
        } else if (item == "-y") {
            bits |= sensorMinusY;
        } else if (item == "+y") {
            bits |= sensorPlusY;
        } else {
            return "expected none or a comma list of -x, +x, -y, +y";
        }
        v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
        if (comma != std::string_view::npos && v.empty())
            return "expected a sensor after the comma";
    }
    out = bits;
    return std::nullopt;
}

std::string sensorsText(std::uint8_t bits) {
    if (bits == 0) return "none";
    std::string s;
    const std::array<std::pair<std::uint8_t, const char*>, 4> names = {
        {{sensorMinusX, "-x"}, {sensorPlusX, "+x"}, {sensorMinusY, "-y"}, {sensorPlusY, "+y"}}};
    for (auto [bit, name] : names) {
        if (bits & bit) s += (s.empty() ? "" : ",") + std::string(name);
    }
    return s;
}

Error replyTextFrom(std::string_view v, std::string& out) {
    if (v.size() > 16) return "expected at most 16 characters";
    for (char c : v) {
        if (c < 0x20 || c > 0x7E) return "expected printable ASCII characters only";
    }
    out = std::string(v);
    return std::nullopt;
}

Error spoilFrom(std::string_view v, Settings& s) {
    if (v == "none") {
        s.replyError = Settings::Spoil::none;
        return std::nullopt;
    }
    const auto at = v.find('@');
    const std::string_view kind = v.substr(0, at);
    Settings::Spoil spoil{};
    if (kind == "parity") {
        spoil = Settings::Spoil::parity;
    } else if (kind == "framing") {
        spoil = Settings::Spoil::framing;
    } else {
        return "expected none, parity@N or framing@N";
    }
    if (at == std::string_view::npos) return "expected @N after the kind, N counting from 0";
    if (auto e = number(v.substr(at + 1), 0, 16, s.replyErrorAt)) return "after @: " + *e;
    s.replyError = spoil;
    return std::nullopt;
}

std::string spoilText(const Settings& s) {
    if (s.replyError == Settings::Spoil::none) return "none";
    return std::string(s.replyError == Settings::Spoil::parity ? "parity@" : "framing@") +
           std::to_string(s.replyErrorAt);
}

Error repliesFrom(std::string_view v, std::vector<Settings::ForcedReply>& out) {
    std::vector<Settings::ForcedReply> list;
    while (!v.empty()) {
        const auto comma = v.find(',');
        const std::string_view item = v.substr(0, comma);
        Settings::ForcedReply r;
        if (item == "silent") {
            r.kind = Settings::ForcedReply::Kind::silent;
        } else if (item.substr(0, 4) == "cut:") {
            r.kind = Settings::ForcedReply::Kind::cut;
            if (auto e = replyTextFrom(item.substr(4), r.text))
                return "in " + std::string(item) + ": " + *e;
        } else {
            if (item.empty()) return "expected a reply text, cut:TEXT or silent between commas";
            if (auto e = replyTextFrom(item, r.text)) return "in " + std::string(item) + ": " + *e;
        }
        list.push_back(r);
        v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    }
    out = std::move(list);
    return std::nullopt;
}

std::string repliesText(const std::vector<Settings::ForcedReply>& list) {
    std::string s;
    for (const auto& r : list) {
        if (!s.empty()) s += ',';
        s += r.kind == Settings::ForcedReply::Kind::silent ? std::string("silent")
             : r.kind == Settings::ForcedReply::Kind::cut  ? "cut:" + r.text
                                                           : r.text;
    }
    return s;
}

Error lineErrorFrom(std::string_view v, Settings& s) {
    if (v == "none") {
        s.lineError = Settings::LineError::none;
        return std::nullopt;
    }
    const auto at = v.find('@');
    const std::string_view kind = v.substr(0, at);
    Settings::LineError e{};
    if (kind == "parity") {
        e = Settings::LineError::parity;
    } else if (kind == "framing") {
        e = Settings::LineError::framing;
    } else if (kind == "overrun") {
        e = Settings::LineError::overrun;
    } else if (kind == "break") {
        e = Settings::LineError::lineBreak;
    } else {
        return "expected none or KIND@N with KIND parity, framing, overrun or break";
    }
    if (at == std::string_view::npos) return "expected @N after the kind, N counting from 1";
    std::uint64_t n = 0;
    if (auto err = number(v.substr(at + 1), 1, 1'000'000'000, n)) return "after @: " + *err;
    s.lineError = e;
    s.lineErrorAt = n;
    return std::nullopt;
}

std::string lineErrorText(const Settings& s) {
    switch (s.lineError) {
        case Settings::LineError::none:
            return "none";
        case Settings::LineError::parity:
            return "parity@" + std::to_string(s.lineErrorAt);
        case Settings::LineError::framing:
            return "framing@" + std::to_string(s.lineErrorAt);
        case Settings::LineError::overrun:
            return "overrun@" + std::to_string(s.lineErrorAt);
        case Settings::LineError::lineBreak:
            return "break@" + std::to_string(s.lineErrorAt);
    }
    return "none";
}

struct Key {
    const char* name;
    const char* values;
    const char* meaning;
    std::function<Error(Settings&, std::string_view)> set;
    std::function<std::string(const Settings&)> show;
};

std::array<Key, 34> keys() {
    return {{
        {"line", "BAUD,FRAME", "line switches: speed and character frame, as in 2400,7N1",
         [](Settings& s, std::string_view v) -> Error {
             const auto comma = v.find(',');
             if (comma == std::string_view::npos) return "expected BAUD,FRAME as in 2400,7N1";
             devices::Frame f = s.frame;
             std::uint32_t baud = 0;
             if (number(v.substr(0, comma), 0, 1'000'000, baud) ||
                 std::find(kSpeeds.begin(), kSpeeds.end(), baud) == kSpeeds.end()) {
                 return "expected a speed of 110, 150, 300, 600, 1200, 2400, 4800 or 9600";
             }
             if (auto e = frameFrom(v.substr(comma + 1), f)) return e;
             f.baud = baud;
             s.frame = f;
             return std::nullopt;
         },
         [](const Settings& s) {
             return std::to_string(s.frame.baud) + "," + devices::frameCode(s.frame);
         }},
        {"replies", "LIST",
         "replies forced on the first blocks, comma-separated: TEXT (sent with CR), cut:TEXT "
         "(without CR) or silent; then normal answers",
         [](Settings& s, std::string_view v) { return repliesFrom(v, s.replies); },
         [](const Settings& s) { return repliesText(s.replies); }},
        {"line-error", "none|KIND@N",
         "the N-th character the plotter sends (1 first) goes wrong: parity or framing (noise "
         "turns a bit of it, and the computer's receiver flags it), overrun (the receiver "
         "loses it and flags the next one), or break (held in place of it and the rest of "
         "its reply, then recovered)",
         [](Settings& s, std::string_view v) { return lineErrorFrom(v, s); },
         [](const Settings& s) { return lineErrorText(s); }},
        {"dsr", "on|off", "DTR and RTS together: off shows neither DSR nor CTS to the computer",
         [](Settings& s, std::string_view v) -> Error {
             bool on = true;
             if (auto e = onOff(v, on)) return e;
             s.dtr = s.rts = on;
             return std::nullopt;
         },
         [](const Settings& s) { return onOffText(s.dtr && s.rts); }},
        {"speed", "110|150|300|600|1200|2400|4800|9600", "line speed switch, baud",
         [](Settings& s, std::string_view v) -> Error {
             std::uint32_t baud = 0;
             if (number(v, 0, 1'000'000, baud) ||
                 std::find(kSpeeds.begin(), kSpeeds.end(), baud) == kSpeeds.end()) {
                 return "expected one of 110, 150, 300, 600, 1200, 2400, 4800, 9600";
             }
             s.frame.baud = baud;
             return std::nullopt;
         },
         [](const Settings& s) { return std::to_string(s.frame.baud); }},
        {"frame", "7N1..8E2", "character frame switch: data bits, parity N/O/E, stop bits",
         [](Settings& s, std::string_view v) { return frameFrom(v, s.frame); },
         [](const Settings& s) { return devices::frameCode(s.frame); }},
        {"checksum", "on|off", "checksum switch: blocks end in a two-digit checksum",
         [](Settings& s, std::string_view v) { return onOff(v, s.checksum); },
         [](const Settings& s) { return onOffText(s.checksum); }},
        {"syntax-check", "on|off",
         "syntax control switch: off accepts unknown commands and bad syntax",
         [](Settings& s, std::string_view v) { return onOff(v, s.syntaxCheck); },
         [](const Settings& s) { return onOffText(s.syntaxCheck); }},
        {"state", "computer|manual",
         "operating switch: in manual the plotter takes and answers nothing",
         [](Settings& s, std::string_view v) -> Error {
             if (v != "computer" && v != "manual") return "expected computer or manual";
             s.manual = v == "manual";
             return std::nullopt;
         },
         [](const Settings& s) { return std::string(s.manual ? "manual" : "computer"); }},
        {"speed-switch", "full|low",
         "speed switch: low moves the pen at a quarter of pen-speed; a limit sensor run into at "
         "full speed still stops the carriage (answer A), and the panel reports the slip",
         [](Settings& s, std::string_view v) -> Error {
             if (v != "full" && v != "low") return "expected full or low";
             s.lowSpeed = v == "low";
             return std::nullopt;
         },
         [](const Settings& s) { return std::string(s.lowSpeed ? "low" : "full"); }},
        {"power", "on|off",
         "power switch: off shows no DSR, CTS or carrier and takes and answers nothing",
         [](Settings& s, std::string_view v) { return onOff(v, s.power); },
         [](const Settings& s) { return onOffText(s.power); }},
        {"limit-x", "100..32767", "width of the field in plotter units (0.05 mm)",
         [](Settings& s, std::string_view v) { return number(v, 100, 32767, s.limitX); },
         [](const Settings& s) { return std::to_string(s.limitX); }},
        {"limit-y", "100..32767", "height of the field in plotter units",
         [](Settings& s, std::string_view v) { return number(v, 100, 32767, s.limitY); },
         [](const Settings& s) { return std::to_string(s.limitY); }},
        {"busy-ms", "0..10000", "time from the end of a block to its reply, besides drawing",
         [](Settings& s, std::string_view v) { return millis(v, 0, 10000, s.busy); },
         [](const Settings& s) { return msText(s.busy); }},
        {"pen-speed", "0..1000000",
         "pen travel in plotter units per second (0: drawing takes no time)",
         [](Settings& s, std::string_view v) { return number(v, 0, 1'000'000, s.drawRate); },
         [](const Settings& s) { return std::to_string(s.drawRate); }},
        {"block-timeout-ms", "1..60000",
         "silence inside a block after which it counts as incomplete",
         [](Settings& s, std::string_view v) { return millis(v, 1, 60000, s.blockTimeout); },
         [](const Settings& s) { return msText(s.blockTimeout); }},
        {"dtr", "on|off", "DTR towards the computer (its DSR)",
         [](Settings& s, std::string_view v) { return onOff(v, s.dtr); },
         [](const Settings& s) { return onOffText(s.dtr); }},
        {"rts", "on|off", "RTS towards the computer (its CTS)",
         [](Settings& s, std::string_view v) { return onOff(v, s.rts); },
         [](const Settings& s) { return onOffText(s.rts); }},
        {"carrier", "on|off", "carrier towards the computer",
         [](Settings& s, std::string_view v) { return onOff(v, s.carrier); },
         [](const Settings& s) { return onOffText(s.carrier); }},
        {"ring", "on|off", "ring towards the computer",
         [](Settings& s, std::string_view v) { return onOff(v, s.ring); },
         [](const Settings& s) { return onOffText(s.ring); }},
        {"checksum-check", "on|off", "fault when off: the trailer is taken off but never compared",
         [](Settings& s, std::string_view v) { return onOff(v, s.checksumCheck); },
         [](const Settings& s) { return onOffText(s.checksumCheck); }},
        {"dead-sensors", "none|-x,+x,-y,+y", "fault: these limit sensors never trip",
         [](Settings& s, std::string_view v) { return sensorsFrom(v, s.deadSensors); },
         [](const Settings& s) { return sensorsText(s.deadSensors); }},
        {"faults-from", "1..65535",
         "the reply faults (rrrr, reply-*, break-at) and the random faults act from this block on",
         [](Settings& s, std::string_view v) { return number(v, 1, 65535, s.faultsFrom); },
         [](const Settings& s) { return std::to_string(s.faultsFrom); }},
        {"faults-until", "never|1..4294967295",
         "the same faults act up to this block, and none after it (never: to the end)",
         [](Settings& s, std::string_view v) -> Error {
             if (v == "never") {
                 s.faultsUntil = 0;
                 return std::nullopt;
             }
             return number(v, 1, std::int64_t{0xFFFFFFFF}, s.faultsUntil);
         },
         [](const Settings& s) {
             return s.faultsUntil == 0 ? std::string("never") : std::to_string(s.faultsUntil);
         }},
        {"rrrr", "0..65535", "fault: so many blocks are answered RRRR and not taken",
         [](Settings& s, std::string_view v) { return number(v, 0, 65535, s.rrrr); },
         [](const Settings& s) { return std::to_string(s.rrrr); }},
        {"reply-text", "up to 16 printable characters",
         "fault: sent before CR instead of the status characters (empty: normal)",
         [](Settings& s, std::string_view v) { return replyTextFrom(v, s.replyText); },
         [](const Settings& s) { return s.replyText; }},
        {"reply-count", "0..16", "fault: how often the status character goes before CR",
         [](Settings& s, std::string_view v) { return number(v, 0, 16, s.replyCount); },
         [](const Settings& s) { return std::to_string(s.replyCount); }},
        {"reply-cut", "never|0..16",
         "fault: the reply breaks off after so many characters, CR counted",
         [](Settings& s, std::string_view v) { return neverOr(v, 16, s.replyCut); },
         [](const Settings& s) { return neverText(s.replyCut); }},
        {"break-at", "never|0..16",
         "fault: break on the line before this reply character (0: first)",
         [](Settings& s, std::string_view v) { return neverOr(v, 16, s.breakAt); },
         [](const Settings& s) { return neverText(s.breakAt); }},
        {"break-ms", "1..60000", "length of that break",
         [](Settings& s, std::string_view v) { return millis(v, 1, 60000, s.breakLength); },
         [](const Settings& s) { return msText(s.breakLength); }},
        {"reply-error", "none|parity@N|framing@N",
         "fault: reply character N (0 first) arrives with a parity or framing error",
         [](Settings& s, std::string_view v) { return spoilFrom(v, s); },
         [](const Settings& s) { return spoilText(s); }},
        {"silent-after", "never|0..65535",
         "fault: answers so many blocks, then takes and answers nothing",
         [](Settings& s, std::string_view v) { return neverOr(v, 65535, s.silentAfter); },
         [](const Settings& s) { return neverText(s.silentAfter); }},
        {"fault-rate", "0..100",
         "fault: so many replies in a hundred go wrong in a random way each (wrong status, "
         "count or cut, silence, RRRR, parity, framing, overrun or break)",
         [](Settings& s, std::string_view v) { return number(v, 0, 100, s.faultRate); },
         [](const Settings& s) { return std::to_string(s.faultRate); }},
        {"fault-seed", "0..4294967295", "seed of the random faults: the same seed, the same run",
         [](Settings& s, std::string_view v) {
             return number(v, 0, std::int64_t{0xFFFFFFFF}, s.faultSeed);
         },
         [](const Settings& s) { return std::to_string(s.faultSeed); }},
    }};
}

}  // namespace

std::optional<std::string> Settings::apply(std::string_view keyValue) {
    const auto eq = keyValue.find('=');
    if (eq == std::string_view::npos) {
        return "plotter setting \"" + std::string(keyValue) + "\": expected KEY=VALUE";
    }
    const std::string_view key = keyValue.substr(0, eq);
    const std::string_view value = keyValue.substr(eq + 1);
    for (const Key& k : keys()) {
        if (key != k.name) continue;
        Settings changed = *this;
        if (auto e = k.set(changed, value)) {
            return "plotter setting " + std::string(key) + "=" + std::string(value) + ": " + *e;
        }
        *this = changed;
        return std::nullopt;
    }
    std::string known;
    for (const Key& k : keys()) known += (known.empty() ? "" : ", ") + std::string(k.name);
    return "plotter setting \"" + std::string(key) + "\" is unknown; use one of " + known;
}

std::vector<std::pair<std::string, std::string>> Settings::values() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (const Key& k : keys()) all.emplace_back(k.name, k.show(*this));
    return all;
}

std::optional<std::string> Settings::applyAll(const std::vector<std::string>& keyValues) {
    const auto all = keys();
    // What each key showed right after its latest setting, and which setting that was: every
    // setting must still hold at the end, so one that a later one undid contradicts it.
    struct Held {
        std::string shown;
        std::size_t by = 0;
    };
    std::array<std::optional<Held>, std::tuple_size_v<decltype(all)>> held;
    Settings result = *this;
    for (std::size_t j = 0; j < keyValues.size(); ++j) {
        const std::string& kv = keyValues[j];
        if (auto e = result.apply(kv)) return e;
        const std::string name = kv.substr(0, kv.find('='));
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (held[k] && all[k].show(result) != held[k]->shown)
                return "plotter settings " + keyValues[held[k]->by] + " and " + kv +
                       " contradict each other; give only one of them";
            if (name == all[k].name) held[k] = Held{all[k].show(result), j};
        }
    }
    *this = result;
    return std::nullopt;
}

std::string Settings::changed() const {
    const Settings defaults;
    std::string out;
    for (const Key& k : keys()) {
        const std::string mine = k.show(*this);
        if (mine != k.show(defaults))
            out += (out.empty() ? "" : " ") + std::string(k.name) + "=" + mine;
    }
    return out;
}

std::vector<std::string> Settings::keyNames() {
    std::vector<std::string> names;
    for (const Key& k : keys()) names.emplace_back(k.name);
    return names;
}

std::string Settings::help() {
    const Settings defaults;
    std::string out = "Plotter simulator settings, KEY=VALUE:\n";
    for (const Key& k : keys()) {
        std::string shown = k.show(defaults);
        out += "  " + std::string(k.name) + "=" + k.values + "  (default " +
               (shown.empty() ? "empty" : shown) + ")\n      " + k.meaning + "\n";
    }
    return out;
}

}  // namespace plotter
