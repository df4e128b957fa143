// The chips wired as the adapter board wires them, driven through the port sequence a serial
// driver uses to set up, poll and use a channel.
#include <gtest/gtest.h>

#include <vector>

#include "devices/adapter_regs.h"
#include "devices/pic8259.h"
#include "devices/timer8253.h"
#include "devices/usart8251.h"
#include "tests/devices/fakes.h"

namespace devices {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPage3Base = 0x0340;
constexpr std::uint16_t kPage2Base = 0x0250;  // its timer-side register is 0354h

// One adapter in each page, the shared timer and the interrupt controller.
struct Board {
    Board() {
        // Page 3 runs from counter 0, page 2 from counter 1.
        timer.connectOutput(0, [this](double hz, Nanos from) { usart3.setClockRate(hz, from); });
        timer.connectOutput(1, [this](double hz, Nanos from) { usart2.setClockRate(hz, from); });
    }

    struct Target {
        PortDevice* device;
        std::uint16_t offset;
    };
    Target decode(std::uint16_t port) {
        auto in = [port](std::uint16_t first, std::uint16_t count) {
            return port >= first && port < first + count;
        };
        if (in(0x20, 2)) return {&pic, static_cast<std::uint16_t>(port - 0x20)};
        if (in(0x3F8, 4)) return {&timer, static_cast<std::uint16_t>(port - 0x3F8)};
        if (in(kPage3Base, 2)) return {&usart3, static_cast<std::uint16_t>(port - kPage3Base)};
        if (in(kPage3Base + 2, 6))
            return {&regs3, static_cast<std::uint16_t>(port - kPage3Base - 2)};
        if (in(kPage2Base, 2)) return {&usart2, static_cast<std::uint16_t>(port - kPage2Base)};
        if (in(kPage2Base + 2, 6))
            return {&regs2, static_cast<std::uint16_t>(port - kPage2Base - 2)};
        if (port == 0x0354) return {&timerSide, 0};
        ADD_FAILURE() << "unclaimed port " << std::hex << port;
        return {nullptr, 0};
    }
    void out(std::uint16_t port, std::uint8_t value) {
        if (Target t = decode(port); t.device) t.device->write(t.offset, value);
    }
    std::uint8_t in(std::uint16_t port) {
        Target t = decode(port);
        return t.device ? t.device->read(t.offset) : 0xFF;
    }

    void initAdapter(std::uint16_t base, std::uint8_t mode, std::uint16_t divisor) {
        const std::uint16_t control = base + 4;
        const bool page3 = (control >> 8) == 3;
        const auto timerSide = static_cast<std::uint16_t>(0x0300 | (control & 0xFF));
        const std::uint16_t counter = page3 ? 0x3F8 : 0x3F9;
        out(base + 7, 0x8A);
        out(base + 6, 0x08);
        out(timerSide, 0x80);
        out(0x3FB, page3 ? 0x36 : 0x76);
        out(counter, divisor & 0xFF);
        out(counter, divisor >> 8);
        if (!page3) out(timerSide, 0x08);
        const std::uint8_t kept = in(0x21);
        out(0x21, kept & 0xE7);
        out(0x20, 0x0C);
        in(0x20);
        out(0x20, 0x20);
        out(0x21, kept);
        out(control, 0x40);
        out(control, 0x08);
        out(base + 1, mode);
        out(base + 1, 0x05);
    }

