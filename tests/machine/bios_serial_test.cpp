#include "machine/bios_serial.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "machine/machine.h"
#include "machine/serial_service.h"
#include "tests/machine/fake_console.h"

using machine::BiosSerial;
using machine::ChannelKind;
using machine::Regs;

namespace {

namespace serial = machine::serial;

// A line end whose far side the test scripts: characters due at given times, modem inputs.
struct ScriptedLine : devices::LineEnd {
    explicit ScriptedLine(const devices::TimeSource& t) : time(t) {}
    const devices::TimeSource& time;
    devices::Frame f;
    std::deque<std::pair<devices::Nanos, devices::Received>> incoming;
    std::vector<std::uint8_t> sent;
    devices::Nanos txDone = 0;
    devices::ModemInputs inputs{true, true, false, false};
    bool breakOn = false;
    devices::Nanos breakSince = 0;
    bool dtr = false, rts = false;

    void setFrame(const devices::Frame& frame) override { f = frame; }
    devices::Frame frame() const override { return f; }
    void send(std::uint8_t v) override {
        sent.push_back(v);
        txDone = std::max(txDone, time.now()) + f.charTime();
    }
    devices::Nanos pollTransmitDoneAt() override { return txDone; }
    devices::Nanos sentUntil() const override { return txDone; }
    std::optional<devices::Received> receive() override {
        if (incoming.empty() || incoming.front().first > time.now()) return std::nullopt;
        auto r = incoming.front().second;
        incoming.pop_front();
        return r;
    }
    void setBreak(bool) override {}
    bool pollBreakDetected() override { return breakOn; }
    devices::Nanos pollBreakSince() override { return breakSince; }
    void setOutputs(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    devices::ModemInputs pollModemInputs() override { return inputs; }
    // Nothing changes but the characters scripted.
    devices::Nanos pollSteadyUntil() override {
        return incoming.empty() ? devices::kNever : incoming.front().first;
    }
};

struct BiosSerialTest : testing::Test {
    testing_support::FakeConsole console;
    machine::Machine pc{{}, console};
    BiosSerial bios{pc.clock(), pc};
    ScriptedLine line{pc.clock()};

