#include "plotter/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plotter/font.h"
#include "plotter/protocol.h"
#include "plotter/svg.h"
#include "tests/plotter/on_the_line.h"
#include "tests/plotter/script_blocks.h"
#include "tests/support/wire_form.h"

namespace plotter {
namespace {

using devices::Nanos;
using testing::kChar;
using testing::kLater;
using testing::kScriptBlocks;

// What the thirteen single characters of the text check read on paper.
constexpr std::string_view kTilt = "НАКЛОН";
constexpr std::string_view kScale = "МАСШТАБ";

std::string block(std::string_view name) {
    for (const auto& b : kScriptBlocks) {
        if (b.name == name) return std::string(b.bytes);
    }
    ADD_FAILURE() << "no block " << name;
    return {};
}

// The blocks of the drawing checks after their ready checks, in the order the full check sends
// them.
std::vector<std::string> drawingRun() {
    std::vector<std::string> run = {"frameBlock", "repeatStartBlock"};
    auto repeat = [&run](const char* name, int times) { run.insert(run.end(), times, name); };
    repeat("repeatPattern1", 6);
    repeat("repeatPattern2", 6);
    repeat("repeatMove1", 1);
    repeat("repeatPattern3", 9);
    repeat("repeatPattern4", 9);
    repeat("repeatMove2", 1);
    repeat("repeatPattern1", 5);
    repeat("repeatPattern2", 5);
    repeat("repeatMove3", 1);
    repeat("repeatPattern3", 10);
    repeat("repeatPattern4", 10);
    for (const char* name :
         {"repeatEndBlock", "matrixBlock1", "matrixBlock2", "matrixBlock3", "matrixBlock4",
          "matrixBlock5", "matrixBlock6", "matrixBlock7", "arcBlock1", "arcBlock2", "textBlock1",
          "textBlock2", "textBlock3", "textBlock4", "textBlock5", "textBlock6"}) {
        run.push_back(name);
    }
    return run;
}

class PlotterTest : public testing::OnTheLine {
  protected:
    void start(const std::vector<const char*>& keyValues = {}) { plugIn(keyValues); }
};

TEST_F(PlotterTest, ReadyQueryAndSimpleBlocksAreAnsweredFourTimesAndCr) {
    start();
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(exchange("\nSP1;MA100 100;\n"), "TTTT\r");
    EXPECT_EQ(exchange("\nKT\n"), "AAAA\r");
    EXPECT_EQ(sim->lastCode(), PanelCode::unknownCommand);
    EXPECT_EQ(sim->blocks(), 3u);
    EXPECT_EQ(pc.pollModemInputs(), (devices::ModemInputs{true, true, true, false}));
}

TEST_F(PlotterTest, DamagedBlocksAreAnsweredRWithTheirPanelCode) {
    struct Case {
        const char* what;
        std::string wire;
        PanelCode code;
    };
    const std::vector<Case> cases = {
        {"text before the opening LF", "SP1;\n", PanelCode::lostStart},
        {"no closing LF", "\nSP1;", PanelCode::incomplete},
        {"more than a block holds", "\n" + std::string(130, 'A') + "\n", PanelCode::tooLong},
    };
    for (const auto& c : cases) {
        start();
        EXPECT_EQ(exchange(c.wire), "RRRR\r") << c.what;
        EXPECT_EQ(sim->lastCode(), c.code) << c.what;
        EXPECT_EQ(exchange("\n\n"), "TTTT\r") << c.what << ": the next block is fine again";
    }
}

// The computer stopped in the middle of a block and later sends the next one, whose opening
// LF would close the cut block: the cut block costs one R, and the framing holds.
TEST_F(PlotterTest, ABlockCutShortCostsOneReplyAndTheFramingHolds) {
    struct Case {
        const char* what;
        std::string next;
    };
    for (const Case& c :
         {Case{"a drawing block", "\nSP1;MA100 100;\n"}, Case{"the ready query", "\n\n"}}) {
        start();
        send("\nSP1;MA40");
        clock.t += 100'000'000;  // well inside the block timeout
        EXPECT_EQ(exchange(c.next), "RRRR\rTTTT\r") << c.what;
        EXPECT_EQ(sim->refusals().size(), 1u) << c.what;
        EXPECT_EQ(sim->lastCode(), PanelCode::incomplete) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(exchange("\n\n"), "TTTT\r") << c.what;
            EXPECT_EQ(exchange("\nSP1;\n"), "TTTT\r") << c.what;
        }
    }
    // A closing LF after a pause with nothing after it (someone typing) closes its block.
    start();
    send("\nSP1;MA100 100;");
    clock.t += 100'000'000;
    EXPECT_EQ(exchange("\n"), "TTTT\r");
    EXPECT_EQ(sim->position(), (Point{100, 100}));
}

TEST_F(PlotterTest, BreakInsideABlockDamagesIt) {
    start();
    send("\nSP1;");
    clock.t += 100 * kChar;
    pc.setBreak(true);
    clock.t += 10 * kChar;
    pc.setBreak(false);
    EXPECT_EQ(exchange("\n"), "RRRR\r");
    EXPECT_EQ(sim->lastCode(), PanelCode::dataLoss);
}

TEST_F(PlotterTest, WrongParitySwitchSeesLineErrors) {
    // Even parity against a computer sending without: the LF's stop bit reads as a wrong parity.
    start({"frame=7E1"});
    EXPECT_EQ(exchange("\n\n"), "RRRR\r");
    EXPECT_EQ(sim->lastCode(), PanelCode::parity);
}

TEST_F(PlotterTest, ChecksumTrailerOfTheProbeBlocks) {
    start({"checksum=on"});
    EXPECT_EQ(exchange("\x0A\x53\x50\x31\x31\x32\x0A"), "TTTT\r");  // SP1 with 12
    EXPECT_EQ(exchange("\x0A\x53\x50\x31\x33\x32\x0A"), "RRRR\r");  // tens raised by 2
    EXPECT_EQ(sim->lastCode(), PanelCode::checksum);
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");  // never a trailer; ends the open SP1
    EXPECT_EQ(exchange("\x0A\x4B\x54\x35\x39\x0A"), "AAAA\r");  // KT with 59
    EXPECT_EQ(sim->lastCode(), PanelCode::unknownCommand);
    EXPECT_EQ(exchange("\nSP1;\n"), "RRRR\r");  // "1;" is no trailer
    EXPECT_EQ(exchange("\n:2\n"), "RRRR\r");    // a colon is no digit
    EXPECT_EQ(exchange("\nSP2;MR0 0;" + std::string("\x3A\x39\n")), "RRRR\r");
}

TEST(BlockChecksum, CountsPrintableBytesOnly) {
    EXPECT_EQ(blockChecksum("\nSP1\n", true), 12);
    EXPECT_EQ(blockChecksum("\nKT\n", true), 59);
    EXPECT_EQ(blockChecksum(" ", true), 32);
    EXPECT_EQ(blockChecksum("\x01\x1F\r", true), 0);
    EXPECT_EQ(blockChecksum("\x85", true), 5);
    EXPECT_EQ(blockChecksum("\x85", false), 33);  // 133
}

TEST_F(PlotterTest, EveryDrawingBlockIsTakenInBothChecksumModes) {
    for (bool checksum : {false, true}) {
        start({checksum ? "checksum=on" : "checksum=off"});
        const auto wire = [checksum](const std::string& b) {
            return testing_support::wireForm(b, checksum);
        };
        const char* readyChecked[] = {"frameBlock", "repeatStartBlock", "matrixBlock1", "arcBlock1",
                                      "textBlock1"};
        for (const std::string& name : drawingRun()) {
            for (const char* first : readyChecked) {
                if (name == first) {
                    EXPECT_EQ(exchange("\n\n"), "TTTT\r") << name;
                }
            }
            EXPECT_EQ(exchange(wire(block(name))), "TTTT\r") << name << " checksum " << checksum;
        }
        EXPECT_EQ(sim->position(), (Point{0, 0}));  // PS parks at home
        EXPECT_EQ(sim->pen(), 0);
    }
}

TEST_F(PlotterTest, ProbeAndSensorBlocksAreAnsweredAsTheTestExpects) {
    start();
    EXPECT_EQ(exchange(block("checksumProbeBlock")), "TTTT\r");
    EXPECT_EQ(exchange(block("emptyBlock")), "TTTT\r");
    EXPECT_EQ(exchange(block("syntaxProbeBlock")), "AAAA\r");
    // Each sensor move stops at its own edge of the field.
    const std::vector<std::pair<const char*, Point>> sensors = {{"sensorBlockMinusX", {0, 3000}},
                                                                {"sensorBlockPlusX", {8400, 3000}},
                                                                {"sensorBlockMinusY", {4200, 0}},
                                                                {"sensorBlockPlusY", {4200, 5800}}};
    for (const auto& [sensor, stop] : sensors) {
        EXPECT_EQ(exchange(block("emptyBlock")), "TTTT\r") << sensor;
        EXPECT_EQ(exchange(block(sensor)), "AAAA\r") << sensor;
        EXPECT_EQ(sim->lastCode(), PanelCode::limit) << sensor;
        EXPECT_EQ(sim->position(), stop) << sensor;
    }
}

TEST_F(PlotterTest, DeadSensorLetsTheCarriageHitTheEndSilently) {
    start({"dead-sensors=-x"});
    EXPECT_EQ(exchange(block("sensorBlockMinusX")), "TTTT\r");
    EXPECT_EQ(sim->position(), (Point{0, 3000}));
    EXPECT_EQ(exchange(block("sensorBlockPlusX")), "AAAA\r");

    // An arc along the edge whose last point lies a rounding error outside the field.
    start({"dead-sensors=-x,+x,-y,+y"});
    EXPECT_EQ(exchange("\nAA2 1 0 5 1;AA2 10 0 0 1;\n"), "TTTT\r");
    EXPECT_GE(sim->position().x, 0);
    EXPECT_GE(sim->position().y, 0);
}

TEST_F(PlotterTest, RefusedCommandsGiveTheirPanelCodes) {
    struct Case {
        const char* text;
        PanelCode code;
    };
    const std::vector<Case> cases = {
        {"KT;", PanelCode::unknownCommand},
        {"sp1;", PanelCode::syntax},
        {"SP9;", PanelCode::penNumber},
        {"SP0;", PanelCode::penNumber},
        {"MA1 2 3;", PanelCode::syntax},
        {"MA1  2;", PanelCode::syntax},
        {"MA123456 0;", PanelCode::badOperands},
        {"MA-;", PanelCode::syntax},
        {"DR10 10#$ 2;", PanelCode::syntax},
        {"AA0 0 0 0 1;", PanelCode::badOperands},
        {"AA10 0 0 0 2;", PanelCode::badOperands},
        {"DT 0 0 90;", PanelCode::badOperands},
        {"TX 10 10 0 -1 ;", PanelCode::badOperands},
        {"PS1;", PanelCode::syntax},
        {"MA9000 100;", PanelCode::limit},
        {"SP1;\x01;", PanelCode::syntax},
    };
    for (const auto& c : cases) {
        start();
        EXPECT_EQ(exchange("\n" + std::string(c.text) + "\n"), "AAAA\r") << c.text;
        EXPECT_EQ(sim->lastCode(), c.code) << c.text;
        // The stream goes on after the faulty command.
        EXPECT_EQ(exchange("\nSP2;\n"), "TTTT\r") << c.text;
        EXPECT_EQ(sim->pen(), 2) << c.text;
    }
}

TEST_F(PlotterTest, CommandsRunOnAcrossBlocks) {
    start();
    EXPECT_EQ(exchange("\nSP1;MA100 100;DR100 \n"), "TTTT\r");
    EXPECT_EQ(sim->position(), (Point{100, 100}));  // the open command waits for its operands
    EXPECT_EQ(exchange("\n0#0 100\n"), "TTTT\r");
    EXPECT_EQ(exchange("\n;TX 500 500 0 3 a\n"), "TTTT\r");
    EXPECT_EQ(sim->position(), (Point{200, 200}));
    EXPECT_EQ(exchange("\n;b\n"), "TTTT\r");
    EXPECT_EQ(exchange("\n;\n"), "TTTT\r");
    const auto& strokes = sim->drawing().strokes();
    ASSERT_FALSE(strokes.empty());
    EXPECT_EQ(strokes[0].points, (std::vector<Point>{{100, 100}, {200, 100}, {200, 200}}));
    ASSERT_EQ(sim->drawing().labels().size(), 1u);
    // Three text characters: the framing LFs in between are not among them.
    EXPECT_EQ(sim->drawing().labels()[0].text.size(), 2 * 2 + 1u);
}

TEST_F(PlotterTest, ArcsRunAboutTheirCentreInEitherDirection) {
    struct Case {
        const char* arc;
        Point end;
        Point halfway;  // a point the arc passes
    };
    // The pen starts at 1000 1000, the centre is 100 to its left.
    const std::vector<Case> cases = {
        {"AA100 0 0 0 1;", {1000, 1000}, {900, 1100}},
        {"AA100 0 0 0 0;", {1000, 1000}, {900, 900}},
        {"AA100 0 0 1 1;", {900, 1100}, {970.7, 1070.7}},
        {"AA100 0 0 1 0;", {900, 1100}, {900, 900}},
        {"AA100 0 100 0 0;", {1000, 1000}, {800, 1000}},
    };
    for (const auto& c : cases) {
        start();
        EXPECT_EQ(exchange("\nSP1;MA1000 1000;" + std::string(c.arc) + "\n"), "TTTT\r") << c.arc;
        EXPECT_NEAR(sim->position().x, c.end.x, 1e-6) << c.arc;
        EXPECT_NEAR(sim->position().y, c.end.y, 1e-6) << c.arc;
        const auto& points = sim->drawing().strokes().at(0).points;
        const bool passes = std::any_of(points.begin(), points.end(), [&](const Point& p) {
            return std::hypot(p.x - c.halfway.x, p.y - c.halfway.y) < 10;
        });
        EXPECT_TRUE(passes) << c.arc;
        for (const Point& p : points) EXPECT_NEAR(std::hypot(p.x - 900, p.y - 1000), 100, 1e-6);
    }
}

TEST_F(PlotterTest, DollarKeepsThePensCoordinate) {
    start();
    EXPECT_EQ(exchange(block("frameBlock")), "TTTT\r");
    EXPECT_EQ(sim->drawing().strokes().at(0).points,
              (std::vector<Point>{{0, 0}, {8398, 0}, {8398, 5800}, {0, 5800}, {0, 0}}));
}

// The upright stroke of "I" runs from grid 2 6 down to 2 0; the grid is a sixth of the height.
TEST_F(PlotterTest, TextTakesItsHeightSlantGapAndAngle) {
    struct Case {
        const char* commands;
        int stroke;  // the upright looked at; an "I" has three strokes
        Point top;
        Point bottom;
    };
    const std::vector<Case> cases = {
        {"DT 60 0 90;TX 1000 1000 0 1 I;", 1, {1020, 1060}, {1020, 1000}},
        {"DT 60 0 45;TX 1000 1000 0 1 I;", 1, {1080, 1060}, {1020, 1000}},
        {"DT 60 10 90;TX 1000 1000 0 2 II;", 4, {1075, 1060}, {1075, 1000}},
        {"DT 60 0 90;TX 1000 1000 90 1 I;", 1, {940, 1020}, {1000, 1020}},
    };
    for (const auto& c : cases) {
        start();
        EXPECT_EQ(exchange("\nSP1;" + std::string(c.commands) + "\n"), "TTTT\r") << c.commands;
        const auto& strokes = sim->drawing().strokes();
        ASSERT_GT(strokes.size(), static_cast<std::size_t>(c.stroke)) << c.commands;
        const auto& upright = strokes[c.stroke].points;
        ASSERT_EQ(upright.size(), 2u) << c.commands;
        EXPECT_NEAR(upright[0].x, c.top.x, 1e-6) << c.commands;
        EXPECT_NEAR(upright[0].y, c.top.y, 1e-6) << c.commands;
        EXPECT_NEAR(upright[1].x, c.bottom.x, 1e-6) << c.commands;
        EXPECT_NEAR(upright[1].y, c.bottom.y, 1e-6) << c.commands;
    }
}

TEST_F(PlotterTest, ReadyQueryEndsAnOpenCommand) {
    start();
    EXPECT_EQ(exchange("\nSP3\n"), "TTTT\r");
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(sim->pen(), 3);  // it lacked only its ";"
    EXPECT_EQ(exchange("\nMA10\n"), "TTTT\r");
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(exchange("\nSP4;\n"), "TTTT\r");  // the half move was dropped
    EXPECT_EQ(sim->pen(), 4);
    EXPECT_EQ(sim->position(), (Point{0, 0}));
}

TEST_F(PlotterTest, FullCheckTextReadsInCyrillic) {
    start();
    for (const std::string& name : drawingRun()) exchange(block(name));
    const auto& labels = sim->drawing().labels();
    ASSERT_EQ(labels.size(), 3u + 13u);
    EXPECT_EQ(labels[1].text.size(), 64u);  // the signs, all ASCII
    EXPECT_EQ(labels[2].text.substr(0, 13), "ABCDEFGHIJKLM");
    EXPECT_DOUBLE_EQ(labels[3].angle, 62);
    EXPECT_DOUBLE_EQ(labels[3].height, 240);

    // Each single character is its Cyrillic letter, or a Latin capital drawn just like it.
    auto koi = [](std::string_view letter) {
        for (int code = 0x60; code <= 0x7E; ++code) {
            if (font::toUtf8(static_cast<std::uint8_t>(code)) == letter) return code;
        }
        return 0;
    };
    const std::string words = std::string(kTilt) + std::string(kScale);
    for (std::size_t i = 0; i < 13; ++i) {
        const std::string letter = words.substr(2 * i, 2);
        const std::string& got = labels[3 + i].text;
        if (got.size() == 1) {
            EXPECT_EQ(font::glyph(static_cast<std::uint8_t>(got[0])),
                      font::glyph(static_cast<std::uint8_t>(koi(letter))))
                << i;
        } else {
            EXPECT_EQ(got, letter) << i;
        }
    }
}

struct FaultCase {
    const char* what;
    std::vector<const char*> settings;
    std::vector<std::string> blocks;
    std::vector<std::string> replies;
};

TEST_F(PlotterTest, FaultSettingsChangeTheReplies) {
    const std::string empty = "\n\n";
    const std::string probe = "\x0A\x53\x50\x31\x33\x32\x0A";  // SP1 with a wrong trailer
    const std::vector<FaultCase> cases = {
        {"RRRR once", {"rrrr=1"}, {empty, empty}, {"RRRR\r", "TTTT\r"}},
        {"RRRR twice", {"rrrr=2"}, {empty, empty, empty}, {"RRRR\r", "RRRR\r", "TTTT\r"}},
        {"other text", {"reply-text=AAAA"}, {empty}, {"AAAA\r"}},
        {"odd text", {"reply-text=T?x"}, {empty}, {"T?x\r"}},
        {"three before CR", {"reply-count=3"}, {empty}, {"TTT\r"}},
        {"five before CR", {"reply-count=5"}, {empty}, {"TTTTT\r"}},
        {"breaks off", {"reply-cut=2"}, {empty}, {"TT"}},
        {"silent", {"silent-after=0"}, {empty, empty}, {"", ""}},
        {"switched to manual", {"state=manual"}, {empty, "\nSP1;\n"}, {"", ""}},
        {"silent after two", {"silent-after=2"}, {empty, empty, empty}, {"TTTT\r", "TTTT\r", ""}},
        {"faults from the second block",
         {"reply-text=AAAA", "faults-from=2"},
         {empty, empty},
         {"TTTT\r", "AAAA\r"}},
        {"no syntax control",
         {"syntax-check=off"},
         {"\nKT\n", "\nMA1  2;SP2;\n"},
         {"TTTT\r", "TTTT\r"}},
        {"syntax control keeps pen errors", {"syntax-check=off"}, {"\nSP7;\n"}, {"AAAA\r"}},
        {"checksum refused", {"checksum=on"}, {probe}, {"RRRR\r"}},
        {"no checksum control", {"checksum=on", "checksum-check=off"}, {probe}, {"TTTT\r"}},
        {"checksum switch off sees the trailer as text", {}, {probe}, {"TTTT\r"}},
        {"forced replies, then normal",
         {"replies=RRRR,TTT,cut:TT,silent,T?x"},
         {empty, empty, empty, empty, empty, empty},
         {"RRRR\r", "TTT\r", "TT", "", "T?x\r", "TTTT\r"}},
        {"powered off", {"dsr=off", "replies=RRRR"}, {empty}, {"RRRR\r"}},
        {"line switches unlike the computer's", {"line=2400,7E1"}, {empty}, {"RRRR\r"}},
        {"smaller field",
         {"limit-x=5000", "limit-y=1000"},
         {"\nMA4000 900;\n", "\nMA5001 0;\n", "\nMA0 1001;\n"},
         {"TTTT\r", "AAAA\r", "AAAA\r"}},
    };
    for (const auto& c : cases) {
        start(c.settings);
        std::vector<std::string> got;
        for (const auto& b : c.blocks) got.push_back(exchange(b));
        EXPECT_EQ(got, c.replies) << c.what;
    }
}

TEST_F(PlotterTest, SpoiltReplyCharacterArrivesWithItsLineError) {
    start({"reply-error=parity@1"});
    send("\n\n");
    clock.t += kLater;
    std::vector<devices::Received> got;
    while (auto r = pc.receive()) got.push_back(*r);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], (devices::Received{'T', false, false}));
    EXPECT_EQ(got[1], (devices::Received{'T', true, false}));
    EXPECT_EQ(got[4], (devices::Received{'\r', false, false}));
}

