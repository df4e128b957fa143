// One fault on the line costs the errors of the exchange it spoiled, through either serial
// service: an overlong reply, its unread character's line error, a block cut short by P, and
// the raised checksum digit of subtest 2 under the test monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/subtests_expect.h"

using namespace subtests_e2e;
using testing::EndsWith;
using testing::HasSubstr;

namespace {

// The plan's programs run through int14drv when `driver` is set.
std::vector<std::string> through(bool driver, std::vector<std::string> args) {
    if (driver) args.insert(args.end() - 1, "int14drv");
    return args;
}

TEST(Recovery, AnOverlongReplyCostsOnlyTheCycleItCameIn) {
    // The first reply carries one T too many: the ready check of the first cycle fails on it,
    // the stray character is discarded before the next block, and the later cycles are clean.
    for (bool driver : {false, true})
        for (const char* fault : {"", "line-error=framing@6"}) {
            Plan p;
            p.cyclic = "03";
            p.sim = {"replies=TTTTTT"};
            if (*fault) p.sim.push_back(fault);
            const TracedRun run = tracedRun(through(driver, p.args()), p.keys(9, ""));
            const std::string what = std::string(driver ? "int14drv " : "BIOS ") + fault;
            const std::string loaded = driver ? "INT 14 handler loaded." : "";
            EXPECT_EQ(run.result.out, loaded + p.opening(9) + title(9) + mismatch('T', "TTTT") +
                                          mismatch('R', "TTTT") + tally(2, 1) + title(9) +
                                          tally(2, 2) + title(9) + tally(2, 3) + p.closing(true))
                << what;
            EXPECT_EQ(run.result.status, p.status(true)) << what << run.result.err;
        }
}

TEST(Recovery, ABlockCutShortByPCostsOneMismatchInTheNextRun) {
    // P in the middle of a block of the first full check; the plotter answers the cut block R
    // and the next full check's ready check reads it, retries and runs clean.
    for (bool driver : {false, true}) {
        Plan p;
        p.extra = {"--type", "20000:P"};
        const TracedRun run = tracedRun(through(driver, p.args()), "Y\rY\rK");
        std::string second = title(14) + title(9) + mismatch('T', "RRRR");
        for (int m = 10; m <= 13; ++m) second += title(m);
        EXPECT_THAT(run.result.out, EndsWith(second + tally(1, 1) + p.closing(true))) << driver;
        EXPECT_EQ(occurrences(run.result.out, text(Msg::mismatch).substr(0, 20)), 1u) << driver;
    }
}

TEST(Recovery, UnderTheMonitorOnlySubtest2sProbeCarriesTheRaisedDigit) {
    // selectedSubtest stays 2 after subtest 2, yet subtest A's blocks go out as they are.
    Plan p;
    p.monitor = true;
    p.checksum = true;
    const TracedRun run = tracedRun(p.args(), "S" + p.dialogKeys() + "G2GAQ");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.sent, wire(Block::emptyBlock, true) +
                            wire(Block::checksumProbeBlock, true, true) +
                            wireOf(blocksOf(10), true));
    EXPECT_THAT(run.result.out, HasSubstr(title(2) + tally(0, 1)));
    EXPECT_THAT(run.result.out, HasSubstr(title(10) + tally(0, 2)));
    EXPECT_EQ(occurrences(run.result.out, text(Msg::mismatch).substr(0, 20)), 0u);
}

}  // namespace
