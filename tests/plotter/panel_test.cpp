// The plotter's front panel: its switches acting at once and at scheduled times, as the
// computer sees them on the line.
#include "plotter/panel.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plotter/simulator.h"
#include "tests/plotter/on_the_line.h"

namespace plotter {
namespace {

using devices::Nanos;

using testing::kChar;
using testing::kLater;

PanelCommand command(const char* text) {
    PanelCommand c;
    auto error = parsePanelCommand(text, c);
    EXPECT_EQ(error, std::nullopt) << text;
    return c;
}

class PanelTest : public testing::OnTheLine {
  protected:
    void start(const std::vector<const char*>& keyValues = {},
               const std::vector<std::pair<Nanos, const char*>>& scheduled = {}) {
        plugIn(keyValues, [&](Simulator& plotter) {
            for (auto [at, text] : scheduled) plotter.schedule(at, command(text));
            watching = plotter.observePanel([this](const PanelEvent& e) { events.push_back(e); });
        });
    }
    void act(const char* text) {
        line.catchUp();
        sim->act(command(text), clock.t);
    }

    std::vector<PanelEvent> events;
    devices::Connection watching;  // after what it fills: undone first
};

TEST_F(PanelTest, OperatingSwitchTakesThePlotterOffLineAndBack) {
    start({"state=manual"});
    EXPECT_EQ(exchange("\n\n"), "");
    act("computer");
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    act("manual");
    EXPECT_EQ(exchange("\nSP1;\n"), "");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].command.action, PanelAction::manual);
    EXPECT_EQ(events[1].kind, PanelEvent::Kind::action);
}

TEST_F(PanelTest, PowerOffDropsTheModemLinesTheReplyOnItsWayAndTheBlockHalfReceived) {
    start();
    // A long move: its reply is still seconds away when the power goes.
    send("\nSP1;DR20000 0;\n");
    clock.t += 100'000'000;
    act("power-off");
    EXPECT_EQ(pc.pollModemInputs(), (devices::ModemInputs{false, false, false, false}));
    EXPECT_EQ(replies(), "");
    // Half a block, then the power cut: what was received is gone, so the rest arrives
    // without its opening LF.
    act("power-on");
    EXPECT_EQ(pc.pollModemInputs(), (devices::ModemInputs{true, true, true, false}));
    send("\nSP");
    clock.t += 20 * kChar;
    act("power-off");
    act("power-on");
    EXPECT_EQ(exchange("1;\n"), "RRRR\r");
    EXPECT_EQ(sim->lastCode(), PanelCode::lostStart);
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
}

TEST_F(PanelTest, PowerOnKeepsTheModemSettings) {
    start({"dtr=off", "power=off"});
    EXPECT_EQ(pc.pollModemInputs(), (devices::ModemInputs{false, false, false, false}));
    EXPECT_EQ(exchange("\n\n"), "");
    act("power-on");
    EXPECT_EQ(pc.pollModemInputs(), (devices::ModemInputs{false, true, true, false}));
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
}

TEST_F(PanelTest, LowSpeedDrawsAtAQuarterOfThePenSpeed) {
    start({"busy-ms=0", "pen-speed=20000"});
    auto replyAfter = [this](const std::string& block) {
        const Nanos sent = clock.t;
        send(block);
        Nanos t = sent;
        for (;; t += 1'000'000) {
            clock.t = t;
            if (pc.receive()) break;
        }
        replies();
        return t - sent;
    };
    const Nanos full = replyAfter("\nSP1;DR2000 0;\n");
    act("low-speed");
    const Nanos low = replyAfter("\nSP1;DR2000 0;\n");
    // 100 ms of drawing at full speed, 400 ms at low; the characters cost the same.
    EXPECT_NEAR(static_cast<double>(low - full), 300e6, 2e6);
}

TEST_F(PanelTest, SensorAtFullSpeedStillStopsTheCarriageAndIsReported) {
    start();
    EXPECT_EQ(exchange("\nMA-200 0;\n"), "AAAA\r");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PanelEvent::Kind::fullSpeedLimit);
    act("low-speed");
    EXPECT_EQ(exchange("\nMA-200 0;\n"), "AAAA\r");
    EXPECT_EQ(events.size(), 2u);  // only the switch
}

TEST_F(PanelTest, FaultActionSpoilsTheNextReplyOnly) {
    struct Case {
        const char* fault;
        std::string reply;
    };
    for (const Case& c : {Case{"fault=rrrr", "RRRR\r"}, Case{"fault=silent", ""}}) {
        SCOPED_TRACE(c.fault);
        events.clear();
        line.detach();
        start();
        act(c.fault);
        EXPECT_EQ(sim->pendingFault().has_value(), true);
        EXPECT_EQ(exchange("\n\n"), c.reply);
        EXPECT_EQ(sim->pendingFault(), std::nullopt);
        EXPECT_EQ(exchange("\n\n"), "TTTT\r");
    }
}

// Three or five status characters, and nothing else on the line: no break after them.
TEST_F(PanelTest, CountFaultChangesOnlyTheNumberOfStatusCharacters) {
    start();
    std::set<std::size_t> lengths;
    for (int i = 0; i < 16; ++i) {
        act("fault=count");
        send("\n\n");
        clock.t += kLater;
        std::string got;
        bool lineBreak = false;
        while (auto r = pc.receive()) {
            lineBreak = lineBreak || r->lineBreak;
            if (!r->lineBreak) got += static_cast<char>(r->value);
        }
        EXPECT_FALSE(lineBreak) << got;
        EXPECT_TRUE(got == "TTT\r" || got == "TTTTT\r") << got;
        lengths.insert(got.size());
    }
    EXPECT_EQ(lengths, (std::set<std::size_t>{4, 6}));
}

TEST_F(PanelTest, ScheduledActionsActAtTheirTimeInOrder) {
    start({}, {{1'000'000'000, "manual"}, {3'000'000'000, "computer"}});
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");  // taken before the first
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at, 1'000'000'000);
    EXPECT_EQ(events[1].at, 3'000'000'000);
    EXPECT_EQ(events[1].command.action, PanelAction::computer);
}

TEST_F(PanelTest, ScheduledManualSilencesTheBlocksInItsWindow) {
    start({}, {{1'000'000'000, "manual"}, {2'000'000'000, "computer"}});
    clock.t = 1'500'000'000;
    EXPECT_EQ(exchange("\n\n"), "");
    // kLater passed: on line again.
    EXPECT_EQ(exchange("\n\n"), "TTTT\r");
}

TEST(PanelCommands, NamesParseBackAndBadOnesSayWhatIsWrong) {
    for (const char* name :
         {"manual", "computer", "low-speed", "full-speed", "power-off", "power-on", "plot",
          "new-sheet", "fault=status", "fault=break", "fault=cut"}) {
        PanelCommand c;
        ASSERT_EQ(parsePanelCommand(name, c), std::nullopt) << name;
        EXPECT_EQ(panelCommandName(c), name);
    }
    PanelCommand c;
    EXPECT_NE(parsePanelCommand("fault=", c), std::nullopt);
    EXPECT_NE(parsePanelCommand("fault=smoke", c)->find("status, count"), std::string::npos);
    EXPECT_NE(parsePanelCommand("off", c)->find("unknown"), std::string::npos);
}

}  // namespace
}  // namespace plotter
