#include "machine/bios_serial.h"

#include <algorithm>
#include <cassert>

namespace machine {

namespace {

constexpr std::uint8_t kTimeout = 0x80;
constexpr std::uint8_t kTxEmpty = 0x40;
constexpr std::uint8_t kTxReady = 0x20;
constexpr std::uint8_t kBreak = 0x10;
constexpr std::uint8_t kFraming = 0x08;
constexpr std::uint8_t kParity = 0x04;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kDataReady = 0x01;

constexpr std::uint8_t kCarrier = 0x80;
constexpr std::uint8_t kRing = 0x40;
constexpr std::uint8_t kDsr = 0x20;
constexpr std::uint8_t kCts = 0x10;

constexpr std::array<std::uint32_t, 8> kBaud = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

// Time between two looks at the line while a wait runs: far below a character time at
// 9600 baud, and far above a single poll, so a long wait costs little host time.
constexpr devices::Nanos kWaitStep = 200'000;

}  // namespace

BiosSerial::BiosSerial(Machine& machine) : machine_(machine) {}

void BiosSerial::setChannel(int channel, ChannelKind kind, devices::LineEnd* end) {
    assert(channel >= 0 && channel < kChannels);
    assert((kind == ChannelKind::connected) == (end != nullptr));
    channels_[static_cast<std::size_t>(channel)] = Channel{kind, end, {}, false, 0};
}

void BiosSerial::initialise(Channel& c, std::uint8_t params) {
    if (!c.end) return;
    devices::Frame f;
    f.baud = kBaud[params >> 5];
    const int parity = (params >> 3) & 3;
    f.parity = parity == 1   ? devices::Parity::odd
               : parity == 3 ? devices::Parity::even
                             : devices::Parity::none;
    f.stopBits = (params & 0x04) ? 2 : 1;
    f.dataBits = static_cast<std::uint8_t>(5 + (params & 3));
    c.end->setFrame(f);
    c.end->setOutputs(true, true);
}

void BiosSerial::pullReceived(Channel& c) {
    if (!c.end) return;
    while (auto r = c.end->receive()) {
        // This service's own port shows a break as the break bit alone, without a character.
        if (r->lineBreak) continue;
        if (c.held || r->overrun) c.overrun = true;  // the unread character is lost
        c.held = r;
    }
}

std::uint8_t BiosSerial::status(Channel& c) {
    machine_.clock().spend(cost::pollTurn);
    if (!c.end) return kTxEmpty | kTxReady;
    pullReceived(c);
    std::uint8_t s = 0;
    const devices::Nanos now = machine_.clock().now();
    const devices::Nanos done = c.end->transmitDoneAt();
    const devices::Nanos readyAt = done - c.end->frame().charTime();
    if (done <= now) s |= kTxEmpty;
    if (readyAt <= now) s |= kTxReady;
    // For a poll loop: what this reads changes with the line or as the transmitter empties.
    machine_.readsHoldUntil([&] {
        devices::Nanos holds = c.end->steadyUntil();
        if (done > now) holds = std::min(holds, done);
        if (readyAt > now) holds = std::min(holds, readyAt);
        return holds;
    });
    if (c.end->breakDetected()) s |= kBreak;
    if (c.held) {
        s |= kDataReady;
        if (c.held->parityError) s |= kParity;
        if (c.held->framingError) s |= kFraming;
    }
    if (c.overrun) s |= kOverrun;
    return s;
}

std::uint8_t BiosSerial::modem(Channel& c, bool answer) {
    std::uint8_t m = 0;
    if (c.end) {
        const devices::ModemInputs in = c.end->modemInputs();
        machine_.readsHoldUntil([&] { return c.end->steadyUntil(); });
        m = static_cast<std::uint8_t>((in.carrier ? kCarrier : 0) | (in.ring ? kRing : 0) |
                                      (in.dsr ? kDsr : 0) | (in.cts ? kCts : 0));
    }
    const std::uint8_t changed = static_cast<std::uint8_t>(((m ^ c.previousModem) >> 4) & 0x0F);
    if (answer) c.previousModem = m;
    return static_cast<std::uint8_t>(m | changed);
}

template <typename Ready>
bool BiosSerial::waitFor(Ready ready) {
    Clock& clock = machine_.clock();
    const std::uint64_t stepPolls = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(kWaitStep * clock.mhz() / 1000.0 / cost::pollTurn));
    // A look at the line every step; the last step may be shorter.
    const std::uint64_t looks = (kWaitPolls + stepPolls - 1) / stepPolls;
    const PollResult full = machine_.poll(looks - 1, [&] {
        if (ready()) return true;
        clock.spend(stepPolls * cost::pollTurn);
        return false;
    });
    if (full.met || ready()) return true;
    clock.spend((kWaitPolls - (looks - 1) * stepPolls) * cost::pollTurn);
    return ready();
}

std::uint8_t BiosSerial::lineStatus(int channel) {
    return status(channels_[static_cast<std::size_t>(channel)]);
}

std::uint8_t BiosSerial::modemStatus(int channel) {
    return modem(channels_[static_cast<std::size_t>(channel)], false);
}

void BiosSerial::serve(Regs& r) {
    if (r.dx >= kChannels || channels_[r.dx].kind == ChannelKind::absent) {
        r.setAh(kTimeout);
        return;
    }
    Channel& c = channels_[r.dx];
    switch (r.ah()) {
        case 0x00:
            initialise(c, r.al());
            [[fallthrough]];
        case 0x03: {
            const std::uint8_t line = status(c);
            r.setAl(modem(c, true));
            r.setAh(line);
            break;
        }
        case 0x01: {
            auto canSend = [&] {
                const std::uint8_t m = modem(c, false);
                return (m & (kDsr | kCts)) == (kDsr | kCts) && (status(c) & kTxReady);
            };
            if (!waitFor(canSend)) {
                r.setAh(static_cast<std::uint8_t>(status(c) | kTimeout));
                break;
            }
            c.end->send(r.al());
            r.setAh(status(c));
            break;
        }
        case 0x02: {
            auto hasByte = [&] { return (modem(c, false) & kDsr) && (status(c) & kDataReady); };
            if (!waitFor(hasByte)) {
                r.setAl(0);
                r.setAh(kTimeout);
                break;
            }
            const std::uint8_t line = status(c);
            r.setAl(c.held->value);
            r.setAh(line & (kBreak | kFraming | kParity | kOverrun));
            c.held.reset();
            c.overrun = false;
            break;
        }
        default:
            r.setAh(static_cast<std::uint8_t>(status(c) | kTimeout));
            break;
    }
}

}  // namespace machine
