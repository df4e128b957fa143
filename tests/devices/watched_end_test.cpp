#include "devices/watched_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/devices/fakes.h"

namespace devices {
namespace {

using ::testing::ElementsAre;
using testing::FakeLine;

struct Recorder final : LineWatcher {
    std::vector<std::string> seen;
    void replaced(std::uint8_t v, Nanos, Nanos) override {
        seen.push_back("replaced " + std::to_string(v));
    }
    void sent(std::uint8_t v, Nanos at, Nanos leavesAt) override {
        seen.push_back("sent " + std::to_string(v) + " @" + std::to_string(at) + " until " +
                       std::to_string(leavesAt));
    }
    void received(const Received& ch, Nanos at) override {
        seen.push_back("received " + std::to_string(ch.value) + (ch.parityError ? " parity" : "") +
                       " @" + std::to_string(at));
    }
    void frameSet(const Frame& f, Nanos) override {
        seen.push_back("frame " + std::to_string(f.baud));
    }
    void breakSeen(bool on, Nanos) override { seen.push_back(on ? "break in" : "break in ended"); }
    void breakSent(bool on, Nanos) override {
        seen.push_back(on ? "break out" : "break out ended");
    }
    void modemSeen(const ModemInputs& in, Nanos) override {
        seen.push_back(std::string("modem") + (in.dsr ? " dsr" : "") + (in.carrier ? " cd" : ""));
    }
    void outputsSet(bool dtr, bool rts, Nanos at) override {
        seen.push_back(std::string("outputs") + (dtr ? " dtr" : "") + (rts ? " rts" : "") + " @" +
                       std::to_string(at));
    }
    void carrierAndRingSet(bool carrier, bool ring, Nanos at) override {
        seen.push_back(std::string("shows") + (carrier ? " cd" : "") + (ring ? " ri" : "") + " @" +
                       std::to_string(at));
    }
    void withdrawn(Nanos at) override { seen.push_back("withdrawn @" + std::to_string(at)); }
    void lineLost(Nanos at) override { seen.push_back("lost @" + std::to_string(at)); }
    void lineBack(Nanos at) override { seen.push_back("back @" + std::to_string(at)); }
};

TEST(WatchedEnd, PassesEverythingThroughAndTellsWhatCrossedOnce) {
    testing::FakeClock clock;
    FakeLine inner(clock);
    Recorder watcher;
    WatchedEnd end(inner, watcher, clock);

    end.setFrame({9600, 8, Parity::none, 1});
    clock.t = 5;
    end.send(0x41);
    EXPECT_EQ(inner.sentValues(), std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(end.pollTransmitDoneAt(), inner.pollTransmitDoneAt());
    EXPECT_EQ(end.receive(), std::nullopt);
    inner.arrived.push_back({0x54, true, false, false});
    EXPECT_EQ(end.receive(), (Received{0x54, true, false, false}));
    // A UART restates its break and polls its inputs all the time: only changes are news.
    end.setBreak(false);
    end.setBreak(true);
    end.setBreak(true);
    EXPECT_TRUE(inner.sendingBreak);
    inner.inputs = {true, true, true, false};
    EXPECT_EQ(end.pollModemInputs(), inner.inputs);
    EXPECT_EQ(end.pollState().inputs, inner.inputs);
    inner.farBreak = true;
    EXPECT_TRUE(end.pollBreakDetected());
    EXPECT_TRUE(end.pollState().breakDetected);
    inner.inputs.carrier = false;
    inner.farBreak = false;
    end.pollState();
    EXPECT_EQ(end.frame(), inner.frame());
    EXPECT_THAT(watcher.seen,
                ElementsAre("frame 9600",
                            "sent 65 @5 until " +
                                std::to_string(5 + Frame{9600, 8, Parity::none, 1}.charTime()),
                            "received 84 parity @5", "break out", "modem dsr cd", "break in",
                            "break in ended", "modem dsr"));
}

TEST(WatchedEnd, TellsOutputChangesAndTheDeviceGoingAndComingBack) {
    testing::FakeClock clock;
    FakeLine inner(clock);
    Recorder watcher;
    WatchedEnd end(inner, watcher, clock);
    // The 8251A writes DTR and RTS with every command byte.
    end.setOutputs(true, false);
    end.setOutputs(true, false);
    EXPECT_TRUE(inner.dtr);
    clock.t = 7;
    end.setOutputs(true, true);
    inner.there = false;
    clock.t = 9;
    EXPECT_FALSE(end.present());
    end.pollState();
    end.receive();
    inner.there = true;
    clock.t = 11;
    end.pollModemInputs();
    EXPECT_THAT(watcher.seen, ElementsAre("outputs dtr @0", "outputs dtr rts @7", "lost @9",
                                          "modem", "back @11"));
}

struct Taken final : LinePeer {
    std::vector<std::uint8_t> values;
    int breaks = 0;
    void onReceive(const Received& ch, Nanos) override { values.push_back(ch.value); }
    void onBreak(bool, Nanos) override { ++breaks; }
};

TEST(WatchedPeer, TellsBothDirectionsWithTheLinesOwnTimes) {
    testing::FakeClock clock;
    SerialLine line(clock);
    Recorder watcher;
    Taken peer;
    WatchedPeer watched(line.end(SerialLine::Side::b), watcher);
    watched.attach(peer);
    line.attach(SerialLine::Side::b, watched);
    SerialLine::End& pc = line.end(SerialLine::Side::a);
    const Nanos ct = pc.frame().charTime();
    pc.send(0x41);
    clock.t = ct;
    line.catchUp();
    PeerPort& answer = watched;  // as the peer answers
    answer.sendAt(0x54, ct);
    answer.sendAt(0x0D, ct);  // queued behind the T
    answer.setBreakAt(true, 3 * ct);
    EXPECT_EQ(peer.values, std::vector<std::uint8_t>{0x41});
    EXPECT_THAT(watcher.seen,
                ElementsAre("received 65 @" + std::to_string(ct),
                            "sent 84 @" + std::to_string(ct) + " until " + std::to_string(2 * ct),
                            "sent 13 @" + std::to_string(ct) + " until " + std::to_string(3 * ct),
                            "break out"));
}

// The simulator sets its outputs at its start, in the line's calls (a reply, a wake-up) and
// from the panel, outside them.
struct Switching final : LinePeer {
    PeerPort* port = nullptr;
    void onReceive(const Received&, Nanos at) override {
        port->setOutputs(false, false);
        port->withdraw(at);
    }
};

TEST(WatchedPeer, TellsWhatThePeerSetsAtTheCallsTimeOrTheClocks) {
    testing::FakeClock clock;
    SerialLine line(clock);
    Recorder watcher;
    Switching peer;
    WatchedPeer watched(line.end(SerialLine::Side::b), watcher, &clock);
    peer.port = &watched;
    watched.attach(peer);
    clock.t = 3;
    PeerPort& port = watched;
    port.setFrame({1200, 7, Parity::even, 1});
    port.setOutputs(true, true);
    port.setCarrierAndRing(true, false);
    line.attach(SerialLine::Side::b, watched);
    SerialLine::End& pc = line.end(SerialLine::Side::a);
    pc.setFrame({1200, 7, Parity::even, 1});
    EXPECT_TRUE(pc.pollModemInputs().dsr);
    pc.send(0x41);
    const Nanos arrives = 3 + pc.frame().charTime();
    clock.t = arrives + 1000;
    line.catchUp();
    EXPECT_FALSE(pc.pollModemInputs().dsr);
    EXPECT_THAT(watcher.seen, ElementsAre("frame 1200", "outputs dtr rts @3", "shows cd @3",
                                          "received 65 @" + std::to_string(arrives),
                                          "outputs @" + std::to_string(arrives),
                                          "withdrawn @" + std::to_string(arrives)));
}

}  // namespace
}  // namespace devices
