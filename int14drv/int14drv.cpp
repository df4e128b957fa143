#include "int14drv/int14drv.h"

#include <array>
#include <string_view>

#include "machine/machine.h"

namespace int14drv {

namespace {

using machine::Machine;
using machine::Regs;

constexpr std::array<std::uint8_t, 8> kDivisorIndex = {3, 4, 6, 7, 8, 9, 10, 12};
constexpr std::array<std::uint16_t, kDivisors> kDivisor = {1536, 1024, 768, 698, 512, 384, 256,
                                                           128,  64,   32,  16,  12,  8,   4};
constexpr std::string_view kLoadMessage = "INT 14 handler loaded.$";

constexpr std::uint16_t kTimerCounter0 = 0x03F8;
constexpr std::uint16_t kTimerCounter1 = 0x03F9;
constexpr std::uint16_t kTimerControl = 0x03FB;
constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;

// 8251A status bits.
constexpr std::uint8_t kTxRdy = 0x01;
constexpr std::uint8_t kRxRdy = 0x02;
constexpr std::uint8_t kTxEmpty = 0x04;
constexpr std::uint8_t kPe = 0x08;
constexpr std::uint8_t kOe = 0x10;
constexpr std::uint8_t kFe = 0x20;
constexpr std::uint8_t kBrkDet = 0x40;
constexpr std::uint8_t kDsr = 0x80;

// 8251A commands.
constexpr std::uint8_t kCmdInitialised = 0x05;
constexpr std::uint8_t kCmdSend = 0x27;
constexpr std::uint8_t kCmdReceive = 0x07;
constexpr std::uint8_t kCmdReceived = 0x16;
constexpr std::uint8_t kErrorReset = 0x10;
constexpr std::uint8_t kReceiverErrors = 0x1C;  // break, framing, parity as lineStatus bits

constexpr std::uint8_t kTimeout = 0x80;
constexpr std::uint32_t kWaitReads = 65536;

// The service's work for one call, with the machine and the resident segment at hand.
class Service {
  public:
    Service(Machine& m, std::uint16_t seg) : m_(m), seg_(seg) {}

    void serve(Regs& r) {
        const std::uint16_t flags = r.flags;
        m_.setInterruptsEnabled(true);
        dispatch(r);
        r.flags = flags;  // IRET gives the caller its own flags back
    }

  private:
    void dispatch(Regs& r) {
        std::uint8_t function = r.ah();
        std::uint8_t mode = r.al();
        std::uint8_t index = r.cl();
        if (function == 0x00) {
            mode = translateLineInit(r.al()).modeByte;
            index = m_.memory().byte(
                seg_, static_cast<std::uint16_t>(layout::divisorIndexTable + (r.al() >> 5)));
            function = 0xFF;
        }
        // Channels beyond the table have no previousModemStatus: served as without adapter.
        if (r.dx >= kChannels) {
            r.setAh(kTimeout);
            return;
        }
        channel_ = r.dx;
        base_ = m_.memory().word(Machine::kBiosDataSegment, static_cast<std::uint16_t>(2 * r.dx));
        if (base_ == 0 || !adapterPlacedRight()) {
            r.setAh(kTimeout);
            return;
        }
        switch (function) {
            case 0x01:
                send(r);
                break;
            case 0x02:
                receive(r);
                break;
            case 0x03:
                status(r);
                break;
            case 0xFF:
                if (index >= kDivisors) {  // no such divisor: refused like an unknown function
                    r.setAh(static_cast<std::uint8_t>(kTimeout | translate()));
                    break;
                }
                initAdapter(mode, index);
                status(r);
                break;
            default:
                r.setAh(static_cast<std::uint8_t>(kTimeout | translate()));
                break;
        }
    }

    // Eight ports inside page 02xxh or 03xxh; anything else would be addressed wrongly. None
    // of them, nor the timer-side register, may land on the timer, which every channel shares.
    bool adapterPlacedRight() const {
        const int page = base_ >> 8;
        if ((page != 2 && page != 3) || (base_ & 0xFF) > 0xF8) return false;
        auto onTimer = [](int port) { return port >= kTimerCounter0 && port <= kTimerControl; };
        const int timerSide = 0x0300 | ((base_ + 4) & 0xFF);
        return !onTimer(timerSide) && !(base_ <= kTimerControl && base_ + 7 >= kTimerCounter0);
    }

    std::uint16_t port(int offset) const { return static_cast<std::uint16_t>(base_ + offset); }

    void nops(int n) { m_.clock().spend(static_cast<std::uint64_t>(n) * machine::cost::nop); }
    void settleDelay() {
        m_.clock().spend(machine::cost::callReturn);
        nops(5);
    }

    std::uint8_t translate() {
        const std::uint8_t s = m_.in(port(1));
        std::uint8_t line = 0;
        if (s & kTxRdy) line |= 0x20;
        if (s & kRxRdy) line |= 0x01;
        if (s & kTxEmpty) line |= 0x40;
        if (s & kPe) line |= 0x04;
        if (s & kOe) line |= 0x02;
        if (s & kFe) line |= 0x08;
        if (s & kBrkDet) line |= 0x10;
        return line;
    }

