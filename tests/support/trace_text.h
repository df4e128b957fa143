#pragma once

#include <cstddef>
#include <deque>
#include <sstream>
#include <string>
#include <string_view>

namespace testing_support {

// A --trace log as one line per event without times: every folded run written out again.
// Plain string work, no regular expressions: the driver's traces run to many thousand lines.
inline std::string plainTrace(const std::string& folded) {
    std::deque<std::string> recent;
    std::string out;
    auto emit = [&](std::string_view text) {
        out.append(text).push_back('\n');
        recent.emplace_back(text);
        if (recent.size() > 16) recent.pop_front();
    };
    // The number in `text` at `at`, and where it ends.
    auto number = [](std::string_view text, std::size_t at, std::size_t& end) {
        unsigned long n = 0;
        for (end = at; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end)
            n = n * 10 + static_cast<unsigned long>(text[end] - '0');
        return n;
    };
    std::istringstream in(folded);
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = std::string_view(line).substr(line.find(' ') + 1);
        std::size_t end = 0;
        if (text.starts_with("(last ") && text.ends_with(")")) {
            // (last P lines N times, first at T)
            const unsigned long p = number(text, 6, end);
            const unsigned long n = number(text, text.find("lines ") + 6, end);
            const std::deque<std::string> group(recent.end() - static_cast<long>(p), recent.end());
            for (unsigned long r = 1; r < n; ++r)
                for (const auto& l : group) emit(l);
            continue;
        }
        const std::size_t open = text.rfind(" (");
        if (open != std::string_view::npos && text.ends_with(")") &&
            text.find(" times, last at ", open) != std::string_view::npos) {
            // TEXT (N times, last at T)
            const unsigned long n = number(text, open + 2, end);
            for (unsigned long r = 0; r < n; ++r) emit(text.substr(0, open));
            continue;
        }
        emit(text);
    }
    return out;
}

}  // namespace testing_support