    BiosSerialTest() {
        bios.setChannel(1, ChannelKind::connected, &line);
        bios.setChannel(0, ChannelKind::none);
        pc.setSerialService([this](Regs& r) { bios.serve(r); });
    }
    Regs call(std::uint8_t fn, std::uint8_t al, std::uint16_t channel = 1) {
        Regs r;
        r.ax = machine::ax(fn, al);
        r.dx = channel;
        pc.interrupt(serial::kInterrupt, r);
        return r;
    }
};

TEST_F(BiosSerialTest, InitialiseRaisesDtrAndRts) {
    call(serial::kInitialise, 0xA2);
    EXPECT_TRUE(line.dtr && line.rts);
}

TEST_F(BiosSerialTest, ModemStatusMarksChangesSinceTheLastAnswer) {
    line.inputs = {true, true, true, false};
    EXPECT_EQ(call(serial::kStatus, 0).al(), 0xBB);  // carrier, DSR, CTS, all new
    EXPECT_EQ(call(serial::kStatus, 0).al(), 0xB0);
    line.inputs.carrier = false;
    EXPECT_EQ(call(serial::kStatus, 0).al(), 0x38);
}

TEST_F(BiosSerialTest, SendWaitsForTheTransmitterAndTimesOutWithoutDsr) {
    call(serial::kInitialise, 0xA2);
    Regs r = call(serial::kSend, 'A');
    EXPECT_FALSE(r.ah() & 0x80);
    EXPECT_EQ(r.al(), 'A');
    r = call(serial::kSend, 'B');  // waits until 'A' has left the holding register
    EXPECT_FALSE(r.ah() & 0x80);
    EXPECT_EQ(line.sent, (std::vector<std::uint8_t>{'A', 'B'}));

    line.inputs.dsr = false;
    const auto before = pc.clock().now();
    r = call(serial::kSend, 'C');
    EXPECT_TRUE(r.ah() & 0x80);
    EXPECT_EQ(r.al(), 'C');
    EXPECT_EQ(line.sent.size(), 2u);
    EXPECT_NEAR(static_cast<double>(pc.clock().now() - before) / 1e9, 0.5, 0.05);
}

TEST_F(BiosSerialTest, ReceiveGivesTheByteWithErrorBitsOrTimesOut) {
    line.incoming.push_back({1'000'000, {'T', false, false}});
    line.incoming.push_back({2'000'000, {'X', true, false}});
    Regs r = call(serial::kReceive, 0);
    EXPECT_EQ(r.al(), 'T');
    EXPECT_EQ(r.ah(), 0x00);
    r = call(serial::kReceive, 0);
    EXPECT_EQ(r.al(), 'X');
    EXPECT_EQ(r.ah(), 0x04);  // parity: the byte is still delivered
    r = call(serial::kReceive, 0x55);
    EXPECT_EQ(r.ax, 0x8000);
}

TEST_F(BiosSerialTest, UnreadCharacterOverrunAndBreakShowInStatus) {
    line.incoming.push_back({0, {'1', false, false}});
    line.incoming.push_back({0, {'2', false, false}});
    EXPECT_EQ(call(serial::kStatus, 0).ah() & 0x03, 0x03);  // data ready, overrun
    Regs r = call(serial::kReceive, 0);
    EXPECT_EQ(r.al(), '2');
    EXPECT_EQ(r.ah(), 0x00);  // the overrun was reported by the status read
    // As on the PC's UART, a break shows once the input has been low longer than a whole
    // character (a character of zeros with its stop bit is none), then for as long as held.
    line.breakOn = true;
    line.breakSince = pc.clock().now();
    const devices::Nanos whole = line.breakSince + line.f.charTime();
    int before = 0;
    while ((call(serial::kStatus, 0).ah() & 0x10) == 0 && before < 100000) ++before;
    EXPECT_GT(before, 1) << "not at once";
    EXPECT_GE(pc.clock().now(), whole);
    EXPECT_LT(pc.clock().now(), whole + line.f.charTime() / 10) << "but as soon as it is one";
    EXPECT_EQ(call(serial::kStatus, 0).ah() & 0x10, 0x10);
}

// As on the PC's own UART, the error flags gather until the line status is read, and each
// status answer clears what it showed: every error is reported once.
TEST_F(BiosSerialTest, EachLineErrorIsReportedOnce) {
    struct Case {
        const char* name;
        std::vector<devices::Received> arrive;
        std::vector<std::uint8_t> calls;   // functions, in order
        std::vector<std::uint8_t> errors;  // the error bits (1Eh) of each answer
    };
    const devices::Received parity{'P', true, false}, framing{'F', false, true},
        good{'G', false, false};
    const Case cases[] = {
        {"status twice, then receive",
         {parity},
         {serial::kStatus, serial::kStatus, serial::kReceive},
         {0x04, 0x00, 0x00}},
        {"receive alone", {parity}, {serial::kReceive, serial::kStatus}, {0x04, 0x00}},
        {"an overwritten character keeps its flag",
         {framing, good},
         {serial::kReceive, serial::kStatus},
         {0x0A, 0x00}},
        {"a send answers it once",
         {framing},
         {serial::kSend, serial::kSend, serial::kStatus},
         {0x08, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.incoming.clear();
        call(serial::kReceive, 0);  // take what an earlier case left
        call(serial::kStatus, 0);
        for (const auto& r : c.arrive) line.incoming.push_back({pc.clock().now(), r});
        std::vector<std::uint8_t> seen;
        for (std::uint8_t fn : c.calls) seen.push_back(call(fn, 'x').ah() & 0x1E);
        EXPECT_EQ(seen, c.errors);
    }
}

TEST_F(BiosSerialTest, AbsentNoneAndUnknownFunctions) {
    EXPECT_EQ(call(serial::kStatus, 0x33, 0xFFFF).ax, 0x8033);
    EXPECT_EQ(call(serial::kReceive, 0, 0).ax, 0x8000);  // none: no transmitter bits either
    Regs r = call(serial::kExtendedControl, 0x12);
    EXPECT_TRUE(r.ah() & 0x80);
    EXPECT_EQ(r.al(), 0x12);
}

// A status poll charged at once comes out as turn by turn: an answer that shows an error or a
// modem change clears it, so the turn after it differs and is not taken for its copy.
TEST(BiosSerialPoll, AnAnswerThatClearsWhatItShowsIsNotCopied) {
    for (const bool modemChange : {false, true}) {
        auto run = [&](bool skip) {
            testing_support::FakeConsole console;
            machine::MachineConfig config;
            config.skipPolls = skip;
            machine::Machine pc(config, console);
            BiosSerial bios(pc.clock(), pc);
            ScriptedLine line(pc.clock());
            bios.setChannel(1, ChannelKind::connected, &line);
            pc.setSerialService([&](Regs& r) { bios.serve(r); });
            Regs r;
            r.dx = 1;
            pc.interrupt(serial::kInterrupt,
                         r);  // function 0: the frame, and the modem inputs answered
            if (modemChange) {
                line.inputs.dsr = false;
            } else {
                line.incoming.push_back({0, {'x', true, false, false, false}});
            }
            std::ostringstream trace;
            pc.setTrace(&trace);
            pc.poll(20, [&] {
                Regs s;
                s.ax = machine::ax(serial::kStatus);
                s.dx = 1;
                pc.interrupt(serial::kInterrupt, s);
                pc.clock().spend(machine::cost::pollTurn);
                return false;
            });
            pc.setTrace(nullptr);
            return trace.str();
        };
        const std::string fast = run(true);
        EXPECT_EQ(fast, run(false)) << modemChange;
        EXPECT_NE(fast.find("(19 times, last at"), std::string::npos) << fast;
    }
}

}  // namespace
