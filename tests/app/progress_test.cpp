// Where the check stands and the verdict, from what plottest tells the session.
#include "app/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "machine/session_end.h"

namespace {

using app::CheckProgress;
using app::Verdict;
using plottest::Block;
using testing::HasSubstr;

// Blocks below go out one second apart in emulated time, so a block's index times this is its
// sending time in nanoseconds.
constexpr devices::Nanos kSecond = 1'000'000'000;

// A full check whose every block takes a second of emulated time: the moments a person may
// ask where it stands, and what they are told.
TEST(CheckProgress, NamesTheSubtestTheBlockTheCycleAndTheTimeLeftOfAFullCheck) {
    CheckProgress p;
    devices::Nanos now = 0;
    EXPECT_EQ(p.at(now).text, "no subtest has run yet; no error counted so far");
    // The arguments are the chosen subtest, the cycles and the time. Subtests past 9 are told by
    // letter: 10 is A, 11 is B, and 14 is E, the full check, which runs others inside it.
    p.runStarted(14, 1, now);
    const struct Moment {
        int subtest;       // starts here (0: none)
        int blocks;        // then this many blocks go out
        bool error;        // and an error is counted
        const char* text;  // what it says then
    } moments[] = {
        {9, 1, false,
         "subtest 9 (frame) of the full check: block 1 of 2; cycle 1 of 1; no error counted so "
         "far; about 1 min 25 s left of the full check"},
        {0, 1, false,
         "subtest 9 (frame) of the full check: block 2 of 2; cycle 1 of 1; no error counted so "
         "far; about 1 min 24 s left of the full check"},
        {10, 12, true,
         "subtest A (repeatability) of the full check: block 12 of 66; cycle 1 of 1; 1 error "
         "counted so far in subtest A (repeatability)"},
        {0, 54, false,
         "subtest A (repeatability) of the full check: block 66 of 66; cycle 1 of 1; 1 error "
         "counted so far in subtest A (repeatability)"},
        {11, 8, false,
         "subtest B (matrix) of the full check: block 8 of 8; cycle 1 of 1; 1 error counted so "
         "far in subtest A (repeatability)"},
    };
    // The rows share one CheckProgress and one clock, so their order matters: a row with subtest 0
    // goes on with the subtest of the row before. Subtest A gets 12 blocks and then 54 more, which
    // makes the 66 of 66 in its second text.
    for (const Moment& m : moments) {
        // The second argument is the run this subtest belongs to; 14 here makes the text say "of
        // the full check".
        if (m.subtest) p.subtestStarted(m.subtest, 14, now);
        for (int i = 0; i < m.blocks; ++i) {
            p.blockSending(i == 0 && m.subtest ? Block::emptyBlock : Block::frameBlock, now);
            // The clock moves on after the send, so at(now) asks one second after the last block:
            // the first row asks at 1 s and the second at 2 s, and the time left drops from 1 min
            // 25 s to 1 min 24 s.
            now += kSecond;
        }
        // Counted while subtest A is the current one, so the text still blames A once B is
        // running.
        if (m.error) p.errorCounted();
        const app::Progress got = p.at(now);
        EXPECT_THAT(got.text, testing::StartsWith(m.text));
        EXPECT_TRUE(p.underWay());
    }
    // The time left shrinks as the blocks go, and is gone once the cycle's tally is printed.
    const auto left = p.at(now).secondsLeft;
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 0);
    // The run asked for one cycle, so its tally ends it at once, even with time still estimated as
    // left. From here the text names the run, E, and not B, the last subtest started.
    p.tallyPrinted();
    EXPECT_FALSE(p.underWay());
    EXPECT_EQ(p.at(now).text,
              "no subtest running; the last run was subtest E (full check), 1 cycle; 1 error "
              "counted so far in subtest A (repeatability)");
    EXPECT_FALSE(p.at(now).secondsLeft);
}

TEST(CheckProgress, SubtestThreeHasNoEndOfItsOwn) {
    CheckProgress p;
    p.runStarted(3, 1, 0);
    p.subtestStarted(3, 3, 0);
    for (int i = 0; i < 40; ++i) p.blockSending(Block::emptyBlock, i * kSecond);
    const app::Progress got = p.at(40 * kSecond);
    // Without a block total there is nothing to measure the time left against, so both stay empty,
    // while the blocks sent are still numbered.
    EXPECT_FALSE(got.blocks);
    EXPECT_FALSE(got.secondsLeft);
    EXPECT_THAT(got.text, HasSubstr("block 40 (it runs until the plotter stops answering or K)"));
}