TEST_F(PlotterTest, LineErrorSpoilsTheNthCharacterSent) {
    struct Case {
        const char* setting;
        devices::Received fourth;
    };
    // Noise turns a bit of the character and the receiver flags it; an overrun loses the
    // character, and the next one carries the flag.
    for (const Case& c : {Case{"line-error=parity@7", {'U', true, false, false}},
                          Case{"line-error=framing@7", {'U', false, true, false}},
                          Case{"line-error=overrun@7", {'T', false, false, true}}}) {
        start({c.setting});
        send("\n\n");
        clock.t += kLater;
        send("\n\n");
        clock.t += kLater;
        std::vector<devices::Received> got;
        while (auto r = pc.receive()) got.push_back(*r);
        const bool lost = c.fourth.overrun;
        ASSERT_EQ(got.size(), lost ? 9u : 10u) << c.setting;
        EXPECT_EQ(got[6], c.fourth) << c.setting;  // second reply, second character
        EXPECT_EQ(got[5], (devices::Received{'T', false, false})) << c.setting;
        EXPECT_EQ(got.back(), (devices::Received{'\r', false, false})) << c.setting;
    }
    start({"line-error=break@2"});
    send("\n\n");
    clock.t += 1'000'000'000;
    std::string got;
    while (auto r = pc.receive()) got += static_cast<char>(r->value);
    EXPECT_EQ(got, std::string("T\0", 2));  // the break, as the receiver clocks it in
    EXPECT_TRUE(pc.pollBreakDetected());
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");  // recovered
    EXPECT_FALSE(pc.pollBreakDetected());
}

