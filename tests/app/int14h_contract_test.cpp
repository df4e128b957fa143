// The INT 14h register contract, run against the BIOS service and against int14drv on the same
// board: a program sees the same registers whichever of them serves it.
#include <gtest/gtest.h>

#include "app/board.h"
#include "app/options.h"
#include "int14drv/int14drv.h"
#include "machine/serial_service.h"
#include "tests/machine/fake_console.h"

using machine::Regs;

namespace {

namespace serial = machine::serial;
namespace line = serial::line;
namespace modem = serial::modem;

enum class Service { bios, driver };

class Int14hContract : public testing::TestWithParam<Service> {
  protected:
    Int14hContract() {
        if (GetParam() == Service::driver)
            board.machine().run(std::make_unique<int14drv::Int14Drv>());
    }

    // Every call leaves the registers other than AX as they were.
    Regs call(std::uint8_t function, std::uint8_t al = 0, std::uint16_t channel = 1) {
        Regs r;
        r.ax = machine::ax(function, al);
        r.bx = 0x1234;
        r.cx = 0x5678;
        r.dx = channel;
        board.machine().interrupt(serial::kInterrupt, r);
        EXPECT_EQ(r.bx, 0x1234);
        EXPECT_EQ(r.cx, 0x5678);
        EXPECT_EQ(r.dx, channel);
        return r;
    }

    testing_support::FakeConsole console;
    app::Board board{{}, console, app::defaultChannels()};  // 0 unconnected, 1 the simulator
};

constexpr std::uint8_t kIdle = line::kTxEmpty | line::kTxReady;
constexpr std::uint8_t kPlotterSignals = modem::kCarrier | modem::kDsr | modem::kCts;
constexpr std::uint8_t kAllNew = kPlotterSignals >> modem::kChangeShift;

TEST_P(Int14hContract, EachParameterByteSetsItsFrameAndAnswersAnIdleLine) {
    struct Case {
        std::uint8_t params;
        devices::Frame frame;
    };
    for (const Case& c : {Case{0xA2, {2400, 7, devices::Parity::none, 1}},
                          Case{0xE3, {9600, 8, devices::Parity::none, 1}},
                          Case{0x1F, {110, 8, devices::Parity::even, 2}},
                          Case{0x0B, {110, 8, devices::Parity::odd, 1}},
                          Case{0x52, {300, 7, devices::Parity::none, 1}}}) {  // 10 is no parity
        const Regs r = call(serial::kInitialise, c.params);
        EXPECT_EQ(r.ah(), kIdle) << int{c.params};
        EXPECT_EQ(board.lineEnd(1)->frame(), c.frame) << int{c.params};
    }
}

TEST_P(Int14hContract, ModemStatusMarksWhatChangedSinceTheLastAnswer) {
    EXPECT_EQ(call(serial::kInitialise, 0xA2).al(), kPlotterSignals | kAllNew);
    const Regs r = call(serial::kStatus);
    EXPECT_EQ(r.ah(), kIdle);
    EXPECT_EQ(r.al(), kPlotterSignals);
}

TEST_P(Int14hContract, TheReadyQueryCrossesTheLineAndTheNextReceiveTimesOut) {
    call(serial::kInitialise, 0xA2);
    for (int i = 0; i < 2; ++i) {
        const Regs sent = call(serial::kSend, '\n');
        EXPECT_EQ(sent.ah() & line::kTimeout, 0);
        EXPECT_EQ(sent.al(), '\n');
    }
    std::string reply;
    for (int i = 0; i < 5; ++i) {
        const Regs r = call(serial::kReceive);
        EXPECT_EQ(r.ah(), 0) << i;  // no error beside the character
        reply += static_cast<char>(r.al());
    }
    EXPECT_EQ(reply, "TTTT\r");
    const Regs none = call(serial::kReceive);
    EXPECT_EQ(none.ah() & line::kTimeout, line::kTimeout);
    EXPECT_EQ(none.al(), 0);
}

TEST_P(Int14hContract, AChannelWithoutHardwareTimesOut) {
    for (const std::uint16_t channel : {2, 9, 10}) {
        for (const std::uint8_t function :
             {serial::kInitialise, serial::kSend, serial::kReceive, serial::kStatus})
            EXPECT_EQ(call(function, 0x33, channel).ax, machine::ax(line::kTimeout, 0x33))
                << channel << " " << int{function};
    }
}

TEST_P(Int14hContract, AnUnconnectedLineShowsNoSignalAndRefusesToSend) {
    const Regs init = call(serial::kInitialise, 0xA2, 0);
    EXPECT_EQ(init.ah(), kIdle);
    EXPECT_EQ(init.al(), 0);
    const Regs sent = call(serial::kSend, 'x', 0);
    EXPECT_EQ(sent.ah() & line::kTimeout, line::kTimeout);
    EXPECT_EQ(sent.al(), 'x');
    const Regs none = call(serial::kReceive, 0, 0);
    EXPECT_EQ(none.ah() & line::kTimeout, line::kTimeout);
    EXPECT_EQ(none.al(), 0);
}

INSTANTIATE_TEST_SUITE_P(Services, Int14hContract, testing::Values(Service::bios, Service::driver),
                         [](const testing::TestParamInfo<Service>& info) {
                             return info.param == Service::bios ? "Bios" : "Int14drv";
                         });

}  // namespace
