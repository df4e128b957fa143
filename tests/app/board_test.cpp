#include "app/board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "app/options.h"
#include "int14drv/int14drv.h"
#include "machine/serial_service.h"
#include "tests/machine/fake_console.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_text.h"

using machine::Regs;

namespace {

namespace serial = machine::serial;

TEST(ParseLine, AcceptsTheKindsAndRefusesTheRest) {
    app::ChannelPlans plans = app::defaultChannels();
    EXPECT_EQ(app::parseLine("3=sim", plans), std::nullopt);
    EXPECT_EQ(app::parseLine("1=absent", plans), std::nullopt);
    EXPECT_EQ(app::parseLine("9=/dev/ttyUSB0", plans), std::nullopt);
    EXPECT_EQ(plans[3].kind, app::ChannelPlan::Kind::sim);
    EXPECT_EQ(plans[1].kind, app::ChannelPlan::Kind::absent);
    EXPECT_EQ(plans[9].path, "/dev/ttyUSB0");
    for (const char* bad : {"10=sim", "x=sim", "1", "=sim", "1=no-such-plotter", "-1=none"})
        EXPECT_NE(app::parseLine(bad, plans), std::nullopt) << bad;
}

// On a shared wire output at most one channel's lines go unnamed: the one plotter line of a
// session, so a lone plotter's wire reads as it always has.
TEST(WireNamesChannel, AllButTheOneChannelThatAloneLeadsSomewhere) {
    struct Case {
        std::vector<std::string> lines;  // --line values over the defaults (0=none 1=sim)
        std::vector<int> named;
    };
    const std::vector<Case> cases = {
        {{}, {0}},
        {{"0=absent"}, {}},
        {{"2=sim"}, {0, 1, 2}},
        {{"0=absent", "2=/dev/null"}, {1, 2}},
        {{"1=none"}, {0, 1}},
        {{"0=absent", "1=none"}, {}},
    };
    for (const Case& c : cases) {
        app::ChannelPlans plans = app::defaultChannels();
        for (const auto& l : c.lines) ASSERT_EQ(app::parseLine(l, plans), std::nullopt) << l;
        std::vector<int> named;
        for (int ch = 0; ch < app::kChannels; ++ch)
            if (plans[static_cast<std::size_t>(ch)].kind != app::ChannelPlan::Kind::absent &&
                app::wireNamesChannel(plans, ch))
                named.push_back(ch);
        EXPECT_EQ(named, c.named) << testing::PrintToString(c.lines);
    }
}

// A bare name that exists is a device path (a link in the working folder, say), and one
// device under two names is caught before either is opened.
TEST(ParseLine, AnExistingNameIsADeviceAndOneDeviceUnderTwoNamesIsCaught) {
    const testing_support::TempDir dir("kit-board");
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir / "A";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    app::ChannelPlans plans = app::defaultChannels();
    EXPECT_EQ(app::parseLine("1=A", plans), std::nullopt);
    EXPECT_EQ(plans[1].kind, app::ChannelPlan::Kind::device);
    EXPECT_EQ(plans[1].path, "A");
    EXPECT_THAT(app::parseLine("2=B", plans).value_or(""), testing::HasSubstr("B does not exist"));
    EXPECT_EQ(app::deviceNamedTwice(plans), std::nullopt);
    ASSERT_EQ(app::parseLine("3=/dev/null", plans), std::nullopt);
    EXPECT_EQ(app::deviceNamedTwice(plans),
              "channels 1 and 3 both lead to /dev/null (A is the same device under another "
              "name); the same device was named twice: give each channel a device of its own");
    ASSERT_EQ(::chdir(cwd), 0);
    // Names that lead nowhere (yet) are told apart by name alone.
    plans = app::defaultChannels();
    ASSERT_EQ(app::parseLine("1=/dev/no-such-a", plans), std::nullopt);
    ASSERT_EQ(app::parseLine("2=/dev/no-such-b", plans), std::nullopt);
    EXPECT_EQ(app::deviceNamedTwice(plans), std::nullopt);
    ASSERT_EQ(app::parseLine("4=/dev/no-such-a", plans), std::nullopt);
    EXPECT_THAT(app::deviceNamedTwice(plans).value_or(""),
                testing::StartsWith("channels 1 and 4 both lead to /dev/no-such-a; the same"));
}

struct BoardTest : testing::Test {
    testing_support::FakeConsole console;
    app::ChannelPlans plans = app::defaultChannels();
    std::unique_ptr<app::Board> board;

