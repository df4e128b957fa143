#include "int14drv/int14drv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>

#include "machine/machine.h"
#include "machine/serial_service.h"
#include "tests/machine/fake_console.h"
#include "tests/support/trace_text.h"

using machine::Regs;

namespace {

namespace serial = machine::serial;

TEST(TranslateLineInit, ModeByteAndDivisorIndex) {
    struct Case {
        std::uint8_t p, mode, index;
    };
    for (const Case& c : {Case{0xA2, 0x4A, 9}, Case{0xE3, 0x4E, 12}, Case{0x1F, 0xFE, 3},
                          Case{0x0B, 0x5E, 3}, Case{0xA1, 0x4E, 9},  // length 01: eight bits
                          Case{0xA2 | 0x10, 0x4A, 9}}) {             // parity 10: none
        const auto t = int14drv::translateLineInit(c.p);
        EXPECT_EQ(t.modeByte, c.mode) << int(c.p);
        EXPECT_EQ(t.divisorIndex, c.index) << int(c.p);
    }
}

// One port access as the chips saw it: the processor's interrupt flag and the emulated time.
struct Access {
    std::uint16_t port;
    bool interruptsOn;
    devices::Nanos at;
};

// Ports answer from a table; every access shows in the machine's trace and in `accesses`.
struct Ports : devices::PortDevice {
    Ports(machine::Machine& m, std::uint16_t first, std::vector<Access>& log)
        : pc(m), first(first), accesses(log) {}
    machine::Machine& pc;
    std::uint16_t first;
    std::vector<Access>& accesses;
    std::map<std::uint16_t, std::uint8_t> reads;
    // Values a port gives before it settles at its entry in `reads`, first one first.
    std::map<std::uint16_t, std::deque<std::uint8_t>> firstReads;
    std::uint8_t read(std::uint16_t offset) override {
        const auto port = note(offset);
        if (auto& queued = firstReads[port]; !queued.empty()) {
            const std::uint8_t v = queued.front();
            queued.pop_front();
            return v;
        }
        auto it = reads.find(port);
        return it == reads.end() ? 0x00 : it->second;
    }
    void write(std::uint16_t offset, std::uint8_t) override { note(offset); }
    std::uint16_t note(std::uint16_t offset) {
        const auto port = static_cast<std::uint16_t>(first + offset);
        accesses.push_back({port, pc.interruptsEnabled(), pc.clock().now()});
        return port;
    }
};

struct Int14DrvTest : testing::Test {
    testing_support::FakeConsole console;
    machine::Machine pc{{}, console};
    std::vector<Access> accesses;
    Ports adapter{pc, 0x0200, accesses};  // the adapters and the timer, 0200h-03FFh
    Ports pic{pc, 0x0020, accesses};
    std::ostringstream trace;

    Int14DrvTest() {
        pc.ports().claim(0x0200, 0x200, adapter);
        pc.ports().claim(0x0020, 2, pic);
        pic.reads[0x21] = 0xB8;
        pc.memory().setWord(0x40, 0, 0x03E0);  // channel 0 in page 3
        pc.memory().setWord(0x40, 2, 0x02E0);  // channel 1 in page 2
        pc.memory().setWord(0x40, 8, 0x02C0);  // channel 4
        pc.run(std::make_unique<int14drv::Int14Drv>());
        pc.setTrace(&trace);
    }

