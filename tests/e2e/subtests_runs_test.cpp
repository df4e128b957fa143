// Runs of the subtests through ados: cyclic runs with a tally after every cycle, the 256-cycle
// count of the repetitions "00", keys pressed on the PC's keyboard in the middle of a drawing
// (--type), and `make run`'s script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/e2e/subtests_expect.h"

using namespace subtests_e2e;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::adosPath;
using testing_support::runBinary;

namespace {

std::string fullCheckTitles(int through = 13) {
    std::string s = title(14);
    for (int m = 9; m <= through; ++m) s += title(m);
    return s;
}

TEST(CyclicRun, EveryCycleRunsTheSubtestAndEndsWithTheTally) {
    Plan p;
    p.checksum = true;
    p.cyclic = "03";
    const TracedRun run = tracedRun(p.args(), p.keys(4, ""));
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    std::string cycles;
    for (int c = 1; c <= 3; ++c) cycles += title(4) + tally(0, c);
    EXPECT_EQ(run.result.out, p.opening(4) + cycles + p.closing(false));
    EXPECT_EQ(run.sent,
              wireOf(blocksOf(4), true) + wireOf(blocksOf(4), true) + wireOf(blocksOf(4), true));
}

TEST(CyclicRun, UnderTheMonitorLaterCyclesRunTheSelectedSubtest) {
    // The set-up does not ask for a subtest: subtest E stays selected. A run that the monitor
    // starts at subtest 4's entry runs 4 in its first cycle and E in the later ones.
    Plan p;
    p.monitor = true;
    p.checksum = true;
    p.cyclic = "03";
    const TracedRun run = tracedRun(p.args(), p.keys(4, ""));
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, p.opening(4) + title(4) + tally(0, 1) + fullCheckTitles() +
                                  tally(0, 2) + fullCheckTitles() + tally(0, 3) + p.closing(false));
    EXPECT_EQ(run.sent,
              wireOf(blocksOf(4), true) + wireOf(blocksOf(14), true) + wireOf(blocksOf(14), true));
}

TEST(CyclicRun, Subtest2RunsInEveryCycleAlsoWhenRefused) {
    for (bool monitor : {false, true}) {
        Plan p;
        p.monitor = monitor;
        p.cyclic = "03";
        const TracedRun run = tracedRun(p.args(), p.keys(2, ""));
        std::string cycles;
        for (int c = 1; c <= 3; ++c) cycles += title(2) + text(Msg::subtest2Refused) + tally(c, c);
        EXPECT_EQ(run.result.out, p.opening(2) + cycles + p.closing(true)) << p.name();
        EXPECT_EQ(run.sent, "");
    }
}

TEST(CyclicRun, Subtest2AfterAFailedReadyCheckAndItsWrongChecksumInEveryCycle) {
    // The first ready reply is wrong; the second cycle runs subtest 2 again, probe and all.
    Plan p;
    p.checksum = true;
    p.cyclic = "02";
    p.sim = {"replies=XY"};
    const TracedRun run = tracedRun(p.args(), p.keys(2, ""));
    EXPECT_EQ(run.result.out, p.opening(2) + title(2) + mismatch('T', "XY\r?") + tally(1, 1) +
                                  title(2) + tally(1, 2) + p.closing(true));
    EXPECT_EQ(run.sent, "\n\n\n\n\nSP132\n");
    EXPECT_EQ(run.received, "XY\rTTTT\rRRRR\r");
}

TEST(CyclicRun, ASilentPlotterEndsOnlyItsCycle) {
    for (bool monitor : {false, true}) {
        Plan p;
        p.monitor = monitor;
        p.cyclic = "02";
        p.sim = {"replies=silent"};
        const TracedRun run = tracedRun(p.args(), p.keys(14, ""));
        EXPECT_EQ(run.result.out, p.opening(14) + fullCheckTitles(9) + text(Msg::noAnswer) +
                                      tally(1, 1) + fullCheckTitles() + tally(1, 2) +
                                      p.closing(true))
            << p.name();
        EXPECT_EQ(run.blocks(), 1 + blocksOf(14).size());
    }
}

TEST(CyclicRun, RepetitionsZeroRun256Cycles) {
    Plan p;
    p.cyclic = "00";
    const TracedRun run = tracedRun(p.args(), p.keys(9, ""));
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    std::string cycles;
    for (int c = 1; c <= 256; ++c) cycles += title(9) + tally(0, c);  // 256 shows as 000
    EXPECT_EQ(run.result.out, p.opening(9) + cycles + p.closing(false));
    EXPECT_THAT(run.result.out, HasSubstr(tally(0, 255) + title(9) + tally(0, 0)));
    EXPECT_EQ(run.blocks(), 2 * 256u);
}

TEST(CyclicRun, RepetitionsZeroRun256CyclesUnderTheMonitor) {
    // Subtest 2 refused without the checksum, one error a cycle: after 256 cycles both counts
    // have wrapped to 000. (Subtest 2 selects itself, so every cycle is subtest 2.)
    Plan p;
    p.monitor = true;
    p.cyclic = "00";
    auto r = runBinary(adosPath(), p.args(), p.keys(2, ""));
    EXPECT_EQ(r.status, 1) << r.err;
    std::string cycles;
    for (int c = 1; c <= 256; ++c) cycles += title(2) + text(Msg::subtest2Refused) + tally(c, c);
    EXPECT_EQ(r.out, p.opening(2) + cycles + p.closing(true));
    EXPECT_THAT(r.out, HasSubstr(tally(0, 0) + "\r\nAX=0102"));
}

