// Each failure path of the subtests and of the device link beneath them, reached through ados
// with a simulator setting or a channel setting: the exact console bytes in standalone mode and
// under the test monitor, the errors counted (the tally, and the run call's AX), and how many
// blocks went out on the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/subtests_expect.h"

using namespace subtests_e2e;
using testing::HasSubstr;

namespace {

struct Failure {
    std::string name;
    int subtest;
    std::vector<std::string> sim;
    std::vector<std::string> extra;
    bool checksum = false;
    // What the subtest prints between its choice and the tally.
    std::function<std::string(const Plan&)> body;
    int errors;
    std::size_t blocks;  // begun on the line
};

// The openings of the subtests that wait for the operator first.
std::string manual(const Plan& p, int k) {
    return title(k) + text(Msg::manualStatePrompt) + p.typed("\r");
}
std::string lowSpeed(const Plan& p, int k) {
    return title(k) + text(Msg::lowSpeed) + p.typed("\r");
}
std::string keysOf(int k) {
    return k == 1 || k == 3 || (k >= 5 && k <= 8) ? "\r" : "";
}
Msg sensorFailure(int k) {
    static constexpr Msg m[] = {Msg::sensorFailure5, Msg::sensorFailure6, Msg::sensorFailure7,
                                Msg::sensorFailure8};
    return m[k - 5];
}
std::string titlesOfE(int through) {
    std::string s = title(14);
    for (int m = 9; m <= through; ++m) s += title(m);
    return s;
}

const std::string kRrrr = "RRRR";

const std::vector<Failure>& failures() {
    using P = const Plan&;
    static const std::vector<Failure> f = {
        // subtest 2.
        {"Subtest2RefusedWithoutChecksum",
         2,
         {},
         {},
         false,
         [](P) { return title(2) + text(Msg::subtest2Refused); },
         1,
         0},
        {"PlotterWithoutChecksumControl",
         2,
         {"checksum-check=off"},
         {},
         true,
         [](P) { return title(2) + mismatch('R', "TTTT") + text(Msg::noChecksumControl); },
         2,
         2},
        {"Subtest2ReadyReplyOtherText",
         2,
         {"replies=XY"},
         {},
         true,
         [](P) { return title(2) + mismatch('T', "XY\r?"); },
         1,
         1},
        // subtest 4, and the ready check.
        {"PlotterWithoutSyntaxControl",
         4,
         {"syntax-check=off"},
         {},
         false,
         [](P) { return title(4) + mismatch('A', "TTTT") + text(Msg::noSyntaxControl); },
         2,
         2},
        {"RrrrOnceOneRetryThenTheProbe",
         4,
         {"replies=RRRR"},
         {},
         false,
         [](P) { return title(4) + mismatch('T', kRrrr); },
         1,
         3},
        {"RrrrTwiceNoProbe",
         4,
         {"replies=RRRR,RRRR"},
         {},
         false,
         [](P) { return title(4) + mismatch('T', kRrrr) + mismatch('T', kRrrr); },
         2,
         2},
        {"ReplyOfOtherText",
         4,
         {"replies=XY12"},
         {},
         false,
         [](P) { return title(4) + mismatch('T', "XY12") + mismatch('R', "XY12"); },
         2,
         1},
        {"RrrrThenOtherText",
         4,
         {"replies=RRRR,AAAA"},
         {},
         false,
         [](P) {
             return title(4) + mismatch('T', kRrrr) + mismatch('T', "AAAA") + mismatch('R', "AAAA");
         },
         3,
         2},
        // A line whose frames disagree (the plotter at 7E1, the PC at 7N1): every block is
        // damaged, RRRR twice.
        {"MismatchedFrameRrrrTwice",
         4,
         {"frame=7E1"},
         {},
         false,
         [](P) { return title(4) + mismatch('T', kRrrr) + mismatch('T', kRrrr); },
         2,
         2},
        // Subtest 1: no retry, whatever the reply.
        {"Subtest1RrrrNoRetry",
         1,
         {"replies=RRRR"},
         {},
         false,
         [](P p) { return manual(p, 1) + mismatch('T', kRrrr); },
         1,
         1},
        {"ThreeCharactersBeforeCr",
         1,
         {"replies=TTT"},
         {},
         false,
         [](P p) { return manual(p, 1) + mismatch('T', "TTT\r"); },
         1,
         1},
        {"FiveCharactersBeforeCr",
         1,
         {"replies=TTTTT"},
         {},
         false,
         [](P p) { return manual(p, 1) + mismatch('T', "TTTT"); },
         1,
         1},
        {"FiveCharactersAtTheReadyCheck",
         5,
         {"replies=TTTTT"},
         {},
         false,
         [](P p) { return lowSpeed(p, 5) + mismatch('T', "TTTT") + mismatch('R', "TTTT"); },
         2,
         1},
        // no answer, and a reply that breaks off, end the cycle.
        {"ReplyThatBreaksOff",
         1,
         {"replies=cut:TT"},
         {},
         false,
         [](P p) { return manual(p, 1) + text(Msg::noAnswer); },
         1,
         1},
        {"ReplyThatBreaksOffAbandonsSubtest4",
         4,
         {"replies=cut:TTTT"},
         {},
         false,
         [](P) { return title(4) + text(Msg::noAnswer); },
         1,
         1},
        {"SilentPlotter",
         9,
         {"replies=silent"},
         {},
         false,
         [](P) { return title(9) + text(Msg::noAnswer); },
         1,
         1},
        {"PlotterInManualState",
         1,
         {"state=manual"},
         {},
         false,
         [](P p) { return manual(p, 1) + text(Msg::noAnswer); },
         1,
         1},
        {"SilentAtTheProbeNoVerdict",
         4,
         {"silent-after=1"},
         {},
         false,
         [](P) { return title(4) + text(Msg::noAnswer); },
         1,
         2},
        {"SilentAtTheSensorBlockNoVerdict",
         5,
         {"silent-after=1"},
         {},
         false,
         [](P p) { return lowSpeed(p, 5) + text(Msg::noAnswer); },
         1,
         2},
        // Under E a silent plotter abandons the member and the members not yet run.
        {"SilentInTheMiddleOfE",
         14,
         {"silent-after=10"},
         {},
         false,
         [](P) { return titlesOfE(10) + text(Msg::noAnswer); },
         1,
         11},
        {"SilentAtTheReadyCheckOfAUnderE",
         14,
         {"silent-after=2"},
         {},
         false,
         [](P) { return titlesOfE(10) + text(Msg::noAnswer); },
         1,
         3},
        {"SilentInTheLastMemberOfE",
         14,
         {"silent-after=80"},
         {},
         false,
         [](P) { return titlesOfE(13) + text(Msg::noAnswer); },
         1,
         81},
        // a sensor that does not trip.
        {"DeadSensorMinusX",
         5,
         {"dead-sensors=-x"},
         {},
         false,
         [](P p) { return lowSpeed(p, 5) + mismatch('A', "TTTT") + text(sensorFailure(5)); },
         2,
         2},
        {"DeadSensorPlusX",
         6,
         {"dead-sensors=+x"},
         {},
         false,
         [](P p) { return lowSpeed(p, 6) + mismatch('A', "TTTT") + text(sensorFailure(6)); },
         2,
         2},
        {"DeadSensorMinusY",
         7,
         {"dead-sensors=-y"},
         {},
         true,
         [](P p) { return lowSpeed(p, 7) + mismatch('A', "TTTT") + text(sensorFailure(7)); },
         2,
         2},
        {"DeadSensorPlusY",
         8,
         {"dead-sensors=+y"},
         {},
         true,
         [](P p) { return lowSpeed(p, 8) + mismatch('A', "TTTT") + text(sensorFailure(8)); },
         2,
         2},
        {"OtherDeadSensorsDoNotMatter",
         5,
         {"dead-sensors=+x,-y,+y"},
         {},
         false,
         [](P p) { return lowSpeed(p, 5); },
         0,
         2},
        {"SensorReadyRrrrOnceThenTheSensorBlock",
         6,
         {"replies=RRRR"},
         {},
         false,
         [](P p) { return lowSpeed(p, 6) + mismatch('T', kRrrr); },
         1,
         3},
        {"SensorReadyRrrrTwice",
         7,
         {"replies=RRRR,RRRR"},
         {},
         false,
         [](P p) { return lowSpeed(p, 7) + mismatch('T', kRrrr) + mismatch('T', kRrrr); },
         2,
         2},
        {"SensorReadyOtherText",
         8,
         {"replies=AAAA"},
         {},
         false,
         [](P p) { return lowSpeed(p, 8) + mismatch('T', "AAAA") + mismatch('R', "AAAA"); },
         2,
         1},
        // the ready check of a drawing; the drawing replies are not compared.
        {"DrawingReadyRrrrOnceThenTheWholeDrawing",
         9,
         {"replies=RRRR"},
         {},
         false,
         [](P) { return title(9) + mismatch('T', kRrrr); },
         1,
         3},
        {"DrawingReadyOtherTextNoMatrix",
         11,
         {"replies=AAAA"},
         {},
         false,
         [](P) { return title(11) + mismatch('T', "AAAA") + mismatch('R', "AAAA"); },
         2,
         1},
        {"DrawingBlockAnsweredAaaaIsNotNoticed",
         12,
         {"replies=TTTT,AAAA,RRRR"},
         {},
         false,
         [](P) { return title(12); },
         0,
         3},
        {"EveryMemberOfEMayRetryOnce",
         14,
         {"replies=RRRR,TTTT,TTTT,RRRR"},
         {},
         false,
         [](P) {
             return title(14) + title(9) + mismatch('T', kRrrr) + title(10) + mismatch('T', kRrrr) +
                    title(11) + title(12) + title(13);
         },
         2,
         88},
        // an unconnected line refuses the first byte of every block.
        {"UnconnectedLine",
         1,
         {},
         {"--line", "1=none"},
         false,
         [](P p) { return manual(p, 1) + lineFault(Msg::outputError, 0xE0); },
         1,
         1},
        {"UnconnectedLineSubtest4",
         4,
         {},
         {"--line", "1=none"},
         false,
         [](P) { return title(4) + lineFault(Msg::outputError, 0xE0); },
         1,
         1},
        {"UnconnectedLineUnderE",
         14,
         {},
         {"--line", "1=none"},
         false,
         [](P) {
             std::string s = title(14);
             for (int m = 9; m <= 13; ++m) s += title(m) + lineFault(Msg::outputError, 0xE0);
             return s;
         },
         5,
         5},
        {"PlotterPoweredOff",
         2,
         {"dsr=off"},
         {},
         true,
         [](P) { return title(2) + lineFault(Msg::outputError, 0xE0); },
         1,
         1},
        // a break on the line is an input error (break with the modem signals up).
        {"BreakInPlaceOfTheFirstReplyCharacter",
         1,
         {"line-error=break@1"},
         {},
         false,
         [](P p) { return manual(p, 1) + lineFault(Msg::inputError, 0x70); },
         1,
         1},
        {"BreakAfterTwoReplyCharacters",
         9,
         {"line-error=break@3"},
         {},
         false,
         [](P) { return title(9) + lineFault(Msg::inputError, 0x70); },
         1,
         1},
        {"BreakInTheProbeReply",
         4,
         {"line-error=break@6"},
         {},
         false,
         [](P) {
             return title(4) + lineFault(Msg::inputError, 0x70) + mismatch('A', "????") +
                    text(Msg::noSyntaxControl);
         },
         3,
         2},
        {"BreakInTheSensorBlockReply",
         5,
         {"line-error=break@8"},
         {},
         false,
         [](P p) {
             return lowSpeed(p, 5) + lineFault(Msg::inputError, 0x70) + mismatch('A', "AA??") +
                    text(sensorFailure(5));
         },
         3,
         2},
        {"BreakInTheProbeReplyOfSubtest2",
         2,
         {"line-error=break@6"},
         {},
         true,
         [](P) {
             return title(2) + lineFault(Msg::inputError, 0x70) + mismatch('R', "????") +
                    text(Msg::noChecksumControl);
         },
         3,
         2},
        {"BreakInTheLastDrawingReply",
         12,
         {"line-error=break@11"},
         {},
         false,
         [](P) { return title(12) + lineFault(Msg::inputError, 0x70); },
         1,
         3},
        {"BreakInADrawingReplyTheNextBlockIsStillSent",
         12,
         {"line-error=break@6"},
         {},
         false,
         [](P) {
             return title(12) + lineFault(Msg::inputError, 0x70) +
                    lineFault(Msg::outputError, 0x30);
         },
         2,
         3},
        // While the plotter holds break (2 s) the PC's line status shows it (bit 4), and that
        // bit fails every send too (mask 9Ch): under E the members after the broken reply fail
        // their ready checks with output errors until the break is over.
        {"BreakUnderE",
         14,
         {"line-error=break@6"},
         {},
         false,
         [](P) {
             std::string s = title(14) + title(9) + lineFault(Msg::inputError, 0x70);
             for (int m = 10; m <= 13; ++m) s += title(m) + lineFault(Msg::outputError, 0x30);
             return s;
         },
         5,
         6},
        // A character that arrives is stored whatever flags the receive call shows beside
        // it; the flags are examined only in the status read after an empty receive, and the
        // serial service has cleared them with the character. A flag on an intact character
        // so passes unnoticed.
        {"FlagBesideAnIntactReplyCharacterIsNotExamined",
         1,
         {"reply-error=parity@1"},
         {},
         false,
         [](P p) { return manual(p, 1); },
         0,
         1},
        // Line noise turns a bit of the character as well: the reply check sees it.
        {"ParityNoiseChangesAReplyCharacter",
         1,
         {"line-error=parity@2"},
         {},
         false,
         [](P p) { return manual(p, 1) + mismatch('T', "TUTT"); },
         1,
         1},
        // The CR turned into another byte: the reception takes five positions.
        {"FramingNoiseOnTheCr",
         4,
         {"line-error=framing@5"},
         {},
         false,
         [](P) { return title(4) + mismatch('T', "TTTT") + mismatch('R', "TTTT"); },
         2,
         1},
        // The receiver lost the second character; the third one carries the overrun flag.
        {"OverrunLosesAReplyCharacter",
         4,
         {"line-error=overrun@2"},
         {},
         false,
         [](P) { return title(4) + mismatch('T', "TTT\r") + mismatch('R', "TTT\r"); },
         2,
         1},
    };
    return f;
}

class FailurePath : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(FailurePath, ShowsAndCountsWhatThePartsSay) {
    const auto [index, monitor] = GetParam();
    const Failure& f = failures()[index];
    Plan p;
    p.monitor = monitor;
    p.checksum = f.checksum;
    p.sim = f.sim;
    p.extra = f.extra;
    const int k = f.subtest;
    const TracedRun run = tracedRun(p.args(), p.keys(k, keysOf(k)));
    EXPECT_EQ(run.result.status, p.status(f.errors > 0)) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out,
              p.opening(k) + f.body(p) + tally(f.errors, 1) + p.closing(f.errors > 0));
    EXPECT_EQ(run.blocks(), f.blocks);
}

