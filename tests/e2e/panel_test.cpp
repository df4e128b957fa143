// The simulated plotter's front panel through ados: --panel at emulated times, the guard of
// --max-time, and (on a pty) the panel's keys at a terminal and the clock that follows the
// wall clock there; pa1175sim's panel on its own terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "host/serial_device.h"
#include "host/wall_clock.h"
#include "tests/e2e/on_a_terminal.h"
#include "tests/e2e/session_helpers.h"
#include "tests/e2e/subtests_expect.h"
#include "tests/support/temp_files.h"

using namespace subtests_e2e;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::adosPath;
using testing_support::exchange;
using testing_support::OnATerminal;
using testing_support::openLine;
using testing_support::runBinary;
using testing_support::simPath;
using testing_support::slurp;
using testing_support::stats;

namespace {

std::string repeat(const std::string& s, std::size_t n) {
    std::string all;
    for (std::size_t i = 0; i < n; ++i) all += s;
    return all;
}

// Subtest 3 up to its endless exchange, which has run `exchanges` times.
std::string subtest3(const Plan& p, std::size_t exchanges) {
    return p.opening(3) + title(3) + text(Msg::manualStatePrompt) + p.typed("\r") +
           repeat(text(Msg::lineTesting), exchanges);
}

TEST(PanelAction, ManualEndsTheEndlessExchangeOfSubtest3) {
    const Plan p;
    const auto r = runBinary(adosPath(), {"--panel", "3000:manual", "plottest"}, "Y3\r");
    EXPECT_EQ(r.status, 3) << r.err;  // waiting at the next prompt when the keys ran out
    // Some tens of exchanges in three emulated seconds, then the silent plotter.
    const std::size_t n = occurrences(r.out, text(Msg::lineTesting));
    EXPECT_GE(n, 10u);
    EXPECT_LE(n, 60u);
    EXPECT_EQ(r.out, subtest3(p, n) + text(Msg::noAnswer) + tally(1, 1) + text(Msg::banner) +
                         text(Msg::standardModePrompt));
    EXPECT_THAT(r.err, StartsWith("ados: plotter 1, 3.000 s: manual, off line: it answers "
                                  "nothing\nados: keyboard input ended"));
}

TEST(MaxTime, EndsAnEndlessRunWithStatusFive) {
    const Plan p;
    const auto r = runBinary(adosPath(), {"--max-time", "2", "plottest"}, "Y3\r");
    EXPECT_EQ(r.status, 5);
    const std::size_t n = occurrences(r.out, text(Msg::lineTesting));
    EXPECT_GE(n, 10u);
    EXPECT_EQ(r.out, subtest3(p, n));
    EXPECT_THAT(r.err, HasSubstr("reached its --max-time of 2 s of emulated time"));
    // A run that ends in time is not touched.
    const auto quick = runBinary(adosPath(), {"--max-time", "60", "plottest"}, "Y4K");
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(quick.err, "");
}

TEST(PanelAction, Subtest1PassesOnlyWhenThePlotterIsSwitchedBackToComputer) {
    const Plan p;
    const std::string before = p.opening(1) + title(1) + text(Msg::manualStatePrompt) + "\r";
    const auto back = runBinary(
        adosPath(), {"--sim", "state=manual", "--panel", "0:computer", "plottest"}, "Y1\rK");
    EXPECT_EQ(back.status, p.status(false)) << back.err;
    EXPECT_EQ(back.out, before + tally(0, 1) + p.closing(false));
    EXPECT_EQ(back.err, "ados: plotter 1, 0.000 s: computer, on line\n");

    const auto left = runBinary(adosPath(), {"--sim", "state=manual", "plottest"}, "Y1\rK");
    EXPECT_EQ(left.status, p.status(true));
    EXPECT_EQ(left.out, before + text(Msg::noAnswer) + tally(1, 1) + p.closing(true));
}

TEST(PanelAction, PowerOffDuringSubtest9IsAnOutputErrorAndPowerOnLetsTheNextCycleRunClean) {
    Plan p;
    p.cyclic = "03";
    p.extra = {"--panel", "200:power-off", "--panel", "1000:power-on"};
    for (const bool driver : {false, true}) {
        SCOPED_TRACE(driver ? "int14drv" : "BIOS");
        std::vector<std::string> args = p.args();
        if (driver) args.insert(args.end() - 1, "int14drv");
        const auto r = runBinary(adosPath(), args, p.keys(9, ""));
        EXPECT_EQ(r.status, p.status(true)) << r.err;
        // DSR gone: the send times out with the transmitter idle.
        EXPECT_EQ(r.out, (driver ? "INT 14 handler loaded." : "") + p.opening(9) + title(9) +
                             lineFault(Msg::outputError, 0xE0) + tally(1, 1) + title(9) +
                             tally(1, 2) + title(9) + tally(1, 3) + p.closing(true));
        EXPECT_EQ(r.err,
                  "ados: plotter 1, 0.200 s: power off: DSR, CTS and carrier dropped, its buffer "
                  "lost\nados: plotter 1, 1.000 s: power on\n");
    }
}

TEST(PanelAction, FaultSpoilsTheNextReplyThroughTheSimulatorsOwnFaults) {
    const Plan p;
    const auto r = runBinary(adosPath(), {"--panel", "0:fault=rrrr", "plottest"}, "Y4K");
    // The ready check's one retry takes it; then the probe as always.
    EXPECT_EQ(r.out,
              p.opening(4) + title(4) + mismatch('T', "RRRR") + tally(1, 1) + p.closing(true));
}

TEST(PanelAction, PlotWritesThePictureWhenAskedAndSaysWhereOrWhyNot) {
    const std::string svg = tempPath("panel-plot") + ".svg";
    auto r = runBinary(adosPath(), {"--panel", "1000:plot", "--plot", svg, "plottest"}, "Y9K");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ados: plotter 1, 1.000 s: picture written to " + svg + "\n");
    std::remove(svg.c_str());
    r = runBinary(adosPath(), {"--panel", "1000:plot", "plottest"}, "Y9K");
    EXPECT_EQ(r.err, "ados: plotter 1, 1.000 s: no picture written: give --plot FILE.svg\n");
}

TEST(PanelAction, BadValuesAndNoSimulatorAreUsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--panel", "3000", "plottest"},
             {"--panel", "x:manual", "plottest"},
             {"--panel", "0:smoke", "plottest"},
             {"--panel", "0:fault=smoke", "plottest"},
             {"--line", "1=none", "--panel", "0:manual", "plottest"},
             {"--max-time", "0", "plottest"},
             {"--max-time", "soon", "plottest"}}) {
        const auto r = runBinary(adosPath(), args, "K");
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_NE(r.err, "") << args[1];
        EXPECT_EQ(r.out, "") << args[1];
    }
    const auto help = runBinary(adosPath(), {"--help"});
    for (const char* word : {"--panel", "MS:ACTION", "power-off", "--max-time", "5 --max-time"})
        EXPECT_THAT(help.out, HasSubstr(word));
}

