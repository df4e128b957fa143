#include "machine/bios_serial.h"

#include <algorithm>
#include <cassert>

#include "machine/serial_service.h"

namespace machine {

namespace {

namespace line = serial::line;
namespace modem = serial::modem;
namespace params = serial::params;

constexpr std::array<std::uint32_t, 8> kBaud = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

// Time between two looks at the line while a wait runs: far below a character time at
// 9600 baud, and far above a single poll, so a long wait costs little host time.
constexpr devices::Nanos kWaitStep = 200'000;

}  // namespace

BiosSerial::BiosSerial(Clock& clock, Poller& poller)
    : clock_(clock),
      poller_(poller),
      stepPolls_(std::max<std::uint64_t>(
          1, static_cast<std::uint64_t>(kWaitStep * clock.mhz() / 1000.0 / cost::pollTurn))),
      // A look at the line every step; the last step may be shorter.
      waitLooks_((kWaitPolls + stepPolls_ - 1) / stepPolls_) {}

void BiosSerial::setChannel(int channel, ChannelKind kind, devices::LineEnd* end) {
    assert(channel >= 0 && channel < serial::kChannels);
    assert((kind == ChannelKind::connected) == (end != nullptr));
    channels_[static_cast<std::size_t>(channel)] = Channel{kind, end, {}, 0, 0, {}, -1, -1};
}

void BiosSerial::initialise(Channel& c, std::uint8_t p) {
    c.seenAt = -1;
    if (!c.end) return;
    devices::Frame f;
    f.baud = kBaud[p >> params::kSpeedShift];
    // Parity bit 4 without bit 3 (10) is no parity, as on a PC BIOS.
    f.parity = !(p & params::kParityOn)    ? devices::Parity::none
               : (p & params::kEvenParity) ? devices::Parity::even
                                           : devices::Parity::odd;
    f.stopBits = (p & params::kTwoStopBits) ? 2 : 1;
    f.dataBits = static_cast<std::uint8_t>(5 + (p & params::kLengthMask));
    c.end->setFrame(f);
    c.end->setOutputs(true, true);
}

void BiosSerial::pullReceived(Channel& c) {
    if (!c.end || !c.end->pollArrived()) return;
    while (auto r = c.end->receive()) {
        // This service's own port shows a break as the break bit alone, without a character.
        if (r->lineBreak) continue;
        if (c.held || r->overrun) c.errors |= line::kOverrun;  // the unread character is lost
        if (r->parityError) c.errors |= line::kParity;
        if (r->framingError) c.errors |= line::kFraming;
        c.held = r->value;
    }
}

devices::Nanos BiosSerial::seenHolds(const Channel& c, devices::Nanos now) {
    const devices::Nanos done = c.seen.transmitDoneAt;
    const devices::Nanos readyAt = done - c.seenCharTime;
    const devices::Nanos breakAt =
        c.seen.breakDetected ? c.seen.breakSince + c.seenCharTime : devices::kNever;
    devices::Nanos holds = c.seenSteady;
    if (done > now) holds = std::min(holds, done);
    if (readyAt > now) holds = std::min(holds, readyAt);
    if (breakAt > now) holds = std::min(holds, breakAt);
    return holds;
}

std::uint8_t BiosSerial::status(Channel& c, bool answer) {
    clock_.spend(cost::pollTurn);
    if (!c.end) return line::kTxEmpty | line::kTxReady;
    std::uint8_t s = 0;
    const devices::Nanos now = clock_.now();
    // Before the line's promise runs out nothing arrives and nothing it shows moves: the
    // look already taken answers.
    if (!stillSeen(c, now)) {
        pullReceived(c);
        c.seen = c.end->pollState();
        c.seenAt = now;
        c.seenSteady = c.seen.steadyUntil;
        c.seenChanges = c.end->changeCount();
        c.seenCharTime = c.end->frame().charTime();
    }
    const devices::Nanos done = c.seen.transmitDoneAt;
    const devices::Nanos readyAt = done - c.seenCharTime;
    if (done <= now) s |= line::kTxEmpty;
    if (readyAt <= now) s |= line::kTxReady;
    // As the PC's UART: the input held low for longer than a whole character is a break.
    const devices::Nanos breakAt =
        c.seen.breakDetected ? c.seen.breakSince + c.seenCharTime : devices::kNever;
    // For a poll loop: what this reads changes with the line or as the transmitter empties,
    // and at once when the answer shows errors, which it clears.
    holds([&] {
        if (answer && c.errors) return now;
        if (c.seenSteady < 0) c.seenSteady = c.end->pollSteadyUntil();
        return seenHolds(c, now);
    });
    if (breakAt <= now) s |= line::kBreak;
    if (c.held) s |= line::kDataReady;
    s |= c.errors;
    if (answer) c.errors = 0;
    return s;
}

std::uint8_t BiosSerial::modem(Channel& c, bool answer) {
    std::uint8_t m = 0;
    const devices::Nanos now = clock_.now();
    // After the line status, in the same call, the line is as it found it while that holds.
    const bool seen = stillSeen(c, now);
    if (c.end) {
        const devices::ModemInputs in = seen ? c.seen.inputs : c.end->pollModemInputs();
        m = static_cast<std::uint8_t>((in.carrier ? modem::kCarrier : 0) |
                                      (in.ring ? modem::kRing : 0) | (in.dsr ? modem::kDsr : 0) |
                                      (in.cts ? modem::kCts : 0));
    }
    const std::uint8_t changed =
        static_cast<std::uint8_t>(((m ^ c.previousModem) >> modem::kChangeShift) & 0x0F);
    // An answer that reports a change clears it: the next one differs.
    if (c.end)
        holds([&] {
            if (answer && changed) return now;
            return seen && c.seenSteady >= 0 ? c.seenSteady : c.end->pollSteadyUntil();
        });
    if (answer) c.previousModem = m;
    return static_cast<std::uint8_t>(m | changed);
}

template <typename Until>
void BiosSerial::holds(Until&& until) {
    if (look_ == nullptr) return poller_.readsHoldUntil(until);
    look_->holds = std::min(look_->holds, until());
    look_->promised = true;
    look_->lastRead = clock_.cycles();
}

template <typename Ready, typename Known>
bool BiosSerial::lookAhead(Ready& ready, Known& known, std::uint64_t looks, std::uint64_t step) {
    while (looks > 0) {
        clock_.checkInterrupt();
        const std::uint64_t start = clock_.cycles();
        const devices::Nanos shift = clock_.shift();
        Look look;
        // A look the kept look answers needs no reads: only its status read's clocks.
        const Foreseen foreseen = known(look);
        bool met = foreseen == Foreseen::ready;
        if (foreseen == Foreseen::no) {
            look_ = &look;
            struct Done {
                Look*& look;
                ~Done() { look = nullptr; }
            } done{look_};
            met = ready();
            look_ = nullptr;
        }
        --looks;
        if (met) return true;
        clock_.spend(step);
        // A look depends on nothing but what it read and the clock, as a poll turn does.
        if (!look.promised || clock_.shift() != shift) continue;
        const std::uint64_t cost = clock_.cycles() - start;
        const std::uint64_t copies =
            clock_.copiesBefore(start, cost, look.lastRead - start, look.holds, looks);
        clock_.spend(copies * cost);
        looks -= copies;
    }
    return false;
}

template <typename Ready, typename Known>
bool BiosSerial::waitFor(Ready ready, Known known) {
    const std::uint64_t stepPolls = stepPolls_;
    const std::uint64_t looks = waitLooks_;
    auto turn = [&] {
        if (ready()) return true;
        clock_.spend(stepPolls * cost::pollTurn);
        return false;
    };
    // Inside a program's poll turn the wait is a loop of its own there; turn by turn, the
    // machine runs every look.
    const bool met = poller_.skips() && !poller_.polling()
                         ? lookAhead(ready, known, looks - 1, stepPolls * cost::pollTurn)
                         : poller_.poll(looks - 1, turn).met;
    if (met || ready()) return true;
    clock_.spend((kWaitPolls - (looks - 1) * stepPolls) * cost::pollTurn);
    return ready();
}

void BiosSerial::send(Channel& c, Regs& r) {
    auto canSend = [&] {
        const std::uint8_t m = modem(c, false);
        return (m & (modem::kDsr | modem::kCts)) == (modem::kDsr | modem::kCts) &&
               (status(c, false) & line::kTxReady);
    };
    // canSend as a look from the kept look finds it (DSR and CTS on, then the line status a
    // status read later), when that look is sure to be one; and what its reads promise.
    auto sureToSend = [&](Look& look) {
        if (!c.end || clock_.mode() != ClockMode::fast || c.seenSteady < 0) return Foreseen::no;
        const devices::Nanos statusAt = clock_.timeAtCycles(clock_.cycles() + cost::pollTurn);
        if (!c.seen.inputs.dsr || !c.seen.inputs.cts || !stillSeen(c, clock_.now()) ||
            !stillSeen(c, statusAt))
            return Foreseen::no;
        clock_.spend(cost::pollTurn);
        if (c.seen.transmitDoneAt - c.seenCharTime <= statusAt) return Foreseen::ready;
        look.holds = seenHolds(c, statusAt);
        look.lastRead = clock_.cycles();
        look.promised = true;
        return Foreseen::waiting;
    };
    if (!waitFor(canSend, sureToSend)) {
        r.setAh(static_cast<std::uint8_t>(status(c, true) | line::kTimeout));
        return;
    }
    const bool seen = stillSeen(c, clock_.now());
    c.end->send(r.al());
    // The line as seen, but for this character, until what the line promises asked after it
    // (the far end answers it only once it has arrived, and its answer takes time).
    if (seen) {
        c.seen.transmitDoneAt = c.end->sentUntil();
        c.seenSteady = c.end->pollSteadyUntil();
        c.seenChanges = c.end->changeCount();
    } else {
        c.seenAt = -1;
    }
    r.setAh(status(c, true));
}

void BiosSerial::serve(Regs& r) {
    if (r.dx >= serial::kChannels || channels_[r.dx].kind == ChannelKind::absent) {
        r.setAh(line::kTimeout);
        return;
    }
    Channel& c = channels_[r.dx];
    // Between two calls the line may have been changed from outside, unseen but by its count.
    if (c.seenChanges == devices::LineEnd::kUncounted) c.seenAt = -1;
    switch (r.ah()) {
        case serial::kInitialise:
            initialise(c, r.al());
            [[fallthrough]];
        case serial::kStatus: {
            const std::uint8_t line = status(c, true);
            r.setAl(modem(c, true));
            r.setAh(line);
            break;
        }
        case serial::kSend:
            send(c, r);
            break;
        case serial::kReceive: {
            auto hasByte = [&] {
                return (modem(c, false) & modem::kDsr) && (status(c, false) & line::kDataReady);
            };
            if (!waitFor(hasByte, [](Look&) { return Foreseen::no; })) {
                r.setAl(0);
                r.setAh(line::kTimeout);
                break;
            }
            const std::uint8_t line = status(c, true);
            r.setAl(*c.held);
            r.setAh(line & (line::kBreak | line::kFraming | line::kParity | line::kOverrun));
            c.held.reset();
            break;
        }
        default:
            r.setAh(static_cast<std::uint8_t>(status(c, true) | line::kTimeout));
            break;
    }
}

}  // namespace machine
