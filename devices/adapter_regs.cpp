#include "devices/adapter_regs.h"

#include <cassert>

namespace devices {

void WriteLog::record(std::uint8_t value) {
    ring_[count_ % kKept] = value;
    ++count_;
}

void WriteLog::record(std::uint8_t value, std::uint64_t times) {
    // Only the last kKept writes show; the count takes them all.
    if (times < kKept) {
        for (std::uint64_t n = 0; n < times; ++n) record(value);
        return;
    }
    ring_.fill(value);  // every slot holds one of the last kKept writes
    count_ += static_cast<std::uint32_t>(times);
}

std::optional<std::uint8_t> WriteLog::last() const {
    if (count_ == 0) return std::nullopt;
    return ring_[(count_ - 1) % kKept];
}

std::vector<std::uint8_t> WriteLog::recent() const {
    const std::uint32_t kept = count_ < kKept ? count_ : kKept;
    std::vector<std::uint8_t> out;
    out.reserve(kept);
    for (std::uint32_t i = count_ - kept; i != count_; ++i) out.push_back(ring_[i % kKept]);
    return out;
}

bool AdapterRegisters::isRegister(std::uint16_t offset) {
    return offset == kLineSignals || offset == kControl || offset == kRegister6 ||
           offset == kRegister7;
}

std::uint8_t AdapterRegisters::lineSignals(const ModemInputs& in) {
    // Active-low CTS and carrier, active-high ring; the unused inputs float high.
    auto value = static_cast<std::uint8_t>(~(kCtsInactive | kCarrierAbsent | kRing));
    if (!in.cts) value |= kCtsInactive;
    if (!in.carrier) value |= kCarrierAbsent;
    if (in.ring) value |= kRing;
    return value;
}

std::uint8_t AdapterRegisters::read(std::uint16_t offset) {
    assert(offset < kPorts);
    if (offset != kLineSignals) return 0xFF;
    const Nanos now = time_.now();
    if (signalsHold(now)) return signals_;
    if (now < signalsUntil_ && line_.stateCount() == signalsState_) {
        // Only characters went on the line since: they may bring the far end's answer
        // forward, and the line's promise as of now says how far.
        signalsUntil_ = line_.pollSteadyUntil();
        signalsChanges_ = line_.changeCount();
        if (signalsHold(now)) return signals_;
    }
    signals_ = lineSignals(line_.pollModemInputs());
    signalsState_ = line_.stateCount();
    signalsChanges_ = line_.changeCount();
    signalsUntil_ =
        !keepLooks_ || signalsState_ == LineEnd::kUncounted ? -1 : line_.pollSteadyUntil();
    return signals_;
}

void AdapterRegisters::write(std::uint16_t offset, std::uint8_t value) {
    assert(offset < kPorts);
    if (isRegister(offset)) logs_[offset].record(value);
    if (offset == kControl && resetPin_) resetPin_((value & kUsartReset) != 0);
}

Nanos AdapterRegisters::steadyUntil(std::uint16_t offset) {
    if (offset != kLineSignals) return kNever;
    return signalsHold(time_.now()) ? signalsUntil_ : line_.pollSteadyUntil();
}

std::uint8_t AdapterRegisters::readHeld(std::uint16_t offset, Nanos& holds) {
    // The driver's waits read the signals on every turn: what was read last answers both.
    if (offset == kLineSignals && signalsHold(time_.now())) {
        holds = signalsUntil_;
        return signals_;
    }
    const std::uint8_t value = read(offset);
    if (offset != kLineSignals) {
        holds = kNever;
        return value;
    }
    holds = signalsHold(time_.now()) ? signalsUntil_ : line_.pollSteadyUntil();
    return value;
}

bool AdapterRegisters::quietWrite(std::uint16_t offset, std::uint8_t) const {
    return offset != kControl;
}

void AdapterRegisters::writeRepeatedly(std::uint16_t offset, std::uint8_t value,
                                       std::uint64_t times) {
    assert(quietWrite(offset, value));
    if (isRegister(offset)) logs_[offset].record(value, times);
}

const WriteLog& AdapterRegisters::writes(std::uint16_t offset) const {
    assert(isRegister(offset));
    return logs_[offset < kPorts ? offset : kLineSignals];
}

std::uint8_t TimerSideControl::read(std::uint16_t offset) {
    assert(offset == 0);
    (void)offset;
    return 0xFF;
}

void TimerSideControl::write(std::uint16_t offset, std::uint8_t value) {
    assert(offset == 0);
    (void)offset;
    log_.record(value);
}

}  // namespace devices
