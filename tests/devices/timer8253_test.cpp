#include "devices/timer8253.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/devices/fakes.h"

namespace devices {
namespace {

using testing::FakeClock;

constexpr double kInput = Timer8253::kAdapterInputHz;

class TimerTest : public ::testing::Test {
  public:
    void program(std::uint8_t control, std::initializer_list<std::uint8_t> count) {
        timer.write(Timer8253::kControl, control);
        const int index = control >> 6;
        for (std::uint8_t b : count) timer.write(static_cast<std::uint16_t>(index), b);
    }

    FakeClock clock;
    Timer8253 timer{clock};
};

TEST_F(TimerTest, LoadedCountGivesTheOutputRate) {
    struct Case {
        std::uint8_t control;
        std::vector<std::uint8_t> count;
        double rate;
    };
    const Case cases[] = {
        {0x36, {0x20, 0x00}, kInput / 32},     // counter 0, square wave: 2400 baud at x16
        {0x76, {0xBA, 0x02}, kInput / 698},    // counter 1
        {0xB6, {0x04, 0x00}, kInput / 4},      // counter 2
        {0x36, {0x00, 0x00}, kInput / 65536},  // 0 counts 65536
        {0x16, {0x08}, kInput / 8},            // low byte only
        {0x24, {0x01}, kInput / 256},          // high byte only, rate generator
        {0x37, {0x00, 0x01}, kInput / 100},    // BCD 0100
        {0x37, {0x00, 0x00}, kInput / 10000},  // BCD 0 counts 10000
        {0x3C, {0x10, 0x00}, kInput / 16},     // mode 6 is mode 2
        {0x3E, {0x10, 0x00}, kInput / 16},     // mode 7 is mode 3
        {0x34, {0x01, 0x00}, 0},               // count 1 is illegal in mode 2
        {0x30, {0x10, 0x00}, 0},               // one-shot modes give no clock
        {0x32, {0x10, 0x00}, 0},
        {0x38, {0x10, 0x00}, 0},
        {0x3A, {0x10, 0x00}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "control " << std::hex << int{c.control});
        timer.write(Timer8253::kControl, c.control);
        const int index = c.control >> 6;
        EXPECT_EQ(timer.outputRate(index), 0);  // stopped until the count is written
        for (std::uint8_t b : c.count) timer.write(static_cast<std::uint16_t>(index), b);
        EXPECT_DOUBLE_EQ(timer.outputRate(index), c.rate);
    }
}

TEST_F(TimerTest, ListenersHearTheRateWhenTheCountIsLoaded) {
    std::vector<double> heard0, heard0b, heard1;
    program(0x76, {0x40, 0x00});
    timer.connectOutput(0, [&](double hz, Nanos) { heard0.push_back(hz); });
    timer.connectOutput(0, [&](double hz, Nanos) { heard0b.push_back(hz); });
    timer.connectOutput(1, [&](double hz, Nanos) { heard1.push_back(hz); });
    EXPECT_EQ(heard1, std::vector<double>{kInput / 64});  // told at once when connected

    timer.write(Timer8253::kControl, 0x36);
    timer.write(0, 0x20);  // low byte alone does not load a count
    EXPECT_EQ(heard0, std::vector<double>{0});
    timer.write(0, 0x00);
    timer.write(0, 0x20);  // the same count again is no news
    timer.write(0, 0x00);
    program(0x36, {0x10, 0x00});  // a control word stops the output until the new count
    const std::vector<double> expected{0, kInput / 32, 0, kInput / 16};
    EXPECT_EQ(heard0, expected);
    EXPECT_EQ(heard0b, expected);
    EXPECT_EQ(heard1, std::vector<double>{kInput / 64});
}

TEST_F(TimerTest, CountsDownWithTimeAndReadsInTheAccessMode) {
    struct Case {
        const char* name;
        std::uint8_t control;
        std::vector<std::uint8_t> count;
        std::int64_t ticks;
        std::vector<std::uint8_t> reads;
    };
    const Case cases[] = {
        {"rate generator", 0x34, {0xE8, 0x03}, 100, {0x84, 0x03}},  // 1000 - 100
        {"rate generator reloads", 0x34, {0xE8, 0x03}, 1001, {0xE7, 0x03}},
        {"square wave steps by two", 0x36, {0xE8, 0x03}, 100, {0x20, 0x03}},  // 800
        {"one-shot wraps past zero", 0x30, {0x0A, 0x00}, 15, {0xFB, 0xFF}},
        {"BCD", 0x35, {0x00, 0x01}, 1, {0x99, 0x00}},
        {"low byte only", 0x14, {0xE8}, 8, {0xE0, 0xE0}},
        {"high byte only", 0x24, {0x02}, 1, {0x01, 0x01}},  // 512 - 1 = 01FFh
    };
    const Nanos tick = 1'000'000'000 / 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock time;
        Timer8253 t{time, 1'000'000.0};
        t.write(Timer8253::kControl, c.control);
        for (std::uint8_t b : c.count) t.write(0, b);
        time.t = c.ticks * tick;
        std::vector<std::uint8_t> reads;
        for (std::size_t i = 0; i < c.reads.size(); ++i) reads.push_back(t.read(0));
        EXPECT_EQ(reads, c.reads);
    }
}

// Modes 2 and 3: a count written while the counter runs is loaded at the end of the current
// period, for the square wave of the current half period (high lasts (N+1)/2 clocks and low
// the rest). A later count before then replaces it.
TEST_F(TimerTest, ARunningCountEndsItsPeriodBeforeANewOneTakesEffect) {
    struct Case {
        std::uint8_t control;
        std::uint8_t count;  // running since tick 0
        std::int64_t writtenAt;
        std::int64_t takesEffectAt;
    };
    const Case cases[] = {
        // square wave: halves of 5 and 5, then of 5 and 4
        {0x36, 10, 0, 5},
        {0x36, 10, 3, 5},
        {0x36, 10, 5, 10},
        {0x36, 10, 9, 10},
        {0x36, 10, 12, 15},
        {0x36, 9, 2, 5},
        {0x36, 9, 6, 9},
        {0x36, 9, 10, 14},
        // rate generator: the whole period
        {0x34, 10, 0, 10},
        {0x34, 10, 3, 10},
        {0x34, 10, 9, 10},
        {0x34, 10, 10, 20},
        {0x34, 9, 12, 18},
    };
    constexpr Nanos kTick = 1'000;  // 1 MHz
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "control " << std::hex << int{c.control} << std::dec
                                          << ", count " << int{c.count} << " at " << c.writtenAt);
        FakeClock time;
        Timer8253 t{time, 1'000'000.0};
        std::vector<std::pair<double, Nanos>> heard;
        t.connectOutput(0, [&](double hz, Nanos from) { heard.emplace_back(hz, from); });
        t.write(Timer8253::kControl, c.control);
        t.write(0, c.count);
        t.write(0, 0x00);
        time.t = c.writtenAt * kTick;
        t.write(0, 7);  // replaced before its time
        t.write(0, 0x00);
        t.write(0, 4);
        t.write(0, 0x00);
        const Nanos effect = c.takesEffectAt * kTick;
        EXPECT_EQ(heard.back(), (std::pair<double, Nanos>{250'000.0, effect}));
        time.t = effect - 1;
        EXPECT_DOUBLE_EQ(t.outputRate(0), 1e6 / c.count);
        time.t = effect;
        EXPECT_DOUBLE_EQ(t.outputRate(0), 250'000.0);
        EXPECT_EQ(t.read(0), 4);                  // the new count, just loaded
        t.write(Timer8253::kControl, c.control);  // a control word still stops it at once
        EXPECT_EQ(heard.back(), (std::pair<double, Nanos>{0.0, effect}));
    }
}

// Mode 0: writing the low byte of a two-byte count stops the counter; the high byte loads the
// new count and counting goes on from it.
TEST_F(TimerTest, InterruptOnTerminalCountStopsAtTheLowByte) {
    FakeClock time;
    Timer8253 t{time, 1'000'000.0};
    t.write(Timer8253::kControl, 0x30);
    t.write(0, 0xE8);
    t.write(0, 0x03);  // 1000
    time.t = 100'000;
    t.write(0, 0x20);
    time.t = 300'000;
    t.write(Timer8253::kControl, 0x00);
    EXPECT_EQ(t.read(0), 0x84);  // still 900
    EXPECT_EQ(t.read(0), 0x03);
    t.write(0, 0x00);  // 0020h
    time.t = 310'000;
    EXPECT_EQ(t.read(0), 22);
    EXPECT_EQ(t.read(0), 0);
}

TEST_F(TimerTest, LatchHoldsTheCountUntilReadOut) {
    FakeClock time;
    Timer8253 t{time, 1'000'000.0};
    t.write(Timer8253::kControl, 0x34);
    t.write(0, 0xE8);
    t.write(0, 0x03);
    time.t = 100'000;  // 100 ticks: 900
    t.write(Timer8253::kControl, 0x00);
    time.t = 200'000;
    t.write(Timer8253::kControl, 0x00);  // a second latch keeps the first
    time.t = 500'000;
    EXPECT_EQ(t.read(0), 0x84);
    EXPECT_EQ(t.read(0), 0x03);
    EXPECT_EQ(t.read(0), 0xF4);  // released: live again, 500
    EXPECT_EQ(t.read(0), 0x01);
}

TEST_F(TimerTest, AnyByteAtAnyOffsetKeepsTheTimerUsable) {
    program(0xB6, {0x10, 0x00});
    timer.write(Timer8253::kControl, 0xF6);  // not a counter on the 8253: ignored
    EXPECT_DOUBLE_EQ(timer.outputRate(2), kInput / 16);
    for (int v = 0; v < 256; ++v) {
        for (std::uint16_t offset = 0; offset < 4; ++offset) {
            timer.write(offset, static_cast<std::uint8_t>(v));
            timer.read(offset);
        }
        clock.t += 12345;
    }
    program(0x36, {0x20, 0x00});
    EXPECT_DOUBLE_EQ(timer.outputRate(0), kInput / 32);
}

}  // namespace
}  // namespace devices
