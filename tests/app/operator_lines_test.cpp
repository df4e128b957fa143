// What ados tells the person at the terminal about the PC's waits and the panel keys.
#include "app/operator_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/options.h"
#include "plottest/texts.h"
#include "tests/machine/fake_console.h"

namespace {

using machine::Regs;

struct OperatorLinesTest : testing::Test {
    testing_support::FakeConsole console;
    app::ChannelPlans plans = app::defaultChannels();
    app::Board board{machine::MachineConfig{}, console, plans};
    std::vector<std::string> said;
    app::OperatorLines lines{board, [this](const std::string& s) { said.push_back(s); }, true,
                             true};

    // An INT 14h call on channel 1 at `seconds`, answered with `ah`.
    void call(double seconds, std::uint8_t function, std::uint8_t ah = 0x60) {
        board.machine().clock().advanceTo(static_cast<devices::Nanos>(seconds * 1e9));
        Regs in, out;
        in.ax = static_cast<std::uint16_t>(function << 8);
        in.dx = 1;
        out.ax = static_cast<std::uint16_t>(ah << 8);
        lines.serialCall(in, out);
    }
    // A block sent at `at`, then receives that time out every half second until `until`.
    void silence(double at, double until) {
        call(at, 1);
        for (double t = at + 0.5; t <= until + 1e-9; t += 0.5) call(t, 2, 0x80);
    }
    void show(plottest::Msg m) {
        const std::string_view text = plottest::kTexts[static_cast<std::size_t>(m)];
        lines.screen({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    void lookAgainAndAgain() {
        for (int i = 0; i < 5; ++i) lines.look();
    }
};

TEST_F(OperatorLinesTest, AWaitOfFiveSecondsIsToldAndSoIsItsEnd) {
    lines.plottestRuns(true);
    silence(0, 4.5);
    call(4.6, 2, 0x60);  // a reply within 5 s: nothing to tell
    EXPECT_TRUE(said.empty());
    silence(10, 15);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0],
              "ados: channel 1: no reply for 5 s (the simulated plotter is on line but has not "
              "answered); plottest gives up after about 75 s");
    call(16.2, 2, 0x60);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "ados: channel 1: the reply came after 6.2 s");

    silence(20, 95);
    call(96, 1);  // plottest gave up and sends again
    ASSERT_EQ(said.size(), 4u);
    EXPECT_EQ(said[3], "ados: channel 1: no reply in 76.0 s; plottest stopped waiting");
    silence(100, 106);
    lookAgainAndAgain();  // the PC waits for a key: no longer for the reply
    ASSERT_EQ(said.size(), 6u);
    EXPECT_EQ(said[5], "ados: channel 1: no reply in 6.0 s; plottest stopped waiting");
    lines.finish();
    EXPECT_EQ(said.size(), 6u);
}

// A wait whose cause ados knows names it; a switch back on line too late for the block sent
// meanwhile says the block is lost and how long plottest still waits; the PC's next words end
// the wait, before they show.
TEST_F(OperatorLinesTest, AWaitNamesItsCauseAndALateSwitchSaysTheBlockIsLost) {
    using plotter::PanelAction;
    lines.plottestRuns(true);
    plotter::Simulator& sim = *board.simulator(1);
    const struct Case {
        PanelAction off, on;
        const char* cause;
    } cases[] = {
        {PanelAction::manual, PanelAction::computer,
         "the simulated plotter is in manual: Ctrl-T c puts it on line"},
        {PanelAction::powerOff, PanelAction::powerOn,
         "the simulated plotter is switched off: Ctrl-T n switches it on"},
    };
    double t = 0;
    for (const Case& c : cases) {
        said.clear();
        sim.act({c.off, {}}, static_cast<devices::Nanos>(t * 1e9));
        silence(t + 1, t + 21);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "ados: channel 1: no reply for 5 s (" + std::string(c.cause) +
                               "); plottest gives up after about 75 s");
        sim.act({c.on, {}}, static_cast<devices::Nanos>((t + 21) * 1e9));
        lines.panelActed(1);
        ASSERT_EQ(said.size(), 2u);
        EXPECT_EQ(said[1],
                  "ados: channel 1: the block sent while the plotter was off line is lost; "
                  "plottest waits about 55 s more before it gives up (K leaves, P starts the "
                  "dialog again)");
        lines.panelActed(1);  // once only
        show(plottest::Msg::noAnswer);
        ASSERT_EQ(said.size(), 3u);
        EXPECT_EQ(said[2], "ados: channel 1: no reply in 20.0 s; plottest stopped waiting");
        t += 100;
    }
    // On line when the block went out: a switch changes nothing of the wait.
    said.clear();
    silence(t + 1, t + 7);
    sim.act({PanelAction::lowSpeed, {}}, static_cast<devices::Nanos>((t + 7) * 1e9));
    lines.panelActed(1);
    EXPECT_EQ(said.size(), 1u);
}

TEST_F(OperatorLinesTest, APromptForTheSwitchesNamesTheirKeysOnce) {
    show(plottest::Msg::manualStatePrompt);
    lines.look();  // one look is a poll, not a wait
    EXPECT_TRUE(said.empty());
    lookAgainAndAgain();
    lookAgainAndAgain();
    EXPECT_EQ(said,
              std::vector<std::string>{"ados: the plotter's panel: Ctrl-T m manual, c computer"});

    said.clear();
    show(plottest::Msg::lowSpeed);
    lookAgainAndAgain();
    EXPECT_EQ(said, std::vector<std::string>{"ados: the plotter's panel: Ctrl-T l low speed"});
    // Lowered already: the prompt asks for nothing that is not done.
    said.clear();
    board.simulator(1)->act({plotter::PanelAction::lowSpeed, {}}, board.machine().clock().now());
    show(plottest::Msg::lowSpeed);
    lookAgainAndAgain();
    show(plottest::Msg::standardModePrompt);
    lookAgainAndAgain();
    EXPECT_TRUE(said.empty());
}

}  // namespace