TEST(CyclicRun, UnderTheMonitorACutShortRunLeavesItsCyclesForTheNextRunCall) {
    // Three cycles of E on a silent plotter, 75 emulated seconds each (150 receive waits of
    // half a second); K during the second. The next run call without a new set-up runs the
    // two cycles left, then the count is reloaded for the one after.
    Plan p;
    p.monitor = true;
    p.cyclic = "03";
    p.sim = {"silent-after=0"};
    p.extra = {"--type", "100000:K"};
    auto r = runBinary(adosPath(), p.args(), "S" + p.dialogKeys() + "RRRQ");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string silent = fullCheckTitles(9) + text(Msg::noAnswer);
    const std::string call = "\r\nAX=0102 BX=0000\r\n";
    const std::string setUp = "MONITOR: TECT PA1175, 14 SUBTESTS\r\nMON> S\r\n" + p.dialogShown() +
                              "\r\nAX=0000 BX=0030\r\n";
    EXPECT_EQ(r.out, setUp + "MON> R\r\n" + silent + tally(1, 1) + fullCheckTitles(9) + call +
                         "MON> R\r\n" + silent + tally(2, 2) + silent + tally(3, 3) + call +
                         "MON> R\r\n" + silent + tally(4, 4) + silent + tally(5, 5) + silent +
                         tally(6, 6) + call + "MON> Q\r\n");
}

// Keys on the PC's keyboard at an emulated time, ten seconds into the full check: subtest A
// is drawing then. The key polls while a block goes out or its reply is awaited take them.
TEST(KeysDuringADrawing, PRestartsTheDialog) {
    Plan p;
    p.extra = {"--type", "10000:P"};
    const TracedRun run = tracedRun(p.args(), p.keys(14, ""));
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, p.opening(14) + fullCheckTitles(10) + text(Msg::banner) +
                                  text(Msg::standardModePrompt) + "K");
    // Part of subtest A went out, none of B.
    EXPECT_GT(run.blocks(), blocksOf(9).size() + 1);
    EXPECT_LT(run.blocks(), blocksOf(9).size() + blocksOf(10).size());
    const std::string e = wireOf(blocksOf(14), false);
    EXPECT_EQ(run.sent, e.substr(0, run.sent.size()));
}

TEST(KeysDuringADrawing, PUnderTheMonitorEndsTheRunCall) {
    Plan p;
    p.monitor = true;
    p.extra = {"--type", "10000:p"};
    auto r = runBinary(adosPath(), p.args(), p.keys(14, ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, p.opening(14) + fullCheckTitles(10) + "\r\nAX=0000 BX=0000\r\nMON> Q\r\n");
}

TEST(KeysDuringADrawing, KLeavesTheProgram) {
    Plan p;
    p.extra = {"--type", "10000:K"};
    auto r = runBinary(adosPath(), p.args(), p.keys(14, ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, p.opening(14) + fullCheckTitles(10));
}

TEST(KeysDuringADrawing, AnyOtherKeyIsDropped) {
    for (bool monitor : {false, true}) {
        Plan p;
        p.monitor = monitor;
        p.extra = {"--type", "10000:X", "--type", "20000:\\r?5"};
        const TracedRun run = tracedRun(p.args(), p.keys(14, ""));
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out,
                  p.opening(14) + fullCheckTitles() + tally(0, 1) + p.closing(false))
            << p.name();
        EXPECT_EQ(run.sent, wireOf(blocksOf(14), false));
    }
}

// make run: tools/run.sh starts plottest on the simulator, shows ados's verdict, names the
// drawing it wrote, and succeeds whatever the verdict.
TEST(MakeRun, RunsPlottestOnTheSimulatorAndWritesTheDrawing) {
    const std::string dir = tempPath("run");
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "-c", "cd \"$1\" && shift && exec bash \"$@\"",      "run",
            dir,  std::string(KIT_SOURCE_DIR) + "/tools/run.sh", adosPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runBinary("/bin/bash", args, Plan().keys(14, ""));
    };
    auto r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    Plan p;
    EXPECT_EQ(r.out, p.opening(14) + fullCheckTitles() + tally(0, 1) + p.closing(false));
    const std::string svg = dir + "/build/plottest-drawing.svg";
    // ados's verdict, then where the drawing is.
    EXPECT_THAT(
        r.err, testing::EndsWith("\nados: pass: subtest E (full check), 1 cycle, no error counted\n"
                                 "The simulator's drawing is in " +
                                 svg + "\n"));
    std::ifstream f(svg);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_THAT(s.str(), StartsWith("<?xml"));
    // The frame of subtest 9, corner to corner.
    EXPECT_THAT(s.str(), HasSubstr("points=\"0,0 8398,0 8398,5800 0,5800 0,0\""));

    r = run({"--sim", "replies=RRRR,RRRR"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\nados: fail: subtest E (full check), 1 cycle, 2 errors counted "
                                 "in subtest 9 (frame)\n"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