    Regs call(std::uint16_t ax, std::uint16_t dx, std::uint16_t cx = 0) {
        Regs r;
        r.ax = ax;
        r.cx = cx;
        r.dx = dx;
        r.bx = 0x1234;
        r.flags = 0x0203;
        pc.interrupt(serial::kInterrupt, r);
        EXPECT_EQ(r.bx, 0x1234);
        EXPECT_EQ(r.cx, cx);
        EXPECT_EQ(r.dx, dx);
        EXPECT_EQ(r.flags, 0x0203);
        return r;
    }
    std::string takeTrace() {
        pc.flushTrace();
        std::string s = testing_support::plainTrace(trace.str());
        trace.str("");
        return s;
    }
};

TEST_F(Int14DrvTest, InstallsItsVectorAndStaysResident) {
    EXPECT_EQ(console.out, "INT 14 handler loaded.");
    const std::uint16_t seg = pc.vectorSegment(0x14);
    EXPECT_EQ(pc.vectorOffset(0x14), int14drv::layout::handler);
    EXPECT_EQ(pc.freeSegment(), seg - 0x10 + 128);
    pc.run(std::make_unique<int14drv::Int14Drv>());
    EXPECT_EQ(pc.vectorSegment(0x14), seg + 128);  // the second copy takes the vector
}

TEST_F(Int14DrvTest, InitAdapterInPageThree) {
    adapter.reads[0x3E1] = 0x85;  // DSR, TxEMPTY, TxRDY
    adapter.reads[0x3E2] = 0x00;  // CTS and carrier active
    const Regs r = call(machine::ax(serial::kInitialise, 0xA2), 0);
    EXPECT_EQ(takeTrace(),
              "OUT 03E7 8A\nOUT 03E6 08\nOUT 03E4 80\nOUT 03FB 36\nOUT 03F8 20\nOUT 03F8 00\n"
              "IN  0021 B8\nOUT 0021 A0\nOUT 0020 0C\nIN  0020 00\nOUT 0020 20\nOUT 0021 B8\n"
              "OUT 03E4 40\nOUT 03E4 08\nOUT 03E1 4A\nOUT 03E1 05\n"
              "IN  03E1 85\nIN  03E2 00\nOUT 03E2 00\nIN  03E1 85\n"
              "INT14 AX=00A2 CX=0000 DX=0000 -> AX=60BB\n");  // all signals new
    EXPECT_EQ(r.ax, 0x60BB);
    EXPECT_TRUE(pc.interruptsEnabled());

    // Interrupts are off from the first write to the timer-side register to the mask restore.
    std::vector<std::uint16_t> withInterruptsOff;
    for (const Access& a : accesses)
        if (!a.interruptsOn) withInterruptsOff.push_back(a.port);
    EXPECT_EQ(withInterruptsOff, (std::vector<std::uint16_t>{0x3E4, 0x3FB, 0x3F8, 0x3F8, 0x21, 0x21,
                                                             0x20, 0x20, 0x20, 0x21}));

    // The pauses: settleDelay between the divisor bytes, the reset pulse's two writes and the
    // mode and command; three NOPs before the poll read and before the EOI; none elsewhere.
    ASSERT_EQ(accesses.size(), 20u);
    auto gap = [&](std::size_t i) { return accesses[i + 1].at - accesses[i].at; };
    const devices::Nanos none = gap(0);  // 8Ah to B+7, then 08h to B+6
    const devices::Nanos nops = gap(8);
    const devices::Nanos settle = gap(4);
    EXPECT_GT(nops, none);
    EXPECT_GT(settle, nops);
    for (std::size_t i : {2, 3, 5, 6, 7, 10, 13, 15, 16, 17, 18}) EXPECT_EQ(gap(i), none) << i;
    EXPECT_EQ(gap(9), nops);
    for (std::size_t i : {12, 14}) EXPECT_EQ(gap(i), settle) << i;
    for (std::size_t i : {1, 11}) EXPECT_GT(gap(i), none) << i;  // CLI, STI
}

TEST_F(Int14DrvTest, InitAdapterInPageTwoWithRawValues) {
    call(machine::ax(serial::kDriverSetUp, 0x4E), 1, 13);
    EXPECT_THAT(takeTrace(), testing::StartsWith(
                                 "OUT 02E7 8A\nOUT 02E6 08\nOUT 03E4 80\nOUT 03FB 76\nOUT 03F9 04\n"
                                 "OUT 03F9 00\nOUT 03E4 08\nIN  0021 B8\nOUT 0021 A0\nOUT 0020 0C\n"
                                 "IN  0020 00\nOUT 0020 20\nOUT 0021 B8\nOUT 02E4 40\nOUT 02E4 08\n"
                                 "OUT 02E1 4E\nOUT 02E1 05\n"));
    call(machine::ax(serial::kDriverSetUp, 0x4E), 1, 0);
    EXPECT_THAT(takeTrace(), testing::HasSubstr("OUT 03F9 00\nOUT 03F9 06\n"));  // 1536
}

TEST_F(Int14DrvTest, ModemStatusMarksChanges) {
    adapter.reads[0x3E1] = 0x80;
    adapter.reads[0x3E2] = 0x00;
    EXPECT_EQ(call(machine::ax(serial::kStatus), 0).al(), 0xBB);
    EXPECT_EQ(call(machine::ax(serial::kStatus), 0).al(), 0xB0);
    adapter.reads[0x3E2] = 0x08;  // ring
    EXPECT_EQ(call(machine::ax(serial::kStatus), 0).al(), 0xF4);
    adapter.reads[0x3E1] = 0x00;
    adapter.reads[0x3E2] = 0x03;  // nothing active
    EXPECT_EQ(call(machine::ax(serial::kStatus), 0).al(), 0x0F);
}

TEST_F(Int14DrvTest, ReceiveGivesErrorBitsOnlyOrTimesOut) {
    adapter.reads[0x3E1] = 0x8B;  // DSR, PE, RxRDY, TxRDY
    adapter.reads[0x3E0] = 'T';
    Regs r = call(machine::ax(serial::kReceive), 0);
    EXPECT_EQ(r.ax, 0x0454);
    EXPECT_THAT(takeTrace(), testing::EndsWith("IN  03E0 54\nIN  03E1 8B\nOUT 03E1 16\n"
                                               "INT14 AX=0200 CX=0000 DX=0000 -> AX=0454\n"));
    adapter.reads[0x3E1] = 0x05;  // idle transmitter, nothing received
    r = call(machine::ax(serial::kReceive, 0xAA), 0);
    EXPECT_EQ(r.ax, 0xE000);
    const std::string t = takeTrace();
    EXPECT_THAT(t, testing::StartsWith("OUT 03E1 07\n"));
    EXPECT_EQ(t.find("OUT", 1), std::string::npos);  // no command after the timeout
}

TEST_F(Int14DrvTest, SendWaitsForDsrTxRdyAndCts) {
    adapter.reads[0x3E1] = 0x05;  // no DSR
    Regs r = call(machine::ax(serial::kSend, 0x41), 0);
    EXPECT_EQ(r.ax, 0xE041);
    const std::string t = takeTrace();
    std::size_t statusReads = 0, signalReads = 0;
    for (std::size_t at = 0; (at = t.find("IN  03E1", at)) != std::string::npos; ++at)
        ++statusReads;
    for (std::size_t at = 0; (at = t.find("IN  03E2", at)) != std::string::npos; ++at)
        ++signalReads;
    EXPECT_EQ(statusReads, 65536u + 1);
    EXPECT_EQ(signalReads, 65536u);
    EXPECT_EQ(t.find("OUT 03E0"), std::string::npos);

    adapter.reads[0x3E1] = 0x81;
    adapter.reads[0x3E2] = 0x00;
    r = call(machine::ax(serial::kSend, 0x42), 0);
    EXPECT_EQ(takeTrace(),
              "OUT 03E1 27\nIN  03E1 81\nIN  03E2 00\nOUT 03E0 42\nIN  03E1 81\n"
              "INT14 AX=0142 CX=0000 DX=0000 -> AX=2042\n");
}

TEST_F(Int14DrvTest, UnsupportedFunctionsAndMissingAdapters) {
    adapter.reads[0x3E1] = 0x05;
    EXPECT_EQ(call(machine::ax(serial::kExtendedControl, 0x12), 0).ax, 0xE012);
    EXPECT_EQ(takeTrace(), "IN  03E1 05\nINT14 AX=0412 CX=0000 DX=0000 -> AX=E012\n");
    for (std::uint16_t ax :
         {machine::ax(serial::kInitialise, 0xA2), machine::ax(serial::kSend, 0x41),
          machine::ax(serial::kReceive), machine::ax(serial::kStatus),
          machine::ax(serial::kExtendedControl), machine::ax(serial::kDriverSetUp, 0x4A)}) {
        EXPECT_EQ(call(ax, 2).ah(), 0x80);   // base word 0
        EXPECT_EQ(call(ax, 10).ah(), 0x80);  // beyond the table
    }
    EXPECT_EQ(call(machine::ax(serial::kDriverSetUp, 0x4A), 0, 14).ah() & 0x80,
              0x80);  // no such divisor
    const std::string t = takeTrace();
    EXPECT_EQ(t.find("OUT"), std::string::npos);
    EXPECT_EQ(call(machine::ax(serial::kStatus), 4).ah() & 0x80, 0);  // channel 4 from offset 08h
    EXPECT_THAT(takeTrace(), testing::StartsWith("IN  02C1"));
}

// Every 8251A status bit lands on its own line status bit; DSR shows only in the modem status.
TEST_F(Int14DrvTest, StatusTranslatesEachUsartBit) {
    adapter.reads[0x3E2] = 0x03;  // no CTS, no carrier
    struct Case {
        std::uint8_t usart, line, modem;
    };
    for (const Case& c : {Case{0x01, 0x20, 0x00}, Case{0x02, 0x01, 0x00}, Case{0x04, 0x40, 0x00},
                          Case{0x08, 0x04, 0x00}, Case{0x10, 0x02, 0x00}, Case{0x20, 0x08, 0x00},
                          Case{0x40, 0x10, 0x00}, Case{0x80, 0x00, 0x20}, Case{0xFF, 0x7F, 0x20},
                          Case{0x00, 0x00, 0x00}}) {
        adapter.reads[0x3E1] = c.usart;
        call(machine::ax(serial::kStatus), 0);  // the previous answer now holds this DSR
        const Regs r = call(machine::ax(serial::kStatus), 0);
        EXPECT_EQ(r.ah(), c.line) << int(c.usart);
        EXPECT_EQ(r.al(), c.modem) << int(c.usart);
    }
}

TEST_F(Int14DrvTest, ModemStatusFromTheLineSignalsWithTheirChanges) {
    struct Case {
        std::uint8_t usart, signals, modem;
    };
    // Each row answers against the one before it; the table starts with nothing active.
    adapter.reads[0x3E1] = 0x00;
    adapter.reads[0x3E2] = 0xF7;  // the ignored bits set, nothing active
    EXPECT_EQ(call(machine::ax(serial::kStatus), 0).al(), 0x00);
    for (const Case& c : {Case{0x00, 0xF6, 0x11},  // clear to send comes
                          Case{0x00, 0xF4, 0x98},  // carrier comes
                          Case{0x00, 0xFC, 0xD4},  // ring comes
                          Case{0x80, 0xFC, 0xF2},  // DSR comes
                          Case{0x80, 0xFC, 0xF0},  // nothing changed
                          Case{0x00, 0xF7, 0x0F},  // all four gone
                          Case{0x85, 0x00, 0xBB},  // DSR, CTS, carrier; ring off
                          Case{0x85, 0x00, 0xB0}}) {
        adapter.reads[0x3E1] = c.usart;
        adapter.reads[0x3E2] = c.signals;
        EXPECT_EQ(call(machine::ax(serial::kStatus), 0).al(), c.modem)
            << int(c.usart) << " " << int(c.signals);
    }
    // Channels keep their own previous answer.
    adapter.reads[0x2E1] = 0x85;
    adapter.reads[0x2E2] = 0x00;
    EXPECT_EQ(call(machine::ax(serial::kStatus), 1).al(), 0xBB);
}

TEST_F(Int14DrvTest, StatusWritesTheLineSignalsBack) {
    adapter.reads[0x3E1] = 0x85;
    adapter.reads[0x3E2] = 0x5A;
    call(machine::ax(serial::kStatus), 0);
    EXPECT_EQ(takeTrace(),
              "IN  03E1 85\nIN  03E2 5A\nOUT 03E2 5A\nIN  03E1 85\n"
              "INT14 AX=0300 CX=0000 DX=0000 -> AX=6077\n");
}

TEST_F(Int14DrvTest, InitialisationAnswersAsAStatusCallAndUpdatesThePreviousAnswer) {
    adapter.reads[0x3E1] = 0x95;  // DSR, overrun, TxEMPTY, TxRDY
    adapter.reads[0x3E2] = 0x00;
    const Regs init = call(machine::ax(serial::kInitialise, 0xA2), 0);
    EXPECT_EQ(init.ax, 0x62BB);
    EXPECT_EQ(call(machine::ax(serial::kStatus), 0).ax, 0x62B0);
    EXPECT_EQ(call(machine::ax(serial::kDriverSetUp, 0x4A), 0, 9).ax, 0x62B0);
}

// The divisor each speed field selects, as written to the timer in two bytes around the pause.
TEST_F(Int14DrvTest, EverySpeedFieldProgramsItsDivisor) {
    const std::uint16_t divisors[] = {698, 512, 256, 128, 64, 32, 16, 8};
    for (int speed = 0; speed < 8; ++speed) {
        call(machine::ax(serial::kInitialise,
                         static_cast<std::uint8_t>(speed << serial::params::kSpeedShift | 0x02)),
             0);
        char expected[64];
        std::snprintf(expected, sizeof expected, "OUT 03FB 36\nOUT 03F8 %02X\nOUT 03F8 %02X\n",
                      divisors[speed] & 0xFF, divisors[speed] >> 8);
        EXPECT_THAT(takeTrace(), testing::HasSubstr(expected)) << speed;
    }
}

TEST_F(Int14DrvTest, RawInitialisationReachesEveryDivisor) {
    const std::uint16_t divisors[] = {1536, 1024, 768, 698, 512, 384, 256,
                                      128,  64,   32,  16,  12,  8,   4};
    for (std::uint16_t index = 0; index < 14; ++index) {
        call(machine::ax(serial::kDriverSetUp, 0x4E), 1, index);
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      "OUT 03FB 76\nOUT 03F9 %02X\nOUT 03F9 %02X\nOUT 03E4 08\n",
                      divisors[index] & 0xFF, divisors[index] >> 8);
        const std::string t = takeTrace();
        EXPECT_THAT(t, testing::HasSubstr(expected)) << index;
        EXPECT_THAT(t, testing::HasSubstr("OUT 02E1 4E\nOUT 02E1 05\n")) << index;
    }
}

