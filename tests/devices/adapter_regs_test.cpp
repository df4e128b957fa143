#include "devices/adapter_regs.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/devices/fakes.h"

namespace devices {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using Bytes = std::vector<std::uint8_t>;

class AdapterTest : public ::testing::Test {
  public:
    FakeClock clock;
    FakeLine line{clock};
    AdapterRegisters regs{line, clock};
};

TEST_F(AdapterTest, LineSignalRegisterShowsCtsCarrierAndRing) {
    struct Case {
        ModemInputs in;  // dsr, cts, carrier, ring
        std::uint8_t value;
    };
    const Case cases[] = {
        {{false, false, false, false}, 0xF7}, {{false, true, false, false}, 0xF6},
        {{false, false, true, false}, 0xF5},  {{false, false, false, true}, 0xFF},
        {{false, true, true, true}, 0xFC},    {{true, false, false, false}, 0xF7},  // DSR not here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "expect " << std::hex << int{c.value});
        line.inputs = c.in;
        EXPECT_EQ(regs.read(AdapterRegisters::kLineSignals), c.value);
    }
}

TEST_F(AdapterTest, InitialisationWritesLandInTheirRegisters) {
    // A channel in the timer's page, then the write-back of a status call.
    const struct {
        std::uint16_t offset;
        std::uint8_t value;
    } writes[] = {
        {AdapterRegisters::kRegister7, 0x8A},
        {AdapterRegisters::kRegister6, 0x08},
        {AdapterRegisters::kControl, 0x80},
        {AdapterRegisters::kControl, 0x40},
        {AdapterRegisters::kControl, 0x08},
        {AdapterRegisters::kLineSignals, 0xF4},
        {1, 0x55},
        {3, 0x66},  // B+3 and B+5 hold no register
    };
    for (const auto& w : writes) regs.write(w.offset, w.value);

    EXPECT_EQ(regs.writes(AdapterRegisters::kRegister7).recent(), Bytes{0x8A});
    EXPECT_EQ(regs.writes(AdapterRegisters::kRegister6).recent(), Bytes{0x08});
    EXPECT_EQ(regs.writes(AdapterRegisters::kControl).recent(), (Bytes{0x80, 0x40, 0x08}));
    EXPECT_EQ(regs.writes(AdapterRegisters::kLineSignals).recent(), Bytes{0xF4});
    // Writes change nothing that reads back.
    line.inputs = {false, true, true, false};
    EXPECT_EQ(regs.read(AdapterRegisters::kLineSignals), 0xF4);
    for (std::uint16_t offset = 1; offset < AdapterRegisters::kPorts; ++offset) {
        EXPECT_EQ(regs.read(offset), 0xFF) << "offset " << offset;
    }

    TimerSideControl timerSide;
    timerSide.write(0, 0x80);
    timerSide.write(0, 0x08);
    EXPECT_EQ(timerSide.writes().recent(), (Bytes{0x80, 0x08}));
    EXPECT_EQ(timerSide.read(0), 0xFF);
}

TEST(WriteLogTest, KeepsTheNewestValuesInOrderAndCountsAll) {
    WriteLog log;
    EXPECT_FALSE(log.last().has_value());
    EXPECT_TRUE(log.recent().empty());
    Bytes expected;
    for (int v = 0; v < 40; ++v) log.record(static_cast<std::uint8_t>(v));
    for (int v = 40 - static_cast<int>(WriteLog::kKept); v < 40; ++v) {
        expected.push_back(static_cast<std::uint8_t>(v));
    }
    EXPECT_EQ(log.recent(), expected);
    EXPECT_EQ(log.count(), 40u);
    EXPECT_EQ(log.last(), std::optional<std::uint8_t>{39});

    // A run of one value, recorded at once, leaves what recording it write by write leaves.
    for (std::uint64_t times : {1u, 5u, 16u, 17u, 1000u}) {
        WriteLog bulk, single;
        for (WriteLog* l : {&bulk, &single})
            for (int v = 0; v < 7; ++v) l->record(static_cast<std::uint8_t>(v));
        bulk.record(0xF4, times);
        for (std::uint64_t n = 0; n < times; ++n) single.record(0xF4);
        EXPECT_EQ(bulk.recent(), single.recent()) << times;
        EXPECT_EQ(bulk.count(), single.count()) << times;
    }
}

}  // namespace
}  // namespace devices

namespace devices {
namespace {

TEST(AdapterRegistersReset, ControlBitSixDrivesTheUsartResetPin) {
    testing::FakeClock clock;
    testing::FakeLine line(clock);
    AdapterRegisters regs(line, clock);
    std::vector<bool> pin;
    regs.connectUsartReset([&pin](bool asserted) { pin.push_back(asserted); });
    for (std::uint8_t v : {0x80, 0x40, 0x08}) regs.write(AdapterRegisters::kControl, v);
    regs.write(AdapterRegisters::kRegister6, 0x40);  // another register: no pin
    EXPECT_EQ(pin, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace devices