// Random faults: each spoils one reply and changes its text (a break shows
// as the 00h character a receiver assembles from it), and a seed gives the same run again.
TEST_F(PlotterTest, RandomFaultsFollowTheirSeed) {
    auto run = [this](std::vector<const char*> settings) {
        start(settings);
        std::vector<std::string> got;
        for (int i = 0; i < 300; ++i) got.push_back(exchange("\n\n"));
        return got;
    };
    const auto first = run({"fault-rate=100", "fault-seed=9"});
    const auto& counts = sim->randomFaults();
    std::uint64_t all = 0;
    for (std::size_t k = 0; k < kRandomFaults; ++k) {
        EXPECT_GT(counts[k], 0u) << "kind " << k;
        all += counts[k];
    }
    EXPECT_EQ(all, 300u);
    const auto changed = static_cast<std::uint64_t>(
        std::count_if(first.begin(), first.end(), [](const auto& r) { return r != "TTTT\r"; }));
    // Every kind changes the text: line noise turns a bit, an overrun loses a character, a
    // break comes in as a 00h character.
    EXPECT_EQ(changed, all);

    EXPECT_EQ(run({"fault-rate=100", "fault-seed=9"}), first);
    EXPECT_NE(run({"fault-rate=100", "fault-seed=10"}), first);
    const auto some = run({"fault-rate=10", "fault-seed=9"});
    const auto spoilt =
        std::count_if(some.begin(), some.end(), [](const auto& r) { return r != "TTTT\r"; });
    EXPECT_GT(spoilt, 0);
    EXPECT_LT(spoilt, 60);
    EXPECT_EQ(run({"fault-seed=9"}), std::vector<std::string>(300, "TTTT\r"));
}