// A person at the terminal: no clock option, yet real time; the panel's keys after Ctrl-T end
// the endless exchange, show the line's status and the list of keys, and never reach the PC.
// A fast processor keeps the plotter's silence short.
TEST(AtATerminal, RunsInRealTimeAndThePanelKeysEndSubtest3) {
    const Plan p;
    OnATerminal ados(adosPath(), {"--cpu", "477", "--stats", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    ados.type("Y3\r");
    // A few rounds of the endless exchange, however slow a loaded host runs them.
    for (int waited = 0; waited < 10000 && occurrences(ados.out(), text(Msg::lineTesting)) < 3;
         waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ados.type("\x14s");
    ASSERT_TRUE(ados.awaitErr("ados: channel 1"));
    ados.type("\x14?");
    ASSERT_TRUE(ados.awaitErr("plotter panel"));
    ados.type("\x14m");
    ASSERT_TRUE(ados.awaitOut(tally(1, 1) + text(Msg::banner) + text(Msg::standardModePrompt)));
    ados.type("K");
    EXPECT_EQ(ados.wait(), p.status(true));

    const std::string out = ados.out();
    const std::size_t n = occurrences(out, text(Msg::lineTesting));
    EXPECT_GE(n, 3u);
    EXPECT_EQ(out, subtest3(p, n) + text(Msg::noAnswer) + tally(1, 1) + p.closing(true));
    const std::string err = ados.err();
    EXPECT_THAT(err, HasSubstr("ados: channel 1 (simulator): 2400 baud 7N1, DSR on, CTS on, "
                               "carrier on, ring off; "));
    EXPECT_THAT(err, HasSubstr(" in; panel: computer, full speed, power on\n"));
    EXPECT_THAT(err, HasSubstr("plotter panel: Ctrl-T, then one key:\n"));
    EXPECT_TRUE(
        std::regex_search(err, std::regex("\nados: plotter 1, [0-9.]+ s: manual, off line")))
        << err;
    const auto [emulated, host] = stats(err);
    EXPECT_GE(host, emulated - 0.01);
    EXPECT_LE(host, emulated * 1.05 + 0.1);
}

// The speed prompt of subtests 5 to 8 at a terminal: the sensor trips either way, but run into
// at full speed the panel names the operator's slip; lowered first, it says nothing.
TEST(AtATerminal, ASensorRunIntoAtFullSpeedIsNamedAsTheOperatorsSlip) {
    const std::string slip = "a limit sensor tripped at full speed";
    const std::string again = tally(0, 1) + text(Msg::banner) + text(Msg::standardModePrompt);
    // The lowered speed makes the sensor run longer than a fast processor waits for its reply.
    OnATerminal ados(adosPath(), {"--cpu", "47.7", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    ados.type("Y5\r");
    ASSERT_TRUE(ados.awaitOut(again));
    EXPECT_TRUE(ados.awaitErr(slip, 1000)) << ados.err();
    ados.type("\x14l");
    ASSERT_TRUE(ados.awaitErr("low speed\n"));
    ados.type("Y5\r");
    for (int waited = 0; waited < 5000 && occurrences(ados.out(), again) < 2; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ados.type("K");  // typed ahead it would be taken by a key poll of the run
    EXPECT_EQ(ados.wait(), 0);
    EXPECT_EQ(occurrences(ados.out(), again), 2u);
    EXPECT_EQ(occurrences(ados.err(), slip), 1u) << ados.err();
}

TEST(AtATerminal, AScheduledActionIsToldWhenDueAlsoAtAPrompt) {
    OnATerminal ados(adosPath(), {"--panel", "300:manual", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    EXPECT_TRUE(ados.awaitErr("ados: plotter 1, 0.300 s: manual", 3000)) << ados.err();
    ados.type("K");
    EXPECT_EQ(ados.wait(), 0);
}

// A key typed after Ctrl-T that is no panel key is told by its name and spends the prefix:
// the K after it reaches plottest and ends it.
TEST(AtATerminal, AKeyAfterThePrefixThatIsNoPanelKeyIsNamed) {
    OnATerminal ados(adosPath(), {"--fast", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    for (const auto& [typed, name] : std::vector<std::pair<std::string, std::string>>{
             {"\x1b[A", "Up"}, {"x", "x"}, {"\x7f", "Backspace"}, {"\x01", "Ctrl-A"}}) {
        ados.type("\x14" + typed);
        ASSERT_TRUE(
            ados.awaitErr("ados: Ctrl-T " + name + " is no panel key; Ctrl-T ? lists them\n"))
            << ados.err();
    }
    ados.type("K");
    EXPECT_EQ(ados.wait(), 0);
}

// The operator at a terminal hears, on standard error and never on the PC's screen, which
// panel keys a prompt asks for and that a silent plotter keeps the PC waiting.
TEST(AtATerminal, APromptNamesItsPanelKeysAndASilentPlotterIsTold) {
    OnATerminal ados(adosPath(), {"-v", "--fast", "--sim", "silent-after=0", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    EXPECT_THAT(ados.err(), HasSubstr("ados: Ctrl-T ? lists the plotter's panel keys\n"));
    ados.type("Y1");
    ASSERT_TRUE(ados.awaitErr("ados: the plotter's panel: Ctrl-T m manual, c computer\n"))
        << ados.err();
    ados.type("\r");
    ASSERT_TRUE(ados.awaitErr("plottest stopped waiting\n")) << ados.err();
    ados.type("K");
    EXPECT_EQ(ados.wait(), 1);
    EXPECT_TRUE(std::regex_search(
        ados.err(),
        std::regex("\nados: channel 1: no reply for 5 s \\(the simulated plotter is on line but "
                   "has not answered\\); plottest gives up after "
                   "about 7[0-9] s\nados: channel 1: no reply in 7[0-9][.][0-9] s; "
                   "plottest stopped waiting\n")))
        << ados.err();
    EXPECT_THAT(ados.out(), Not(HasSubstr("ados:")));
    EXPECT_THAT(ados.out(), HasSubstr(text(Msg::noAnswer)));
}

// Ctrl-T q ends ados as Ctrl-C does, and the simulator as its Ctrl-C does.
TEST(AtATerminal, CtrlTQQuits) {
    OnATerminal ados(adosPath(), {"plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    ados.type("\x14q");
    EXPECT_EQ(ados.wait(), 130);
    EXPECT_THAT(ados.err(), HasSubstr("ados: quit (Ctrl-T q)\n"));
    EXPECT_EQ(ados.out(), text(Msg::banner) + text(Msg::standardModePrompt));

    OnATerminal sim(simPath(), {"--pty"});
    ASSERT_TRUE(sim.awaitErr("Ctrl-T ? lists the panel keys")) << sim.err();
    sim.type("\x14q");
    EXPECT_EQ(sim.wait(), 0);
}

// Ctrl-T m acts on every plotter; on a wire shared by two plotter lines each says whose it is.
TEST(AtATerminal, AnActionOnTwoPlottersNamesEachChannelOnTheWire) {
    OnATerminal ados(adosPath(), {"--fast", "--line", "2=sim", "--wire", "-", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    ados.type("\x14m");
    ASSERT_TRUE(ados.awaitErr("ados: plotter 2, ")) << ados.err();
    ados.type("K");
    EXPECT_EQ(ados.wait(), 0);
    const std::string err = ados.err();
    EXPECT_TRUE(
        std::regex_search(err, std::regex("(^|\n)[0-9.]+ ! \\[ch 1\\] front panel: manual\n")))
        << err;
    EXPECT_TRUE(
        std::regex_search(err, std::regex("(^|\n)[0-9.]+ ! \\[ch 2\\] front panel: manual\n")))
        << err;
}

TEST(AtATerminal, FastStillChooses) {
    OnATerminal ados(adosPath(), {"--fast", "--stats", "--max-time", "20", "plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    ados.type("Y3\r");
    EXPECT_EQ(ados.wait(), 5);
    const auto [emulated, host] = stats(ados.err());
    EXPECT_GE(emulated, 20.0);
    EXPECT_LT(host, emulated / 4);
}

TEST(AtATerminal, ThePrefixTwiceSendsItToThePC) {
    OnATerminal ados(adosPath(), {"plottest"});
    ASSERT_TRUE(ados.awaitOut(text(Msg::standardModePrompt))) << ados.err();
    ados.type("\x14\x14K");
    EXPECT_EQ(ados.wait(), 0);
    EXPECT_EQ(ados.out(), runBinary(adosPath(), {"plottest"}, "\x14K").out);
    EXPECT_EQ(ados.err(), "");
}

// The reply to `block`, its end waited for as long as a loaded host may take to give it.
std::string replyTo(host::SerialDevice& dev, const std::string& block) {
    std::string reply = exchange(dev, block);
    for (int waited = 0; waited < 20000 && reply.find('\r') == std::string::npos; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (auto r = dev.receive()) reply += static_cast<char>(r->value);
    }
    return reply;
}

TEST(Pa1175simPanel, TakesActionsFromPanelOptionsAndItsTerminal) {
    const std::string wire = tempPath("panel-wire");
    OnATerminal sim(simPath(), {"--pty", "--panel", "0:manual", "--wire", wire});
    ASSERT_TRUE(sim.awaitOut("\n")) << sim.err();
    std::string path = sim.out();
    path.pop_back();
    ASSERT_TRUE(sim.awaitErr("manual, off line"));
    EXPECT_THAT(sim.err(), StartsWith("pa1175sim: serving " + path +
                                      " at 2400 baud 7N1, checksum off; panel: computer, full "
                                      "speed, power on; Ctrl-T ? lists the panel keys\n"));
    host::WallClock clock;
    const auto device = openLine(path, clock);
    ASSERT_TRUE(device);
    auto& dev = *device;
    EXPECT_EQ(exchange(dev, "\n\n"), "");
    sim.type(
        "\x14"
        "c");
    ASSERT_TRUE(sim.awaitErr("computer, on line"));
    EXPECT_EQ(replyTo(dev, "\n\n"), "TTTT\r");
    sim.type("\x14s");
    ASSERT_TRUE(sim.awaitErr("characters in"));
    EXPECT_THAT(sim.err(),
                HasSubstr("pa1175sim: " + path +
                          ": 2400 baud 7N1, shows DSR on, CTS on, carrier on, ring off; 4 "
                          "characters in, 5 out; panel: computer, full speed, power "
                          "on\n"));
    sim.type("\x03");  // Ctrl-C on its raw terminal ends it as SIGINT would
    EXPECT_EQ(sim.wait(), 0);
    // The wire has both actions in their places among the blocks.
    const std::string seen = slurp(wire);
    std::remove(wire.c_str());
    EXPECT_THAT(seen,
                testing::ContainsRegex("^0\\.000 ! front panel: manual\n"
                                       "[0-9.]+ > emptyBlock: \"\\\\n\\\\n\"; plotter: no answer\n"
                                       "[0-9.]+ ! front panel: computer\n"
                                       "[0-9.]+ > emptyBlock: \"\\\\n\\\\n\"; plotter: good"))
        << seen;
}

}  // namespace
