#include "app/options.h"

#include <charconv>
#include <cmath>

namespace app {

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