// Whatever arrives, the plotter keeps answering in its own reply form and never gets stuck.
TEST_F(PlotterTest, AnyBytesGiveWellFormedRepliesOnly) {
    struct Case {
        const char* checksum;
        devices::Frame frame;
    };
    for (const Case& c : {Case{"checksum=off", {2400, 7, devices::Parity::none, 1}},
                          Case{"checksum=on", {2400, 7, devices::Parity::none, 1}},
                          Case{"checksum=off", {9600, 8, devices::Parity::even, 2}}}) {
        start({c.checksum, c.frame.baud == 9600 ? "speed=9600" : "speed=2400",
               c.frame.dataBits == 8 ? "frame=8E2" : "frame=7N1"});
        pc.setFrame(c.frame);
        const std::string frame = c.checksum + std::to_string(c.frame.dataBits);
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<std::uint8_t>(seed >> 16);
        };
        std::string wire;
        for (int i = 0; i < 4000; ++i) {
            const std::uint8_t b = next();
            // Plenty of LFs and command letters, so that blocks and commands do form.
            wire += b < 40    ? '\n'
                    : b < 120 ? "SPMADRAATX0123456789 -#$;"[b % 25]
                              : static_cast<char>(b);
        }
        const std::string got = exchange(wire);
        ASSERT_EQ(got.size() % 5, 0u) << frame;
        for (std::size_t i = 0; i < got.size(); i += 5) {
            const std::string reply = got.substr(i, 5);
            EXPECT_TRUE(reply == "TTTT\r" || reply == "RRRR\r" || reply == "AAAA\r") << reply;
        }
        EXPECT_GT(sim->blocks(), 0u);
        EXPECT_EQ(exchange("\n\n"), "TTTT\r") << frame;
    }
}

