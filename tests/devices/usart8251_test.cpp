#include "devices/usart8251.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "devices/adapter_regs.h"
#include "devices/i8251.h"
#include "devices/serial_line.h"
#include "tests/devices/fakes.h"

namespace devices {
namespace {

using testing::FakeClock;
using testing::FakeLine;

constexpr std::uint8_t kTxRdy = i8251::status::kTxReady;
constexpr std::uint8_t kRxRdy = i8251::status::kRxReady;
constexpr std::uint8_t kTxEmpty = i8251::status::kTxEmpty;
constexpr std::uint8_t kPe = i8251::status::kParityError;
constexpr std::uint8_t kOe = i8251::status::kOverrunError;
constexpr std::uint8_t kFe = i8251::status::kFramingError;
constexpr std::uint8_t kBrk = i8251::status::kSyndetBrkdet;
constexpr std::uint8_t kDsr = i8251::status::kDsr;

constexpr double kTimerInput = 1'228'800.0;
constexpr double kClock2400 = kTimerInput / 32;  // x16 gives 2400 baud

class UsartTest : public ::testing::Test {
  public:
    UsartTest() {
        line.inputs.dsr = true;
        line.inputs.cts = true;
        usart.setClockRate(kClock2400);
    }

    void control(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) usart.write(Usart8251::kControl, b);
    }
    std::uint8_t status() { return usart.read(Usart8251::kControl); }
    void send(std::uint8_t b) { usart.write(Usart8251::kData, b); }
    std::uint8_t data() { return usart.read(Usart8251::kData); }

    // 2400 baud, 7 data bits, no parity, 1 stop bit: 9 bits a character.
    static constexpr Nanos kCharTime = Nanos{1'000'000'000} * 9 / 2400;
    // The first edge of the 38 400 Hz clock after it started at 0: 26 041.7 ns.
    static constexpr Nanos kEdge = 26'042;

    FakeClock clock;
    FakeLine line{clock};
    Usart8251 usart{line, clock};
};

TEST_F(UsartTest, ModeByteAndClockSetTheLineFrame) {
    struct Case {
        std::uint8_t mode;
        double clockHz;
        Frame frame;
    };
    const Case cases[] = {
        {0x4A, kClock2400, {2400, 7, Parity::none, 1}},
        {0x4E, kTimerInput / 8, {9600, 8, Parity::none, 1}},
        {0x5E, kClock2400, {2400, 8, Parity::odd, 1}},
        {0x7E, kClock2400, {2400, 8, Parity::even, 1}},
        {0xFE, kClock2400, {2400, 8, Parity::even, 2}},
        {0x9A, kClock2400, {2400, 7, Parity::odd, 2}},   // 1.5 stop bits go out as 2
        {0x0A, kClock2400, {2400, 7, Parity::none, 1}},  // undefined stop field: one
        {0x43, kClock2400, {600, 5, Parity::none, 1}},   // x64
        {0x45, 9600.0, {9600, 6, Parity::none, 1}},      // x1
        {0x4A, kTimerInput / 698, {110, 7, Parity::none, 1}},
        {0x4B, kTimerInput / 65536, {1, 7, Parity::none, 1}},  // slower than a Frame can say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << std::hex << int{c.mode} << std::dec << " clock " << c.clockHz);
        usart.reset();
        usart.setClockRate(c.clockHz);
        control({c.mode});
        EXPECT_EQ(line.frame(), c.frame);
    }
}

TEST_F(UsartTest, FrameFollowsTheClockAfterTheMode) {
    control({0x4A, 0x27});
    usart.setClockRate(kTimerInput / 8);
    EXPECT_EQ(line.frame().baud, 9600u);
    // A stopped clock leaves the line's frame alone and stalls the transmitter.
    usart.setClockRate(0);
    EXPECT_EQ(line.frame().baud, 9600u);
    EXPECT_EQ(usart.baud(), 0u);
    send('A');
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(UsartTest, ControlWritesAreModeSyncCharactersOrCommands) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> writes;
        std::uint8_t mode;
        std::uint8_t command;
    };
    const Case cases[] = {
        {"mode then command", {0x4A, 0x27}, 0x4A, 0x27},
        {"later bytes are commands", {0x4A, 0x27, 0x8E}, 0x4A, 0x8E},
        {"internal reset expects a mode", {0x4A, 0x27, 0x40, 0x4E, 0x05}, 0x4E, 0x05},
        {"single sync character", {0x8C, 0x16, 0x05}, 0x8C, 0x05},
        {"two sync characters", {0x0C, 0x16, 0x16, 0x05}, 0x0C, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usart.reset();
        for (std::uint8_t b : c.writes) usart.write(Usart8251::kControl, b);
        ASSERT_TRUE(usart.mode().has_value());
        EXPECT_EQ(usart.mode()->raw, c.mode);
        EXPECT_EQ(usart.command().raw, c.command);
    }
}

TEST_F(UsartTest, CommandDrivesDtrRtsAndBreakOnTheLine) {
    struct Case {
        std::uint8_t command;
        bool dtr, rts, brk;
    };
    const Case cases[] = {
        {0x05, false, false, false}, {0x27, true, true, false},  {0x07, true, false, false},
        {0x16, true, false, false},  {0x0D, false, false, true},
    };
    control({0x4A});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << std::hex << int{c.command});
        control({c.command});
        EXPECT_EQ(line.dtr, c.dtr);
        EXPECT_EQ(line.rts, c.rts);
        EXPECT_EQ(line.sendingBreak, c.brk);
        EXPECT_EQ(usart.dtrPin(), c.dtr);
        EXPECT_EQ(usart.rtsPin(), c.rts);
    }
    control({0x2B, 0x40});  // internal reset drops them all
    EXPECT_FALSE(line.dtr || line.rts || line.sendingBreak);
}

