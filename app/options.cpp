#include "app/options.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>

#include "net/socket.h"

namespace app {

ChannelPlans defaultChannels() {
    ChannelPlans plans{};
    plans[0].kind = ChannelPlan::Kind::none;
    plans[1].kind = ChannelPlan::Kind::sim;
    return plans;
}

namespace {

// The channel that "N=WHAT" names, if it names one.
std::optional<int> lineChannel(const std::string& value) {
    const auto eq = value.find('=');
    int n = -1;
    if (eq == std::string::npos) return std::nullopt;
    auto [p, ec] = std::from_chars(value.data(), value.data() + eq, n);
    if (ec != std::errc{} || p != value.data() + eq || n < 0 || n >= kChannels) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::string> parseLine(const std::string& value, ChannelPlans& plans) {
    const std::optional<int> n = lineChannel(value);
    if (!n)
        return "--line " + value +
               ": expected N=WHAT with N from 0 to 9, for instance --line 1=sim";
    const auto eq = value.find('=');
    const std::string what = value.substr(eq + 1);
    ChannelPlan& plan = plans[static_cast<std::size_t>(*n)];
    plan.path.clear();
    if (what == "sim") {
        plan.kind = ChannelPlan::Kind::sim;
    } else if (what == "none") {
        plan.kind = ChannelPlan::Kind::none;
    } else if (what == "absent") {
        plan.kind = ChannelPlan::Kind::absent;
    } else if (what.starts_with("replay:")) {
        // A recording played back: read and checked before the session.
        if (what.size() == 7)
            return "--line " + value + ": give the recording, --line " + std::to_string(*n) +
                   "=replay:rec.jsonl";
        plan.kind = ChannelPlan::Kind::device;
        plan.path = what;
    } else if (net::isLineUrl(what)) {
        auto url = net::parseLineUrl(what, false);
        if (auto* error = std::get_if<std::string>(&url))
            return "--line " + std::to_string(*n) + "=" + *error;
        plan.kind = ChannelPlan::Kind::device;
        plan.path = std::get<net::LineUrl>(url).text();
    } else if (struct stat st{}; what.find('/') != std::string::npos ||
                                 (!what.empty() && ::stat(what.c_str(), &st) == 0)) {
        plan.kind = ChannelPlan::Kind::device;
        plan.path = what;
    } else {
        return "--line " + value +
               ": WHAT must be sim, none, absent, the path of a serial device, "
               "rfc2217://HOST:PORT, tcp://HOST:PORT or replay:FILE (" +
               what + " does not exist here)";
    }
    return std::nullopt;
}

std::optional<std::string> parseLines(const std::vector<std::string>& values, ChannelPlans& plans,
                                      const std::function<std::string(const std::string&)>& hint) {
    std::array<const std::string*, kChannels> given{};
    for (const auto& value : values) {
        if (auto error = parseLine(value, plans)) return *error + (hint ? hint(value) : "");
        const int ch = *lineChannel(value);
        const std::string*& first = given[static_cast<std::size_t>(ch)];
        if (first)
            return "--line " + value + ": channel " + std::to_string(ch) +
                   " is given already as --line " + *first + "; give one --line for each channel";
        first = &value;
    }
    return std::nullopt;
}

bool wireNamesChannel(const ChannelPlans& plans, int ch) {
    using Kind = ChannelPlan::Kind;
    int logged = 0, leading = 0;
    for (const ChannelPlan& plan : plans) {
        if (plan.kind != Kind::absent) ++logged;
        if (plan.kind == Kind::sim || plan.kind == Kind::device) ++leading;
    }
    const Kind kind = plans[static_cast<std::size_t>(ch)].kind;
    const bool leads = kind == Kind::sim || kind == Kind::device;
    return logged > 1 && !(leads && leading == 1);
}

std::optional<std::string> deviceNamedTwice(const ChannelPlans& plans) {
    struct Seen {
        int channel;
        bool there;
        dev_t dev;
        ino_t ino;
    };
    std::vector<Seen> seen;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan& plan = plans[static_cast<std::size_t>(ch)];
        if (plan.kind != ChannelPlan::Kind::device) continue;
        struct stat st {};
        // A path that is not there is reported when it fails to open; only its name counts.
        const bool there = ::stat(plan.path.c_str(), &st) == 0;
        for (const Seen& s : seen) {
            const ChannelPlan& other = plans[static_cast<std::size_t>(s.channel)];
            const bool same = other.path == plan.path ||
                              (there && s.there && s.dev == st.st_dev && s.ino == st.st_ino);
            if (!same) continue;
            std::string text = "channels " + std::to_string(s.channel) + " and " +
                               std::to_string(ch) + " both lead to " + plan.path;
            if (other.path != plan.path)
                text += " (" + other.path + " is the same device under another name)";
            return text +
                   "; the same device was named twice: give each channel a device of "
                   "its own";
        }
        seen.push_back({ch, there, st.st_dev, st.st_ino});
    }
    return std::nullopt;
}

std::optional<std::string> parseTyped(const std::string& value, machine::ScheduledKeys& out) {
    const auto colon = value.find(':');
    if (colon == std::string::npos || colon == 0)
        return "--type " + value + ": expected MS:KEYS, for instance --type 500:P";
    double ms = 0;
    const char* first = value.data();
    const char* last = value.data() + colon;
    auto [ptr, ec] = std::from_chars(first, last, ms);
    // Past this the nanoseconds would not fit the clock; it is over three months anyway.
    constexpr double kMaxMs = 1e10;
    if (ec != std::errc{} || ptr != last || !std::isfinite(ms) || ms < 0 || ms > kMaxMs)
        return "--type " + value +
               ": the time before ':' must be milliseconds from 0 to 10000000000";
    std::string keys;
    for (std::size_t i = colon + 1; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            keys += c;
            continue;
        }
        char e = value[++i];
        if (e == 'r' || e == 'n') {
            keys += '\r';
        } else if (e == '\\') {
            keys += '\\';
        } else if (e == 'x') {
            unsigned v = 0;
            const bool room = i + 3 <= value.size();
            auto [p, err] = room
                                ? std::from_chars(value.data() + i + 1, value.data() + i + 3, v, 16)
                                : std::from_chars_result{nullptr, std::errc::invalid_argument};
            if (err != std::errc{} || p != value.data() + i + 3)
                return "--type " + value + ": \\x needs two hexadecimal digits";
            keys += static_cast<char>(v);
            i += 2;
        } else {
            return "--type " + value + ": unknown escape \\" + std::string(1, e) +
                   " (use \\r, \\n, \\\\ or \\xHH)";
        }
    }
    out.at = static_cast<devices::Nanos>(ms * 1e6);
    out.keys = keys;
    return std::nullopt;
}

}  // namespace app
