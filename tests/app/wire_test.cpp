#include "app/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using devices::Nanos;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr Nanos kChar = 4'000'000;  // a round character time keeps the times readable

// A wire log with a computer that sends one character time apart and a plotter that answers.
struct Wire {
    std::vector<std::string> lines;
    app::WireLog log{[this](const std::string& line) { lines.push_back(line); }};
    Nanos t = 0;

    void send(std::string_view bytes) {
        for (char c : bytes) {
            log.toPlotter({static_cast<std::uint8_t>(c)}, t, t + kChar);
            t += kChar;
        }
    }
    void reply(std::string_view bytes, Nanos after) {
        t += after;
        for (char c : bytes) {
            log.toComputer({static_cast<std::uint8_t>(c)}, t);
            t += kChar;
        }
    }
    plotter::Simulator::Verdict verdict(char status, plotter::PanelCode code = {}) {
        return {1, status, code, false, t};
    }
};

TEST(WireLog, ABlockAndItsReplyAreOneLineEachWithTheReplysDelay) {
    Wire w;
    w.send("\n\n");
    w.reply("TTTT\r", 12'000'000);
    EXPECT_THAT(w.lines, ElementsAre("0.000 > emptyBlock: \"\\n\\n\"",
                                     "0.020 < \"TTTT\\r\", 0.012 s after the block"));
}

TEST(WireLog, AReplyThatBeginsWhileTheBlockIsOnTheLineSaysSo) {
    Wire w;
    w.send("\n\n");
    w.reply("TTTT\r", -kChar / 2);
    EXPECT_THAT(w.lines, ElementsAre("0.000 > emptyBlock: \"\\n\\n\"",
                                     "0.006 < \"TTTT\\r\", before the block ended"));
}

TEST(WireLog, ANamedChannelFollowsEachLinesKind) {
    Wire w;
    w.log.nameChannel(2);
    w.send("\n\n");
    w.reply("TTTT\r", 12'000'000);
    w.log.event("break from the plotter", w.t);
    EXPECT_THAT(w.lines, ElementsAre("0.000 > [ch 2] emptyBlock: \"\\n\\n\"",
                                     "0.020 < [ch 2] \"TTTT\\r\", 0.012 s after the block",
                                     "0.040 ! [ch 2] break from the plotter"));
}

TEST(WireLog, BlocksAreNamedFromTheScriptTableWithTheirTrailerAndSender) {
    struct Case {
        std::string sent;
        std::optional<int> running;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"\n\n", 14, "> emptyBlock, subtest E: \"\\n\\n\""},
        {"\n\n", 3, "> emptyBlock, subtest 3: \"\\n\\n\""},
        {"\nMR0 0;\n", 14, "> repeatEndBlock, subtest A: \"\\nMR0 0;\\n\""},
        {"\nSP112\n", 2, "> checksumProbeBlock, subtest 2: \"\\nSP112\\n\", trailer 12"},
        // Subtest 2 raises the tens digit on purpose.
        {"\nSP132\n", 2,
         "> checksumProbeBlock, subtest 2: \"\\nSP132\\n\", trailer 32 (the sum gives 12)"},
        {"\nKT59\n", 4, "> syntaxProbeBlock, subtest 4: \"\\nKT59\\n\", trailer 59"},
        {"\nXY\n", {}, "> block not in plottest's table: \"\\nXY\\n\""},
        {"SP1\n", {}, "> text without a block start: \"SP1\\n\""},
        {"\n\"\\\x01\xC0\r\n",
         {},
         "> block not in plottest's table: \"\\n\\\"\\\\\\x01\\xC0\\r\\n\""},
    };
    for (const auto& c : cases) {
        Wire w;
        w.log.subtestChosen(c.running);
        w.send(c.sent);
        EXPECT_THAT(w.lines, ElementsAre("0.000 " + c.line)) << c.sent;
    }
}

TEST(WireLog, ABlockThatStopsShortSaysSoAndWhy) {
    Wire w;
    w.send("\nSP1;MA42");
    w.send("\n\n");  // the next block's opening LF, not this one's end
    w.send("\nDR0 4");
    EXPECT_TRUE(w.log.blockStopped("the send of 30h failed with status 90h"));
    EXPECT_FALSE(w.log.blockStopped("nothing open"));
    w.send("\nMA1000");
    w.log.finish();
    EXPECT_THAT(
        w.lines,
        ElementsAre("0.000 > sensorBlockMinusX, subtest 5, cut short after 9 bytes of 28 (the "
                    "next block began): \"\\nSP1;MA42\"",
                    "0.036 > emptyBlock: \"\\n\\n\"",
                    "0.044 > block, cut short after 6 bytes (the send of 30h failed with status "
                    "90h): \"\\nDR0 4\"",
                    "0.068 > repeatMove1, subtest A, cut short after 7 bytes of 13 (the session "
                    "ended): \"\\nMA1000\""));
}

