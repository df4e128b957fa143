// Poll loops charged at once must leave every trace of a session exactly as turn by turn.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/board.h"
#include "app/options.h"
#include "int14drv/int14drv.h"
#include "machine/session_end.h"
#include "plotter/panel.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"

namespace {

struct Outcome {
    std::string screen;
    std::string trace;
    std::string svg;
    std::uint64_t serialCalls = 0;
    std::uint64_t portAccesses = 0;
    devices::Nanos emulated = 0;
    int status = 0;
};

// A panel action at a time of the session, as --panel MS:ACTION gives it.
struct Timed {
    devices::Nanos at;
    const char* action;
};

Outcome session(bool skip, bool driver, const std::string& keys,
                const std::vector<std::string>& sim, devices::Nanos limit,
                const std::vector<Timed>& panel) {
    testing_support::FakeConsole console(keys);
    plotter::Settings settings;
    for (const auto& kv : sim) EXPECT_EQ(settings.apply(kv), std::nullopt) << kv;
    machine::MachineConfig config;
    config.skipPolls = skip;
    app::Board board(config, console, app::defaultChannels(), settings);
    machine::Machine& pc = board.machine();
    if (limit > 0) pc.clock().setLimit(limit);
    for (const Timed& t : panel) {
        plotter::PanelCommand command;
        EXPECT_EQ(plotter::parsePanelCommand(t.action, command), std::nullopt) << t.action;
        board.schedulePanel(t.at, command);
    }
    std::ostringstream trace;
    pc.setTrace(&trace);
    Outcome o;
    try {
        if (driver) pc.run(std::make_unique<int14drv::Int14Drv>());
        o.status = pc.run(std::make_unique<plottest::Plottest>());
    } catch (const machine::SessionEnd& end) {
        o.status = end.status();
    }
    pc.setTrace(nullptr);
    o.screen = console.out;
    o.trace = trace.str();
    o.svg = board.simulator(1)->svg();
    o.serialCalls = pc.stats().serialCalls;
    o.portAccesses = pc.stats().portAccesses;
    o.emulated = pc.clock().now();
    return o;
}

struct Case {
    const char* name;
    bool throughDriver;  // else through the BIOS
    std::vector<std::string> sim;
    devices::Nanos limit = 0;  // --max-time, if any
    std::vector<Timed> panel = {};
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

struct PollSkipping : testing::TestWithParam<Case> {};

TEST_P(PollSkipping, SessionComesOutAsTurnByTurn) {
    const Case& c = GetParam();
    const Outcome fast = session(true, c.throughDriver, "Y\rK", c.sim, c.limit, c.panel);
    const Outcome slow = session(false, c.throughDriver, "Y\rK", c.sim, c.limit, c.panel);
    EXPECT_EQ(fast.status, slow.status);
    EXPECT_EQ(fast.screen, slow.screen);
    EXPECT_EQ(fast.svg, slow.svg);
    EXPECT_EQ(fast.serialCalls, slow.serialCalls);
    EXPECT_EQ(fast.portAccesses, slow.portAccesses);
    EXPECT_EQ(fast.emulated, slow.emulated);
    EXPECT_TRUE(fast.trace == slow.trace);  // too long to print
}

// Through the driver turn by turn costs a host second a minute of emulated time (ten under the
// sanitizers), most of it waiting for the pen: there the pen draws at once.
INSTANTIATE_TEST_SUITE_P(
    FullCheck, PollSkipping,
    testing::Values(
        Case{"Bios", false, {}}, Case{"DriverQuickPen", true, {"pen-speed=0"}},
        Case{"BiosRejectedTwice", false, {"replies=RRRR,RRRR"}},
        Case{"BiosFallsSilent", false, {"silent-after=3"}},
        Case{"BiosPlotterAt9600", false, {"line=9600,7N1"}},
        Case{"BiosBreakInAReply", false, {"break-at=1"}},
        Case{"DriverBreakInAReply", true, {"break-at=1"}},
        Case{"BiosSwitchedOff", false, {"dsr=off"}}, Case{"DriverSwitchedOff", true, {"dsr=off"}},
        // What reaches the plotter promises the line's quiet for as long as it stays busy:
        // none, and less than a character.
        Case{"BiosAnswersAtOnce", false, {"busy-ms=0"}},
        Case{"BiosBusyBriefly", false, {"busy-ms=1", "fault-rate=10", "fault-seed=11"}},
        // Faults of every kind at random: seeds whose cycle runs on through several.
        Case{"BiosRandomFaults", false, {"fault-rate=10", "fault-seed=11"}},
        Case{"DriverRandomFaults", true, {"fault-rate=10", "fault-seed=4", "pen-speed=0"}},
        // A --max-time that falls inside a wait.
        Case{"BiosEndedInAWait", false, {}, 3'000'123'457},
        Case{"DriverEndedInAWait", true, {"dsr=off"}, 1'000'123'457},
        // The modem lines change while a block waits: the driver's function 3 tells the
        // change in its first answer only, from what it keeps in its own memory.
        Case{"DriverPowerCutInABlock",
             true,
             {"pen-speed=0"},
             0,
             {{3'000'000'000, "power-off"}, {3'500'000'000, "power-on"}}},
        Case{"BiosPowerCutInABlock",
             false,
             {},
             0,
             {{3'000'000'000, "power-off"}, {3'500'000'000, "power-on"}}},
        // The far end answers a character the moment it has arrived, or holds CTS off: a
        // kept status or look must not outlast what its sends set going.
        Case{"DriverAnswersAtOnce", true, {"busy-ms=0", "pen-speed=0"}},
        Case{"BiosCtsOff", false, {"rts=off"}}, Case{"DriverCtsOff", true, {"rts=off"}},
        Case{"DriverPlotterAt9600", true, {"speed=9600", "busy-ms=0", "pen-speed=0"}},
        Case{"BiosLineErrors", false, {"line-error=parity@2", "busy-ms=0"}},
        Case{"DriverLineErrors", true, {"line-error=overrun@3", "pen-speed=0"}},
        Case{"BiosPowerCutAnswersAtOnce",
             false,
             {"busy-ms=0"},
             0,
             {{2'000'000'000, "power-off"}, {2'000'400'000, "power-on"}}},
        Case{"DriverFaultsFromThePanel",
             true,
             {"busy-ms=0", "pen-speed=0"},
             0,
             {{2'000'000'000, "fault=break"}, {2'500'000'000, "fault=overrun"}}},
        Case{"DriverManualAndBack",
             true,
             {"pen-speed=0"},
             0,
             {{2'000'000'000, "manual"}, {2'300'000'000, "computer"}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
