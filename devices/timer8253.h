#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/port_device.h"
#include "devices/time.h"

namespace devices {

// The 8253 control word, decoded.
struct TimerControlWord {
    std::uint8_t raw = 0;
    int counter = 0;  // 0 to 2; 3 is not a counter on the 8253
    int access = 0;   // 0 latch command, 1 low byte only, 2 high byte only, 3 low then high
    int mode = 0;     // 0 to 5 (6 and 7 fold onto 2 and 3)
    bool bcd = false;

    static TimerControlWord decode(std::uint8_t value);
};

// One counter's programmed state.
struct TimerCounter {
    int mode = 0;
    int access = 3;
    bool bcd = false;
    bool loaded = false;       // a whole count has been written since the control word
    std::uint32_t period = 0;  // the count as it divides: 1 to 65536 (10000 in BCD)
    Nanos loadedAt = 0;
    std::uint8_t lowByte = 0;  // low byte written, waiting for the high one
    bool writeHigh = false;    // the next count write is the high byte
    std::optional<std::uint16_t> latch;
    bool readHigh = false;  // the next read is the high byte
    // Modes 2 and 3: a count written while the counter runs waits for the end of the period
    // (mode 3: of the half period).
    std::optional<std::uint32_t> nextPeriod;
    Nanos nextAt = 0;
    // Mode 0: the low byte of a two-byte count stops the counter, holding this value.
    std::optional<std::uint16_t> stopped;
};

// The 8253 programmable interval timer: counters at offsets 0 to 2, control word at 3. All
// counters run from one input clock and their gates are tied high on this board, so only the
// rate generator and square wave modes give a periodic output; a USART clocked from a counter
// learns the rate through connectOutput.
class Timer8253 final : public PortDevice {
  public:
    static constexpr std::uint16_t kControl = 3;
    static constexpr double kAdapterInputHz = 1'228'800.0;

    // Receives a counter's output rate in Hz, 0 when the output is not a running clock, and
    // the time it takes effect (now, or later for a count that waits).
    using RateListener = std::function<void(double hz, Nanos from)>;

    explicit Timer8253(const TimeSource& time, double inputHz = kAdapterInputHz);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // OUT pin of a counter: the listener hears the current rate at once and every change after.
    void connectOutput(int counter, RateListener listener);
    double outputRate(int counter) const;

    const TimerCounter& counter(int index) const;

  private:
    // `c` as it stands now: a waiting count that has taken effect is loaded.
    TimerCounter settled(const TimerCounter& c) const;
    double rate(int mode, std::uint32_t period) const;
    void writeControl(std::uint8_t value);
    void writeCount(int index, std::uint8_t value);
    void load(int index, std::uint16_t raw);
    std::uint16_t currentCount(const TimerCounter& c) const;
    std::uint8_t readCount(int index);
    void notify(int index, Nanos from);

    const TimeSource& time_;
    double inputHz_;
    std::array<TimerCounter, 3> counters_{};
    std::array<double, 3> reportedRate_{};
    std::array<std::vector<RateListener>, 3> listeners_;
};

}  // namespace devices
