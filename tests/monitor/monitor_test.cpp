#include "monitor/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "machine/machine.h"
#include "machine/session_end.h"
#include "plottest/layout.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"
#include "tests/plottest/bench.h"
#include "tests/support/expected_texts.h"

using plottest::Msg;
using plottest::TestControl;
using plottest::Var;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing_support::tally;
using testing_support::tallyHead;
using testing_support::text;

namespace {

// The monitor with plottest on a PC whose serial service initialises every line.
struct MonitorBench {
    explicit MonitorBench(std::string keys) : console(std::move(keys)), pc({}, console) {
        pc.setSerialService([](machine::Regs& r) { r.setAh(0x60); });
        auto p = testing_support::bareProgram();
        test = p.get();
        monitor = std::make_unique<monitor::Monitor>(std::move(p));
    }
    int run() {
        mon = monitor.get();
        return pc.run(std::move(monitor));
    }
    std::uint8_t var(Var v) { return test->control().get(v); }
    // The lines the monitor printed that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> found;
        std::size_t at = 0;
        while ((at = console.out.find(prefix, at)) != std::string::npos) {
            const auto end = console.out.find("\r\n", at + prefix.size());
            found.push_back(console.out.substr(at, end - at));
            at = end;
        }
        return found;
    }

    testing_support::FakeConsole console;
    machine::Machine pc;
    plottest::Plottest* test = nullptr;
    std::unique_ptr<monitor::Monitor> monitor;
    monitor::Monitor* mon = nullptr;
};

TEST(Monitor, SetUpReturnsTheSelectedWordAndRewritesTheJumpAtZero) {
    // Probe, set-up in standard mode, the directory, then probe and set-up at offset 0.
    MonitorBench b("PSYDYZYDQ");
    EXPECT_EQ(b.run(), 0);
    const auto regs = b.lines("AX=");
    const std::vector<std::string> expected = {"AX=0000 BX=0000 SAME", "AX=0000 BX=0030",
                                               "AX=0000 BX=0000 SAME", "AX=0000 BX=0030"};
    EXPECT_EQ(regs, expected);
    const auto dirs = b.lines("JMP0=");
    ASSERT_EQ(dirs.size(), 2u);
    // After a set-up every word has bit 15 but that of subtest E, a plain entry offset.
    const std::regex afterSetUp(
        "JMP0=E9 00 00 DIR=(C[0-9A-F]{3} ){8}(8[0-9A-F]{3} ){5}0[0-9A-F]{3}");
    EXPECT_TRUE(std::regex_match(dirs[0], afterSetUp)) << dirs[0];
    EXPECT_EQ(dirs[0], dirs[1]);
    EXPECT_EQ(b.var(Var::runMode), 1);
    // The dialog ran twice through INT 82h, with no subtest prompt in monitor mode.
    EXPECT_THAT(b.console.out, Not(HasSubstr(text(Msg::subtestPrompt))));
    EXPECT_THAT(b.console.out, HasSubstr("MON> S\r\n" + text(Msg::banner) +
                                         text(Msg::standardModePrompt) + "\r\nAX=0000 BX=0030"));
}

// The machine's one load hook sees the monitor and, before the first call into it, its test.
TEST(Monitor, LoadsItsTestThroughTheMachine) {
    MonitorBench b("Q");
    std::vector<std::pair<std::string, std::uint16_t>> loads;
    auto hooked =
        b.pc.onLoaded([&](const machine::Program& p, std::uint16_t seg, std::size_t size) {
            loads.emplace_back(std::string(p.name()), seg);
            EXPECT_GT(size, 0u);
        });
    EXPECT_EQ(b.run(), 0);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].first, "monitor");
    EXPECT_EQ(loads[1].first, "plottest");
    EXPECT_EQ(loads[1].second, b.mon->testSegment());
}

TEST(Monitor, RunCallsReturnAfterTheLastCycleWithTheErrorMark) {
    // Three cycles; the first run counts one error, the second none but still reports it.
    MonitorBench b(
        "SN\r\r\r\r\r\r\rY03"
        "R"
        "R"
        "Q");
    int calls = 0;
    b.test->setSubtestBody(14, [&calls](TestControl& t) {
        if (++calls == 1) t.countError();
        t.subtestDone();
    });
    EXPECT_EQ(b.run(), 1);
    const std::vector<std::string> expected = {"AX=0000 BX=0030", "AX=0102 BX=0000",
                                               "AX=0102 BX=0000"};
    EXPECT_EQ(b.lines("AX="), expected);
    EXPECT_EQ(calls, 6);
    // Between runs without a new set-up the counts go on.
    EXPECT_THAT(b.console.out, HasSubstr(tally(1, 6)));
    EXPECT_EQ(b.lines(tallyHead()).size(), 6u);
    EXPECT_THAT(b.console.out, EndsWith("MON> Q\r\n"));
}