TEST_F(UsartTest, StatusAfterResetShowsAnIdleTransmitterAndDsr) {
    EXPECT_EQ(status(), kDsr | kTxEmpty | kTxRdy);
    line.inputs.dsr = false;
    EXPECT_EQ(status(), kTxEmpty | kTxRdy);
}

// TxRDY drops with the write and rises when the byte moves to the shift register: at the next
// TxC edge when the transmitter is idle, else when the character before it has gone. A write
// while the buffer is full takes the waiting byte's place.
TEST_F(UsartTest, TransmitterBuffersOneCharacterBehindTheShiftRegister) {
    control({0x4A, 0x27});
    send('A');
    struct Step {
        Nanos at;
        std::uint8_t tx;  // TxRDY and TxEMPTY
    };
    const Step before[] = {{0, 0}, {kEdge - 1, 0}, {kEdge, kTxRdy}, {kCharTime / 3, kTxRdy}};
    for (const Step& s : before) {
        clock.t = s.at;
        EXPECT_EQ(status() & (kTxRdy | kTxEmpty), s.tx) << "at " << s.at;
    }
    send('B');
    EXPECT_EQ(status() & (kTxRdy | kTxEmpty), 0);
    send('C');  // overwrites B, which is still in the buffer
    const Step after[] = {{kEdge + kCharTime - 1, 0},
                          {kEdge + kCharTime, kTxRdy},
                          {kEdge + 2 * kCharTime - 1, kTxRdy},
                          {kEdge + 2 * kCharTime, kTxRdy | kTxEmpty}};
    for (const Step& s : after) {
        clock.t = s.at;
        EXPECT_EQ(status() & (kTxRdy | kTxEmpty), s.tx) << "at " << s.at;
    }
    ASSERT_EQ(line.sent.size(), 2u);
    EXPECT_EQ(line.sent[0].value, 'A');
    EXPECT_EQ(line.sent[0].startsAt, kEdge);
    EXPECT_EQ(line.sent[1].value, 'C');
    EXPECT_EQ(line.sent[1].startsAt, kEdge + kCharTime);
}

