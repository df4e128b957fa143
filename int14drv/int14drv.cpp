#include "int14drv/int14drv.h"

#include <array>
#include <string_view>

#include "devices/adapter_bits.h"
#include "devices/i8251.h"
#include "devices/i8253.h"
#include "devices/i8259.h"
#include "machine/dos.h"
#include "machine/platform.h"
#include "machine/port_map.h"
#include "machine/serial_service.h"

namespace int14drv {

namespace {

using machine::Platform;
using machine::Regs;
namespace dos = machine::dos;
namespace serial = machine::serial;
namespace line = machine::serial::line;
namespace modem = machine::serial::modem;
namespace params = machine::serial::params;

constexpr std::array<std::uint8_t, 8> kDivisorIndex = {3, 4, 6, 7, 8, 9, 10, 12};
constexpr std::array<std::uint16_t, kDivisors> kDivisor = {1536, 1024, 768, 698, 512, 384, 256,
                                                           128,  64,   32,  16,  12,  8,   4};
constexpr std::string_view kLoadMessage = "INT 14 handler loaded.$";

namespace ports = machine::ports;
constexpr std::uint16_t kTimerControl = ports::kTimerControl;
constexpr std::uint16_t kPicCommand = ports::kPic;
constexpr std::uint16_t kPicMask = ports::kPicMask;

namespace adapter = devices::adapter;
namespace usart = devices::i8251;
namespace timer = devices::i8253;
namespace pic = devices::i8259;

// The 8251A commands of a set-up, a send, a receive and after a character was taken.
constexpr std::uint8_t kCmdInitialised = usart::command::kTxEnable | usart::command::kRxEnable;
constexpr std::uint8_t kCmdSend = usart::command::kRts | usart::command::kRxEnable |
                                  usart::command::kDtr | usart::command::kTxEnable;
constexpr std::uint8_t kCmdReceive =
    usart::command::kRxEnable | usart::command::kDtr | usart::command::kTxEnable;
constexpr std::uint8_t kCmdReceived =
    usart::command::kErrorReset | usart::command::kRxEnable | usart::command::kDtr;
// The receiver's errors as line status bits; they fail one send, then are reset.
constexpr std::uint8_t kReceiverErrors = line::kBreak | line::kFraming | line::kParity;

// The mode byte before the line parameters are applied: x16 clock, 7 bits, one stop bit.
constexpr std::uint8_t kBaseMode =
    usart::mode::kStop1 | usart::mode::kLength7 | usart::mode::kFactor16;

// Adapter control values of the set-up sequence, around the timer and the USART reset; the
// emulated card records them and acts only on the reset bit.
constexpr std::uint8_t kRegister7Setup = 0x8A;
constexpr std::uint8_t kRegister6Setup = 0x08;
constexpr std::uint8_t kTimerSideHold = 0x80;
constexpr std::uint8_t kTimerSideRelease = 0x08;
constexpr std::uint8_t kControlRun = 0x08;

// The PIC mask bits of both pages' request lines, cleared while the poll runs.
constexpr std::uint8_t kIrq3And4 =
    (1u << ports::irqLine(ports::kPage2)) | (1u << ports::irqLine(ports::kPage3));

// The line status bits of each 8251A status byte, worked out once: every status call and
// every send translates one.
constexpr std::array<std::uint8_t, 256> kLineStatusOf = [] {
    namespace st = usart::status;
    std::array<std::uint8_t, 256> table{};
    for (unsigned s = 0; s < table.size(); ++s) {
        std::uint8_t l = 0;
        if (s & st::kTxReady) l |= line::kTxReady;
        if (s & st::kRxReady) l |= line::kDataReady;
        if (s & st::kTxEmpty) l |= line::kTxEmpty;
        if (s & st::kParityError) l |= line::kParity;
        if (s & st::kOverrunError) l |= line::kOverrun;
        if (s & st::kFramingError) l |= line::kFraming;
        if (s & st::kSyndetBrkdet) l |= line::kBreak;
        table[s] = l;
    }
    return table;
}();

constexpr std::uint8_t kTimeout = line::kTimeout;
constexpr std::uint32_t kWaitReads = 65536;

// The service's work for one call, with the machine and the resident segment at hand.
class Service {
  public:
    Service(Platform& m, std::uint16_t seg) : m_(m), seg_(seg) {}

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
        if (function == serial::kInitialise) {
            mode = translateLineInit(r.al()).modeByte;
            index =
                m_.memory().byte(seg_, static_cast<std::uint16_t>(layout::divisorIndexTable +
                                                                  (r.al() >> params::kSpeedShift)));
            function = serial::kDriverSetUp;
        }
        // Channels beyond the table have no previousModemStatus: served as without adapter.
        if (r.dx >= kChannels) {
            r.setAh(kTimeout);
            return;
        }
        channel_ = r.dx;
        base_ = m_.memory().word(Platform::kBiosDataSegment, static_cast<std::uint16_t>(2 * r.dx));
        if (base_ == 0 || !adapterPlacedRight()) {
            r.setAh(kTimeout);
            return;
        }
        switch (function) {
            case serial::kSend:
                send(r);
                break;
            case serial::kReceive:
                receive(r);
                break;
            case serial::kStatus:
                status(r);
                break;
            case serial::kDriverSetUp:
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
        if (!ports::inAdapterPage(base_) || (base_ & 0xFF) > 0xF8) return false;
        auto onTimer = [](int port) { return port >= ports::kTimer && port <= kTimerControl; };
        const int timerSide = ports::timerSide(port(adapter::kControl));
        return !onTimer(timerSide) && !(base_ <= kTimerControl && base_ + 7 >= ports::kTimer);
    }

