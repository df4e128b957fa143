#include "devices/usart8251.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace devices {

UsartMode UsartMode::decode(std::uint8_t value) {
    UsartMode m;
    m.raw = value;
    m.synchronous = (value & 0x03) == 0;
    static constexpr int kFactors[] = {1, 1, 16, 64};
    m.clockFactor = kFactors[value & 0x03];
    m.dataBits = static_cast<std::uint8_t>(5 + ((value >> 2) & 0x03));
    if (value & 0x10) m.parity = (value & 0x20) ? Parity::even : Parity::odd;
    if (m.synchronous) {
        // Bit 7 is single-character sync; bits 7-6 carry no stop bits in this mode.
        m.syncChars = (value & 0x80) ? 1 : 2;
    } else {
        // 00 is undefined on the chip; it sends one stop bit here.
        static constexpr int kHalfStops[] = {2, 2, 3, 4};
        m.halfStopBits = kHalfStops[value >> 6];
    }
    return m;
}

UsartCommand UsartCommand::decode(std::uint8_t value) {
    UsartCommand c;
    c.raw = value;
    c.txEnable = value & 0x01;
    c.dtr = value & 0x02;
    c.rxEnable = value & 0x04;
    c.sendBreak = value & 0x08;
    c.errorReset = value & 0x10;
    c.rts = value & 0x20;
    c.internalReset = value & 0x40;
    c.enterHunt = value & 0x80;
    return c;
}

std::uint8_t UsartStatus::byte() const {
    return static_cast<std::uint8_t>(txReady | rxReady << 1 | txEmpty << 2 | parityError << 3 |
                                     overrunError << 4 | framingError << 5 | syndetBrkdet << 6 |
                                     dsr << 7);
}

Usart8251::Usart8251(LineEnd& line, const TimeSource& time) : line_(line), time_(time) {
    line_.setOutputs(false, false);
    line_.setBreak(false);
}

void Usart8251::reset() {
    expect_ = Expect::mode;
    syncCharsLeft_ = 0;
    mode_.reset();
    command_ = UsartCommand{};
    // A byte already handed to the line cannot be called back; one still buffered is lost.
    txHeld_.reset();
    rxReady_ = false;
    parityError_ = overrunError_ = framingError_ = false;
    line_.setOutputs(false, false);
    line_.setBreak(false);
}

void Usart8251::setClockRate(double hz) {
    clockHz_ = hz > 0 ? hz : 0;
    applyFrame();
    catchUp();
}

std::uint32_t Usart8251::baud() const {
    if (!asynchronous() || clockHz_ <= 0) return 0;
    // Very slow clocks still run the line, at the slowest rate a Frame can carry.
    const double rate = std::round(clockHz_ / mode_->clockFactor);
    return rate < 1 ? 1 : rate > 4e9 ? 4'000'000'000u : static_cast<std::uint32_t>(rate);
}

void Usart8251::applyFrame() {
    const std::uint32_t rate = baud();
    if (rate == 0) return;
    Frame f;
    f.baud = rate;
    f.dataBits = mode_->dataBits;
    f.parity = mode_->parity;
    // The line counts whole stop bits; 1.5 goes out as 2.
    f.stopBits = mode_->halfStopBits > 2 ? 2 : 1;
    if (line_.frame() != f) line_.setFrame(f);
}

bool Usart8251::canTransmit() const {
    return asynchronous() && command_.txEnable && clockHz_ > 0 && line_.modemInputs().cts;
}

void Usart8251::handToLine(std::uint8_t value) {
    // The byte waits in the buffer until the shift register has sent the one before it.
    txBufferFreeAt_ = std::max(time_.now(), line_.transmitDoneAt());
    line_.send(value);
}

void Usart8251::takeReceived() {
    while (auto in = line_.receive()) {
        // Without a running, enabled receiver nothing is assembled from the line.
        if (!asynchronous() || !command_.rxEnable || clockHz_ <= 0) continue;
        if (rxReady_ || in->overrun) overrunError_ = true;  // the unread byte is overwritten
        rxData_ = static_cast<std::uint8_t>(in->value & ((1u << mode_->dataBits) - 1));
        rxReady_ = true;
        parityError_ = parityError_ || in->parityError;
        framingError_ = framingError_ || in->framingError;
    }
}