TEST(Monitor, CleanRunsEndWithZero) {
    MonitorBench b("SYRRQ");
    EXPECT_EQ(b.run(), 0);
    const std::vector<std::string> expected = {"AX=0000 BX=0030", "AX=0000 BX=0000",
                                               "AX=0000 BX=0000"};
    EXPECT_EQ(b.lines("AX="), expected);
}

TEST(Monitor, KeysDuringARunReturnAtOnceAndTheRestOfTheCyclesRunNext) {
    // Three cycles; each waits for Enter. K in the second cycle returns; the next run call
    // runs the two cycles left; the one after that all three again.
    MonitorBench b(
        "SN\r\r\r\r\r\r\rY03"
        "R\rK"
        "R\r\r"
        "R\r\r\r"
        "Q");
    int cycles = 0;
    b.test->setSubtestBody(14, [&cycles](TestControl& t) {
        t.waitEnter();
        ++cycles;
        t.subtestDone();
    });
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(cycles, 1 + 2 + 3);
    EXPECT_EQ(b.lines("AX=").size(), 4u);
    EXPECT_THAT(b.console.out, HasSubstr(tally(0, 3)));
}

TEST(Monitor, RunAtAnotherEntryRunsThatSubtestFirstThenTheSelectedOne) {
    MonitorBench b(
        "SN\r\r\r\r\r\r\rY02"
        "G5"
        "Q");
    std::vector<int> ran;
    for (int k : {5, 14})
        b.test->setSubtestBody(k, [&ran, k](TestControl& t) {
            ran.push_back(k);
            t.subtestDone();
        });
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(ran, (std::vector<int>{5, 14}));
}

TEST(Monitor, KeyPollsNeverTakeAPipedKeyButSeeTheKeyboard) {
    // The polls find nothing although keys are piped; the wait then takes the Enter.
    MonitorBench piped("SYR\rQ");
    piped.test->setSubtestBody(14, [](TestControl& t) {
        t.pollKey();
        t.showMessage(Msg::title9);
        t.pollKey();
        t.showMessage(Msg::title9);
        t.waitEnter();
        t.subtestDone();
    });
    EXPECT_EQ(piped.run(), 0);
    EXPECT_THAT(piped.console.out, EndsWith("AX=0000 BX=0000\r\nMON> Q\r\n"));

    // P pressed on the PC's keyboard during a subtest's work is seen by the next poll, which
    // ends the run at once.
    MonitorBench typed("SYRQ");
    typed.pc.keyboard().schedule(500'000'000, "P");
    typed.test->setSubtestBody(14, [&typed](TestControl& t) {
        typed.pc.clock().advanceTo(1'000'000'000);
        t.pollKey();
        t.showMessage(Msg::title9);
        t.subtestDone();
    });
    EXPECT_EQ(typed.run(), 0);
    EXPECT_THAT(typed.console.out, Not(HasSubstr(text(Msg::title9))));
    EXPECT_THAT(typed.console.out, EndsWith("MON> R\r\nAX=0000 BX=0000\r\nMON> Q\r\n"));
}

TEST(Monitor, ErrorPauseTakesItsKeyFromFunctionTwo) {
    MonitorBench b(
        "SN\r\r\r\r\r\rY01N"
        "RH\r"
        "Q");
    b.test->setSubtestBody(14, [](TestControl& t) {
        t.set(Var::expectedReply, 2);
        t.countError();
        t.subtestDone();
    });
    EXPECT_EQ(b.run(), 1);
    EXPECT_THAT(b.console.out, HasSubstr(text(Msg::modeHelp) + tallyHead()));
}

TEST(Monitor, InputEndingWhileTheProgramWaitsEndsTheSession) {
    MonitorBench b("SN");
    try {
        b.run();
        FAIL() << "the session went on";
    } catch (const machine::SessionEnd& end) {
        EXPECT_EQ(end.status(), machine::status::inputEnded);
        EXPECT_THAT(end.what(), HasSubstr("INT 80h"));
    }
}

}  // namespace