TEST_F(PlotterTest, ModemSettingsShowAtTheComputer) {
    start({"dtr=off", "carrier=off", "ring=on"});
    EXPECT_EQ(pc.pollModemInputs(), (devices::ModemInputs{false, true, false, true}));
}

TEST_F(PlotterTest, BreakFaultHoldsTheLineInsideTheReply) {
    start({"break-at=1", "break-ms=50"});
    send("\n\n");
    // LF LF arrive at 2 characters; 5 ms later the first T goes out, then the break.
    const Nanos replyStart = 2 * kChar + 5'000'000;
    clock.t = replyStart + kChar;
    EXPECT_EQ(pc.receive(), (devices::Received{'T', false, false}));
    EXPECT_TRUE(pc.pollBreakDetected());
    clock.t = replyStart + kChar + 50'000'000;
    EXPECT_FALSE(pc.pollBreakDetected());
    EXPECT_EQ(replies(), std::string("\0TTT\r", 5));
}

TEST_F(PlotterTest, ReplyComesAfterBusyTimeAndDrawing) {
    start({"busy-ms=5", "pen-speed=20000"});
    send("\n\n");
    const Nanos firstDue = 2 * kChar + 5'000'000 + kChar;
    clock.t = firstDue - 1;
    EXPECT_EQ(pc.receive(), std::nullopt);
    clock.t = firstDue;
    EXPECT_EQ(pc.receive(), (devices::Received{'T', false, false}));
    replies();

    // 2000 units of drawing at 20000 a second: another 100 ms.
    const std::string draw = "\nSP1;DR2000 0;\n";
    const Nanos sentAt = clock.t;
    send(draw);
    const Nanos due =
        sentAt + static_cast<Nanos>(draw.size()) * kChar + 5'000'000 + 100'000'000 + kChar;
    clock.t = due - 1;
    EXPECT_EQ(pc.receive(), std::nullopt);
    clock.t = due;
    EXPECT_EQ(pc.receive(), (devices::Received{'T', false, false}));
}

