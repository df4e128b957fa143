// plottest's full check, cycle after cycle, against a plotter that goes wrong at random.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/board.h"
#include "app/options.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"
#include "tests/soak/transcript.h"
#include "tests/support/expected_texts.h"

using plottest::Msg;
using testing::IsEmpty;
using testing::Not;
using testing_support::tally;
using testing_support::text;

namespace {

// Small enough for the suite, also under the sanitizers; make bench runs the full 256 cycles
// through ados, where both counts wrap.
constexpr int kCycles = 16;

TEST(Soak, EveryRandomFaultIsReportedAndCountedOnce) {
    plotter::Settings sim;
    // Breaks shorter than the pause between blocks, so that one never cuts the next block.
    // At 9600 baud the transmitter is polled less often: the same run, fewer service calls.
    for (const char* kv :
         {"fault-rate=8", "fault-seed=21", "break-ms=50", "dead-sensors=-x,+y", "speed=9600"})
        ASSERT_EQ(sim.apply(kv), std::nullopt) << kv;
    testing_support::FakeConsole console(soak::soakKeys(kCycles, '7'));
    app::Board board(machine::MachineConfig{}, console, app::defaultChannels(), sim);

    EXPECT_EQ(board.machine().run(std::make_unique<plottest::Plottest>()), 0);

    const soak::Verdict v = soak::checkRun(console.out, kCycles);
    EXPECT_THAT(v.problems, IsEmpty());
    EXPECT_GT(v.reported, 0u);
    const auto& injected = board.simulator(1)->randomFaults();
    for (std::size_t k = 0; k < plotter::kRandomFaults; ++k)
        EXPECT_GT(injected[k], 0u) << "fault kind " << k << " never came up; change the seed";
}

// The check itself must see a miscount, a lost cycle and a run that does not end at the dialog.
TEST(Soak, CheckCatchesWhatARunGetsWrong) {
    const std::string end = text(Msg::banner) + text(Msg::standardModePrompt);
    const std::string error = text(Msg::noAnswer);
    struct Case {
        const char* what;
        std::string screen;
        int cycles;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"counted as reported", error + tally(1, 1) + tally(1, 2) + end, 2, true},
        {"an error counted twice", error + tally(2, 1) + end, 1, false},
        {"an error not counted", error + error + tally(1, 1) + end, 1, false},
        {"a cycle lost", tally(0, 1) + tally(0, 3) + end, 2, false},
        {"a tally missing", tally(0, 1) + end, 2, false},
        {"no dialog after the run", tally(0, 1), 1, false},
        {"an error after the last tally", tally(0, 1) + error + end, 1, false},
    };
    for (const auto& c : cases) {
        const soak::Verdict v = soak::checkRun(c.screen, c.cycles);
        if (c.sound) {
            EXPECT_THAT(v.problems, IsEmpty()) << c.what;
        } else {
            EXPECT_THAT(v.problems, Not(IsEmpty())) << c.what;
        }
    }
    // 256 cycles: the cycle count wraps to 000, and so does the error count.
    std::string wrapped;
    for (int k = 1; k <= 256; ++k) wrapped += error + tally(k % 256, k % 256);
    EXPECT_THAT(soak::checkRun(wrapped + end, 256).problems, IsEmpty());
}

}  // namespace