void Usart8251::catchUp() {
    takeReceived();
    if (txHeld_ && canTransmit()) {
        handToLine(*txHeld_);
        txHeld_.reset();
    }
}

UsartStatus Usart8251::status() {
    const std::uint8_t b = statusByte();
    UsartStatus s;
    s.txReady = b & 0x01;
    s.rxReady = b & 0x02;
    s.txEmpty = b & 0x04;
    s.parityError = b & 0x08;
    s.overrunError = b & 0x10;
    s.framingError = b & 0x20;
    s.syndetBrkdet = b & 0x40;
    s.dsr = b & 0x80;
    return s;
}

// Built bit by bit in place: this is what every status poll reads.
std::uint8_t Usart8251::statusByte() {
    catchUp();
    const Nanos now = time_.now();
    const LineState line = line_.state();
    const bool txReady = !txHeld_ && now >= txBufferFreeAt_;
    const bool txEmpty = txReady && now >= line.transmitDoneAt;
    // Asynchronous: break detect follows the line. Synchronous: hunting never finds sync here.
    const bool brkdet = asynchronous() && line.breakDetected;
    return static_cast<std::uint8_t>(txReady | rxReady_ << 1 | txEmpty << 2 | parityError_ << 3 |
                                     overrunError_ << 4 | framingError_ << 5 | brkdet << 6 |
                                     line.inputs.dsr << 7);
}

// Every time-dependent term of statusByte, and the line's own next change.
Nanos Usart8251::steadyUntil(std::uint16_t offset) {
    if ((offset & 1) == kData) return 0;
    catchUp();
    const Nanos now = time_.now();
    Nanos t = line_.steadyUntil();
    if (!txHeld_ && txBufferFreeAt_ > now) t = std::min(t, txBufferFreeAt_);
    const Nanos done = line_.transmitDoneAt();
    if (done > now) t = std::min(t, done);
    return t;
}

bool Usart8251::txReadyPin() {
    return status().txReady && command_.txEnable && line_.modemInputs().cts;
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
    command_ = c;
    if (c.errorReset) parityError_ = overrunError_ = framingError_ = false;
    line_.setOutputs(c.dtr, c.rts);
    line_.setBreak(c.sendBreak);
}

void Usart8251::writeData(std::uint8_t value) {
    if (mode_ && mode_->synchronous) return;  // no synchronous stream on an asynchronous line
    const bool bufferFree = !txHeld_ && time_.now() >= txBufferFreeAt_;
    if (!bufferFree && !txHeld_) return;  // the buffer's byte is already on its way
    // Unused high bits of a short character are not sent.
    const int bits = mode_ ? mode_->dataBits : 8;
    const auto byte = static_cast<std::uint8_t>(value & ((1u << bits) - 1));
    if (canTransmit()) {
        handToLine(byte);
    } else {
        txHeld_ = byte;  // a second write before sending overwrites the first, as on the chip
    }
}

std::uint8_t Usart8251::readData() {
    rxReady_ = false;
    return rxData_;
}

std::uint8_t Usart8251::read(std::uint16_t offset) {
    assert(offset <= kControl);
    if ((offset & 1) != kData) return statusByte();  // which catches up itself
    catchUp();
    return readData();
}

void Usart8251::write(std::uint16_t offset, std::uint8_t value) {
    assert(offset <= kControl);
    catchUp();
    if ((offset & 1) == kData) {
        writeData(value);
        return;
    }
    switch (expect_) {
        case Expect::mode:
            mode_ = UsartMode::decode(value);
            syncCharsLeft_ = mode_->syncChars;
            expect_ = syncCharsLeft_ > 0 ? Expect::syncChar : Expect::command;
            applyFrame();
            break;
        case Expect::syncChar:
            if (--syncCharsLeft_ == 0) expect_ = Expect::command;
            break;
        case Expect::command:
            applyCommand(value);
            break;
    }
    catchUp();
}

}  // namespace devices