TEST_F(Int14DrvTest, ResidentTablesSitInTheImage) {
    const std::uint16_t seg = pc.vectorSegment(0x14);
    const std::uint8_t indexes[] = {3, 4, 6, 7, 8, 9, 10, 12};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pc.memory().byte(seg, int14drv::layout::divisorIndexTable + i), indexes[i]);
    EXPECT_EQ(pc.memory().word(seg, int14drv::layout::divisorTable + 2 * 3), 698);
    EXPECT_EQ(pc.memory().word(seg, int14drv::layout::divisorTable + 2 * 13), 4);
    // A divisor changed in memory is the one programmed: the service reads its own table.
    pc.memory().setWord(seg, int14drv::layout::divisorTable + 2 * 9, 0x1234);
    call(machine::ax(serial::kInitialise, 0xA2), 0);
    EXPECT_THAT(takeTrace(), testing::HasSubstr("OUT 03F8 34\nOUT 03F8 12\n"));
}

TEST_F(Int14DrvTest, SendNeedsDsrTxRdyAndClearToSend) {
    struct Case {
        std::uint8_t usart, signals;
        bool sent;
    };
    for (const Case& c : {Case{0x81, 0x00, true}, Case{0x85, 0xFE, true}, Case{0x01, 0x00, false},
                          Case{0x80, 0x00, false}, Case{0x81, 0x01, false}}) {
        adapter.reads[0x3E1] = c.usart;
        adapter.reads[0x3E2] = c.signals;
        const Regs r = call(machine::ax(serial::kSend, 0x55), 0);
        const std::string t = takeTrace();
        EXPECT_EQ(t.find("OUT 03E0 55") != std::string::npos, c.sent) << int(c.usart);
        EXPECT_EQ(r.ah() & 0x80, c.sent ? 0 : 0x80) << int(c.usart);
        EXPECT_EQ(r.al(), 0x55);
        EXPECT_THAT(t, testing::StartsWith("OUT 03E1 27\n"));
    }
}