std::string failureName(const testing::TestParamInfo<std::tuple<std::size_t, bool>>& info) {
    const auto [index, monitor] = info.param;
    return failures()[index].name + (monitor ? "_Monitor" : "_Standalone");
}

INSTANTIATE_TEST_SUITE_P(Subtests, FailurePath,
                         testing::Combine(testing::Range<std::size_t>(0, failures().size()),
                                          testing::Bool()),
                         failureName);

// What went out and came back on some of these paths.
TEST(FailureLine, RefusedSubtest2SendsNothingAndTheWrongChecksumGoesOutAs32) {
    Plan p;
    auto refused = tracedRun(p.args(), p.keys(2, ""));
    EXPECT_EQ(refused.sent, "");
    EXPECT_EQ(refused.receives, 0u);

    p.checksum = true;
    p.sim = {"checksum-check=off"};
    auto accepted = tracedRun(p.args(), p.keys(2, ""));
    EXPECT_EQ(accepted.sent, "\n\n\nSP132\n");
    EXPECT_EQ(accepted.received, "TTTT\rTTTT\r");
}

TEST(FailureLine, RetriesSendTheEmptyBlockAgain) {
    Plan p;
    p.sim = {"replies=RRRR"};
    auto once = tracedRun(p.args(), p.keys(4, ""));
    EXPECT_EQ(once.sent, "\n\n\n\n\nKT\n");
    EXPECT_EQ(once.received, "RRRR\rTTTT\rAAAA\r");
    p.sim = {"replies=RRRR,RRRR"};
    auto twice = tracedRun(p.args(), p.keys(4, ""));
    EXPECT_EQ(twice.sent, "\n\n\n\n");
}

