#include "devices/timer8253.h"

#include <cassert>
#include <cmath>

#include "devices/i8253.h"

namespace devices {
namespace {

std::uint32_t fromBcd(std::uint16_t raw) {
    // Nibbles above 9 are not BCD; they weigh what their value says, which keeps it defined.
    return (raw >> 12 & 0xF) * 1000u + (raw >> 8 & 0xF) * 100u + (raw >> 4 & 0xF) * 10u +
           (raw & 0xF);
}

std::uint16_t toBcd(std::uint32_t value) {
    value %= 10000;
    return static_cast<std::uint16_t>((value / 1000) << 12 | (value / 100 % 10) << 8 |
                                      (value / 10 % 10) << 4 | value % 10);
}

}  // namespace

TimerControlWord TimerControlWord::decode(std::uint8_t value) {
    TimerControlWord w;
    w.raw = value;
    w.counter = value >> i8253::kCounterShift;
    w.access = (value >> i8253::kAccessShift) & 0x03;
    w.mode = (value >> i8253::kModeShift) & 0x07;
    if (w.mode > 5) w.mode -= 4;  // 110 and 111 are modes 2 and 3
    w.bcd = value & i8253::kBcd;
    return w;
}

Timer8253::Timer8253(const TimeSource& time, double inputHz) : time_(time), inputHz_(inputHz) {
    assert(inputHz > 0);
}

const TimerCounter& Timer8253::counter(int index) const {
    assert(index >= 0 && index < 3);
    return counters_[index];
}

TimerCounter Timer8253::settled(const TimerCounter& c) const {
    TimerCounter now = c;
    if (now.nextPeriod && time_.now() >= now.nextAt) {
        now.period = *now.nextPeriod;
        now.loadedAt = now.nextAt;
        now.nextPeriod.reset();
    }
    return now;
}

double Timer8253::rate(int mode, std::uint32_t period) const {
    // A count of 1 is illegal in mode 2: the output never pulses.
    const bool periodic = mode == 3 || (mode == 2 && period > 1);
    return periodic ? inputHz_ / period : 0;
}

double Timer8253::outputRate(int index) const {
    const TimerCounter c = settled(counter(index));
    return c.loaded ? rate(c.mode, c.period) : 0;
}

void Timer8253::connectOutput(int index, RateListener listener) {
    assert(index >= 0 && index < 3 && listener);
    listener(outputRate(index), time_.now());
    const TimerCounter& c = counters_[index];
    if (c.nextPeriod && c.nextAt > time_.now()) listener(rate(c.mode, *c.nextPeriod), c.nextAt);
    listeners_[index].push_back(std::move(listener));
}

void Timer8253::notify(int index, Nanos from) {
    const TimerCounter& c = counters_[index];
    const double rate = from > time_.now() ? this->rate(c.mode, *c.nextPeriod) : outputRate(index);
    if (rate == reportedRate_[index]) return;
    reportedRate_[index] = rate;
    for (const auto& listener : listeners_[index]) listener(rate, from);
}

void Timer8253::writeControl(std::uint8_t value) {
    const TimerControlWord w = TimerControlWord::decode(value);
    if (w.counter == 3) return;  // the read-back command of later parts; the 8253 ignores it
    TimerCounter& c = counters_[w.counter];
    c = settled(c);
    if (w.access == 0) {
        // A second latch before the first is read out keeps the first.
        if (!c.latch) c.latch = currentCount(c);
        return;
    }
    // A new control word stops the counter until its count is written.
    c = TimerCounter{};
    c.mode = w.mode;
    c.access = w.access;
    c.bcd = w.bcd;
    notify(w.counter, time_.now());
}

void Timer8253::load(int index, std::uint16_t raw) {
    TimerCounter& c = counters_[index];
    const std::uint32_t full = c.bcd ? 10000 : 65536;
    const std::uint32_t period = raw == 0 ? full : c.bcd ? fromBcd(raw) : raw;
    c.stopped.reset();
    if ((c.mode == 2 || c.mode == 3) && c.loaded) {
        // A running count finishes first: the rate generator its period, the square wave its
        // half period (high for (N+1)/2 clocks, low for the rest).
        const auto ticks = static_cast<std::uint64_t>(
            static_cast<double>(time_.now() - c.loadedAt) * inputHz_ / 1e9);
        const std::uint64_t n = c.period;
        const std::uint64_t high = c.mode == 2 ? n : (n + 1) / 2;
        const std::uint64_t phase = ticks % n;
        const std::uint64_t end = ticks - phase + (phase < high ? high : n);
        c.nextPeriod = period;
        c.nextAt =
            c.loadedAt + static_cast<Nanos>(std::ceil(static_cast<double>(end) * 1e9 / inputHz_));
        notify(index, c.nextAt);
        return;
    }
    c.period = period;
    c.loaded = true;
    c.loadedAt = time_.now();
    notify(index, time_.now());
}

void Timer8253::writeCount(int index, std::uint8_t value) {
    TimerCounter& c = counters_[index];
    c = settled(c);
    switch (c.access) {
        case 1:
            load(index, value);
            break;
        case 2:
            load(index, static_cast<std::uint16_t>(value << 8));
            break;
        default:
            if (!c.writeHigh) {
                c.lowByte = value;
                c.writeHigh = true;
                // Mode 0 stops counting until the high byte comes.
                if (c.mode == 0 && c.loaded && !c.stopped) c.stopped = currentCount(c);
            } else {
                c.writeHigh = false;
                load(index, static_cast<std::uint16_t>(c.lowByte | value << 8));
            }
            break;
    }
}

std::uint16_t Timer8253::currentCount(const TimerCounter& counter) const {
    if (counter.stopped) return *counter.stopped;
    const TimerCounter c = settled(counter);
    if (!c.loaded) return 0;
    const std::uint64_t modulus = c.bcd ? 10000 : 65536;
    const double elapsed = static_cast<double>(time_.now() - c.loadedAt);
    const auto ticks = elapsed > 0 ? static_cast<std::uint64_t>(elapsed * inputHz_ / 1e9) : 0;
    const std::uint64_t n = c.period;
    std::uint64_t value = n;
    switch (c.mode) {
        case 0:
        case 4:  // counts down once and wraps on
            value = (n % modulus + modulus - ticks % modulus) % modulus;
            break;
        case 2:  // N down to 1, then reloads
            value = n - ticks % n;
            break;
        case 3: {  // steps of two, twice per period
            const std::uint64_t half = n / 2 > 0 ? n / 2 : 1;
            value = (n & ~std::uint64_t{1}) - 2 * (ticks % half);
            break;
        }
        default:  // modes 1 and 5 wait for a gate edge that never comes
            break;
    }
    value %= modulus;
    return c.bcd ? toBcd(static_cast<std::uint32_t>(value)) : static_cast<std::uint16_t>(value);
}

std::uint8_t Timer8253::readCount(int index) {
    TimerCounter& c = counters_[index];
    const std::uint16_t value = c.latch ? *c.latch : currentCount(c);
    bool high = c.access == 2;
    bool done = true;
    if (c.access == 3) {
        high = c.readHigh;
        c.readHigh = !c.readHigh;
        done = high;
    }
    if (done) c.latch.reset();
    return static_cast<std::uint8_t>(high ? value >> 8 : value & 0xFF);
}

std::uint8_t Timer8253::read(std::uint16_t offset) {
    assert(offset <= kControl);
    offset &= 3;
    if (offset == kControl) return 0xFF;  // the control word cannot be read back
    return readCount(offset);
}

void Timer8253::write(std::uint16_t offset, std::uint8_t value) {
    assert(offset <= kControl);
    offset &= 3;
    if (offset == kControl) {
        writeControl(value);
    } else {
        writeCount(offset, value);
    }
}

}  // namespace devices