TEST_F(Int14DrvTest, SendAnswersTheStatusReadAfterTheByte) {
    adapter.firstReads[0x3E1] = {0x80, 0x80, 0x81};  // TxRDY on the third read
    adapter.reads[0x3E1] = 0x98;                     // then DSR, overrun and parity
    adapter.reads[0x3E2] = 0x00;
    EXPECT_EQ(call(machine::ax(serial::kSend, 0x42), 0).ax, 0x0642);
    // A receiver error reported is reset with the send command, so it fails one send only.
    EXPECT_THAT(takeTrace(), testing::EndsWith("IN  03E1 81\nIN  03E2 00\nOUT 03E0 42\n"
                                               "IN  03E1 98\nOUT 03E1 37\n"
                                               "INT14 AX=0142 CX=0000 DX=0000 -> AX=0642\n"));
}

TEST_F(Int14DrvTest, SendResetsOnlyTheErrorsItReports) {
    struct Case {
        std::uint8_t usart;  // status after the byte, DSR and TxRDY set
        bool reset;
    };
    // Overrun alone fails no send and is left to the next received byte.
    for (const Case& c : {Case{0x81, false}, Case{0x91, false}, Case{0x89, true}, Case{0xA1, true},
                          Case{0xC1, true}}) {
        adapter.reads[0x3E1] = c.usart;
        adapter.reads[0x3E2] = 0x00;
        call(machine::ax(serial::kSend, 0x42), 0);
        EXPECT_EQ(takeTrace().find("OUT 03E1 37") != std::string::npos, c.reset) << int{c.usart};
    }
    // Timed out with an error flag: reported with bit 7 and left set, no byte was written.
    adapter.reads[0x3E1] = 0x20;
    EXPECT_EQ(call(machine::ax(serial::kSend, 0x42), 0).ah(), 0x88);
    const std::string t = takeTrace();
    EXPECT_THAT(t, testing::HasSubstr("IN  03E1 20\nINT14"));
    EXPECT_THAT(t, testing::Not(testing::HasSubstr("OUT 03E1 37")));
}