    void initAdapter(std::uint8_t mode, std::uint8_t index) {
        const std::uint16_t control = port(4);
        const bool page3 = (control >> 8) == 0x03;
        const auto timerSide = static_cast<std::uint16_t>(0x0300 | (control & 0xFF));
        const std::uint16_t divisor =
            m_.memory().word(seg_, static_cast<std::uint16_t>(layout::divisorTable + 2 * index));
        const std::uint16_t counter = page3 ? kTimerCounter0 : kTimerCounter1;

        m_.out(port(7), 0x8A);
        m_.out(port(6), 0x08);
        m_.setInterruptsEnabled(false);
        m_.out(timerSide, 0x80);
        m_.out(kTimerControl, page3 ? 0x36 : 0x76);
        m_.out(counter, static_cast<std::uint8_t>(divisor));
        settleDelay();
        m_.out(counter, static_cast<std::uint8_t>(divisor >> 8));
        if (!page3) m_.out(timerSide, 0x08);
        const std::uint8_t mask = m_.in(kPicMask);
        m_.out(kPicMask, mask & 0xE7);
        m_.out(kPicCommand, 0x0C);
        nops(3);
        (void)m_.in(kPicCommand);
        nops(3);
        m_.out(kPicCommand, 0x20);
        m_.out(kPicMask, mask);
        m_.setInterruptsEnabled(true);
        m_.out(control, 0x40);
        settleDelay();
        m_.out(control, 0x08);
        m_.out(port(1), mode);
        settleDelay();
        m_.out(port(1), kCmdInitialised);
    }

    void status(Regs& r) {
        std::uint8_t signals = (m_.in(port(1)) & kDsr) ? 0x20 : 0x00;
        const std::uint8_t g = m_.in(port(2));
        m_.out(port(2), g);
        if (!(g & 0x01)) signals |= 0x10;
        if (!(g & 0x02)) signals |= 0x80;
        if (g & 0x08) signals |= 0x40;
        const auto slot = static_cast<std::uint16_t>(layout::previousModemStatus + channel_);
        const std::uint8_t old = m_.memory().byte(seg_, slot);
        m_.memory().setByte(seg_, slot, signals);
        r.setAl(static_cast<std::uint8_t>(signals | ((old ^ signals) >> 4)));
        r.setAh(translate());
    }

    void send(Regs& r) {
        m_.out(port(1), kCmdSend);
        settleDelay();
        const bool ready = m_.poll(kWaitReads, [&] {
                                 const std::uint8_t s = m_.in(port(1));
                                 const std::uint8_t g = m_.in(port(2));
                                 m_.clock().spend(machine::cost::pollTurn);
                                 return ((s & 0x81) | ((g & 0x01) << 1)) == 0x81;
                             }).met;
        if (ready) {
            m_.out(port(0), r.al());
            r.setAh(sendAnswer());
            return;
        }
        r.setAh(static_cast<std::uint8_t>(kTimeout | sendAnswer()));
    }

    // The error flags of a character nobody read would fail every later send: reported
    // once, then reset.
    std::uint8_t sendAnswer() {
        const std::uint8_t line = translate();
        if (line & kReceiverErrors) m_.out(port(1), kCmdSend | kErrorReset);
        return line;
    }

    void receive(Regs& r) {
        m_.out(port(1), kCmdReceive);
        settleDelay();
        const bool waiting = m_.poll(kWaitReads, [&] {
                                   const std::uint8_t s = m_.in(port(1));
                                   m_.clock().spend(machine::cost::pollTurn);
                                   return (s & (kDsr | kRxRdy)) == (kDsr | kRxRdy);
                               }).met;
        if (waiting) {
            const std::uint8_t value = m_.in(port(0));
            r.setAh(translate() & 0x1E);
            m_.out(port(1), kCmdReceived);
            r.setAl(value);
            return;
        }
        r.setAl(0x00);
        r.setAh(static_cast<std::uint8_t>(kTimeout | translate()));
    }

    Machine& m_;
    std::uint16_t seg_;
    std::uint16_t channel_ = 0;
    std::uint16_t base_ = 0;
};

void place(std::vector<std::uint8_t>& image, std::uint16_t at,
           std::span<const std::uint8_t> bytes) {
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + at);
}

}  // namespace

Translation translateLineInit(std::uint8_t p) {
    std::uint8_t mode = 0x4A;
    if (p & 0x01) mode |= 0x04;
    if (p & 0x04) mode |= 0x80;
    if (p & 0x08) {
        mode |= 0x10;
        if (p & 0x10) mode |= 0x20;
    }
    return {mode, kDivisorIndex[p >> 5]};
}

std::vector<std::uint8_t> Int14Drv::buildImage(Machine& m, std::uint16_t seg) {
    std::vector<std::uint8_t> image;
    place(image, layout::divisorIndexTable, kDivisorIndex);
    for (int i = 0; i < kDivisors; ++i) {
        const std::array<std::uint8_t, 2> w = {static_cast<std::uint8_t>(kDivisor[i]),
                                               static_cast<std::uint8_t>(kDivisor[i] >> 8)};
        place(image, static_cast<std::uint16_t>(layout::divisorTable + 2 * i), w);
    }
    place(image, layout::previousModemStatus, std::array<std::uint8_t, kChannels>{});
    place(
        image, layout::loadMessage,
        std::span(reinterpret_cast<const std::uint8_t*>(kLoadMessage.data()), kLoadMessage.size()));

    const auto handler = m.addRoutine([&m, seg](Regs& r) { Service(m, seg).serve(r); });
    place(image, layout::handler, Machine::trapBytes(handler));

    const auto install = m.addRoutine([&m, seg](Regs&) {
        m.memory().setWord(0, 0x14 * 4, layout::handler);  // offset first, then segment
        m.memory().setWord(0, 0x14 * 4 + 2, seg);
        Regs r;
        r.ax = 0x0900;
        r.ds = seg;
        r.dx = layout::loadMessage;
        m.interrupt(0x21, r);
        // The exit code is ours to choose: 0, whatever the print call left in AL.
        r.ax = 0x3100;
        r.dx = layout::residentParagraphs;
        m.interrupt(0x21, r);
    });
    place(image, layout::install, Machine::trapBytes(install));
    return image;
}

}  // namespace int14drv
