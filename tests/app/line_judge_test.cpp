// The judge of a plotter's answers at the PC's end of a line, fed what crosses it by hand: how
// it frames the computer's blocks, pairs each with its reply, and what a sound plotter's model
// beside it answers.
#include "app/line_judge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plottest/scripts.h"
#include "tests/support/wire_form.h"

namespace {

using plottest::Block;

std::string bytesOf(Block b) {
    return std::string(plottest::kBlocks[static_cast<std::size_t>(b)]);
}

// A line at 2400 baud 7N1: the computer's characters back to back, each reply a little later.
class Line {
  public:
    explicit Line(bool model) : judge([this](const app::Answer& a) { told.push_back(a); }, model) {}

    void send(const std::string& bytes) {
        for (char c : bytes) {
            judge.sent(static_cast<std::uint8_t>(c), now, now + kChar);
            now += kChar;
        }
    }
    void reply(const std::string& bytes, bool parityError = false) {
        now += 5'000'000;
        for (char c : bytes) {
            judge.received({static_cast<std::uint8_t>(c), parityError}, now);
            now += kChar;
        }
        now += 20'000'000;  // the pacing pause before the next block
    }

    static constexpr devices::Nanos kChar = 3'750'000;
    devices::Nanos now = 1'000'000;
    std::vector<app::Answer> told;
    app::LineJudge judge;
};

TEST(LineJudge, PairsEachBlockWithWhatCameBack) {
    Line line(false);
    line.judge.subtestStarted(9, line.now);
    line.send(bytesOf(Block::emptyBlock));
    line.reply("TTTT\r");
    line.send(bytesOf(Block::frameBlock));
    line.reply("AAAA\r");
    line.send(bytesOf(Block::emptyBlock));
    line.reply("TTXT\r");  // complete, but not the reply's form
    line.send(bytesOf(Block::emptyBlock));
    line.reply("TTTT\r", true);  // the letters right, a character flagged
    line.send(bytesOf(Block::emptyBlock));
    line.reply("TT");  // cut: told once the next block begins
    ASSERT_EQ(line.told.size(), 4u);
    line.send(bytesOf(Block::emptyBlock));  // silent: told once the computer gives up
    line.judge.computerGaveUp(line.now);
    ASSERT_EQ(line.told.size(), 6u);
    // A wait the session's end cuts short is not judged.
    line.send(bytesOf(Block::emptyBlock));
    line.judge.finish(line.now);
    ASSERT_EQ(line.told.size(), 6u);
    const std::vector<std::pair<char, std::string>> expected = {
        {'T', "TTTT\r"}, {'A', "AAAA\r"}, {0, "TTXT\r"}, {0, "TTTT\r"}, {0, "TT"}, {0, ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(line.told[i].block, i + 1);
        EXPECT_EQ(line.told[i].subtest, 9);
        EXPECT_EQ(line.told[i].status, expected[i].first) << i;
        EXPECT_EQ(line.told[i].received, expected[i].second) << i;
        EXPECT_FALSE(line.told[i].expected) << "no model on this line";
    }
    EXPECT_TRUE(line.told[3].lineError);
    EXPECT_EQ(app::answerName(line.told[2]), "unreadable");
    EXPECT_EQ(app::answerName(line.told[5]), "no answer");
}

// A send refused in the middle of a block leaves it cut short; the next block's LF opens that
// block rather than closing the cut one, so the framing holds for every block after it.
TEST(LineJudge, ABlockCutShortDoesNotShiftTheFraming) {
    Line line(false);
    line.judge.subtestStarted(9, line.now);
    const std::string frame = bytesOf(Block::frameBlock);
    line.send(frame.substr(0, 10));
    line.send(bytesOf(Block::emptyBlock));
    line.reply("TTTT\r");
    ASSERT_EQ(line.told.size(), 2u);
    EXPECT_EQ(line.told[0].status, 0);
    EXPECT_EQ(line.told[0].received, "");
    EXPECT_EQ(line.told[1].block, 2u);
    EXPECT_EQ(line.told[1].status, 'T');
}

// What replaced the last character before it went out is what the block holds.
TEST(LineJudge, AReplacedCharacterCountsAsSent) {
    Line line(true);
    line.judge.subtestStarted(9, line.now);
    std::string frame = bytesOf(Block::frameBlock);
    line.send(frame.substr(0, frame.size() - 1) + "X");
    line.judge.replaced('\n', line.now, line.now + Line::kChar);
    line.reply("TTTT\r");
    ASSERT_EQ(line.told.size(), 1u);
    ASSERT_TRUE(line.told[0].expected);
    EXPECT_EQ(line.told[0].expected->status, 'T');
    EXPECT_FALSE(line.told[0].diverges());
}

// A sound plotter takes every block of the drawing subtests, with the checksum switch as the
// trailers show it: an answer other than T there is a divergence. Elsewhere its answer is not
// taken as certain (switches the kit cannot see decide it).
TEST(LineJudge, ASoundPlottersModelAnswersBesideTheRealOne) {
    for (const bool checksum : {false, true}) {
        SCOPED_TRACE(checksum ? "trailers" : "no trailers");
        Line line(true);
        line.judge.keepDrawing(true);
        auto send = [&](Block b) { line.send(testing_support::wireForm(bytesOf(b), checksum)); };
        line.judge.subtestStarted(4, line.now);
        send(Block::syntaxProbeBlock);
        line.reply("AAAA\r");
        line.judge.subtestStarted(9, line.now);
        send(Block::emptyBlock);
        line.reply("TTTT\r");
        send(Block::frameBlock);
        line.reply("AAAA\r");
        line.judge.finish(line.now);
        ASSERT_EQ(line.told.size(), 3u);
        for (const auto& a : line.told) ASSERT_TRUE(a.expected) << a.block;
        EXPECT_EQ(line.told[0].expected->status, 'A');
        EXPECT_EQ(line.told[0].expected->code, plotter::PanelCode::unknownCommand);
        EXPECT_FALSE(line.told[0].expected->certain);
        EXPECT_FALSE(line.told[0].diverges());
        EXPECT_EQ(line.told[1].expected->status, 'T');
        EXPECT_TRUE(line.told[1].expected->certain);
        EXPECT_FALSE(line.told[1].diverges());
        EXPECT_EQ(line.told[2].expected->status, 'T');
        EXPECT_TRUE(line.told[2].diverges());
        EXPECT_EQ(app::LineJudge::divergenceText(line.told[2]), "plotter: A, a sound plotter: T");
        // The sheet the model drew, the frame refused there marked on it.
        const std::string svg = line.judge.expectedSvg({});
        EXPECT_THAT(svg, testing::HasSubstr("<title>PA1175: the sheet a sound plotter draws from "
                                            "these blocks</title>"));
        EXPECT_THAT(svg, testing::HasSubstr("data-block=\"3\" data-answer=\"A\""));
        EXPECT_THAT(svg,
                    testing::HasSubstr("checksum trailer " + std::string(checksum ? "on" : "off")));
    }
}

}  // namespace
