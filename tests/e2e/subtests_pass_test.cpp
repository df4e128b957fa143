// Every subtest against the default simulator, through ados, in both checksum modes (the
// dialog's answer and the simulator's switch) and both modes of the program (standalone and
// under the test monitor): the exact console bytes, no error counted, and on the line exactly
// the blocks of the Parts, each answered as a working plotter answers it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/subtests_expect.h"

using namespace subtests_e2e;
using testing::Combine;
using testing::Range;

namespace {

// What subtest k prints between its choice and the tally when the plotter answers as it should.
std::string passingBody(const Plan& p, int k) {
    switch (k) {
        case 1:
            return title(1) + text(Msg::manualStatePrompt) + p.typed("\r");
        case 2:
            // Without the checksum the subtest is refused: its one error, nothing sent.
            return title(2) + (p.checksum ? "" : text(Msg::subtest2Refused));
        case 5:
        case 6:
        case 7:
        case 8:
            return title(k) + text(Msg::lowSpeed) + p.typed("\r");
        case 14: {
            std::string s = title(14);
            for (int m = 9; m <= 13; ++m) s += title(m);
            return s;
        }
        default:
            return title(k);
    }
}

// The keys that subtest k itself waits for: Enter at its operator prompt.
std::string ownKeys(int k) {
    return k == 1 || k == 3 || (k >= 5 && k <= 8) ? "\r" : "";
}

// The replies of a working plotter to the blocks of subtest k.
std::string replies(int k, bool checksum) {
    std::string r;
    for (Block b : blocksOf(k)) {
        switch (b) {
            case Block::checksumProbeBlock:
                r += checksum ? "RRRR\r" : "";  // its trailer is wrong on purpose
                break;
            case Block::syntaxProbeBlock:
            case Block::sensorBlockMinusX:
            case Block::sensorBlockPlusX:
            case Block::sensorBlockMinusY:
            case Block::sensorBlockPlusY:
                r += "AAAA\r";  // refused: no such command, a limit sensor tripped
                break;
            default:
                r += "TTTT\r";
                break;
        }
    }
    return r;
}

class EverySubtest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EverySubtest, PassesOnTheDefaultSimulator) {
    const auto [k, mode] = GetParam();
    const Plan p = everyMode()[static_cast<std::size_t>(mode)];
    SCOPED_TRACE(p.name());
    const bool refused = k == 2 && !p.checksum;
    const int errors = refused ? 1 : 0;

    const TracedRun run = tracedRun(p.args(), p.keys(k, ownKeys(k)));
    EXPECT_EQ(run.result.status, p.status(errors > 0)) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out,
              p.opening(k) + passingBody(p, k) + tally(errors, 1) + p.closing(errors > 0));

    const std::vector<Block> blocks = refused ? std::vector<Block>{} : blocksOf(k);
    // Subtest 2 raises the tens digit of every trailer it sends.
    EXPECT_EQ(run.sent, wireOf(blocks, p.checksum, k == 2));
    EXPECT_EQ(run.blocks(), blocks.size());
    EXPECT_EQ(run.received, refused ? "" : replies(k, p.checksum));
}

std::string subtestName(const testing::TestParamInfo<std::tuple<int, int>>& info) {
    const auto [k, mode] = info.param;
    const Plan p = everyMode()[static_cast<std::size_t>(mode)];
    return std::string("Subtest") + keyOf(k) + (p.monitor ? "_Monitor" : "_Standalone") +
           (p.checksum ? "_Checksum" : "_NoChecksum");
}

INSTANTIATE_TEST_SUITE_P(ProtocolChecks, EverySubtest,
                         Combine(testing::Values(1, 2, 4), Range(0, 4)), subtestName);
INSTANTIATE_TEST_SUITE_P(LimitSensors, EverySubtest, Combine(Range(5, 9), Range(0, 4)),
                         subtestName);
INSTANTIATE_TEST_SUITE_P(Drawings, EverySubtest, Combine(Range(9, 15), Range(0, 4)), subtestName);

// Subtest 3 exchanges empty blocks without end: "ВЫПОЛНЯЕТСЯ ТЕСТИРОВАНИЕ ЛИНИИ" once per
// block, no reply compared, until the operator's K (pressed on the keyboard after one emulated
// second) leaves: the program in standalone mode, the run call under the monitor.
TEST(Subtest3, ExchangesUntilTheOperatorLeaves) {
    for (Plan p : everyMode()) {
        SCOPED_TRACE(p.name());
        p.extra = {"--type", "1000:K"};
        const TracedRun run = tracedRun(p.args(), p.keys(3, "\r"));
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        const std::size_t n = occurrences(run.result.out, text(Msg::lineTesting));
        EXPECT_GE(n, 5u);
        EXPECT_LE(n, 12u);  // about 100 ms of emulated time a block
        std::string lines;
        for (std::size_t i = 0; i < n; ++i) lines += text(Msg::lineTesting);
        EXPECT_EQ(run.result.out, p.opening(3) + title(3) + text(Msg::manualStatePrompt) +
                                      p.typed("\r") + lines +
                                      (p.monitor ? "\r\nAX=0000 BX=0000\r\nMON> Q\r\n" : ""));
        // The K came during the block after the last message (here at the key poll of the
        // transmitter wait, after its first LF): that block began, its message never came.
        EXPECT_EQ(run.blocks(), n + 1);
        const std::string full = wireOf(std::vector<Block>(n, Block::emptyBlock), p.checksum);
        EXPECT_TRUE(run.sent == full + "\n" || run.sent == full + "\n\n") << run.sent.size();
    }
}

TEST(Subtest3, EndsWhenThePlotterFallsSilent) {
    for (Plan p : everyMode()) {
        SCOPED_TRACE(p.name());
        p.sim = {"silent-after=7"};
        const TracedRun run = tracedRun(p.args(), p.keys(3, "\r"));
        EXPECT_EQ(run.result.status, p.status(true)) << run.result.err;
        std::string lines;
        for (int i = 0; i < 7; ++i) lines += text(Msg::lineTesting);
        EXPECT_EQ(run.result.out, p.opening(3) + title(3) + text(Msg::manualStatePrompt) +
                                      p.typed("\r") + lines + text(Msg::noAnswer) + tally(1, 1) +
                                      p.closing(true));
        EXPECT_EQ(run.blocks(), 8u);
        std::string answers;
        for (int i = 0; i < 7; ++i) answers += "TTTT\r";
        EXPECT_EQ(run.received, answers);
        EXPECT_EQ(run.receives, 7 * 5 + 150u);
    }
}

}  // namespace
