#include "machine/trace_log.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using machine::TraceLog;

std::string fold(const std::vector<std::string>& lines) {
    std::ostringstream out;
    TraceLog log(out);
    devices::Nanos t = 0;
    for (const auto& l : lines) log.line(t += 1000, l);
    log.flush();
    return out.str();
}

TEST(TraceLog, WritesEachLineWithItsTimeAndFoldsRepeats) {
    struct Case {
        std::vector<std::string> in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"A", "B"}, "0.000001 A\n0.000002 B\n"},
        // A line that repeats: once, with its count and the time of the last.
        {{"A", "A", "A", "B"}, "0.000001 A (3 times, last at 0.000003)\n0.000004 B\n"},
        // A group that repeats: once, then its count; a broken repeat stays as it was.
        {{"A", "B", "A", "B", "A", "B", "A", "C"},
         "0.000001 A\n0.000002 B\n0.000006 (last 2 lines 3 times, first at 0.000001)\n"
         "0.000007 A\n0.000008 C\n"},
        // A group ended by a repeat of its own last line.
        {{"X", "A", "B", "A", "B", "B", "B"},
         "0.000001 X\n0.000002 A\n0.000003 B\n0.000005 (last 2 lines 2 times, first at "
         "0.000002)\n0.000006 B (2 times, last at 0.000007)\n"},
        // Nothing folds past a group of eight.
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "1"},
         "0.000001 1\n0.000002 2\n0.000003 3\n0.000004 4\n0.000005 5\n0.000006 6\n0.000007 7\n"
         "0.000008 8\n0.000009 9\n0.000010 1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.in), c.out);
}

// repeat() must write what feeding the same lines one by one writes, whatever came before.
TEST(TraceLog, ARepeatWritesWhatTheLinesOneByOneWrite) {
    std::mt19937 random(7);
    const std::vector<std::string> words = {"IN  02E1 84", "IN  02E2 F4", "OUT 02E2 F4",
                                            "INT14 AX=0300"};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> before;
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) before.push_back(words[random() % words.size()]);
        std::vector<std::string> group;
        const int k = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < k; ++i) group.push_back(words[random() % words.size()]);
        const std::uint64_t times = 1 + random() % 40;
        const std::string after = words[random() % words.size()];

        auto at = [](std::uint64_t r, std::size_t i) {
            return static_cast<devices::Nanos>(1'000'000 + r * 10'000 + i * 1000);
        };
        std::ostringstream one, bulk;
        TraceLog a(one), b(bulk);
        devices::Nanos t = 0;
        for (const auto& l : before) {
            a.line(t += 1000, l);
            b.line(t, l);
        }
        for (std::size_t i = 0; i < group.size(); ++i) {
            a.line(500'000 + static_cast<devices::Nanos>(i), group[i]);
            b.line(500'000 + static_cast<devices::Nanos>(i), group[i]);
        }
        for (std::uint64_t r = 0; r < times; ++r)
            for (std::size_t i = 0; i < group.size(); ++i) a.line(at(r, i), group[i]);
        b.repeat(group, times, at);
        a.line(900'000'000, after);
        b.line(900'000'000, after);
        a.flush();
        b.flush();
        ASSERT_EQ(one.str(), bulk.str()) << round;
    }
}

}  // namespace
