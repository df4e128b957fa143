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
    std::vector<std::string> sim = {};    // simulator settings
    std::vector<std::string> extra = {};  // further ados options
    bool checksum = false;
    // What the subtest prints between its choice and the tally.
    std::function<std::string(const Plan&)> body;
    int errors;
    std::size_t blocks;  // begun on the line
    // The end line on the blocks of the drawing subtests not taken, as the answers say.
    std::string end = {};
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
        {.name = "Subtest2RefusedWithoutChecksum",
         .subtest = 2,
         .body = [](P) { return title(2) + text(Msg::subtest2Refused); },
         .errors = 1,
         .blocks = 0},
        {.name = "PlotterWithoutChecksumControl",
         .subtest = 2,
         .sim = {"checksum-check=off"},
         .checksum = true,
         .body = [](P) { return title(2) + mismatch('R', "TTTT") + text(Msg::noChecksumControl); },
         .errors = 2,
         .blocks = 2},
        {.name = "Subtest2ReadyReplyOtherText",
         .subtest = 2,
         .sim = {"replies=XY"},
         .checksum = true,
         .body = [](P) { return title(2) + mismatch('T', "XY\r?"); },
         .errors = 1,
         .blocks = 1},
        // subtest 4, and the ready check.
        {.name = "PlotterWithoutSyntaxControl",
         .subtest = 4,
         .sim = {"syntax-check=off"},
         .body = [](P) { return title(4) + mismatch('A', "TTTT") + text(Msg::noSyntaxControl); },
         .errors = 2,
         .blocks = 2},
        {.name = "RrrrOnceOneRetryThenTheProbe",
         .subtest = 4,
         .sim = {"replies=RRRR"},
         .body = [](P) { return title(4) + mismatch('T', kRrrr); },
         .errors = 1,
         .blocks = 3},
        {.name = "RrrrTwiceNoProbe",
         .subtest = 4,
         .sim = {"replies=RRRR,RRRR"},
         .body = [](P) { return title(4) + mismatch('T', kRrrr) + mismatch('T', kRrrr); },
         .errors = 2,
         .blocks = 2},
        {.name = "ReplyOfOtherText",
         .subtest = 4,
         .sim = {"replies=XY12"},
         .body = [](P) { return title(4) + mismatch('T', "XY12") + mismatch('R', "XY12"); },
         .errors = 2,
         .blocks = 1},
        {.name = "RrrrThenOtherText",
         .subtest = 4,
         .sim = {"replies=RRRR,AAAA"},
         .body =
             [](P) {
                 return title(4) + mismatch('T', kRrrr) + mismatch('T', "AAAA") +
                        mismatch('R', "AAAA");
             },
         .errors = 3,
         .blocks = 2},
        // A line whose frames disagree (the plotter at 7E1, the PC at 7N1): every block is
        // damaged, RRRR twice.
        {.name = "MismatchedFrameRrrrTwice",
         .subtest = 4,
         .sim = {"frame=7E1"},
         .body = [](P) { return title(4) + mismatch('T', kRrrr) + mismatch('T', kRrrr); },
         .errors = 2,
         .blocks = 2},
        // Subtest 1: no retry, whatever the reply.
        {.name = "Subtest1RrrrNoRetry",
         .subtest = 1,
         .sim = {"replies=RRRR"},
         .body = [](P p) { return manual(p, 1) + mismatch('T', kRrrr); },
         .errors = 1,
         .blocks = 1},
        {.name = "ThreeCharactersBeforeCr",
         .subtest = 1,
         .sim = {"replies=TTT"},
         .body = [](P p) { return manual(p, 1) + mismatch('T', "TTT\r"); },
         .errors = 1,
         .blocks = 1},
        {.name = "FiveCharactersBeforeCr",
         .subtest = 1,
         .sim = {"replies=TTTTT"},
         .body = [](P p) { return manual(p, 1) + mismatch('T', "TTTT"); },
         .errors = 1,
         .blocks = 1},
        {.name = "FiveCharactersAtTheReadyCheck",
         .subtest = 5,
         .sim = {"replies=TTTTT"},
         .body = [](P p) { return lowSpeed(p, 5) + mismatch('T', "TTTT") + mismatch('R', "TTTT"); },
         .errors = 2,
         .blocks = 1},
        // no answer, and a reply that breaks off, end the cycle.
        {.name = "ReplyThatBreaksOff",
         .subtest = 1,
         .sim = {"replies=cut:TT"},
         .body = [](P p) { return manual(p, 1) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 1},
        {.name = "ReplyThatBreaksOffAbandonsSubtest4",
         .subtest = 4,
         .sim = {"replies=cut:TTTT"},
         .body = [](P) { return title(4) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 1},
        {.name = "SilentPlotter",
         .subtest = 9,
         .sim = {"replies=silent"},
         .body = [](P) { return title(9) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 1,
         .end = "ados: plotter 1 gave no readable answer to 1 of 1 blocks; --plot FILE.svg shows "
                "where\n"},
        {.name = "PlotterInManualState",
         .subtest = 1,
         .sim = {"state=manual"},
         .body = [](P p) { return manual(p, 1) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 1},
        {.name = "SilentAtTheProbeNoVerdict",
         .subtest = 4,
         .sim = {"silent-after=1"},
         .body = [](P) { return title(4) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 2},
        {.name = "SilentAtTheSensorBlockNoVerdict",
         .subtest = 5,
         .sim = {"silent-after=1"},
         .body = [](P p) { return lowSpeed(p, 5) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 2},
        // Under E a silent plotter abandons the member and the members not yet run.
        {.name = "SilentInTheMiddleOfE",
         .subtest = 14,
         .sim = {"silent-after=10"},
         .body = [](P) { return titlesOfE(10) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 11,
         .end = "ados: plotter 1 gave no readable answer to 1 of 11 blocks; --plot FILE.svg shows "
                "where\n"},
        {.name = "SilentAtTheReadyCheckOfAUnderE",
         .subtest = 14,
         .sim = {"silent-after=2"},
         .body = [](P) { return titlesOfE(10) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 3,
         .end = "ados: plotter 1 gave no readable answer to 1 of 3 blocks; --plot FILE.svg shows "
                "where\n"},
        {.name = "SilentInTheLastMemberOfE",
         .subtest = 14,
         .sim = {"silent-after=80"},
         .body = [](P) { return titlesOfE(13) + text(Msg::noAnswer); },
         .errors = 1,
         .blocks = 81,
         .end = "ados: plotter 1 gave no readable answer to 1 of 81 blocks; --plot FILE.svg shows "
                "where\n"},
        // a sensor that does not trip.
        {.name = "DeadSensorMinusX",
         .subtest = 5,
         .sim = {"dead-sensors=-x"},
         .body =
             [](P p) { return lowSpeed(p, 5) + mismatch('A', "TTTT") + text(sensorFailure(5)); },
         .errors = 2,
         .blocks = 2},
        {.name = "DeadSensorPlusX",
         .subtest = 6,
         .sim = {"dead-sensors=+x"},
         .body =
             [](P p) { return lowSpeed(p, 6) + mismatch('A', "TTTT") + text(sensorFailure(6)); },
         .errors = 2,
         .blocks = 2},
        {.name = "DeadSensorMinusY",
         .subtest = 7,
         .sim = {"dead-sensors=-y"},
         .checksum = true,
         .body =
             [](P p) { return lowSpeed(p, 7) + mismatch('A', "TTTT") + text(sensorFailure(7)); },
         .errors = 2,
         .blocks = 2},
        {.name = "DeadSensorPlusY",
         .subtest = 8,
         .sim = {"dead-sensors=+y"},
         .checksum = true,
         .body =
             [](P p) { return lowSpeed(p, 8) + mismatch('A', "TTTT") + text(sensorFailure(8)); },
         .errors = 2,
         .blocks = 2},
        {.name = "OtherDeadSensorsDoNotMatter",
         .subtest = 5,
         .sim = {"dead-sensors=+x,-y,+y"},
         .body = [](P p) { return lowSpeed(p, 5); },
         .errors = 0,
         .blocks = 2},
        {.name = "SensorReadyRrrrOnceThenTheSensorBlock",
         .subtest = 6,
         .sim = {"replies=RRRR"},
         .body = [](P p) { return lowSpeed(p, 6) + mismatch('T', kRrrr); },
         .errors = 1,
         .blocks = 3},
        {.name = "SensorReadyRrrrTwice",
         .subtest = 7,
         .sim = {"replies=RRRR,RRRR"},
         .body = [](P p) { return lowSpeed(p, 7) + mismatch('T', kRrrr) + mismatch('T', kRrrr); },
         .errors = 2,
         .blocks = 2},
        {.name = "SensorReadyOtherText",
         .subtest = 8,
         .sim = {"replies=AAAA"},
         .body = [](P p) { return lowSpeed(p, 8) + mismatch('T', "AAAA") + mismatch('R', "AAAA"); },
         .errors = 2,
         .blocks = 1},
        // the ready check of a drawing; the drawing replies are not compared.
        {.name = "DrawingReadyRrrrOnceThenTheWholeDrawing",
         .subtest = 9,
         .sim = {"replies=RRRR"},
         .body = [](P) { return title(9) + mismatch('T', kRrrr); },
         .errors = 1,
         .blocks = 3,
         .end = "ados: plotter 1 did not take 1 of 3 blocks (1 R); --plot FILE.svg shows where\n"},
        {.name = "DrawingReadyOtherTextNoMatrix",
         .subtest = 11,
         .sim = {"replies=AAAA"},
         .body = [](P) { return title(11) + mismatch('T', "AAAA") + mismatch('R', "AAAA"); },
         .errors = 2,
         .blocks = 1,
         .end = "ados: plotter 1 did not take 1 of 1 blocks (1 A); --plot FILE.svg shows where\n"},
        {.name = "DrawingBlockAnsweredAaaaIsNotNoticed",
         .subtest = 12,
         .sim = {"replies=TTTT,AAAA,RRRR"},
         .body = [](P) { return title(12); },
         .errors = 0,
         .blocks = 3,
         .end = "ados: plotter 1 did not take 2 of 3 blocks (1 R, 1 A); --plot FILE.svg shows "
                "where\n"},
        {.name = "EveryMemberOfEMayRetryOnce",
         .subtest = 14,
         .sim = {"replies=RRRR,TTTT,TTTT,RRRR"},
         .body =
             [](P) {
                 return title(14) + title(9) + mismatch('T', kRrrr) + title(10) +
                        mismatch('T', kRrrr) + title(11) + title(12) + title(13);
             },
         .errors = 2,
         .blocks = 88,
         .end = "ados: plotter 1 did not take 2 of 88 blocks (2 R); --plot FILE.svg shows where\n"},
        // an unconnected line refuses the first byte of every block.
        {.name = "UnconnectedLine",
         .subtest = 1,
         .extra = {"--line", "1=none"},
         .body = [](P p) { return manual(p, 1) + lineFault(Msg::outputError, 0xE0); },
         .errors = 1,
         .blocks = 1},
        {.name = "UnconnectedLineSubtest4",
         .subtest = 4,
         .extra = {"--line", "1=none"},
         .body = [](P) { return title(4) + lineFault(Msg::outputError, 0xE0); },
         .errors = 1,
         .blocks = 1},
        {.name = "UnconnectedLineUnderE",
         .subtest = 14,
         .extra = {"--line", "1=none"},
         .body =
             [](P) {
                 std::string s = title(14);
                 for (int m = 9; m <= 13; ++m) s += title(m) + lineFault(Msg::outputError, 0xE0);
                 return s;
             },
         .errors = 5,
         .blocks = 5},
        {.name = "PlotterPoweredOff",
         .subtest = 2,
         .sim = {"dsr=off"},
         .checksum = true,
         .body = [](P) { return title(2) + lineFault(Msg::outputError, 0xE0); },
         .errors = 1,
         .blocks = 1},
        // a break on the line is an input error (break with the modem signals up).
        {.name = "BreakInPlaceOfTheFirstReplyCharacter",
         .subtest = 1,
         .sim = {"line-error=break@1"},
         .body = [](P p) { return manual(p, 1) + lineFault(Msg::inputError, 0x70); },
         .errors = 1,
         .blocks = 1},
        {.name = "BreakAfterTwoReplyCharacters",
         .subtest = 9,
         .sim = {"line-error=break@3"},
         .body = [](P) { return title(9) + lineFault(Msg::inputError, 0x70); },
         .errors = 1,
         .blocks = 1,
         .end = "ados: plotter 1 gave no readable answer to 1 of 1 blocks; --plot FILE.svg shows "
                "where\n"},
        {.name = "BreakInTheProbeReply",
         .subtest = 4,
         .sim = {"line-error=break@6"},
         .body =
             [](P) {
                 return title(4) + lineFault(Msg::inputError, 0x70) + mismatch('A', "????") +
                        text(Msg::noSyntaxControl);
             },
         .errors = 3,
         .blocks = 2},
        {.name = "BreakInTheSensorBlockReply",
         .subtest = 5,
         .sim = {"line-error=break@8"},
         .body =
             [](P p) {
                 return lowSpeed(p, 5) + lineFault(Msg::inputError, 0x70) + mismatch('A', "AA??") +
                        text(sensorFailure(5));
             },
         .errors = 3,
         .blocks = 2},
        {.name = "BreakInTheProbeReplyOfSubtest2",
         .subtest = 2,
         .sim = {"line-error=break@6"},
         .checksum = true,
         .body =
             [](P) {
                 return title(2) + lineFault(Msg::inputError, 0x70) + mismatch('R', "????") +
                        text(Msg::noChecksumControl);
             },
         .errors = 3,
         .blocks = 2},
        {.name = "BreakInTheLastDrawingReply",
         .subtest = 12,
         .sim = {"line-error=break@11"},
         .body = [](P) { return title(12) + lineFault(Msg::inputError, 0x70); },
         .errors = 1,
         .blocks = 3,
         .end = "ados: plotter 1 gave no readable answer to 1 of 3 blocks; --plot FILE.svg shows "
                "where\n"},
        {.name = "BreakInADrawingReplyTheNextBlockIsStillSent",
         .subtest = 12,
         .sim = {"line-error=break@6"},
         .body =
             [](P) {
                 return title(12) + lineFault(Msg::inputError, 0x70) +
                        lineFault(Msg::outputError, 0x30);
             },
         .errors = 2,
         .blocks = 3,
         .end = "ados: plotter 1 gave no readable answer to 2 of 3 blocks; --plot FILE.svg shows "
                "where\n"},
        // While the plotter holds break (2 s) the PC's line status shows it (bit 4), and that
        // bit fails every send too (mask 9Ch): under E the members after the broken reply fail
        // their ready checks with output errors until the break is over.
        {.name = "BreakUnderE",
         .subtest = 14,
         .sim = {"line-error=break@6"},
         .body =
             [](P) {
                 std::string s = title(14) + title(9) + lineFault(Msg::inputError, 0x70);
                 for (int m = 10; m <= 13; ++m) s += title(m) + lineFault(Msg::outputError, 0x30);
                 return s;
             },
         .errors = 5,
         .blocks = 6,
         .end = "ados: plotter 1 gave no readable answer to 5 of 6 blocks; --plot FILE.svg shows "
                "where\n"},
        // A character that arrives is stored whatever flags the receive call shows beside
        // it; the flags are examined only in the status read after an empty receive, and the
        // serial service has cleared them with the character. A flag on an intact character
        // so passes unnoticed.
        {.name = "FlagBesideAnIntactReplyCharacterIsNotExamined",
         .subtest = 1,
         .sim = {"reply-error=parity@1"},
         .body = [](P p) { return manual(p, 1); },
         .errors = 0,
         .blocks = 1},
        // Line noise turns a bit of the character as well: the reply check sees it.
        {.name = "ParityNoiseChangesAReplyCharacter",
         .subtest = 1,
         .sim = {"line-error=parity@2"},
         .body = [](P p) { return manual(p, 1) + mismatch('T', "TUTT"); },
         .errors = 1,
         .blocks = 1},
        // The CR turned into another byte: the reception takes five positions.
        {.name = "FramingNoiseOnTheCr",
         .subtest = 4,
         .sim = {"line-error=framing@5"},
         .body = [](P) { return title(4) + mismatch('T', "TTTT") + mismatch('R', "TTTT"); },
         .errors = 2,
         .blocks = 1},
        // The receiver lost the second character; the third one carries the overrun flag.
        {.name = "OverrunLosesAReplyCharacter",
         .subtest = 4,
         .sim = {"line-error=overrun@2"},
         .body = [](P) { return title(4) + mismatch('T', "TTT\r") + mismatch('R', "TTT\r"); },
         .errors = 2,
         .blocks = 1},
    };
    return f;
}

class FailurePath : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(FailurePath, ShowsAndCountsItsFailure) {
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
    EXPECT_EQ(run.result.err, f.end);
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