TEST_F(Int14DrvTest, ReceiveNeedsDsrAndRxRdy) {
    struct Case {
        std::uint8_t waiting, after;
        std::uint16_t ax;
    };
    // After the byte only the error bits count; a timeout keeps the transmitter bits.
    for (const Case& c :
         {Case{0x82, 0x85, 0x0041}, Case{0xFF, 0xFF, 0x1E41}, Case{0x83, 0xA5, 0x0841},
          Case{0x02, 0x05, 0xE000}, Case{0x80, 0x45, 0xF000}}) {
        adapter.firstReads[0x3E1] = {c.waiting};
        if (!(c.ax & 0x8000)) adapter.firstReads[0x3E1].push_back(c.after);
        adapter.reads[0x3E1] = c.after;
        adapter.reads[0x3E0] = 'A';
        EXPECT_EQ(call(machine::ax(serial::kReceive), 0).ax, c.ax) << int(c.waiting);
        const std::string t = takeTrace();
        EXPECT_THAT(t, testing::StartsWith("OUT 03E1 07\n"));
        EXPECT_EQ(t.find("OUT 03E1 16") != std::string::npos, !(c.ax & 0x8000));
        EXPECT_EQ(t.find("IN  03E0") != std::string::npos, !(c.ax & 0x8000));
    }
}

