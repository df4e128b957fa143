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
#include "tests/e2e/subtests_expect.h"

using namespace subtests_e2e;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::adosPath;
using testing_support::runBinary;
using testing_support::simPath;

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

}  // namespace
