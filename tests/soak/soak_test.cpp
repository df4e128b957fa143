// plottest's full check, cycle after cycle, against a plotter that goes wrong at random.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "app/board.h"
#include "app/options.h"
#include "int14drv/int14drv.h"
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

// What each cycle counted and what the plotter did in it, seen from the run's observer.
struct CycleLog final : plottest::RunObserver {
    struct Cycle {
        std::uint64_t errors = 0;
        std::uint64_t faults = 0;        // random faults the plotter injected
        std::uint64_t blocksBefore = 0;  // blocks the plotter had ended when it began
    };
    explicit CycleLog(const plotter::Simulator& s) : sim(s) {}
    std::uint64_t faults() const {
        std::uint64_t n = 0;
        for (auto k : sim.randomFaults()) n += k;
        return n;
    }
    void subtestStarted(int, int) override {
        if (begun) return;
        begun = true;
        current.faults = faults();
        current.blocksBefore = sim.blocks();
    }
    void errorCounted(const plottest::CountedError&) override { ++current.errors; }
    void tallyPrinted(std::uint8_t, std::uint8_t) override {
        current.faults = faults() - current.faults;
        cycles.push_back(current);
        current = {};
        begun = false;
    }

    const plotter::Simulator& sim;
    std::vector<Cycle> cycles;
    Cycle current;
    bool begun = false;
};

struct SoakRun {
    std::string screen;
    std::vector<CycleLog::Cycle> cycles;
    std::array<std::uint64_t, plotter::kRandomFaults> injected{};
};

SoakRun soakRun(bool driver, int cycles, std::vector<const char*> extra = {}) {
    plotter::Settings sim;
    // Breaks shorter than the pause between blocks, so that one never cuts the next block.
    // At 9600 baud the transmitter is polled less often: the same run, fewer service calls.
    std::vector<const char*> settings = {"fault-rate=8", "fault-seed=21", "break-ms=50",
                                         "dead-sensors=-x,+y", "speed=9600"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    for (const char* kv : settings) EXPECT_EQ(sim.apply(kv), std::nullopt) << kv;
    testing_support::FakeConsole console(soak::soakKeys(cycles, '7'));
    app::Board board(machine::MachineConfig{}, console, app::defaultChannels(), sim);
    CycleLog log(*board.simulator(1));
    auto test = std::make_unique<plottest::Plottest>();
    test->setObserver(&log);
    if (driver) {
        EXPECT_EQ(board.machine().run(std::make_unique<int14drv::Int14Drv>()), 0);
    }
    EXPECT_EQ(board.machine().run(std::move(test)), 0);
    return {console.out, log.cycles, board.simulator(1)->randomFaults()};
}

// A cycle in which the plotter injected no fault counts no error; gives how many there were.
int quietCyclesClean(const SoakRun& run) {
    int quiet = 0;
    for (std::size_t c = 0; c < run.cycles.size(); ++c) {
        if (run.cycles[c].faults != 0) continue;
        ++quiet;
        EXPECT_EQ(run.cycles[c].errors, 0u) << "cycle " << c + 1 << " had no fault";
    }
    return quiet;
}

// Every cycle begun after block `lastFaulty` counts no error; gives how many there were.
int cyclesAfterClean(const SoakRun& run, std::uint64_t lastFaulty) {
    int after = 0;
    for (std::size_t c = 0; c < run.cycles.size(); ++c) {
        if (run.cycles[c].blocksBefore < lastFaulty) continue;
        ++after;
        EXPECT_EQ(run.cycles[c].errors, 0u) << "cycle " << c + 1 << " began after the faults";
    }
    return after;
}

TEST(Soak, EveryRandomFaultIsReportedAndCountedOnce) {
    const SoakRun run = soakRun(false, kCycles);
    const soak::Verdict v = soak::checkRun(run.screen, kCycles);
    EXPECT_THAT(v.problems, IsEmpty());
    EXPECT_GT(v.reported, 0u);
    for (std::size_t k = 0; k < plotter::kRandomFaults; ++k)
        EXPECT_GT(run.injected[k], 0u) << "fault kind " << k << " never came up; change the seed";
}

TEST(Soak, ACycleWithoutAFaultCountsNoError) {
    const SoakRun run = soakRun(false, kCycles, {"fault-rate=2"});
    ASSERT_EQ(run.cycles.size(), static_cast<std::size_t>(kCycles));
    const int quiet = quietCyclesClean(run);
    EXPECT_GT(quiet, 0) << "no cycle without a fault; change the seed";
    EXPECT_LT(quiet, kCycles) << "no cycle with a fault; change the seed";
}

TEST(Soak, OnceTheFaultsStopEveryCycleIsClean) {
    // Faults cut most cycles short: 150 blocks span about the first half of the run.
    const SoakRun run = soakRun(false, kCycles, {"faults-until=150"});
    const int after = cyclesAfterClean(run, 150);
    EXPECT_GE(after, 2);
    const soak::Verdict v = soak::checkRun(run.screen, kCycles, after);
    EXPECT_THAT(v.problems, IsEmpty());
    EXPECT_GT(v.reported, 0u);
}

// Through int14drv a fault that silences the plotter costs 150 receive waits of 65 536 status
// reads each: one short run, faults at a higher rate and then none, checks it all.
TEST(Soak, ThroughInt14drvEveryErrorCountsOnceAndTheCyclesReturnToZero) {
    constexpr int kDriverCycles = 4;
    const SoakRun run = soakRun(true, kDriverCycles, {"fault-rate=20", "faults-until=40"});
    const int after = cyclesAfterClean(run, 40);
    EXPECT_GE(after, 2);
    quietCyclesClean(run);
    const soak::Verdict v = soak::checkRun(run.screen, kDriverCycles, after);
    EXPECT_THAT(v.problems, IsEmpty());
    EXPECT_GT(v.reported, 0u);
}

// The check itself must see a miscount, a lost cycle and a run that does not end at the dialog.
TEST(SoakCheck, CatchesWhatARunGetsWrong) {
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