TEST(WireLog, WithASimulatorABlockWaitsForItsVerdict) {
    Wire w;
    w.log.expectVerdicts(true);
    w.send("\nKT\n");
    EXPECT_TRUE(w.lines.empty());
    w.log.event("modem lines from the plotter: carrier off", w.t);
    EXPECT_TRUE(w.lines.empty()) << "an event waits for the block that began before it";
    w.log.verdict(w.verdict('A', plotter::PanelCode::unknownCommand));
    w.reply("RRRR\r", kChar);
    // The plotter answered R although it refused the block: the reply line says so.
    w.send("\n\n");
    w.log.verdict(w.verdict('T'));
    w.reply("TTTT\r", kChar);
    w.log.verdict(w.verdict('R', plotter::PanelCode::lostStart));  // a block of its own framing
    EXPECT_THAT(
        w.lines,
        ElementsAre("0.000 > syntaxProbeBlock, subtest 4: \"\\nKT\\n\"; plotter: refused, panel 0A",
                    "0.016 ! modem lines from the plotter: carrier off",
                    "0.020 < \"RRRR\\r\", 0.004 s after the block; the plotter found the block "
                    "refused, panel 0A",
                    "0.040 > emptyBlock: \"\\n\\n\"; plotter: good, panel 00",
                    "0.052 < \"TTTT\\r\", 0.004 s after the block",
                    "0.072 ! the plotter ended a block of its own framing: plotter: damaged, "
                    "panel 06"));
}

TEST(WireLog, LinesComeOutInTimeOrderAndNothingWaitsWithoutBound) {
    Wire w;
    w.reply("TT", 0);  // a reply without its CR, closed by the next block
    w.send("\nKT");
    for (int i = 0; i < 300; ++i) w.log.breakFrom(i % 2 == 0, i % 4 < 2, w.t);
    EXPECT_FALSE(w.lines.empty()) << "a block that stays open lets the events go";
    w.send("\n");
    w.log.finish();
    double last = 0;
    for (const auto& line : w.lines) {
        const double t = std::stod(line);
        EXPECT_GE(t, last) << line;
        last = t;
    }
    EXPECT_EQ(w.lines[0], "0.000 < \"TT\"");
    EXPECT_EQ(w.lines[1],
              "0.008 > syntaxProbeBlock, subtest 4, cut short after 3 bytes of 4 (still open): "
              "\"\\nKT\"");
    EXPECT_EQ(w.lines[2], "0.020 ! break from the computer");
}

TEST(WireLog, LineErrorsAndModemChangesAreEvents) {
    Wire w;
    w.log.modemLines({true, true, true, false}, 0);
    w.log.modemLines({true, true, true, false}, 1'000'000);
    w.log.modemLines({true, true, false, false}, 2'000'000);
    w.log.toComputer({0x54, true, false, false}, 3'000'000);
    w.log.toComputer({0x0D, false, true, true}, 4'000'000);
    w.log.toPlotter({0x0A, true, false, false}, 5'000'000, 5'000'000);
    w.log.breakFrom(false, true, 6'000'000);
    w.log.breakFrom(false, false, 7'000'000);
    w.log.finish();
    EXPECT_THAT(w.lines,
                ElementsAre("0.000 ! modem lines from the plotter: DSR on, CTS on, carrier on, "
                            "ring off",
                            "0.002 ! modem lines from the plotter: carrier off",
                            "0.003 ! parity error in a character from the plotter (54h)",
                            "0.003 < \"T\\r\"",
                            "0.004 ! framing error and overrun in a character from the plotter "
                            "(0Dh)",
                            "0.005 ! parity error in a character from the computer (0Ah)",
                            "0.005 > block, cut short after 1 byte (the session ended): \"\\n\"",
                            "0.006 ! break from the plotter", "0.007 ! the plotter's break ended"));
}

TEST(ChannelTap, SetUpCallsAndRefusedSendsShowOnTheWire) {
    Wire w;
    app::ChannelTap tap(w.log, 1, "the plotter simulator");
    const devices::Frame frame{2400, 7, devices::Parity::none, 1};
    // A channel's chips watch its line before any program uses it: that stays quiet.
    tap.modemSeen({false, false, false, false}, 0);
    tap.modemSeen({true, true, true, false}, 0);
    EXPECT_TRUE(w.lines.empty());
    tap.serialCall(0x00, 0xA2, 0x60, frame, 0);
    // The line says when each leaves: the S queued behind the LF.
    tap.sent('\n', 1'000'000, 1'000'000 + frame.charTime());
    tap.sent('S', 1'100'000, 1'000'000 + 2 * frame.charTime());
    tap.serialCall(0x01, 'S', 0x90, frame, 1'200'000);
    tap.serialCall(0x01, '\n', 0x80, frame, 2'000'000);
    tap.serialCall(0x03, 0, 0x60, frame, 2'000'000);
    tap.received({'T'}, 20'200'000);
    w.log.finish();
    EXPECT_THAT(
        w.lines,
        ElementsAre("0.000 ! modem lines from the plotter: DSR on, CTS on, carrier on, ring off",
                    "0.000 ! channel 1 (the plotter simulator) set up by INT 14h function 0 with "
                    "A2h: 2400 baud 7N1, status 60h",
                    "0.001 > block, cut short after 2 bytes (the send of 53h failed with status "
                    "90h): \"\\nS\"",
                    "0.002 ! channel 1: the send of 0Ah failed with status 80h",
                    // After the two characters of the cut block have left the line.
                    "0.020 < \"T\", 0.012 s after the block"));
}

}  // namespace
