#pragma once

#include <cstddef>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace testing_support {

// A --trace log as one line per event without times: every folded run written out again.
inline std::string plainTrace(const std::string& folded) {
    static const std::regex group(R"(\(last (\d+) lines (\d+) times, first at [0-9.]+\))");
    static const std::regex single(R"((.*) \((\d+) times, last at [0-9.]+\))");
    std::deque<std::string> recent;
    std::string out;
    auto emit = [&](const std::string& text) {
        out += text + '\n';
        recent.push_back(text);
        if (recent.size() > 16) recent.pop_front();
    };
    std::istringstream in(folded);
    for (std::string line; std::getline(in, line);) {
        const std::string text = line.substr(line.find(' ') + 1);
        std::smatch m;
        if (std::regex_match(text, m, group)) {
            const std::size_t n = std::stoul(m[1]);
            const std::deque<std::string> last(recent.end() - static_cast<long>(n), recent.end());
            for (unsigned long r = 1; r < std::stoul(m[2]); ++r)
                for (const auto& l : last) emit(l);
        } else if (std::regex_match(text, m, single)) {
            for (unsigned long r = 0; r < std::stoul(m[2]); ++r) emit(m[1]);
        } else {
            emit(text);
        }
    }
    return out;
}

}  // namespace testing_support