    FakeClock clock;
    FakeLine line3{clock};
    FakeLine line2{clock};
    Timer8253 timer{clock};
    Pic8259 pic;
    Usart8251 usart3{line3, clock};
    Usart8251 usart2{line2, clock};
    AdapterRegisters regs3{line3, clock};
    AdapterRegisters regs2{line2, clock};
    TimerSideControl timerSide;
};

TEST(AdapterWiringTest, InitialisationSetsTheLineAndEveryRegisterSeesItsWrites) {
    struct Case {
        std::uint16_t base;
        std::uint8_t mode;
        std::uint16_t divisor;
        Frame frame;
    };
    const Case cases[] = {
        {kPage3Base, 0x4A, 32, {2400, 7, Parity::none, 1}},
        {kPage3Base, 0x4E, 4, {19200, 8, Parity::none, 1}},
        {kPage2Base, 0xFE, 698, {110, 8, Parity::even, 2}},
        {kPage2Base, 0x5E, 1536, {50, 8, Parity::odd, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "base " << std::hex << c.base << " mode " << int{c.mode});
        Board b;
        const bool page3 = c.base == kPage3Base;
        FakeLine& line = page3 ? b.line3 : b.line2;
        const AdapterRegisters& regs = page3 ? b.regs3 : b.regs2;
        line.setFrame({300, 5, Parity::odd, 2});
        line.inputs = {true, true, true, false};
        b.pic.write(0, 0x13);
        b.pic.write(1, 0x08);
        b.pic.write(1, 0x01);
        b.pic.write(1, 0xBC);
        b.pic.setRequest(4, true);

        b.initAdapter(c.base, c.mode, c.divisor);

        EXPECT_EQ(line.frame(), c.frame);
        EXPECT_FALSE(line.dtr || line.rts);
        EXPECT_EQ(b.in(c.base + 1), 0x85);  // DSR, TxEMPTY, TxRDY
        const std::uint8_t signals = b.in(c.base + 2);
        EXPECT_EQ(signals & 0x0B, 0x00);  // CTS and carrier active, no ring
        b.out(c.base + 2, signals);

        EXPECT_EQ(b.pic.state().imr, 0xBC);
        EXPECT_EQ(b.pic.state().isr, 0x00);
        EXPECT_EQ(regs.writes(AdapterRegisters::kRegister7).recent(), Bytes{0x8A});
        EXPECT_EQ(regs.writes(AdapterRegisters::kRegister6).recent(), Bytes{0x08});
        EXPECT_EQ(regs.writes(AdapterRegisters::kLineSignals).recent(), Bytes{signals});
        if (page3) {
            EXPECT_EQ(regs.writes(AdapterRegisters::kControl).recent(), (Bytes{0x80, 0x40, 0x08}));
            EXPECT_EQ(b.timerSide.writes().count(), 0u);
        } else {
            EXPECT_EQ(regs.writes(AdapterRegisters::kControl).recent(), (Bytes{0x40, 0x08}));
            EXPECT_EQ(b.timerSide.writes().recent(), (Bytes{0x80, 0x08}));
            EXPECT_EQ(b.regs3.writes(AdapterRegisters::kControl).count(), 0u);
        }
    }
}

TEST(AdapterWiringTest, SendAndReceiveThroughThePorts) {
    Board b;
    b.line3.inputs = {true, true, true, false};
    b.initAdapter(kPage3Base, 0x4A, 32);

    b.out(kPage3Base + 1, 0x27);
    const bool ready = (b.in(kPage3Base + 1) & 0x81) == 0x81 && (b.in(kPage3Base + 2) & 1) == 0;
    ASSERT_TRUE(ready);
    b.out(kPage3Base, 'A');
    EXPECT_EQ(b.line3.sentValues(), Bytes{'A'});
    EXPECT_EQ(b.in(kPage3Base + 1) & 0x05, 0x00);  // A waits for the next clock edge
    b.clock.t += 26'042;                           // one period of the 38 400 Hz clock
    EXPECT_EQ(b.in(kPage3Base + 1) & 0x05, 0x01);  // buffer free, A still going out

    b.out(kPage3Base + 1, 0x07);
    b.line3.arrived.push_back({'T', true, false});
    EXPECT_EQ(b.in(kPage3Base + 1) & 0x82, 0x82);
    EXPECT_EQ(b.in(kPage3Base), 'T');
    EXPECT_EQ(b.in(kPage3Base + 1) & 0x3A, 0x08);  // parity error, nothing waiting
    b.out(kPage3Base + 1, 0x16);
    EXPECT_EQ(b.in(kPage3Base + 1) & 0x3A, 0x00);
    EXPECT_TRUE(b.usart2.mode() == std::nullopt);  // the other channel was never touched
}

}  // namespace
}  // namespace devices
