#pragma once

#include <cstdint>
#include <limits>

namespace devices {

// Emulated time in nanoseconds since the machine was switched on.
using Nanos = std::int64_t;
// A time no event ever reaches.
inline constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

// The machine's clock as a device sees it: devices never advance time, they only read it.
// Every status poll reads it several times, so a clock that keeps its time in memory shows it
// there and a read is a load; another clock works it out in read().
class TimeSource {
  public:
    virtual ~TimeSource() = default;
    Nanos now() const { return shown_ ? *shown_ : read(); }

  protected:
    TimeSource() = default;
    // `shown` is where the clock keeps the time; it must live as long as this.
    explicit TimeSource(const Nanos& shown) : shown_(&shown) {}
    TimeSource(const TimeSource&) = delete;
    TimeSource& operator=(const TimeSource&) = delete;

  private:
    virtual Nanos read() const { return 0; }
    const Nanos* shown_ = nullptr;
};

}  // namespace devices