    void build() { board = std::make_unique<app::Board>(machine::MachineConfig{}, console, plans); }
    Regs call(std::uint16_t ax, std::uint16_t dx) {
        Regs r;
        r.ax = ax;
        r.dx = dx;
        board->machine().interrupt(serial::kInterrupt, r);
        return r;
    }
};

TEST_F(BoardTest, BiosDataAreaListsTheChannelsWithHardware) {
    plans[4].kind = app::ChannelPlan::Kind::none;
    build();
    auto& mem = board->machine().memory();
    EXPECT_EQ(mem.word(0x40, 0), 0x03E0);
    EXPECT_EQ(mem.word(0x40, 2), 0x02E0);
    EXPECT_EQ(mem.word(0x40, 4), 0x0000);
    EXPECT_EQ(mem.word(0x40, 8), app::adapterBase(4));
    EXPECT_EQ(app::adapterBase(4) >> 8, 3);
    EXPECT_EQ(app::adapterBase(9) >> 8, 2);
}

// One card in each page, each on its own timer counter: setting one line leaves the other's
// speed alone.
TEST_F(BoardTest, TheDriverSetsEachCardsLineOnItsOwnTimerCounter) {
    build();
    board->machine().run(std::make_unique<int14drv::Int14Drv>());
    for (int channel : {0, 1}) {
        const Regs r =
            call(machine::ax(serial::kInitialise, 0x1F), static_cast<std::uint16_t>(channel));
        EXPECT_EQ(r.ah() & 0x80, 0) << channel;
        EXPECT_EQ(board->lineEnd(channel)->frame(),
                  (devices::Frame{110, 8, devices::Parity::even, 2}))
            << channel;
    }
    EXPECT_EQ(call(machine::ax(serial::kInitialise, 0xA2), 1).ah() & 0x9E, 0);
    EXPECT_EQ(board->lineEnd(1)->frame(), (devices::Frame{2400, 7, devices::Parity::none, 1}));
    EXPECT_EQ(board->lineEnd(0)->frame().baud, 110u);  // its counter was left alone
}

// The board starts with the mask a PC BIOS leaves (timer and keyboard only), and each card's
// RxRDY or TxRDY reaches the controller: page 2 on IR3, page 3 on IR4. The driver's poll in its
// set-up acknowledges what is requested and its EOI ends it; the mask comes back as it was.
TEST_F(BoardTest, CardsRequestOnIr3AndIr4AndTheMaskIsThePcBiosMask) {
    build();
    machine::Machine& pc = board->machine();
    EXPECT_EQ(pc.in(0x21), 0xFC);
    pc.run(std::make_unique<int14drv::Int14Drv>());
    std::ostringstream trace;
    pc.setTrace(&trace);
    auto taken = [&] {
        pc.flushTrace();
        const std::string s = testing_support::plainTrace(trace.str());
        trace.str("");
        return s;
    };
    call(machine::ax(serial::kInitialise, 0xA2), 1);
    EXPECT_THAT(taken(), testing::HasSubstr("OUT 0020 0C\nIN  0020 00\n"));  // nothing yet
    call(machine::ax(serial::kSend, 0x0A),
         1);  // leaves the transmitter on, with clear to send from the plotter
    pc.clock().spend(1000);
    pc.out(0x20, 0x0A);  // read the request register
    EXPECT_EQ(pc.in(0x20), 0x08);
    taken();
    call(machine::ax(serial::kInitialise, 0xA2), 1);
    EXPECT_THAT(taken(), testing::HasSubstr("OUT 0020 0C\nIN  0020 83\nOUT 0020 20\n"));
    EXPECT_EQ(pc.in(0x21), 0xFC);
    pc.out(0x20, 0x0B);  // read the in-service register
    EXPECT_EQ(pc.in(0x20), 0x00);
    pc.setTrace(nullptr);
}

}  // namespace

namespace {

// The ready query through a serial service, answered by the simulator on channel 1.
std::string readyQuery(app::Board& board) {
    auto call = [&board](std::uint16_t ax) {
        machine::Regs r;
        r.ax = ax;
        r.dx = 1;
        board.machine().interrupt(serial::kInterrupt, r);
        return r;
    };
    call(machine::ax(serial::kInitialise, 0xA2));
    call(machine::ax(serial::kSend, 0x0A));
    call(machine::ax(serial::kSend, 0x0A));
    std::string reply;
    for (int i = 0; i < 5; ++i) {
        const machine::Regs r = call(machine::ax(serial::kReceive));
        if (r.ah() & 0x80) break;
        reply += static_cast<char>(r.al());
    }
    return reply;
}

}  // namespace

namespace {

// A character nobody read, with a framing error, sits in the 8251A: the driver's next send
// reports it, and resets it, so the send after that is clean again.
TEST(BoardSimulator, TheDriverReportsAnUnreadCharactersErrorOnOneSendOnly) {
    testing_support::FakeConsole console;
    plotter::Settings s;
    for (const char* kv : {"replies=TTTTTT", "line-error=framing@6"}) ASSERT_FALSE(s.apply(kv));
    app::Board driver({}, console, app::defaultChannels(), s);
    driver.machine().run(std::make_unique<int14drv::Int14Drv>());
    EXPECT_EQ(readyQuery(driver), "TTTTT");
    driver.machine().clock().spend(1'000'000);  // the sixth T and the CR arrive unread
    auto send = [&driver] {
        machine::Regs r;
        r.ax = machine::ax(serial::kSend, 0x0A);
        r.dx = 1;
        driver.machine().interrupt(serial::kInterrupt, r);
        return r.ah();
    };
    EXPECT_EQ(send() & 0x9C, 0x08);
    EXPECT_EQ(send() & 0x9C, 0x00);
}

}  // namespace
