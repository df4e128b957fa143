#pragma once

#include <cstdint>
#include <limits>

namespace devices {

// Emulated time in nanoseconds since the machine was switched on.
using Nanos = std::int64_t;
// A time no event ever reaches.
inline constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

// The machine's clock as a device sees it: devices never advance time, they only read it.
class TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual Nanos now() const = 0;
};

}  // namespace devices