TEST(FailureLine, FiveCharactersLeaveTheCrForTheSerialService) {
    Plan p;
    p.sim = {"replies=TTTTT"};
    auto run = tracedRun(p.args(), p.keys(1, "\r"));
    EXPECT_EQ(run.received, "TTTTT");
    EXPECT_EQ(run.receives, 5u);
}

TEST(FailureLine, ABrokenOffReplyWaits150AttemptsAtItsNextPosition) {
    Plan p;
    p.sim = {"replies=cut:TT"};
    auto run = tracedRun(p.args(), p.keys(1, "\r"));
    EXPECT_EQ(run.received, "TT");
    EXPECT_EQ(run.receives, 2 + 150u);
    // Each attempt is one receive with its status read; the sends' status reads come first.
    EXPECT_GE(run.statusReads, 150u);
}

TEST(FailureLine, SilentInTheMiddleOfESendsNothingAfterTheUnansweredBlock) {
    Plan p;
    p.sim = {"silent-after=10"};
    auto run = tracedRun(p.args(), p.keys(14, ""));
    const std::vector<Block> e = blocksOf(14);
    EXPECT_EQ(run.sent, wireOf(std::vector<Block>(e.begin(), e.begin() + 11), false));
}

// The help at the error stop after each kind of failure, standalone: stop at the
// first error, H, then Enter to go on.
TEST(FailureHelp, TheHelpFollowsTheLastFailure) {
    struct Case {
        std::string sim;
        char subtest;
        std::string before;  // the subtest's output up to its first error
        std::vector<Msg> help;
        std::string after;  // after the Enter that ends the help, up to the tally
        int errors;
    };
    const std::vector<Case> cases = {
        {"replies=RRRR,RRRR",
         '4',
         title(4) + mismatch('T', kRrrr),
         {Msg::replyHelp1, Msg::replyHelp2, Msg::codesHeading, Msg::rCodes1, Msg::rCodes2,
          Msg::codes08And09},
         mismatch('T', kRrrr),
         2},
        {"replies=AAAA",
         '4',
         title(4) + mismatch('T', "AAAA"),
         {Msg::replyHelp1, Msg::replyHelp2, Msg::codesHeading, Msg::otherCodes1, Msg::otherCodes2},
         mismatch('R', "AAAA"),
         2},
        {"replies=silent", '9', title(9) + text(Msg::noAnswer), {Msg::modeHelp}, "", 1},
        {"line-error=break@1",
         '9',
         title(9) + lineFault(Msg::inputError, 0x70),
         {Msg::lineHelp},
         "",
         1},
    };
    for (const auto& c : cases) {
        const std::string dialog = "N\r\r\r\r\rNY01N";
        auto r = testing_support::runBinary(
            testing_support::adosPath(), {"--sim", c.sim, "plottest"}, dialog + c.subtest + "H\rK");
        EXPECT_EQ(r.status, 1) << r.err;
        std::string help = "H";
        for (Msg m : c.help) help += text(m);
        EXPECT_THAT(r.out, HasSubstr(text(Msg::subtestPrompt) + c.subtest + c.before + help + "\r" +
                                     c.after + tally(c.errors, 1) + text(Msg::banner)))
            << c.sim;
    }
}

}  // namespace