    std::uint16_t port(int offset) const { return static_cast<std::uint16_t>(base_ + offset); }

    void nops(int n) { m_.spend(static_cast<std::uint64_t>(n) * machine::cost::nop); }
    void settleDelay() {
        m_.spend(machine::cost::callReturn);
        nops(5);
    }

    std::uint8_t translate() { return kLineStatusOf[m_.in(port(adapter::kUsartControl))]; }

    void initAdapter(std::uint8_t mode, std::uint8_t index) {
        const std::uint16_t control = port(adapter::kControl);
        const bool page3 = ports::inPage3(control);
        const std::uint16_t timerSide = ports::timerSide(control);
        const std::uint16_t divisor =
            m_.memory().word(seg_, static_cast<std::uint16_t>(layout::divisorTable + 2 * index));
        const int counterIndex = ports::timerCounter(base_);
        const auto counter = static_cast<std::uint16_t>(ports::kTimer + counterIndex);

        m_.out(port(adapter::kRegister7), kRegister7Setup);
        m_.out(port(adapter::kRegister6), kRegister6Setup);
        m_.setInterruptsEnabled(false);
        m_.out(timerSide, kTimerSideHold);
        m_.out(kTimerControl,
               timer::controlWord(counterIndex, timer::kLowThenHigh, timer::kSquareWave));
        m_.out(counter, static_cast<std::uint8_t>(divisor));
        settleDelay();
        m_.out(counter, static_cast<std::uint8_t>(divisor >> 8));
        if (!page3) m_.out(timerSide, kTimerSideRelease);
        const std::uint8_t mask = m_.in(kPicMask);
        m_.out(kPicMask, mask & ~kIrq3And4);
        m_.out(kPicCommand, pic::ocw3::kOcw3 | pic::ocw3::kPoll);
        nops(3);
        (void)m_.in(kPicCommand);
        nops(3);
        m_.out(kPicCommand, pic::ocw2::kNonSpecificEoi);
        m_.out(kPicMask, mask);
        m_.setInterruptsEnabled(true);
        m_.out(control, adapter::kUsartReset);
        settleDelay();
        m_.out(control, kControlRun);
        m_.out(port(adapter::kUsartControl), mode);
        settleDelay();
        m_.out(port(adapter::kUsartControl), kCmdInitialised);
    }

