#include "machine/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "machine/serial_service.h"
#include "machine/session_end.h"
#include "tests/machine/fake_console.h"

using machine::Machine;
using machine::Regs;
namespace dos = machine::dos;
namespace keyboard = machine::keyboard;
namespace serial = machine::serial;
using testing::HasSubstr;

namespace {

struct MachineTest : testing::Test {
    testing_support::FakeConsole console;
    Machine pc{{}, console};

    void placeTrap(std::uint16_t seg, std::uint16_t off, Machine::Routine r) {
        pc.memory().write(seg, off, Machine::trapBytes(pc.addRoutine(std::move(r))));
    }
};

TEST(Memory, SegmentOffsetAndLittleEndianWords) {
    machine::Memory m;
    m.setWord(0x1234, 0x0010, 0xBEEF);
    EXPECT_EQ(m.byte(0x1235, 0x0000), 0xEF);  // same linear address, other segment
    EXPECT_EQ(m.byte(0x1235, 0x0001), 0xBE);
    m.setWord(0x2000, 0xFFFF, 0x1122);  // a word at the segment's end wraps inside it
    EXPECT_EQ(m.byte(0x2000, 0xFFFF), 0x22);
    EXPECT_EQ(m.byte(0x2000, 0x0000), 0x11);
    m.setByte(0xFFFF, 0x0010, 7);  // above 1 MiB wraps to 0
    EXPECT_EQ(m.byte(0, 0), 7);
}

TEST_F(MachineTest, FarCallFollowsNearAndShortJumpsToTheTrap) {
    int calls = 0;
    Regs seen;
    placeTrap(0x3000, 0x0100, [&](Regs& r) {
        ++calls;
        seen = r;
        r.ax = 0x1234;
    });
    pc.memory().write(0x3000, 0x0000, std::vector<std::uint8_t>{0xE9, 0x0D, 0x00});  // -> 0010
    pc.memory().write(0x3000, 0x0010, std::vector<std::uint8_t>{0xEB, 0x6E});        // -> 0080
    pc.memory().write(0x3000, 0x0080, std::vector<std::uint8_t>{0xEB, 0x7E});        // -> 0100
    Regs r;
    r.cs = 0x0001;
    r.ip = 0x0002;
    pc.farCall(0x3000, 0x0000, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.cs, 0x3000);
    EXPECT_EQ(seen.ip, 0x0100);
    EXPECT_EQ(r.ax, 0x1234);
    EXPECT_EQ(r.cs, 0x0001);  // far return restores the caller
    EXPECT_EQ(r.ip, 0x0002);
}

TEST_F(MachineTest, JumpRewrittenInMemoryIsFollowed) {
    std::string path;
    placeTrap(0x3000, 0x0003, [&](Regs&) { path += "B"; });
    placeTrap(0x3000, 0x0010, [&](Regs&) { path += "A"; });
    pc.memory().write(0x3000, 0x0000, std::vector<std::uint8_t>{0xE9, 0x0D, 0x00});
    Regs r;
    pc.farCall(0x3000, 0, r);
    pc.memory().setWord(0x3000, 1, 0x0000);  // now a jump to the next instruction, offset 3
    pc.farCall(0x3000, 0, r);
    EXPECT_EQ(path, "AB");
}

TEST_F(MachineTest, BackwardShortJumpAndNoCode) {
    int calls = 0;
    placeTrap(0x3000, 0x0000, [&](Regs&) { ++calls; });
    pc.memory().write(0x3000, 0x0020, std::vector<std::uint8_t>{0xEB, 0xDE});  // -> 0000
    Regs r;
    pc.farCall(0x3000, 0x0020, r);
    EXPECT_EQ(calls, 1);

    pc.memory().setByte(0x1234, 0x0056, 0x90);
    try {
        pc.farCall(0x1234, 0x0056, r);
        FAIL() << "expected the session to end";
    } catch (const machine::SessionEnd& e) {
        EXPECT_THAT(e.what(), HasSubstr("no code at 1234:0056"));
        EXPECT_EQ(e.status(), machine::status::fault);
    }
    pc.memory().write(0x3000, 0x0040, std::vector<std::uint8_t>{0xEB, 0xFE});  // jumps to itself
    EXPECT_THROW(pc.farCall(0x3000, 0x0040, r), machine::SessionEnd);
}

TEST_F(MachineTest, InterruptGoesThroughTheVectorInMemory) {
    std::string log;
    placeTrap(0x5000, 0x0000, [&](Regs& r) {
        log += "mine";
        r.setFlag(Regs::ZF, true);
    });
    Regs r;
    pc.interrupt(0x80, r);  // the default vector is a bare IRET
    EXPECT_EQ(log, "");
    pc.memory().setWord(0, 0x80 * 4, 0x0000);  // offset first, then segment
    pc.memory().setWord(0, 0x80 * 4 + 2, 0x5000);
    const auto before = pc.clock().now();
    pc.interrupt(0x80, r);
    EXPECT_EQ(log, "mine");
    EXPECT_TRUE(r.flag(Regs::ZF));
    EXPECT_EQ(pc.clock().now() - before, pc.clock().clocksToNanos(machine::cost::interrupt));
}

struct Recorder : devices::PortDevice {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::uint8_t read(std::uint16_t offset) override {
        return static_cast<std::uint8_t>(0x10 + offset);
    }
    void write(std::uint16_t offset, std::uint8_t v) override { writes.emplace_back(offset, v); }
};

TEST_F(MachineTest, PortBusRoutesClaimsAndUnclaimedReadsFF) {
    Recorder dev;
    pc.ports().claim(0x3F8, 4, dev);
    EXPECT_EQ(pc.in(0x3F8), 0x10);
    EXPECT_EQ(pc.in(0x3FB), 0x13);
    EXPECT_EQ(pc.in(0x3FC), 0xFF);
    pc.out(0x3F9, 0xA5);
    pc.out(0x2F9, 0x11);  // nobody: ignored
    EXPECT_EQ(dev.writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{1, 0xA5}}));
    EXPECT_EQ(pc.stats().portAccesses, 5u);
    EXPECT_EQ(pc.clock().now(), pc.clock().clocksToNanos(5 * machine::cost::io));
}

