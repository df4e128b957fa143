#include "devices/usart8251.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "devices/i8251.h"

namespace devices {

UsartMode UsartMode::decode(std::uint8_t value) {
    UsartMode m;
    m.raw = value;
    namespace mode = i8251::mode;
    m.synchronous = (value & mode::kFactorMask) == mode::kSynchronous;
    static constexpr int kFactors[] = {1, 1, 16, 64};
    m.clockFactor = kFactors[value & mode::kFactorMask];
    m.dataBits = static_cast<std::uint8_t>(5 + ((value & mode::kLengthMask) >> mode::kLengthShift));
    if (value & mode::kParityEnable)
        m.parity = (value & mode::kEvenParity) ? Parity::even : Parity::odd;
    if (m.synchronous) {
        // Bits 7-6 carry no stop bits in this mode.
        m.syncChars = (value & mode::kSingleSync) ? 1 : 2;
    } else {
        // 00 is undefined on the chip; it sends one stop bit here.
        static constexpr int kHalfStops[] = {2, 2, 3, 4};
        m.halfStopBits = kHalfStops[value >> mode::kStopShift];
    }
    return m;
}

UsartCommand UsartCommand::decode(std::uint8_t value) {
    UsartCommand c;
    c.raw = value;
    namespace cmd = i8251::command;
    c.txEnable = value & cmd::kTxEnable;
    c.dtr = value & cmd::kDtr;
    c.rxEnable = value & cmd::kRxEnable;
    c.sendBreak = value & cmd::kSendBreak;
    c.errorReset = value & cmd::kErrorReset;
    c.rts = value & cmd::kRts;
    c.internalReset = value & cmd::kInternalReset;
    c.enterHunt = value & cmd::kEnterHunt;
    return c;
}

std::uint8_t UsartStatus::byte() const {
    namespace st = i8251::status;
    return static_cast<std::uint8_t>(
        (txReady ? st::kTxReady : 0) | (rxReady ? st::kRxReady : 0) | (txEmpty ? st::kTxEmpty : 0) |
        (parityError ? st::kParityError : 0) | (overrunError ? st::kOverrunError : 0) |
        (framingError ? st::kFramingError : 0) | (syndetBrkdet ? st::kSyndetBrkdet : 0) |
        (dsr ? st::kDsr : 0));
}

Usart8251::Usart8251(LineEnd& line, const TimeSource& time) : line_(line), time_(time) {
    line_.setOutputs(false, false);
    line_.setBreak(false);
}

void Usart8251::reset() {
    forget();
    // The clock comes from outside; everything else starts over. A byte already handed to the
    // line cannot be called back; one still held in the buffer is lost.
    UsartState fresh;
    fresh.clockHz = s_.clockHz;
    fresh.clockFrom = s_.clockFrom;
    fresh.nextClockHz = s_.nextClockHz;
    fresh.nextClockAt = s_.nextClockAt;
    s_ = fresh;
    line_.setOutputs(false, false);
    line_.setBreak(false);
}

void Usart8251::setClockRate(double hz) {
    setClockRate(hz, time_.now());
}

void Usart8251::setClockRate(double hz, Nanos from) {
    forget();
    hz = hz > 0 ? hz : 0;
    if (from > time_.now()) {
        s_.nextClockHz = hz;
        s_.nextClockAt = from;
        return;
    }
    s_.nextClockHz.reset();
    applyClock(hz, from);
    catchUp();
}

void Usart8251::applyClock(double hz, Nanos from) {
    s_.clockHz = hz;
    s_.clockFrom = from;
    applyFrame();
}

Nanos Usart8251::nextClockEdge(Nanos t) const {
    if (s_.clockHz <= 0) return t;
    const double period = 1e9 / s_.clockHz;
    auto edge = [&](double k) { return s_.clockFrom + static_cast<Nanos>(std::ceil(k * period)); };
    double k = std::floor(static_cast<double>(t - s_.clockFrom) / period) + 1;
    while (edge(k) <= t) ++k;
    return edge(k);
}

Nanos Usart8251::breakDetectAt(Nanos since) const {
    if (!asynchronous() || s_.clockHz <= 0) return std::numeric_limits<Nanos>::max();
    const UsartMode& m = *s_.mode;
    // Start, data, parity and the programmed stop bits, counted in half bits.
    const int halfBits = 2 * (1 + m.dataBits + (m.parity == Parity::none ? 0 : 1)) + m.halfStopBits;
    const double halfBit = 1e9 * m.clockFactor / (2 * s_.clockHz);
    return since + static_cast<Nanos>(std::ceil(2 * halfBits * halfBit));
}

std::uint32_t Usart8251::baud() const {
    if (!asynchronous() || s_.clockHz <= 0) return 0;
    // Very slow clocks still run the line, at the slowest rate a Frame can carry.
    const double rate = std::round(s_.clockHz / s_.mode->clockFactor);
    return rate < 1 ? 1 : rate > 4e9 ? 4'000'000'000u : static_cast<std::uint32_t>(rate);
}

void Usart8251::applyFrame() {
    const std::uint32_t rate = baud();
    if (rate == 0) return;
    Frame f;
    f.baud = rate;
    f.dataBits = s_.mode->dataBits;
    f.parity = s_.mode->parity;
    // The line counts whole stop bits; 1.5 goes out as 2.
    f.stopBits = s_.mode->halfStopBits > 2 ? 2 : 1;
    if (line_.frame() != f) line_.setFrame(f);
}

bool Usart8251::receiving() const {
    return asynchronous() && s_.command.rxEnable && s_.clockHz > 0;
}

bool Usart8251::canTransmit() {
    if (!asynchronous() || !s_.command.txEnable || s_.clockHz <= 0) return false;
    // While the status holds, the line is as the look behind it found it.
    return knownHolds(time_.now()) ? seen_.inputs.cts : line_.pollModemInputs().cts;
}

void Usart8251::takeReceived() {
    if (!line_.pollArrived()) return;
    while (auto in = line_.receive()) {
        // Without a running, enabled receiver nothing is assembled from the line.
        if (!receiving()) continue;
        if (s_.rxReady || in->overrun) s_.overrunError = true;  // the unread byte is overwritten
        s_.rxData = static_cast<std::uint8_t>(in->value & ((1u << s_.mode->dataBits) - 1));
        s_.rxReady = true;
        s_.parityError = s_.parityError || in->parityError;
        s_.framingError = s_.framingError || in->framingError;
    }
}

void Usart8251::queueBuffered() {
    if (!s_.txBuffer || s_.txQueued || !canTransmit()) return;
    // The byte moves at the first clock edge once the shift register has sent the one before.
    const Nanos done = knownHolds(time_.now()) ? seen_.transmitDoneAt : line_.pollTransmitDoneAt();
    s_.txMoveAt = std::max(nextClockEdge(time_.now()), done);
    line_.sendFrom(*s_.txBuffer, s_.txMoveAt);
    s_.txQueued = true;
}

void Usart8251::catchUp() {
    if (s_.nextClockHz && time_.now() >= s_.nextClockAt) {
        const double hz = *s_.nextClockHz;
        s_.nextClockHz.reset();
        applyClock(hz, s_.nextClockAt);
    }
    takeReceived();
    queueBuffered();
    if (s_.txQueued && time_.now() >= s_.txMoveAt) {
        s_.txBuffer.reset();
        s_.txQueued = false;
    }
}

// The one place the status is put together; every status poll reads it.
UsartStatus Usart8251::status() {
    if (knownHolds(time_.now())) return known_;
    // Only the transmitter's own times passed: nothing arrived and the line shows what it
    // showed. A clock change due or a byte held back for CTS needs the whole catch-up.
    if (lineHolds(time_.now()) && !(s_.nextClockHz && time_.now() >= s_.nextClockAt) &&
        !(s_.txBuffer && !s_.txQueued))
        return restate(time_.now());
    catchUp();
    const Nanos now = time_.now();
    const LineState line = line_.pollState();
    seen_ = line;
    seenAt_ = now;
    const UsartStatus s = statusFrom(now, line);
    known_ = s;
    knownByte_ = s.byte();
    knownChanges_ = line_.changeCount();
    if (!keepLooks_ || knownChanges_ == LineEnd::kUncounted) {
        knownUntil_ = lineUntil_ = -1;
    } else {
        lineUntil_ = lineSteady(line);
        knownUntil_ = ownHolds(now, line, lineUntil_);
    }
    return s;
}

UsartStatus Usart8251::statusFrom(Nanos now, const LineState& line) const {
    UsartStatus s;
    s.txReady = !s_.txBuffer;
    s.rxReady = s_.rxReady;
    s.txEmpty = s.txReady && now >= line.transmitDoneAt;
    s.parityError = s_.parityError;
    s.overrunError = s_.overrunError;
    s.framingError = s_.framingError;
    // Asynchronous: the line has stayed low through two frames. Synchronous: hunting never
    // finds sync here.
    s.syndetBrkdet = line.breakDetected && now >= breakDetectAt(line.breakSince);
    s.dsr = line.inputs.dsr;
    return s;
}

UsartStatus Usart8251::restate(Nanos now) {
    // What catchUp() would do with nothing due from the line: the buffered byte moves on.
    if (s_.txQueued && now >= s_.txMoveAt) {
        s_.txBuffer.reset();
        s_.txQueued = false;
    }
    seenAt_ = now;
    const UsartStatus s = statusFrom(now, seen_);
    known_ = s;
    knownByte_ = s.byte();
    knownUntil_ = ownHolds(now, seen_, lineUntil_);
    return s;
}

// Every time at which the status byte (status()) changes of its own accord, and the line's own
// next change.
Nanos Usart8251::ownHolds(Nanos now, const LineState& line, Nanos lineUntil) const {
    Nanos t = lineUntil;
    auto until = [&](Nanos at) {
        if (at > now) t = std::min(t, at);
    };
    if (s_.txQueued) until(s_.txMoveAt);
    if (s_.nextClockHz) until(s_.nextClockAt);
    until(line.transmitDoneAt);
    if (line.breakDetected) until(breakDetectAt(line.breakSince));
    return t;
}

Nanos Usart8251::steadyUntil(std::uint16_t offset) {
    if ((offset & 1) == kData) return 0;
    const Nanos now = time_.now();
    if (knownHolds(now)) return knownUntil_;
    // Just after a status read at this time the catch-up is done and the line is known.
    if (seenAt_ == now) return holdsFrom(now, seen_);
    catchUp();
    return holdsFrom(now, line_.pollState());
}

std::uint8_t Usart8251::readHeld(std::uint16_t offset, Nanos& holds) {
    if ((offset & 1) == kData) {
        holds = 0;
        return read(offset);
    }
    // As read() and then steadyUntil(): the status just put together, at this time, answers
    // both.
    const Nanos now = time_.now();
    if (!knownHolds(now)) {
        const std::uint8_t value = status().byte();
        holds = knownHolds(now) ? knownUntil_ : holdsFrom(now, seen_);
        return value;
    }
    holds = knownUntil_;
    return knownByte_;
}

bool Usart8251::txReadyPin() {
    return status().txReady && s_.command.txEnable && line_.pollModemInputs().cts;
}

bool Usart8251::rxReadyPin() {
    return status().rxReady;
}

bool Usart8251::txEmptyPin() {
    return status().txEmpty;
}

void Usart8251::applyCommand(std::uint8_t value) {
    const UsartCommand c = UsartCommand::decode(value);
    if (c.internalReset) {
        reset();
        return;
    }
    s_.command = c;
    if (c.errorReset) s_.parityError = s_.overrunError = s_.framingError = false;
    if (!c.rxEnable) s_.rxReady = false;  // RxE off holds RxRDY reset
    line_.setOutputs(c.dtr, c.rts);
    line_.setBreak(c.sendBreak);
}

void Usart8251::writeData(std::uint8_t value) {
    if (s_.mode && s_.mode->synchronous) return;  // no synchronous stream on an asynchronous line
    // Unused high bits of a short character are not sent.
    const int bits = s_.mode ? s_.mode->dataBits : 8;
    const auto byte = static_cast<std::uint8_t>(value & ((1u << bits) - 1));
    if (s_.txBuffer) {
        // A full buffer takes the new byte in place of the waiting one. Only an end that has
        // let the waiting byte go already sends both.
        if (s_.txQueued && !line_.replaceQueued(byte)) line_.sendFrom(byte, s_.txMoveAt);
        s_.txBuffer = byte;
        return;
    }
    s_.txBuffer = byte;
    s_.txQueued = false;
    queueBuffered();
}

std::uint8_t Usart8251::readData() {
    s_.rxReady = false;
    return s_.rxData;
}

std::uint8_t Usart8251::read(std::uint16_t offset) {
    assert(offset <= kControl);
    // A status read catches up itself.
    if ((offset & 1) != kData) return knownHolds(time_.now()) ? knownByte_ : status().byte();
    forget();
    catchUp();
    return readData();
}

// A byte into the empty buffer while the status holds: the line's only change is this end's
// own character, so the status after it is the one before with the buffer full; it holds no
// longer than until the character has left (transmitDoneAt), when the far end may answer it.
void Usart8251::sendKnown(std::uint8_t value, Nanos now) {
    const std::uint64_t before = knownChanges_;
    writeData(value);
    if (!s_.txQueued || s_.txMoveAt <= now || line_.changeCount() != before + 1) {
        forget();
        return;
    }
    known_.txReady = false;
    known_.txEmpty = false;
    knownByte_ = known_.byte();
    seenAt_ = -1;
    seen_.transmitDoneAt = line_.sentUntil();
    knownChanges_ = before + 1;
    // The look knew nothing of this character: what the far end makes of it shows no sooner
    // than it has left, so the look's promise holds no further.
    lineUntil_ = std::min(lineUntil_, seen_.transmitDoneAt);
    knownUntil_ = ownHolds(now, seen_, lineUntil_);
}

bool Usart8251::restatesCommand(std::uint8_t value) const {
    namespace cmd = i8251::command;
    return s_.expect == UsartState::Expect::command && value == s_.command.raw &&
           !(value & (cmd::kErrorReset | cmd::kInternalReset));
}

void Usart8251::write(std::uint16_t offset, std::uint8_t value) {
    assert(offset <= kControl);
    // A driver restates its command before every wait: while the status holds, that changes
    // nothing (the same outputs, the same break) and is not worth a look at the line.
    const Nanos now = time_.now();
    const bool held = knownHolds(now);
    if ((offset & 1) == kControl && restatesCommand(value) && held) return;
    if ((offset & 1) == kData && held && !s_.txBuffer) {
        sendKnown(value, now);
        return;
    }
    forget();
    // While the status holds, nothing is due that a catch-up would take in.
    if (!held) catchUp();
    if ((offset & 1) == kData) {
        writeData(value);
        return;
    }
    switch (s_.expect) {
        case UsartState::Expect::mode:
            s_.mode = UsartMode::decode(value);
            s_.syncCharsLeft = s_.mode->syncChars;
            s_.expect =
                s_.syncCharsLeft > 0 ? UsartState::Expect::syncChar : UsartState::Expect::command;
            applyFrame();
            break;
        case UsartState::Expect::syncChar:
            if (--s_.syncCharsLeft == 0) s_.expect = UsartState::Expect::command;
            break;
        case UsartState::Expect::command:
            applyCommand(value);
            break;
    }
    catchUp();
}

}  // namespace devices