TEST_F(UsartTest, ByteWaitsInTheBufferUntilTheTransmitterMayRun) {
    struct Case {
        const char* name;
        std::function<void(UsartTest&)> stop;
        std::function<void(UsartTest&)> release;
    };
    const Case cases[] = {
        {"TxEN off", [](UsartTest& t) { t.control({0x26}); },
         [](UsartTest& t) { t.control({0x27}); }},
        {"CTS inactive", [](UsartTest& t) { t.line.inputs.cts = false; },
         [](UsartTest& t) {
             t.line.inputs.cts = true;
             t.status();
         }},
        {"no clock", [](UsartTest& t) { t.usart.setClockRate(0); },
         [](UsartTest& t) { t.usart.setClockRate(kClock2400); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.t += 1'000'000'000;  // the previous case's byte has long gone
        usart.reset();
        usart.setClockRate(kClock2400);
        line.inputs.cts = true;
        line.sent.clear();
        control({0x4A, 0x27});
        c.stop(*this);
        send('A');
        send('B');  // overwrites A, which never left the buffer
        EXPECT_EQ(status() & (kTxRdy | kTxEmpty), 0);
        EXPECT_TRUE(line.sent.empty());
        c.release(*this);
        EXPECT_EQ(line.sentValues(), std::vector<std::uint8_t>{'B'});
        clock.t += kEdge;  // B moves to the shift register at the next clock edge
        EXPECT_EQ(status() & kTxRdy, kTxRdy);
    }
}

TEST_F(UsartTest, TxRdyStatusIgnoresTxEnWhileThePinDoesNot) {
    control({0x4A, 0x27});
    send('A');
    clock.t = kEdge + kCharTime;
    data();
    control({0x16});  // transmitter off after a received byte
    EXPECT_EQ(status(), kDsr | kTxEmpty | kTxRdy);
    EXPECT_FALSE(usart.txReadyPin());
    EXPECT_TRUE(usart.txEmptyPin());
    control({0x27});
    EXPECT_TRUE(usart.txReadyPin());
    line.inputs.cts = false;
    EXPECT_FALSE(usart.txReadyPin());
}

TEST_F(UsartTest, ShortCharactersLoseTheirHighBitsBothWays) {
    control({0x4A, 0x27});
    send(0xC1);
    line.arrived.push_back({0xC2, false, false});
    EXPECT_EQ(line.sentValues(), std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(data(), 0x42);
}

TEST_F(UsartTest, ReceivedByteIsHeldUntilRead) {
    control({0x4A, 0x07});
    EXPECT_EQ(status() & kRxRdy, 0);
    line.arrived.push_back({'T', false, false});
    EXPECT_EQ(status() & kRxRdy, kRxRdy);
    EXPECT_TRUE(usart.rxReadyPin());
    EXPECT_EQ(data(), 'T');
    EXPECT_EQ(status() & (kRxRdy | kOe), 0);
    EXPECT_EQ(data(), 'T');  // the buffer keeps its last byte
}

TEST_F(UsartTest, UnreadByteIsOverwrittenWithOverrun) {
    control({0x4A, 0x07});
    // Two bytes in before any access, and one more after the chip has seen the first.
    line.arrived.push_back({'A', false, false});
    line.arrived.push_back({'B', false, false});
    EXPECT_EQ(status() & (kRxRdy | kOe), kRxRdy | kOe);
    line.arrived.push_back({'C', false, false});
    EXPECT_EQ(data(), 'C');
    EXPECT_EQ(status() & (kRxRdy | kOe), kOe);  // the flag stays until error reset
    control({0x16});
    EXPECT_EQ(status() & kOe, 0);
}

TEST_F(UsartTest, LineErrorsAreFlaggedUntilErrorReset) {
    struct Case {
        Received in;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {{'A', true, false}, kPe},
        {{'A', false, true}, kFe},
        {{0x00, true, true}, kPe | kFe},
        {{'A', false, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << int{c.flags});
        usart.reset();
        control({0x5A, 0x07});
        line.arrived.push_back(c.in);
        EXPECT_EQ(status() & (kPe | kFe | kOe | kRxRdy), c.flags | kRxRdy);
        // A good byte after a bad one does not clear the flags; error reset does, RxRDY stays.
        EXPECT_EQ(data(), c.in.value);
        line.arrived.push_back({'B', false, false});
        EXPECT_EQ(status() & (kPe | kFe), c.flags);
        control({0x17});
        EXPECT_EQ(status() & (kPe | kFe | kOe | kRxRdy), kRxRdy);
    }
}

TEST_F(UsartTest, NothingIsAssembledWithoutAReceiver) {
    struct Case {
        const char* name;
        std::function<void(UsartTest&)> setUp;
    };
    const Case cases[] = {
        {"no mode yet", [](UsartTest&) {}},
        {"RxE off",
         [](UsartTest& t) {
             t.control({0x4A, 0x23});
         }},
        {"no clock",
         [](UsartTest& t) {
             t.control({0x4A, 0x07});
             t.usart.setClockRate(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usart.reset();
        usart.setClockRate(kClock2400);
        c.setUp(*this);
        line.arrived.push_back({'A', false, false});
        EXPECT_EQ(status() & (kRxRdy | kOe), 0);
        EXPECT_TRUE(line.arrived.empty());  // taken off the line and lost
    }
}

TEST_F(UsartTest, RxEOffHoldsRxRdyReset) {
    control({0x4A, 0x07});
    line.arrived.push_back({'A', false, false});
    EXPECT_EQ(status() & kRxRdy, kRxRdy);
    control({0x03});  // receiver off
    EXPECT_EQ(status() & kRxRdy, 0);
    EXPECT_FALSE(usart.rxReadyPin());
    control({0x07});  // on again: the flag stays reset until a new character is assembled
    EXPECT_EQ(status() & kRxRdy, 0);
    line.arrived.push_back({'B', false, false});
    EXPECT_EQ(status() & kRxRdy, kRxRdy);
    EXPECT_EQ(data(), 'B');
}

// SYNDET/BRKDET rises once the line has stayed low through two whole frames (start, data,
// parity and stop bits as programmed) and falls when the line returns to mark; error reset
// leaves it alone.
TEST_F(UsartTest, BreakDetectRisesAfterTwoFramesLow) {
    struct Case {
        std::uint8_t mode;
        int bitsInTwoFrames;
    };
    const Case cases[] = {
        {0x4A, 2 * 9},   // 7 bits, no parity, 1 stop bit
        {0x5E, 2 * 11},  // 8 bits, odd parity, 1 stop bit
        {0xFE, 2 * 12},  // 8 bits, even parity, 2 stop bits
        {0x9A, 21},      // 7 bits, odd parity, 1.5 stop bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::hex << int{c.mode});
        usart.reset();
        control({c.mode, 0x07});
        const Nanos since = clock.t + 1'000'000;
        line.farBreak = true;
        line.farBreakSince = since;
        const Nanos twoFrames = Nanos{1'000'000'000} * c.bitsInTwoFrames / 2400;
        clock.t = since + twoFrames - 1;
        EXPECT_EQ(status() & kBrk, 0);
        clock.t = since + twoFrames + 1;  // a bit time is not a whole number of nanoseconds
        EXPECT_EQ(status() & kBrk, kBrk);
        EXPECT_TRUE(usart.syndetBrkdetPin());
        control({0x17});
        EXPECT_EQ(status() & kBrk, kBrk);
        line.farBreak = false;
        EXPECT_EQ(status() & kBrk, 0);
        clock.t += 1'000'000'000;
    }
    line.farBreak = true;
    line.farBreakSince = 0;
    control({0x40, 0x8C, 0x16, 0x07});  // synchronous: hunting, never in sync here
    EXPECT_EQ(status() & kBrk, 0);
}

// On a real line: the falling edge of a break is clocked in as 00h without a stop bit one
// frame later, and BRKDET follows a frame after that; nothing more arrives until the line
// has risen and a new start bit falls.
TEST(UsartOnALine, BreakDeliversZeroWithFramingErrorThenBreakDetect) {
    FakeClock clock;
    SerialLine line(clock);
    SerialLine::End& plotter = line.end(SerialLine::Side::b);
    Usart8251 usart(line.end(SerialLine::Side::a), clock);
    usart.setClockRate(kClock2400);
    plotter.setOutputs(true, true);
    usart.write(Usart8251::kControl, 0x4A);
    usart.write(Usart8251::kControl, 0x07);
    constexpr Nanos kFrame = Nanos{1'000'000'000} * 9 / 2400;
    constexpr Nanos kFrom = 1'000'000;
    plotter.setBreakAt(true, kFrom);
    plotter.setBreakAt(false, kFrom + 20 * kFrame);
    plotter.sendAt('T', kFrom + 20 * kFrame);
    struct Step {
        Nanos at;
        std::uint8_t status;  // the receiver's bits
    };
    const Step steps[] = {
        {kFrom + kFrame - 1, 0},
        {kFrom + kFrame, kRxRdy | kFe},
        {kFrom + 2 * kFrame - 1, kRxRdy | kFe},
        {kFrom + 2 * kFrame, kRxRdy | kFe | kBrk},
        {kFrom + 20 * kFrame - 1, kRxRdy | kFe | kBrk},
        {kFrom + 20 * kFrame, kRxRdy | kFe},
        {kFrom + 21 * kFrame, kRxRdy | kFe | kOe},  // T over the unread 00h
    };
    for (const Step& s : steps) {
        clock.t = s.at;
        EXPECT_EQ(usart.read(Usart8251::kControl) & (kRxRdy | kPe | kOe | kFe | kBrk), s.status)
            << "at " << s.at;
    }
    EXPECT_EQ(usart.read(Usart8251::kData), 'T');
}

TEST_F(UsartTest, InternalResetClearsReceiverAndErrors) {
    control({0x4A, 0x07});
    line.arrived.push_back({'A', true, true});
    line.arrived.push_back({'B', false, false});
    EXPECT_EQ(status() & (kRxRdy | kPe | kFe | kOe), kRxRdy | kPe | kFe | kOe);
    control({0x40});
    EXPECT_FALSE(usart.mode().has_value());
    EXPECT_EQ(status(), kDsr | kTxEmpty | kTxRdy);
}

TEST_F(UsartTest, AnyByteSequenceLeavesARecoverableChip) {
    // Every value into both registers, in an order that visits sync mode and break; then the
    // chip's documented recovery: three zeros to fill any sync-character slots, then reset.
    for (int v = 0; v < 256; ++v) {
        usart.write(Usart8251::kControl, static_cast<std::uint8_t>(v));
        usart.write(Usart8251::kData, static_cast<std::uint8_t>(255 - v));
        line.arrived.push_back({static_cast<std::uint8_t>(v), (v & 1) != 0, (v & 2) != 0});
        usart.read(Usart8251::kControl);
        usart.read(Usart8251::kData);
        clock.t += kCharTime / 7;
    }
    clock.t += Nanos{100'000'000'000};
    control({0x00, 0x00, 0x00, 0x40, 0x4A, 0x05});
    EXPECT_EQ(status(), kDsr | kTxEmpty | kTxRdy);
    line.sent.clear();
    send('Z');
    EXPECT_EQ(line.sentValues(), std::vector<std::uint8_t>{'Z'});
    EXPECT_EQ(line.frame(), (Frame{2400, 7, Parity::none, 1}));
}

}  // namespace
}  // namespace devices

namespace devices {
namespace {

// The 8251A and the line-signal register beside it answer from what they read last while that
// holds; the far end acting between two reads (a panel action), its answers falling due, the
// chip's own writes and restated commands must all show as on chips that work out every read
// afresh.
TEST(UsartOnALine, WhatTheChipsKeepBetweenReadsAnswersAsWorkedOutAfresh) {
    // A far end that answers A by dropping DTR and RTS, B by raising them again and C with
    // its carrier.
    struct Peer final : LinePeer {
        explicit Peer(PeerPort& port) : port(port) {}
        void onReceive(const Received& ch, Nanos) override {
            if (ch.value == 'A' || ch.value == 'B')
                port.setOutputs(ch.value == 'B', ch.value == 'B');
            if (ch.value == 'C') port.setCarrierAndRing(true, false);
        }
        PeerPort& port;
    };
    struct Rig {
        explicit Rig(const FakeClock& clock, bool keep)
            : line(clock),
              usart(line.end(SerialLine::Side::a), clock),
              regs(line.end(SerialLine::Side::a), clock),
              peer(line.end(SerialLine::Side::b)) {
            line.attach(SerialLine::Side::b, peer);
            usart.keepLooks(keep);
            regs.keepLooks(keep);
        }
        ~Rig() { line.detach(); }
        SerialLine line;
        Usart8251 usart;
        AdapterRegisters regs;
        Peer peer;
        SerialLine::End& far() { return line.end(SerialLine::Side::b); }
    };
    FakeClock clock;
    Rig kept(clock, true), fresh(clock, false);
    Rig* const rigs[] = {&kept, &fresh};
    constexpr Nanos kFrame = Nanos{1'000'000'000} * 9 / 2400;
    using Act = std::function<void(Rig&)>;
    auto command = [](std::uint8_t c) {
        return Act([c](Rig& r) { r.usart.write(Usart8251::kControl, c); });
    };
    auto send = [](std::uint8_t b) {
        return Act([b](Rig& r) { r.usart.write(Usart8251::kData, b); });
    };
    auto farOutputs = [](bool dtr, bool rts) {
        return Act([dtr, rts](Rig& r) { r.far().setOutputs(dtr, rts); });
    };
    const Act none = [](Rig&) {};
    struct Step {
        Nanos at;
        Act act;  // then the status is read on both
    };
    const Step steps[] = {
        {0, farOutputs(true, true)},
        {10, command(0x27)},            // restated while the status holds
        {20, farOutputs(false, true)},  // DSR falls between two reads
        {30, farOutputs(true, true)},
        {40, send('A')},
        {50, command(0x27)},
        {kFrame / 2, send('B')},  // into the buffer behind A
        {kFrame / 2 + 10, none},
        {kFrame, none},
        {kFrame + 30'000, none},  // A has arrived: DSR and CTS fell
        {kFrame + 40'000, none},
        {2 * kFrame + 60'000, none},
        {2 * kFrame + 70'000,
         [](Rig& r) { r.far().sendAt('x', 2 * kFrame + 70'000 + 1000, true); }},
        {3 * kFrame + 70'000 + 999, none},
        {3 * kFrame + 71'000, none},           // x arrived with a parity error
        {3 * kFrame + 72'000, command(0x37)},  // error reset
        {3 * kFrame + 73'000, [](Rig& r) { r.far().setBreakAt(true, 3 * kFrame + 80'000); }},
        {6 * kFrame, none},
        {6 * kFrame + 10, command(0x27)},
        {8 * kFrame, [](Rig& r) { r.far().setBreakAt(false, 8 * kFrame); }},
        {9 * kFrame, send('C')},
        {9 * kFrame + 10, none},
        {10 * kFrame + 100'000, none},  // C has arrived: carrier
        {10 * kFrame + 110'000, [](Rig& r) { r.far().setCarrierAndRing(true, true); }},
    };
    for (Rig* r : rigs) {
        r->usart.setClockRate(kClock2400);
        r->usart.write(Usart8251::kControl, 0x4A);
        r->usart.write(Usart8251::kControl, 0x27);
    }
    for (const Step& s : steps) {
        clock.t = s.at;
        // The line signals alone, the status, then the signals again, as the driver reads them.
        std::array<std::array<int, 3>, 2> got{};
        for (int i = 0; i < 2; ++i) {
            s.act(*rigs[i]);
            got[i] = {rigs[i]->regs.read(AdapterRegisters::kLineSignals),
                      rigs[i]->usart.read(Usart8251::kControl),
                      rigs[i]->regs.read(AdapterRegisters::kLineSignals)};
        }
        EXPECT_EQ(got[0], got[1]) << "at " << s.at;
    }
    EXPECT_EQ(kept.usart.read(Usart8251::kData), fresh.usart.read(Usart8251::kData));
}

// Two chips on lines of their own with the same far end, one keeping what it looked at
// and one working every read out afresh: the reads and their promises must agree.
template <typename Peer>
struct KeptAndFresh {
    struct Rig {
        Rig(const FakeClock& clock, bool keep)
            : line(clock), usart(line.end(SerialLine::Side::a), clock), peer(line) {
            line.attach(SerialLine::Side::b, peer);
            line.end(SerialLine::Side::b).setOutputs(true, true);
            usart.keepLooks(keep);
            usart.setClockRate(kClock2400);
            usart.write(Usart8251::kControl, 0x4A);
            usart.write(Usart8251::kControl, 0x27);
        }
        ~Rig() { line.detach(); }
        SerialLine line;
        Usart8251 usart;
        Peer peer;
    };
    FakeClock clock;
    Rig kept{clock, true}, fresh{clock, false};

    void send(Nanos at, std::uint8_t b) {
        clock.t = at;
        kept.usart.write(Usart8251::kData, b);
        fresh.usart.write(Usart8251::kData, b);
    }
    std::uint8_t read(Nanos at) {
        clock.t = at;
        Nanos keptHolds = 0, freshHolds = 0;
        const std::uint8_t s = kept.usart.readHeld(Usart8251::kControl, keptHolds);
        EXPECT_EQ(s, fresh.usart.readHeld(Usart8251::kControl, freshHolds)) << "at " << at;
        EXPECT_EQ(keptHolds, kept.usart.steadyUntil(Usart8251::kControl)) << "at " << at;
        EXPECT_GT(keptHolds, at) << "at " << at;
        return s;
    }
};

constexpr Nanos kLineFrame = Nanos{1'000'000'000} * 9 / 2400;
constexpr Nanos kLineEdge = 26'042;

TEST(UsartOnALine, KeptStatusFollowsTheTransmitterAlongAQuietLine) {
    // A far end that answers nothing for a second after a character: the line holds still
    // while two characters leave, so the kept chip sees the buffer empty and then the shift
    // register without looking at the line again.
    struct Quiet final : LinePeer {
        explicit Quiet(SerialLine&) {}
        void onReceive(const Received&, Nanos) override {}
        Nanos answerDelay() const override { return 1'000'000'000; }
    };
    KeptAndFresh<Quiet> rigs;
    rigs.kept.usart.read(Usart8251::kControl);  // the look that the kept chip answers from
    rigs.send(0, 'D');
    EXPECT_EQ(rigs.read(kLineEdge + 50) & kTxRdy, kTxRdy);  // D has moved on
    rigs.send(kLineEdge + 100, 'E');                        // E waits behind it
    std::vector<std::uint8_t> seen;
    for (Nanos t : {kLineEdge + 110, kLineEdge + kLineFrame - 1, kLineEdge + kLineFrame,
                    kLineEdge + kLineFrame + 1, kLineEdge + 2 * kLineFrame - 1,
                    kLineEdge + 2 * kLineFrame, kLineEdge + 2 * kLineFrame + 5'000})
        seen.push_back(rigs.read(t) & (kTxRdy | kTxEmpty));
    // E waits behind D, moves into the shift register as D ends, and leaves a frame later.
    const std::uint8_t idle = kTxRdy | kTxEmpty;
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 0, kTxRdy, kTxRdy, kTxRdy, idle, idle}));
}

TEST(UsartOnALine, KeptStatusSeesTheFarEndAnswerACharacterSentAfterTheLook) {
    // A far end that drops DTR and RTS as each character arrives. The look before the
    // characters knew of none of them: what they bring must not be answered from it.
    struct Dropping final : LinePeer {
        explicit Dropping(SerialLine& line) : port(line.end(SerialLine::Side::b)) {}
        void onReceive(const Received&, Nanos) override { port.setOutputs(false, false); }
        SerialLine::End& port;
    };
    KeptAndFresh<Dropping> rigs;
    rigs.kept.usart.read(Usart8251::kControl);
    rigs.send(0, 'D');
    EXPECT_EQ(rigs.read(kLineEdge + 50) & kTxRdy, kTxRdy);
    rigs.send(kLineEdge + 100, 'E');
    std::vector<bool> dsr;
    for (Nanos t : {kLineEdge + 110, kLineEdge + kLineFrame - 1, kLineEdge + kLineFrame + 1,
                    kLineEdge + 2 * kLineFrame + 1})
        dsr.push_back(rigs.read(t) & kDsr);
    EXPECT_EQ(dsr, (std::vector<bool>{true, true, false, false}));
}

}  // namespace
}  // namespace devices