TEST_F(Int14DrvTest, UnsupportedFunctionsAnswerTheLineStatusOnly) {
    adapter.reads[0x3E1] = 0x85;
    for (std::uint16_t ax : {0x0433, 0x0500, 0x10FF, 0x80AA, 0xFE12}) {
        const Regs r = call(ax, 0);
        EXPECT_EQ(r.ah(), 0xE0) << ax;
        EXPECT_EQ(r.al(), ax & 0xFF) << ax;
        EXPECT_EQ(takeTrace().find("OUT"), std::string::npos) << ax;
    }
}

TEST_F(Int14DrvTest, EveryChannelTakesItsBaseFromItsOwnWord) {
    for (std::uint16_t ch = 0; ch < 10; ++ch)
        pc.memory().setWord(0x40, static_cast<std::uint16_t>(2 * ch),
                            static_cast<std::uint16_t>(0x2C0 + 0x10 * ch));
    for (std::uint16_t ch = 0; ch < 10; ++ch) {
        call(machine::ax(serial::kStatus), ch);
        char expected[16];
        std::snprintf(expected, sizeof expected, "IN  0%03X", 0x2C1 + 0x10 * ch);
        EXPECT_THAT(takeTrace(), testing::StartsWith(expected)) << ch;
    }
}

// Adapters that initAdapter would address wrongly, and those whose eight ports or
// timer-side register (0300h + the low byte of B+4) would land on the shared timer at 03F8h to
// 03FBh, are served as ports without hardware.
TEST_F(Int14DrvTest, AdaptersOutsideTheTwoPagesTouchNoPort) {
    for (std::uint16_t base : {0x01E0, 0x0400, 0x02F9, 0x03FC, 0x02F4, 0x02F7, 0x03F1, 0x03F8}) {
        pc.memory().setWord(0x40, 0, base);
        for (std::uint16_t ax :
             {machine::ax(serial::kInitialise, 0xA2), machine::ax(serial::kSend, 0x41),
              machine::ax(serial::kReceive), machine::ax(serial::kStatus),
              machine::ax(serial::kExtendedControl)})
            EXPECT_EQ(call(ax, 0).ah(), 0x80) << base << " " << ax;
        const std::string trace = takeTrace();
        EXPECT_EQ(trace.find("IN "), std::string::npos) << base;
        EXPECT_EQ(trace.find("OUT "), std::string::npos) << base;
    }
    // The neighbours just clear of the timer are served.
    for (std::uint16_t base : {0x02F3, 0x02F8, 0x03F0}) {
        pc.memory().setWord(0x40, 0, base);
        EXPECT_EQ(call(machine::ax(serial::kStatus), 0).ah() & 0x80, 0) << base;
        takeTrace();
    }
}

}  // namespace
