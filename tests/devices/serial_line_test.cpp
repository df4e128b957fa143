#include "devices/serial_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devices {
namespace {

struct FakeClock : TimeSource {
    Nanos t = 0;
    Nanos read() const override { return t; }
};

constexpr Frame k7N1{2400, 7, Parity::none, 1};
constexpr Nanos kChar = 3'750'000;  // 9 bits at 2400 baud

Frame frame(std::uint32_t baud, int bits, Parity p, int stop) {
    return Frame{baud, static_cast<std::uint8_t>(bits), p, static_cast<std::uint8_t>(stop)};
}

struct MismatchCase {
    const char* what;
    std::uint8_t value;
    Frame sender;
    Frame receiver;
    std::optional<Received> expected;
};

TEST(Resample, MismatchedFramesGiveWhatTheReceiverSamples) {
    const Frame f7n1 = frame(2400, 7, Parity::none, 1);
    const Frame f8n1 = frame(2400, 8, Parity::none, 1);
    const Frame f7e1 = frame(2400, 7, Parity::even, 1);
    const Frame f7o1 = frame(2400, 7, Parity::odd, 1);
    const Frame f7n2 = frame(2400, 7, Parity::none, 2);
    const Frame f7n1slow = frame(1200, 7, Parity::none, 1);
    const std::vector<MismatchCase> cases = {
        {"same frame", 0x41, f7n1, f7n1, Received{0x41, false, false}},
        {"same frame, sender masks to 7 bits", 0xC1, f7n1, f7n1, Received{0x41, false, false}},
        {"8 into 7, top bit 1 reads as stop", 0xC1, f8n1, f7n1, Received{0x41, false, false}},
        {"8 into 7, top bit 0 is a framing error", 0x41, f8n1, f7n1, Received{0x41, false, true}},
        {"7 into 8, stop bit reads as bit 7", 0x41, f7n1, f8n1, Received{0xC1, false, false}},
        {"even parity 0 into no parity: framing", 0x41, f7e1, f7n1, Received{0x41, false, true}},
        {"even parity 1 into no parity: fine", 0x43, f7e1, f7n1, Received{0x43, false, false}},
        {"no parity into even, stop read as parity 1", 0x41, f7n1, f7e1,
         Received{0x41, true, false}},
        {"no parity into even, parity happens to fit", 0x43, f7n1, f7e1,
         Received{0x43, false, false}},
        {"odd into even", 0x41, f7o1, f7e1, Received{0x41, true, false}},
        {"two stop bits into one", 0x41, f7n2, f7n1, Received{0x41, false, false}},
        {"sender twice as fast: a false start, then the next falling edge", 0x41, f7n1, f7n1slow,
         Received{0x7E, false, false}},
        {"sender twice as fast, no falling edge after the false start", 0x7F, f7n1, f7n1slow,
         std::nullopt},
        {"sender twice as fast, every other bit", 0x40, f7n1, f7n1slow,
         Received{0x7C, false, false}},
        {"sender half as fast, bits read twice", 0x41, f7n1slow, f7n1, Received{0x06, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resample(c.value, c.sender, c.receiver), c.expected) << c.what;
    }
}

// A line held low from an idle mark, sampled by a receiver in the middle of each of its bits:
// a break at least a frame long is the all-zero character without its stop bit.
TEST(ResampleLow, ABreakGivesWhatTheReceiverClocksIn) {
    constexpr Nanos kBit = 1'000'000'000 / 2400;
    constexpr Nanos kStopSample = 17 * Nanos{1'000'000'000} / 4800;  // the middle of bit 8
    auto brk = [](std::uint8_t v, bool pe, bool fe) {
        Received r{v, pe, fe};
        r.lineBreak = true;
        return std::optional<Received>(r);
    };
    struct Case {
        const char* what;
        Nanos low;
        Frame receiver;
        std::optional<Received> expected;
    };
    const Case cases[] = {
        {"shorter than half a bit: a false start", kBit / 2 - 1, k7N1, std::nullopt},
        {"one bit: the start bit only", kBit, k7N1, brk(0x7F, false, false)},
        {"three bits: start and two data bits", 3 * kBit, k7N1, brk(0x7C, false, false)},
        {"up to the stop bit's sample", kStopSample, k7N1, brk(0x00, false, false)},
        {"past the stop bit's sample", kStopSample + 1, k7N1, brk(0x00, false, true)},
        {"held on", 1'000'000'000, k7N1, brk(0x00, false, true)},
        {"odd parity wants a one", 1'000'000'000, frame(2400, 7, Parity::odd, 1),
         brk(0x00, true, true)},
        {"even parity is met by zeros", 1'000'000'000, frame(2400, 8, Parity::even, 2),
         brk(0x00, false, true)},
    };
    for (const Case& c : cases) EXPECT_EQ(resampleLow(c.low, c.receiver), c.expected) << c.what;
}

class LineTest : public ::testing::Test {
  protected:
    FakeClock clock;
    SerialLine line{clock};
    SerialLine::End& pc = line.end(SerialLine::Side::a);
    SerialLine::End& far = line.end(SerialLine::Side::b);
};

TEST_F(LineTest, ByteArrivesOneCharacterTimeAfterItStartsAndQueuesBackToBack) {
    pc.send('A');
    pc.send('B');
    EXPECT_EQ(pc.pollTransmitDoneAt(), 2 * kChar);
    clock.t = kChar - 1;
    EXPECT_FALSE(far.pollArrived());
    EXPECT_EQ(far.receive(), std::nullopt);
    clock.t = kChar;
    EXPECT_TRUE(far.pollArrived());
    EXPECT_EQ(far.receive(), (Received{'A', false, false}));
    EXPECT_FALSE(far.pollArrived());
    EXPECT_EQ(far.receive(), std::nullopt);
    clock.t = 2 * kChar;
    EXPECT_EQ(far.receive(), (Received{'B', false, false}));

    // After the line fell idle, the next character starts when it is sent.
    clock.t = 10 * kChar;
    pc.send('C');
    EXPECT_EQ(pc.pollTransmitDoneAt(), 11 * kChar);
}

TEST_F(LineTest, EachEndUsesItsOwnFrameAsSetWhenTheCharacterArrived) {
    far.setFrame(frame(2400, 8, Parity::none, 1));
    pc.send(0x41);
    pc.send(0x41);
    clock.t = kChar;
    far.setFrame(k7N1);  // the first has arrived under 8N1, the second will under 7N1
    clock.t = 2 * kChar;
    EXPECT_EQ(far.receive(), (Received{0xC1, false, false}));
    EXPECT_EQ(far.receive(), (Received{0x41, false, false}));
}

TEST_F(LineTest, CharacterSpoiltOnTheWireArrivesWithItsError) {
    far.sendAt('x', 0, true, false);
    far.sendAt('y', 0, false, true);
    clock.t = 2 * kChar;
    EXPECT_EQ(pc.receive(), (Received{'x', true, false}));
    EXPECT_EQ(pc.receive(), (Received{'y', false, true}));
}

TEST_F(LineTest, BreakIsDetectedWhileHeldAndSwallowsCharacters) {
    pc.send('A');  // on the wire when the break starts
    clock.t = kChar / 2;
    pc.setBreak(true);
    EXPECT_TRUE(far.pollBreakDetected());
    EXPECT_EQ(far.pollBreakSince(), kChar / 2);
    EXPECT_FALSE(pc.pollBreakDetected());
    pc.send('B');  // sent into the break
    clock.t = 5 * kChar;
    EXPECT_TRUE(far.pollBreakDetected());
    // What the receiver clocks in from the falling edge: all zeros, no stop bit.
    Received zeros{0x00, false, true};
    zeros.lineBreak = true;
    EXPECT_EQ(far.receive(), zeros);
    EXPECT_EQ(far.receive(), std::nullopt);
    pc.setBreak(false);
    EXPECT_FALSE(far.pollBreakDetected());
    pc.send('C');
    clock.t = 6 * kChar;
    EXPECT_EQ(far.receive(), (Received{'C', false, false}));
}

TEST_F(LineTest, ModemSignalsAreCrossedNullModemWise) {
    EXPECT_EQ(far.pollModemInputs(), ModemInputs{});
    pc.setOutputs(true, false);
    EXPECT_EQ(far.pollModemInputs(), (ModemInputs{true, false, false, false}));
    far.setOutputs(false, true);
    far.setCarrierAndRing(true, true);
    EXPECT_EQ(pc.pollModemInputs(), (ModemInputs{false, true, true, true}));
    EXPECT_EQ(far.pollModemInputs(), (ModemInputs{true, false, false, false}));
}

// Answers every character a millisecond after it arrived, and records what it saw.
struct EchoPeer : LinePeer {
    SerialLine::End* end = nullptr;
    std::vector<std::string> seen;
    std::optional<Nanos> wake;
    void onReceive(const Received& ch, Nanos at) override {
        seen.push_back(std::string(1, static_cast<char>(ch.value)) + "@" + std::to_string(at));
        end->sendAt(static_cast<std::uint8_t>(ch.value + 1), at + 1'000'000);
    }
    void onBreak(bool on, Nanos at) override {
        seen.push_back(std::string(on ? "break" : "mark") + "@" + std::to_string(at));
    }
    Nanos wakeAt() const override { return wake.value_or(devices::kNever); }
    void onWake(Nanos at) override {
        seen.push_back("wake@" + std::to_string(at));
        wake.reset();
        end->sendAt('W', at);
    }
};

TEST_F(LineTest, PeerAnswersAsOfArrivalThoughNobodyTicksIt) {
    EchoPeer peer;
    peer.end = &far;
    line.attach(SerialLine::Side::b, peer);
    pc.send('a');
    pc.send('b');
    // Nothing is called until long after both arrived; the answers still have their times.
    clock.t = 2 * kChar + 1'000'000 + kChar - 1;
    EXPECT_EQ(pc.receive(), (Received{'b', false, false}));  // answer to 'a'
    EXPECT_EQ(pc.receive(), std::nullopt);
    clock.t += 1;
    EXPECT_EQ(pc.receive(), (Received{'c', false, false}));
    EXPECT_EQ(peer.seen, (std::vector<std::string>{"a@3750000", "b@7500000"}));
    EXPECT_EQ(far.receive(), std::nullopt);  // the peer's input went to the peer
}

TEST_F(LineTest, PeerGetsCharactersBreaksAndWakeUpsInTimeOrder) {
    EchoPeer peer;
    peer.end = &far;
    peer.wake = 2 * kChar;
    line.attach(SerialLine::Side::b, peer);
    pc.send('a');
    clock.t = 3 * kChar;
    pc.setBreak(true);
    clock.t = 4 * kChar;
    pc.setBreak(false);
    clock.t = 100 * kChar;
    line.catchUp();
    EXPECT_EQ(peer.seen, (std::vector<std::string>{"a@3750000", "wake@7500000", "break@11250000",
                                                   "mark@15000000"}));
    EXPECT_EQ(pc.receive(), (Received{'b', false, false}));
    EXPECT_EQ(pc.receive(), (Received{'W', false, false}));
}

// A status loop polls the line thousands of times between events: each poll must still see
// exactly what has fallen due by its time, and a change made between two polls at one instant.
TEST_F(LineTest, PollingSeesEveryEventAtItsTimeAndChangesAtOnce) {
    EchoPeer peer;
    peer.end = &far;
    line.attach(SerialLine::Side::b, peer);
    pc.send('a');
    const Nanos answered = 2 * kChar + 1'000'000;  // 'b' fully back
    for (clock.t = 0; clock.t < answered; clock.t += 250'000) {
        EXPECT_EQ(pc.receive(), std::nullopt) << clock.t;
        const LineState s = pc.pollState();
        EXPECT_FALSE(s.breakDetected);
        EXPECT_EQ(s.steadyUntil, pc.pollSteadyUntil()) << clock.t;  // told with the state
    }
    clock.t = answered - 1;
    EXPECT_EQ(pc.receive(), std::nullopt);
    clock.t = answered;
    EXPECT_EQ(pc.receive(), (Received{'b', false, false}));
    EXPECT_EQ(peer.seen, (std::vector<std::string>{"a@3750000"}));

    // Between two polls at one instant.
    pc.setBreak(true);
    (void)pc.pollState();
    EXPECT_EQ(peer.seen.back(), "break@" + std::to_string(answered));
    far.setOutputs(true, true);
    far.setCarrierAndRing(true, false);
    EXPECT_EQ(pc.pollState().inputs, (ModemInputs{true, true, true, false}));
    far.setBreakAt(true, answered);
    EXPECT_TRUE(pc.pollState().breakDetected);
    pc.setBreak(false);
    far.setBreakAt(false, answered);
    const Frame slow = frame(1200, 7, Parity::none, 1);
    pc.setFrame(slow);
    far.sendAt('x', answered);
    clock.t = answered + kChar;
    EXPECT_EQ(pc.receive(), resample('x', k7N1, slow));  // taken with the frame set just now
}

TEST_F(LineTest, PeerBreakScheduledAheadShowsWhenItsTimeComes) {
    EchoPeer peer;
    peer.end = &far;
    line.attach(SerialLine::Side::b, peer);
    far.setBreakAt(true, 10 * kChar);
    far.setBreakAt(false, 20 * kChar);
    clock.t = 10 * kChar - 1;
    EXPECT_FALSE(pc.pollBreakDetected());
    clock.t = 10 * kChar;
    EXPECT_TRUE(pc.pollBreakDetected());
    clock.t = 20 * kChar;
    EXPECT_FALSE(pc.pollBreakDetected());
}

TEST(UnconnectedEnd, NothingArrivesAndSendsVanishInTheirTime) {
    FakeClock clock;
    UnconnectedEnd end(clock);
    end.setOutputs(true, true);
    end.send('A');
    EXPECT_EQ(end.pollTransmitDoneAt(), kChar);
    clock.t = 100 * kChar;
    EXPECT_EQ(end.receive(), std::nullopt);
    EXPECT_EQ(end.pollModemInputs(), ModemInputs{});
    EXPECT_FALSE(end.pollBreakDetected());
}

}  // namespace
}  // namespace devices