// The verdict: how the session ended, and what plottest counted by then.
TEST(CheckProgress, TheVerdictSaysPassFailOrWhoInterruptedWhereAndWhatWasCounted) {
    namespace st = machine::status;
    // One way for a session to end. The tally decides how an interruption reads: before it a
    // subtest was under way and the text gives the block, after it the session was at the dialog
    // and the text names the finished run.
    struct Case {
        const char* what;
        int subtest;  // run and started (0: nothing ran)
        int blocks;   // sent
        int errors;   // counted in it
        bool tally;   // its cycle ended
        int status;
        bool normally;
        // Left empty where the status and the progress tell the cause: timeLimit reads as
        // --max-time, and a normal end in the middle of subtest A reads as K.
        const char* by;
        Verdict::Kind kind;
        const char* text;
    } cases[] = {
        {"a pass", 9, 2, 0, true, 0, true, "", Verdict::Kind::pass,
         "pass: subtest 9 (frame), 1 cycle, no error counted"},
        {"a fail", 4, 2, 2, true, 1, true, "", Verdict::Kind::fail,
         "fail: subtest 4 (command syntax), 1 cycle, 2 errors counted"},
        {"keys ran out at the next prompt", 9, 2, 0, true, st::inputEnded, false, "",
         Verdict::Kind::pass, "pass: subtest 9 (frame), 1 cycle, no error counted"},
        {"Ctrl-T q in a subtest", 10, 12, 0, false, st::interrupted, false, "Ctrl-T q",
         Verdict::Kind::interrupted,
         "interrupted by Ctrl-T q in subtest A (repeatability), at block 12 of 66; no error "
         "counted so far"},
        {"SIGTERM with an error so far", 10, 12, 1, false, 128 + 15, false, "SIGTERM",
         Verdict::Kind::interrupted,
         "interrupted by SIGTERM in subtest A (repeatability), at block 12 of 66; 1 error "
         "counted so far"},
        {"Ctrl-T q at the dialog after a pass", 9, 2, 0, true, st::interrupted, false, "Ctrl-T q",
         Verdict::Kind::interrupted,
         "interrupted by Ctrl-T q at the dialog, after subtest 9 (frame), 1 cycle; no error "
         "counted so far"},
        {"Ctrl-T q at the dialog after errors", 3, 40, 1, true, st::interrupted, false, "Ctrl-T q",
         Verdict::Kind::fail,
         "fail: 1 error counted; then interrupted by Ctrl-T q at the dialog, after subtest 3 "
         "(endless exchange), 1 cycle"},
        {"K ends subtest 3", 3, 40, 0, false, 0, true, "", Verdict::Kind::pass,
         "pass: subtest 3 (endless exchange), ended by K after 40 blocks, no error counted"},
        {"K in another subtest", 10, 5, 0, false, 0, true, "", Verdict::Kind::interrupted,
         "interrupted by K (the operator left plottest) in subtest A (repeatability), at block 5 "
         "of 66; no error counted so far"},
        {"--max-time", 10, 5, 0, false, st::timeLimit, false, "", Verdict::Kind::interrupted,
         "interrupted by --max-time in subtest A (repeatability), at block 5 of 66; no error "
         "counted so far"},
        {"nothing ran", 0, 0, 0, false, 0, true, "", Verdict::Kind::none, "none: no subtest ran"},
        {"the keys ended before a run", 0, 0, 0, false, st::inputEnded, false, "",
         Verdict::Kind::interrupted,
         "interrupted by the end of the keys before any subtest ran; no error counted so far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckProgress p;
        // With subtest 0 no call is made at all, so the verdict comes from a progress object that
        // never saw a run.
        if (c.subtest) {
            p.runStarted(c.subtest, 1, 0);
            p.subtestStarted(c.subtest, c.subtest, 0);
            for (int i = 0; i < c.blocks; ++i) p.blockSending(Block::emptyBlock, i * kSecond);
            for (int i = 0; i < c.errors; ++i) p.errorCounted();
            if (c.tally) p.tallyPrinted();
        }
        const Verdict v = p.verdict(c.status, c.normally, c.by, "", false);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.text, c.text);
    }
}

TEST(CheckProgress, DrawingBlocksNotTakenAreToldAndFailAStrictSession) {
    CheckProgress p;
    p.runStarted(9, 1, 0);
    p.subtestStarted(9, 9, 0);
    p.tallyPrinted();
    const std::string note = "the plotter did not take 1 drawing block";
    EXPECT_EQ(p.verdict(0, true, "", note, false).text,
              "pass: subtest 9 (frame), 1 cycle, no error counted; " + note);
    // Asked again of the same run, with no error counted: with the last argument true, the blocks
    // not taken outweigh the pass.
    EXPECT_EQ(p.verdict(7, true, "", note, true).kind, Verdict::Kind::fail);
}

}  // namespace