TEST_F(PlotterTest, SvgHoldsOnePolylinePerStrokeInPenColoursWithYUp) {
    start();
    exchange("\nSP1;DA100 0#100 100;SP2;MA200 200;DR50 0;DT 60 0 90;TX 300 300 0 2 ab;\n");
    const std::string svg = sim->svg();
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    // A margin of 1 cm round the field, so that nothing on its edge is cut off.
    EXPECT_NE(svg.find("viewBox=\"-200 -200 8800 6200\""), std::string::npos);
    EXPECT_NE(svg.find("width=\"440mm\" height=\"310mm\""), std::string::npos);
    EXPECT_NE(svg.find("<g id=\"pen1\" inkscape:groupmode=\"layer\" inkscape:label=\"pen 1 "
                       "(black)\""),
              std::string::npos);
    EXPECT_NE(svg.find("<g id=\"pen2\" inkscape:groupmode=\"layer\" inkscape:label=\"pen 2 "
                       "(red)\""),
              std::string::npos);
    EXPECT_NE(svg.find("<title>PA1175 plotter simulator: what it drew</title>"), std::string::npos);
    EXPECT_NE(svg.find("<desc>Settings: the defaults. Blocks: 1, 1 taken (T), 0 damaged (R), 0 "
                       "refused (A). Sheets: 1.</desc>"),
              std::string::npos);
    EXPECT_EQ(svg.find("id=\"travel\""), std::string::npos);  // only when asked for
    EXPECT_NE(svg.find("translate(0 5800) scale(1 -1)"), std::string::npos);
    EXPECT_NE(
        svg.find("<polyline class=\"pen1\" stroke=\"#000000\" points=\"0,0 100,0 100,100\"/>"),
        std::string::npos);
    EXPECT_NE(svg.find("<polyline class=\"pen2\" stroke=\"#d01010\" points=\"200,200 250,200\"/>"),
              std::string::npos);
    const auto text = svg.find("<g class=\"text\" data-text=\"" +
                               std::string(kScale.substr(kScale.size() - 4)) + "\"");
    ASSERT_NE(text, std::string::npos);
    EXPECT_NE(svg.find("data-height=\"60\" data-angle=\"0\""), std::string::npos);
    EXPECT_NE(svg.find("</g>", text), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace plotter

namespace plotter {
namespace {

// Alone on a line, the plotter starts a sheet where the check starts over: a ready query
// followed by a block that followed a ready query on this sheet. The sheets lie side by side;
// a block not taken is a mark where the pen stood; the pen-up moves are a layer when asked
// for; one sheet on request.
TEST_F(PlotterTest, PictureHasASheetPerCycleMarksForBlocksNotTakenAndTravelOnRequest) {
    start({"checksum=on", "busy-ms=0"});
    auto withSum = [](std::string body) {
        const int sum = blockChecksum(body, true);
        return "\n" + body + std::to_string(sum / 10) + std::to_string(sum % 10) + "\n";
    };
    const std::string frame = withSum("SP1;MA100 100;DA500 100;");
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(exchange(frame), "TTTT\r");
    EXPECT_EQ(exchange(frame), "TTTT\r");  // not after a ready query: the same cycle
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(exchange(withSum("MA300 300;DA300 900;KT;")), "AAAA\r");  // the next member
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(exchange(frame), "TTTT\r");           // the check starts over: sheet 2
    EXPECT_EQ(exchange("\nMA1 1;00\n"), "RRRR\r");  // wrong trailer: damaged, not run

    const std::string svg = sim->svg();
    const auto sheet1 = svg.find(
        "<g class=\"sheet\" data-sheet=\"1\" transform=\"translate(0 "
        "5800) scale(1 -1)\">\n<polyline class=\"pen1\" stroke=\"#000000\" "
        "points=\"100,100 500,100\"/>");
    ASSERT_NE(sheet1, std::string::npos);
    const auto sheet2 = svg.find(
        "<g class=\"sheet\" data-sheet=\"2\" transform=\"translate(8600 "
        "5800) scale(1 -1)\">\n<polyline class=\"pen1\" stroke=\"#000000\" "
        "points=\"100,100 500,100\"/>");
    ASSERT_NE(sheet2, std::string::npos);
    const auto square = svg.find("points=\"300,300 300,900\"");
    EXPECT_TRUE(square > sheet1 && square < sheet2);
    EXPECT_EQ(svg.find("data-sheet=\"3\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"-200 -200 17400 6200\""), std::string::npos);
    EXPECT_NE(svg.find("<rect class=\"field\" x=\"8600\" y=\"0\" width=\"8400\""),
              std::string::npos);
    // The refusal at (300, 900) on sheet 1, Y down: 5800 - 900; the damaged block where the
    // pen stood on sheet 2: 8600 + 500, 5800 - 100.
    EXPECT_NE(svg.find("<g class=\"refused\" data-block=\"5\" data-answer=\"A\"><title>block 5: "
                       "A, code 0A</title><circle cx=\"300\" cy=\"4900\""),
              std::string::npos);
    const auto damaged = svg.find("<g class=\"refused\" data-block=\"8\" data-answer=\"R\">");
    ASSERT_NE(damaged, std::string::npos);
    EXPECT_EQ(svg.find("<circle cx=\"9100\" cy=\"5700\"", damaged), svg.find("<circle", damaged));
    EXPECT_NE(svg.find("Blocks: 8, 6 taken (T), 1 damaged (R), 1 refused (A). Sheets: 2."),
              std::string::npos);
    EXPECT_NE(svg.find("Settings: checksum=on busy-ms=0."), std::string::npos);
    EXPECT_EQ(svg.find("id=\"travel\""), std::string::npos);

    const std::string both = sim->svg({.travel = true, .oneSheet = true});
    EXPECT_EQ(both.find("data-sheet=\"2\""), std::string::npos);
    EXPECT_NE(both.find("points=\"300,300 300,900\""), std::string::npos);
    EXPECT_NE(both.find("viewBox=\"-200 -200 8800 6200\""), std::string::npos);
    // The moves with the pen up: from the origin to the first line, then between the lines.
    const auto travel = both.find("<g id=\"travel\" inkscape:groupmode=\"layer\"");
    ASSERT_NE(travel, std::string::npos);
    EXPECT_NE(both.find("points=\"0,0 100,100\"", travel), std::string::npos);
    EXPECT_NE(both.find("points=\"500,100 300,300\"", travel), std::string::npos);
}

// Told of each cycle's end, the plotter starts a sheet there and nowhere else: not at a block
// that repeats, not for a cycle that drew nothing.
TEST_F(PlotterTest, ToldOfCyclesItStartsASheetWhereACycleThatDrewEnds) {
    start();
    sim->followCycles();
    const std::string frame = "\nSP1;MA100 100;DA500 100;\n";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(exchange("\n\n"), "TTTT\r");
        EXPECT_EQ(exchange(frame), "TTTT\r");
    }
    EXPECT_EQ(sim->drawing().sheets(), 1);
    sim->cycleEnded();
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");  // a cycle whose ready check alone went out
    sim->cycleEnded();
    EXPECT_EQ(sim->drawing().sheets(), 1);  // no sheet before anything is drawn on it
    EXPECT_EQ(exchange("\nMA300 300;DA300 900;\n"), "TTTT\r");
    sim->cycleEnded();
    EXPECT_EQ(sim->drawing().sheets(), 2);
    const std::string svg = sim->svg();
    EXPECT_NE(svg.find("data-sheet=\"2\" transform=\"translate(8600 5800) scale(1 -1)\">\n"
                       "<polyline class=\"pen1\" stroke=\"#000000\" points=\"300,300 300,900\"/>"),
              std::string::npos);
    EXPECT_EQ(svg.find("data-sheet=\"3\""), std::string::npos);
}

// An endless run keeps its first sheets, eight to a row, and the picture says which it left out.
TEST(Drawing, KeepsItsFirstSheetsAndThePictureSaysWhichAreLeftOut) {
    Drawing d;
    constexpr int kCycles = Drawing::kMaxSheets + 6;
    for (int i = 0; i < kCycles; ++i) {
        d.beginLabel({1, {0, 0}, 10, 0, "A"});
        d.line(1, {0, 0}, {static_cast<double>(i), 10});
        d.endLabel();
        d.mark({{1, 1}, 'A', 10, static_cast<std::uint64_t>(i + 1)});
        d.newSheet();
    }
    EXPECT_EQ(d.sheets(), kCycles);
    EXPECT_EQ(d.keptSheets(), Drawing::kMaxSheets);
    EXPECT_EQ(d.sheetsLeftOut(), 6);
    EXPECT_EQ(d.strokes().size(), static_cast<std::size_t>(Drawing::kMaxSheets));
    EXPECT_EQ(d.marks().size(), static_cast<std::size_t>(Drawing::kMaxSheets));
    EXPECT_EQ(d.labels().size(), static_cast<std::size_t>(Drawing::kMaxSheets));
    EXPECT_EQ(d.strokes().back().sheet, Drawing::kMaxSheets - 1);
    EXPECT_FALSE(d.truncated());
    const std::string svg = toSvg(d, {});
    EXPECT_NE(svg.find("viewBox=\"-200 -200 69000 24200\""), std::string::npos);
    EXPECT_NE(svg.find("data-sheet=\"32\" transform=\"translate(60200 23800) scale(1 -1)\""),
              std::string::npos);
    EXPECT_EQ(svg.find("data-sheet=\"33\""), std::string::npos);
    EXPECT_NE(
        svg.find("<text class=\"note\" x=\"60\" y=\"5740\" font-family=\"monospace\" "
                 "font-size=\"100\" fill=\"#d01010\">Sheets 33 to 38 are left out (at most 32 "
                 "sheets are pictured)</text>"),
        std::string::npos);
}

TEST_F(PlotterTest, PictureLegendListsThePanelCodesOfBlocksNotTaken) {
    start({"rrrr=1", "faults-from=3"});
    EXPECT_EQ(exchange("\nKT\n"), "AAAA\r");
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    EXPECT_EQ(exchange("\n\n"), "RRRR\r");
    ASSERT_EQ(sim->refusals().size(), 2u);
    EXPECT_EQ(sim->refusals()[0].block, 1u);
    EXPECT_EQ(sim->refusals()[0].code, PanelCode::unknownCommand);
    EXPECT_EQ(sim->refusals()[1].block, 3u);
    const std::string svg = sim->svg();
    EXPECT_NE(svg.find("block 1: A, code 0A"), std::string::npos);
    EXPECT_NE(svg.find("block 3: R, code 00"), std::string::npos);
}

}  // namespace
}  // namespace plotter

namespace plotter {
namespace {

TEST_F(PlotterTest, CharactersWithoutAnOpeningLfAreAnsweredROnceTheLineIsQuiet) {
    start();
    EXPECT_EQ(exchange("SP"), "RRRR\r");
    EXPECT_EQ(sim->lastCode(), PanelCode::lostStart);
    // A computer at twice the plotter's speed: what arrives is damaged or other characters.
    line.end(devices::SerialLine::Side::a).setFrame({4800, 7, devices::Parity::none, 1});
    send("\n\n");
    clock.t += kLater;
    std::string got;
    while (auto r = pc.receive()) got += static_cast<char>(r->value);
    EXPECT_FALSE(got.empty());
    EXPECT_NE(got, "TTTT\r");
    EXPECT_EQ(sim->refusals().size(), 2u);
}

}  // namespace
}  // namespace plotter

namespace plotter {
namespace {

TEST_F(PlotterTest, EveryFramedBlockGetsAVerdictWithItsPanelCode) {
    struct Case {
        std::vector<const char*> settings;
        std::string wire;
        char status;
        PanelCode code;
        bool forced;
    };
    const std::vector<Case> cases = {
        {{}, "\n\n", 'T', PanelCode::none, false},
        {{}, "\nKT\n", 'A', PanelCode::unknownCommand, false},
        {{"checksum=on"}, "\nSP199\n", 'R', PanelCode::checksum, false},
        {{}, "SP1;\n", 'R', PanelCode::lostStart, false},
        {{"rrrr=1"}, "\nKT\n", 'R', PanelCode::none, true},
        {{"state=manual"}, "\n\n", 0, PanelCode::none, false},
        {{"silent-after=0"}, "\n\n", 0, PanelCode::none, false},
    };
    for (const auto& c : cases) {
        start(c.settings);
        std::vector<Simulator::Verdict> verdicts;
        auto hooked = sim->onVerdict([&](const Simulator::Verdict& v) { verdicts.push_back(v); });
        const Nanos sentAt = clock.t;
        send(c.wire);
        replies();
        ASSERT_EQ(verdicts.size(), 1u) << c.wire;
        EXPECT_EQ(verdicts[0].status, c.status) << c.wire;
        EXPECT_EQ(verdicts[0].code, c.code) << c.wire;
        EXPECT_EQ(verdicts[0].forced, c.forced) << c.wire;
        // Told as the closing LF arrived, before the reply goes out.
        EXPECT_EQ(verdicts[0].at, sentAt + static_cast<Nanos>(c.wire.size()) * kChar) << c.wire;
    }
}

// Endless drawing stays within its memory bound; the picture says what it left out.
TEST(Drawing, StaysWithinItsBoundAndThePictureSaysWhatIsLeftOut) {
    Drawing d;
    std::size_t lines = 0;
    for (; lines < 2'000'000; ++lines) {
        const double x = static_cast<double>(lines % 1000);
        d.line(1 + static_cast<int>(lines % 2), {x, 0}, {x, 10});  // a new stroke each time
    }
    std::size_t bytes = d.strokes().size() * sizeof(Stroke);
    for (const Stroke& s : d.strokes()) bytes += s.points.size() * sizeof(Point);
    EXPECT_LE(bytes, Drawing::kMaxBytes);
    EXPECT_GT(bytes, Drawing::kMaxBytes / 2);
    ASSERT_TRUE(d.truncated());
    EXPECT_EQ(d.leftOut() + d.strokes().size(), lines);
    SvgOptions field;
    field.width = field.height = 1000;
    const std::string svg = toSvg(d, field);
    EXPECT_NE(svg.find("<text class=\"note\""), std::string::npos);
    EXPECT_NE(svg.find(std::to_string(d.leftOut()) + " later lines and texts are left out"),
              std::string::npos);
    EXPECT_EQ(toSvg(Drawing{}, field).find("class=\"note\""), std::string::npos);
}

// A session that asks for no picture keeps no drawing.
TEST_F(PlotterTest, ADrawingNotAskedForIsNotKept) {
    for (const bool keep : {true, false}) {
        start();
        sim->keepDrawing(keep);
        EXPECT_EQ(exchange(block("frameBlock")), "TTTT\r");
        EXPECT_EQ(sim->drawing().strokes().empty(), !keep);
    }
}

}  // namespace
}  // namespace plotter