    void status(Regs& r) {
        std::uint8_t signals =
            (m_.in(port(adapter::kUsartControl)) & usart::status::kDsr) ? modem::kDsr : 0x00;
        const std::uint8_t g = m_.in(port(adapter::kLineSignals));
        m_.out(port(adapter::kLineSignals), g);
        if (!(g & adapter::kCtsInactive)) signals |= modem::kCts;
        if (!(g & adapter::kCarrierAbsent)) signals |= modem::kCarrier;
        if (g & adapter::kRing) signals |= modem::kRing;
        const auto slot = static_cast<std::uint16_t>(layout::previousModemStatus + channel_);
        const std::uint8_t old = m_.memory().byte(seg_, slot);
        m_.memory().setByte(seg_, slot, signals);
        r.setAl(static_cast<std::uint8_t>(signals | ((old ^ signals) >> modem::kChangeShift)));
        r.setAh(translate());
    }

    void send(Regs& r) {
        m_.out(port(adapter::kUsartControl), kCmdSend);
        settleDelay();
        const bool ready = m_.poll(kWaitReads, [&] {
                                 const std::uint8_t s = m_.in(port(adapter::kUsartControl));
                                 const std::uint8_t g = m_.in(port(adapter::kLineSignals));
                                 m_.spend(machine::cost::pollTurn);
                                 // DSR and an empty buffer on the USART, CTS active on the adapter.
                                 constexpr std::uint8_t kReady =
                                     usart::status::kDsr | usart::status::kTxReady;
                                 return (s & kReady) == kReady && !(g & adapter::kCtsInactive);
                             }).met;
        if (!ready) {
            // Nothing was written: the sequence stays as it was, 27h the last command.
            r.setAh(static_cast<std::uint8_t>(kTimeout | translate()));
            return;
        }
        m_.out(port(adapter::kUsartData), r.al());
        // The error flags of a character nobody read would fail every later send: reported
        // once, then reset.
        const std::uint8_t l = translate();
        if (l & kReceiverErrors)
            m_.out(port(adapter::kUsartControl), kCmdSend | usart::command::kErrorReset);
        r.setAh(l);
    }

    void receive(Regs& r) {
        m_.out(port(adapter::kUsartControl), kCmdReceive);
        settleDelay();
        const bool waiting = m_.poll(kWaitReads, [&] {
                                   const std::uint8_t s = m_.in(port(adapter::kUsartControl));
                                   m_.spend(machine::cost::pollTurn);
                                   constexpr std::uint8_t kHasByte =
                                       usart::status::kDsr | usart::status::kRxReady;
                                   return (s & kHasByte) == kHasByte;
                               }).met;
        if (waiting) {
            const std::uint8_t value = m_.in(port(adapter::kUsartData));
            constexpr std::uint8_t kReceiveErrors =
                line::kBreak | line::kFraming | line::kParity | line::kOverrun;
            r.setAh(translate() & kReceiveErrors);
            m_.out(port(adapter::kUsartControl), kCmdReceived);
            r.setAl(value);
            return;
        }
        r.setAl(0x00);
        r.setAh(static_cast<std::uint8_t>(kTimeout | translate()));
    }

    Platform& m_;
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
    std::uint8_t mode = kBaseMode;
    if (p & params::kEightBits) mode |= usart::mode::kLength8;
    if (p & params::kTwoStopBits) mode |= usart::mode::kStop2;
    if (p & params::kParityOn) {
        mode |= usart::mode::kParityEnable;
        if (p & params::kEvenParity) mode |= usart::mode::kEvenParity;
    }
    return {mode, kDivisorIndex[p >> params::kSpeedShift]};
}

std::vector<std::uint8_t> Int14Drv::buildImage(Platform& m, std::uint16_t seg) {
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
    place(image, layout::handler, Platform::trapBytes(handler));

    const auto install = m.addRoutine([&m, seg](Regs&) {
        // Offset first, then segment.
        m.memory().setWord(0, serial::kInterrupt * 4, layout::handler);
        m.memory().setWord(0, serial::kInterrupt * 4 + 2, seg);
        Regs r;
        r.ax = machine::ax(dos::kPrintString);
        r.ds = seg;
        r.dx = layout::loadMessage;
        m.interrupt(dos::kInterrupt, r);
        // The exit code is ours to choose: 0, whatever the print call left in AL.
        r.ax = machine::ax(dos::kStayResident);
        r.dx = layout::residentParagraphs;
        m.interrupt(dos::kInterrupt, r);
    });
    place(image, layout::install, Platform::trapBytes(install));
    return image;
}

}  // namespace int14drv