// What a waiting program is told apart by: INT 14h calls and port accesses count, other
// interrupts (the key services themselves) do not.
TEST_F(MachineTest, ServiceCallsCountSerialCallsAndPortAccessesOnly) {
    Regs r;
    r.ax = machine::ax(keyboard::kKeyWaiting);
    pc.interrupt(keyboard::kInterrupt, r);
    pc.interrupt(0x80, r);
    EXPECT_EQ(pc.serviceCalls(), 0u);
    pc.interrupt(serial::kInterrupt, r);
    pc.in(0x3F8);
    pc.out(0x3F8, 0);
    EXPECT_EQ(pc.serviceCalls(), 3u);
}

TEST(Clock, CostsAtTheChosenSpeed) {
    machine::Clock c(4.77);
    c.spend(24576 * machine::cost::loopTurn);  // the plotter test's pacing pause
    EXPECT_NEAR(static_cast<double>(c.now()) / 1e6, 87.6, 0.1);
    machine::Clock fast(9.54);
    fast.spend(954);
    EXPECT_EQ(fast.now(), 100'000);
    fast.advanceTo(50);  // never back
    EXPECT_EQ(fast.now(), 100'000);
}

// The clock's time is clocks * 1000 / mhz in doubles, truncated, whatever shortcut works it
// out: near every whole nanosecond (the counts where it is one exactly among them), at the
// speeds of the command line's range, far into a long run.
TEST(Clock, TimeIsTheTruncatedQuotientAtEveryCount) {
    auto quotient = [](std::uint64_t clocks, double mhz) {
        return static_cast<devices::Nanos>(static_cast<double>(clocks) * 1000.0 / mhz);
    };
    std::mt19937_64 random(1175);
    // The fixed-point product's rates end near 0.49 and 2000 MHz; at 1000 MHz and its powers
    // of two every quotient is whole.
    for (double mhz : {4.77, 9.54, 0.1, 1000.0, 7.159090, 3.0, 0.3333333, 123.456789, 0.48828125,
                       0.4882812, 0.4882813, 1.0, 2000.0, 2000.1, 1999.9, 500.0, 4.7727273}) {
        machine::Clock c(mhz);
        std::vector<std::uint64_t> counts;
        for (std::uint64_t n = 0; n < 5000; ++n) counts.push_back(n);
        // Where the time reaches 2^45 ns, beyond it the division's rounding grows.
        const auto atBound = static_cast<std::uint64_t>(std::ldexp(mhz / 1000.0, 45));
        for (std::uint64_t base :
             {std::uint64_t{477'000'000}, std::uint64_t{1} << 40, (std::uint64_t{1} << 43) - 2000,
              std::uint64_t{1} << 50, atBound - 2000, random() >> 22})
            for (std::uint64_t n = 0; n < 4000; ++n) counts.push_back(base + n);
        for (int i = 0; i < 20000; ++i) counts.push_back(random() >> (20 + i % 30));
        for (std::uint64_t n : counts)
            ASSERT_EQ(c.clocksToNanos(n), quotient(n, mhz)) << mhz << " MHz, " << n;
    }
}

// A wall that moves only when the test moves it or the clock sleeps on it.
struct GivenWall final : machine::Wall {
    devices::Nanos read() const override { return at; }
    void sleepFor(devices::Nanos d) override {
        EXPECT_GT(d, 0);
        slept.push_back(d);
        at += d;
    }
    devices::Nanos at = 0;
    std::vector<devices::Nanos> slept;
};

// In real time the PC never runs ahead of the wall clock since its run began: the host's
// setting up before it, however long, is not caught up as time the PC ran.
TEST(Clock, RealTimeCountsFromTheStartOfTheRun) {
    GivenWall wall;
    machine::Clock c(4.77, machine::ClockMode::realtime, &wall);
    wall.at = 80'000'000;  // past the held-up bound
    c.startWall();
    c.spend(machine::cost::nop);
    EXPECT_EQ(c.now(), c.clocksToNanos(machine::cost::nop));
    EXPECT_TRUE(wall.slept.empty());
}

// The copies a poll loop may charge at once are the turns, each `cost` clocks, whose last
// read comes before the promise ends and that end before the limit: as many as counting them
// one by one finds, at any speed, shift and limit.
TEST(Clock, CopiesBeforeAPromiseAreTheTurnsThatFitCountedOneByOne) {
    std::mt19937_64 random(4770);
    for (double mhz : {4.77, 0.1, 1000.0, 7.159090}) {
        for (int round = 0; round < 400; ++round) {
            machine::Clock c(mhz);
            c.spend(random() % 100'000'000);
            if (round % 2) c.advanceTo(c.now() + static_cast<devices::Nanos>(random() % 5'000'000));
            const bool limited = round % 3 == 0;
            if (limited) c.setLimit(c.now() + static_cast<devices::Nanos>(random() % 40'000'000));
            const std::uint64_t start = c.cycles() + random() % 1000;
            const std::uint64_t cost = round % 17 == 0 ? 0 : 1 + random() % 3000;
            const std::uint64_t lastRead = cost ? random() % cost : 0;
            const devices::Nanos holds =
                round % 5 == 0 ? devices::kNever
                               : c.now() + static_cast<devices::Nanos>(random() % 50'000'000);
            const std::uint64_t left = 1 + random() % 20'000;
            if (holds == devices::kNever && !limited) continue;
            auto fits = [&](std::uint64_t n) {
                const std::uint64_t next = start + cost;
                return c.timeAtCycles(next + (n - 1) * cost + lastRead) < holds &&
                       (!limited || c.timeAtCycles(next + n * cost) < c.limit());
            };
            std::uint64_t counted = 0;
            while (counted < left && fits(counted + 1)) ++counted;
            if (cost == 0 && counted > 0) counted = left;
            ASSERT_EQ(c.copiesBefore(start, cost, lastRead, holds, left), counted)
                << mhz << " MHz, round " << round;
        }
    }
}

// A check given the words it acts on runs as soon as either is set, and only then.
TEST(Clock, AGatedInterruptCheckRunsOnceAWordIsSet) {
    machine::Clock c;
    int signal = 0, diverged = 0, checks = 0;
    c.setInterruptCheck([&] { ++checks; }, {&signal, &diverged});
    c.checkInterrupt();
    EXPECT_EQ(checks, 0);
    diverged = 1;
    c.checkInterrupt();
    EXPECT_EQ(checks, 1);
    diverged = 0;
    signal = 15;
    c.checkInterrupt();
    EXPECT_EQ(checks, 2);
    c.setInterruptCheck([&] { ++checks; });  // no words: every time
    signal = 0;
    c.checkInterrupt();
    EXPECT_EQ(checks, 3);
}

// Ahead of the wall by more than the slack, the clock sleeps the difference, in slices short
// enough to look for a signal between them; behind it by more than a held-up host, emulated
// time jumps to the wall; a wait for a key catches up with it.
TEST(Clock, RealTimeSleepsWhenAheadAndCatchesUpWhenHeldUp) {
    GivenWall wall;
    int checks = 0;
    machine::Clock c(4.77, machine::ClockMode::realtime, &wall);
    c.setInterruptCheck([&] { ++checks; });
    c.startWall();
    c.advanceTo(120'000'000);
    EXPECT_EQ(wall.at, 120'000'000);
    EXPECT_EQ(wall.slept, (std::vector<devices::Nanos>{50'000'000, 50'000'000, 20'000'000}));
    EXPECT_EQ(checks, 3);

    wall.slept.clear();
    c.spend(954);  // 200 us: within the slack, no sleep
    EXPECT_TRUE(wall.slept.empty());

    wall.at += 300'000'000;  // the host held up
    c.spend(954);
    EXPECT_EQ(c.now(), wall.at);
    EXPECT_TRUE(wall.slept.empty());

    wall.at += 20'000'000;  // a key waited for
    c.catchUpWithWall();
    EXPECT_EQ(c.now(), wall.at);
}

// Played X times as fast, the clock sleeps the wall's share of emulated time, and a host that
// falls behind never moves emulated time: the PC then runs as fast as it can.
TEST(Clock, ASpeedScalesTheWallAndKeepsEmulatedTimeSteady) {
    GivenWall wall;
    machine::Clock c(4.77, machine::ClockMode::realtime, &wall);
    c.setSpeed(10);
    c.startWall();
    c.advanceTo(1'000'000'000);
    EXPECT_EQ(wall.at, 100'000'000);
    EXPECT_EQ(wall.slept, (std::vector<devices::Nanos>{50'000'000, 50'000'000}));

    wall.slept.clear();
    wall.at += 300'000'000;  // the host held up: 3 s of the played pace
    c.spend(954);
    EXPECT_EQ(c.now(), 1'000'000'000 + c.clocksToNanos(954));
    c.advanceTo(1'500'000'000);  // the pace counts on from where the PC is
    EXPECT_EQ(wall.at, 400'000'000 + (500'000'000 - c.clocksToNanos(954)) / 10);

    wall.at += 20'000'000;  // a key waited for: 0.2 s of the played pace
    c.catchUpWithWall();
    EXPECT_EQ(c.now(), 1'700'000'000);
}

// A pause in the middle of a sleep: the wall's time while the PC stood still counts for
// nothing, so the rest of the sleep is slept and emulated time does not jump afterwards, at the
// wall's pace and played faster alike.
TEST(Clock, APauseSkipsTheWallsTimeWhileItStoodStill) {
    for (const double speed : {1.0, 4.0}) {
        GivenWall wall;
        machine::Clock c(4.77, machine::ClockMode::realtime, &wall);
        if (speed != 1.0) c.setSpeed(speed);
        c.startWall();
        bool paused = false;
        c.setInterruptCheck([&] {
            if (paused) return;
            paused = true;
            wall.at += 700'000'000;  // the page's pause, after the first slice
            c.skipWall(700'000'000);
        });
        c.advanceTo(400'000'000);
        const auto total = static_cast<devices::Nanos>(400'000'000 / speed);
        devices::Nanos slept = 0;
        for (auto d : wall.slept) slept += d;
        EXPECT_EQ(slept, total) << speed;
        EXPECT_EQ(wall.at, total + 700'000'000) << speed;
        c.spend(954);
        EXPECT_EQ(c.now(), 400'000'000 + c.clocksToNanos(954)) << speed;
        c.catchUpWithWall();
        EXPECT_EQ(c.now(), 400'000'000 + c.clocksToNanos(954)) << speed;
    }
}

TEST(Clock, ReachingTheLimitEndsTheSessionThere) {
    for (const bool byWait : {false, true}) {
        machine::Clock c(4.77);
        c.setLimit(2'000'000'000);
        c.advanceTo(1'999'999'000);
        try {
            if (byWait) {
                c.advanceTo(60'000'000'000);
            } else {
                c.spend(10'000);
            }
            ADD_FAILURE() << "no end at the limit";
        } catch (const machine::SessionEnd& e) {
            EXPECT_EQ(e.status(), machine::status::timeLimit);
            EXPECT_STREQ(e.what(), "");  // the command line words it from its --max-time
        }
        // A wait beyond the limit stops at it.
        if (byWait) {
            EXPECT_EQ(c.now(), 2'000'000'000);
        }
    }
}

// A program whose entry routine is given by the test.
struct ScriptProgram : machine::Program {
    std::string label;
    std::function<void(Machine&, std::uint16_t seg)> body;
    std::uint16_t* loadedAt = nullptr;
    std::string_view name() const override { return label; }
    std::vector<std::uint8_t> buildImage(machine::Platform& p, std::uint16_t seg) override {
        auto& m = static_cast<Machine&>(p);  // the test's body looks at the whole machine
        if (loadedAt) *loadedAt = seg;
        auto trap = Machine::trapBytes(m.addRoutine([this, &m, seg](Regs&) { body(m, seg); }));
        std::vector<std::uint8_t> image(64, 0);
        std::copy(trap.begin(), trap.end(), image.begin());
        return image;
    }
};

std::unique_ptr<ScriptProgram> program(std::string label,
                                       std::function<void(Machine&, std::uint16_t)> body,
                                       std::uint16_t* loadedAt = nullptr) {
    auto p = std::make_unique<ScriptProgram>();
    p->label = std::move(label);
    p->body = std::move(body);
    p->loadedAt = loadedAt;
    return p;
}

void dosCall(Machine& m, std::uint16_t ax, std::uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.dx = dx;
    m.interrupt(dos::kInterrupt, r);
}

TEST_F(MachineTest, LoaderKeepsResidentBlocksAndLoadsAboveThem) {
    std::uint16_t first = 0, second = 0, third = 0;
    EXPECT_EQ(
        pc.run(program(
            "tsr", [](Machine& m, auto) { dosCall(m, machine::ax(dos::kStayResident), 0x0080); },
            &first)),
        0);
    EXPECT_EQ(
        pc.run(program(
            "plain", [](Machine& m, auto) { dosCall(m, machine::ax(dos::kEnd, 5)); }, &second)),
        5);
    EXPECT_EQ(pc.run(program(
                  "again", [](Machine&, auto) {}, &third)),
              0);
    EXPECT_EQ(second, first + 0x80);  // 128 paragraphs from the PSP stay
    EXPECT_EQ(third, second);         // a program that ended gave its memory back
    // The PSP sits just below the image and starts with INT 20h.
    EXPECT_EQ(pc.memory().word(first - 0x10, 0), 0x20CD);
}

TEST_F(MachineTest, DosPrintsToDollarAndWritesReportFailure) {
    pc.run(program("printer", [](Machine& m, std::uint16_t seg) {
        m.memory().write(seg, 0x20, std::vector<std::uint8_t>{'h', 'i', '$', 'x'});
        Regs r;
        r.ax = machine::ax(dos::kPrintString);
        r.ds = seg;
        r.dx = 0x20;
        m.interrupt(dos::kInterrupt, r);
        Regs w;
        w.ax = machine::ax(dos::kWriteHandle);
        w.bx = dos::kStdout;
        w.cx = 2;
        w.ds = seg;
        w.dx = 0x20;
        m.interrupt(dos::kInterrupt, w);
        EXPECT_FALSE(w.flag(Regs::CF));
        EXPECT_EQ(w.ax, 2);
    }));
    EXPECT_EQ(console.out, "hihi");

    console.failWrites = true;
    pc.run(program("full", [](Machine& m, std::uint16_t seg) {
        Regs w;
        w.ax = machine::ax(dos::kWriteHandle);
        w.bx = dos::kStdout;
        w.cx = 2;
        w.ds = seg;
        m.interrupt(dos::kInterrupt, w);
        EXPECT_TRUE(w.flag(Regs::CF));
        EXPECT_EQ(w.ax, 0x001D);  // write fault
    }));
    EXPECT_EQ(pc.hostWriteError(), "standard output: No space left on device");
}

// As DOS, the loader refuses a program that does not fit below the top of conventional
// memory (error 8, insufficient memory); a resident block never reaches past that top.
TEST_F(MachineTest, AProgramThatDoesNotFitInConventionalMemoryIsRefused) {
    EXPECT_EQ(pc.run(program("big", [](Machine& m, auto) { dosCall(m, 0x3100, 0xFFFF); })), 0);
    EXPECT_EQ(pc.freeSegment(), 0xA000);  // kept up to the top, not wrapped round
    bool ran = false;
    try {
        pc.run(program("next", [&](Machine&, auto) { ran = true; }));
        ADD_FAILURE() << "loaded above the top of memory";
    } catch (const machine::SessionEnd& end) {
        EXPECT_EQ(end.status(), machine::status::fault);
        EXPECT_THAT(end.what(), testing::HasSubstr("next does not fit in conventional memory"));
        EXPECT_THAT(end.what(), testing::HasSubstr("DOS error 8"));
    }
    EXPECT_FALSE(ran);
}

// The screen that takes nothing more ends the session: quietly when its pipe's reader left.
TEST_F(MachineTest, AFailedScreenWriteEndsTheSession) {
    for (const bool gone : {false, true}) {
        console.failWrites = !gone;
        console.readerGone = gone;
        try {
            pc.run(program("printer", [](Machine& m, std::uint16_t) { dosCall(m, 0x0200 | 'x'); }));
            ADD_FAILURE() << "went on";
        } catch (const machine::SessionEnd& end) {
            EXPECT_EQ(end.status(),
                      gone ? machine::status::readerGone : machine::status::writeFailed);
            EXPECT_EQ(std::string(end.what()).empty(), gone);
        }
    }
}

// Keys scheduled for the same time come in the order given, however many there are.
TEST(BiosKeyboard, ScheduledKeysComeInTimeOrderAndInOrderGivenForTheSameTime) {
    testing_support::FakeConsole console;
    Machine pc({}, console);
    pc.keyboard().schedule(2'000'000, "c");
    pc.keyboard().schedule(1'000'000, "a");
    pc.keyboard().schedule(1'000'000, "b");
    pc.keyboard().schedule(0, "0");
    std::string keys;
    for (int i = 0; i < 4; ++i) keys += static_cast<char>(pc.keyboard().wait("test"));
    EXPECT_EQ(keys, "0abc");
}

std::string readAllKeys(Machine& m, int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) {
        Regs r;
        r.ax = machine::ax(dos::kReadKeyEcho);
        m.interrupt(dos::kInterrupt, r);
        keys += static_cast<char>(r.al());
    }
    return keys;
}

TEST(DosKeyboard, PipedInputFoldsLineEndsIntoOneEnter) {
    testing_support::FakeConsole console("a\rb\nc\r\nd\n\re");
    Machine pc({}, console);
    std::string keys;
    pc.run(program("reader", [&](Machine& m, auto) { keys = readAllKeys(m, 8); }));
    EXPECT_EQ(keys, "a\rb\rc\rd\r");
    EXPECT_EQ(console.out, keys);  // function 01h echoes
}

TEST(DosKeyboard, EndOfInputEndsTheSessionNamingTheWaiter) {
    testing_support::FakeConsole console("y");
    Machine pc({}, console);
    try {
        pc.run(program("asker", [](Machine& m, auto) { readAllKeys(m, 2); }));
        FAIL();
    } catch (const machine::SessionEnd& e) {
        EXPECT_EQ(e.status(), machine::status::inputEnded);
        EXPECT_THAT(e.what(), HasSubstr("keyboard input ended while asker waited for a key"));
    }
}

TEST(BiosKeyboard, PipedKeysAreNotOnTheKeyboardButTypedOnesAre) {
    testing_support::FakeConsole console("zz");
    Machine pc({}, console);
    pc.keyboard().schedule(5'000'000, "P");
    Regs r;
    r.ax = keyboard::kKeyWaiting << 8;
    pc.interrupt(keyboard::kInterrupt, r);
    EXPECT_TRUE(r.flag(Regs::ZF));  // nothing yet: the pipe is DOS's
    r.ax = keyboard::kReadKey << 8;
    pc.interrupt(keyboard::kInterrupt, r);  // waits: time runs on to the scheduled key
    EXPECT_EQ(r.al(), 'P');
    EXPECT_GE(pc.clock().now(), 5'000'000);
    r.ax = keyboard::kReadKey << 8;
    EXPECT_THROW(pc.interrupt(keyboard::kInterrupt, r), machine::SessionEnd);
}

TEST(BiosKeyboard, TerminalFeedsBothAndCtrlCInterrupts) {
    testing_support::FakeConsole console("xy", /*terminal=*/true);
    Machine pc({}, console);
    Regs r;
    r.ax = keyboard::kKeyWaiting << 8;
    pc.interrupt(keyboard::kInterrupt, r);
    EXPECT_FALSE(r.flag(Regs::ZF));
    EXPECT_EQ(r.al(), 'x');
    EXPECT_EQ(readAllKeys(pc, 2), "xy");  // DOS reads the same keyboard

    testing_support::FakeConsole interrupted("a\x03", /*terminal=*/true);
    Machine pc2({}, interrupted);
    try {
        readAllKeys(pc2, 1);  // Ctrl-C acts as soon as it is typed, ahead of waiting keys
        FAIL();
    } catch (const machine::SessionEnd& e) {
        EXPECT_EQ(e.status(), machine::status::interrupted);
    }
}

TEST(BiosKeyboard, AnExtendedKeyIsOneWordForInt16hAndTwoCharactersForDos) {
    testing_support::FakeConsole console("", /*terminal=*/true);
    console.keys = {machine::extendedKey(0x48), 'x', machine::extendedKey(0x3B), 'y'};
    Machine pc({}, console);
    Regs r;
    r.ax = machine::ax(keyboard::kKeyWaiting);
    pc.interrupt(keyboard::kInterrupt, r);
    EXPECT_FALSE(r.flag(Regs::ZF));
    EXPECT_EQ(r.ax, 0x4800);  // up: 00h and its scan code, still waiting
    r.ax = machine::ax(keyboard::kReadKey);
    pc.interrupt(keyboard::kInterrupt, r);
    EXPECT_EQ(r.ax, 0x4800);
    EXPECT_EQ(readAllKeys(pc, 4), std::string("x\0;y", 4));  // F1 to DOS: 00h, then 3Bh
    EXPECT_EQ(console.out, std::string("x\0;y", 4));         // echoed as DOS reads them
}

// Backspace has a character and a scan code: INT 16h gives both, DOS the character alone.
TEST(BiosKeyboard, BackspaceIsBsWithItsScanCode) {
    testing_support::FakeConsole console("", /*terminal=*/true);
    console.keys = {0x0E08, 0x0E08};
    Machine pc({}, console);
    Regs r;
    r.ax = machine::ax(keyboard::kReadKey);
    pc.interrupt(keyboard::kInterrupt, r);
    EXPECT_EQ(r.ax, 0x0E08);
    EXPECT_EQ(readAllKeys(pc, 1), "\b");
}

}  // namespace

namespace {

// A status port that turns from 00h to 01h at `flipAt`, and counts the reads it really got.
struct FlippingPort : devices::PortDevice {
    const machine::Clock* clock = nullptr;
    devices::Nanos flipAt = 0;
    bool promise = true;
    int reads = 0;
    std::vector<std::uint8_t> writes;

    std::uint8_t read(std::uint16_t) override {
        ++reads;
        return clock->now() >= flipAt ? 1 : 0;
    }
    void write(std::uint16_t, std::uint8_t v) override { writes.push_back(v); }
    devices::Nanos steadyUntil(std::uint16_t) override {
        if (!promise) return 0;
        return clock->now() < flipAt ? flipAt : devices::kNever;
    }
    bool quietWrite(std::uint16_t offset, std::uint8_t) const override { return offset == 1; }
};

struct PollRun {
    machine::PollResult result;
    devices::Nanos now;
    std::uint64_t ports;
    int reads;
    std::size_t writes;
    std::string trace;
};

// Polls port 10h (and writes port `writePort` each turn, if any) until it reads 1.
PollRun pollUntilFlip(bool skip, devices::Nanos flipAt, std::uint64_t budget, bool promise,
                      int writePort = -1) {
    testing_support::FakeConsole console;
    machine::MachineConfig config;
    config.skipPolls = skip;
    Machine pc(config, console);
    FlippingPort port;
    port.clock = &pc.clock();
    port.flipAt = flipAt;
    port.promise = promise;
    pc.ports().claim(0x10, 2, port);
    std::ostringstream trace;
    pc.setTrace(&trace);
    const machine::PollResult r = pc.poll(budget, [&] {
        if (writePort >= 0) pc.out(static_cast<std::uint16_t>(writePort), 0x5A);
        const bool flipped = pc.in(0x10) == 1;
        pc.clock().spend(machine::cost::pollTurn);
        return flipped;
    });
    pc.setTrace(nullptr);
    return {r,          pc.clock().now(),   pc.stats().portAccesses,
            port.reads, port.writes.size(), trace.str()};
}

TEST(MachinePoll, RepeatsAreChargedAtOnceUpToTheDevicesNextChange) {
    struct Case {
        devices::Nanos flipAt;
        std::uint64_t budget;
        bool promise;
        int writePort;
        bool skips;
    };
    const std::vector<Case> cases = {
        {1'000'000, 100'000, true, -1, true},     // the condition comes, at the very poll
        {1'000'000, 50, true, -1, true},          // the budget runs out first
        {0, 100, true, -1, false},                // it holds at the first turn
        {1'000'000, 100'000, false, -1, false},   // no promise: every turn runs
        {1'000'000, 100'000, true, 0x11, true},   // a quiet write is made for every turn
        {1'000'000, 100'000, true, 0x10, false},  // another write: every turn runs
    };
    for (const Case& c : cases) {
        const PollRun fast = pollUntilFlip(true, c.flipAt, c.budget, c.promise, c.writePort);
        const PollRun slow = pollUntilFlip(false, c.flipAt, c.budget, c.promise, c.writePort);
        EXPECT_EQ(fast.result.turns, slow.result.turns) << c.flipAt << " " << c.budget;
        EXPECT_EQ(fast.result.met, slow.result.met);
        EXPECT_EQ(fast.now, slow.now);
        EXPECT_EQ(fast.ports, slow.ports);
        EXPECT_EQ(fast.writes, slow.writes);
        EXPECT_EQ(fast.trace, slow.trace);
        EXPECT_EQ(slow.reads, static_cast<int>(slow.result.turns));
        if (c.skips) {
            EXPECT_LE(fast.reads, 2);  // one turn stands for its copies, then the flip
        } else {
            EXPECT_EQ(fast.reads, slow.reads);
        }
    }
}

}  // namespace