namespace {

// Under the test monitor the error pause takes its key through INT 80h: P ends the run call
// at once; H shows the help and the run goes on after the next key.
TEST(FailureHelp, UnderTheMonitorThePauseKeysActOnTheRunCall) {
    const std::string setUp = "SN\r\r\r\r\rNY01N";
    auto restart = testing_support::runBinary(
        testing_support::adosPath(), {"--sim", "replies=RRRR,RRRR", "--monitor", "plottest"},
        setUp + "G4PQ");
    EXPECT_EQ(restart.status, 1) << restart.err;
    EXPECT_THAT(restart.out,
                testing::EndsWith("G\r\nSUBTEST (1-9, A-E)? 4\r\n" + title(4) +
                                  mismatch('T', kRrrr) + "\r\nAX=0102 BX=0000\r\nMON> Q\r\n"));

    auto help = testing_support::runBinary(testing_support::adosPath(),
                                           {"--sim", "replies=RRRR,RRRR", "--monitor", "plottest"},
                                           setUp + "G4H\rQ");
    EXPECT_EQ(help.status, 1) << help.err;
    std::string shown;
    for (Msg m : {Msg::replyHelp1, Msg::replyHelp2, Msg::codesHeading, Msg::rCodes1, Msg::rCodes2,
                  Msg::codes08And09})
        shown += text(m);
    EXPECT_THAT(help.out,
                testing::EndsWith(title(4) + mismatch('T', kRrrr) + shown + mismatch('T', kRrrr) +
                                  tally(2, 1) + "\r\nAX=0102 BX=0000\r\nMON> Q\r\n"));
}

}  // namespace
