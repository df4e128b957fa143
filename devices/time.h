#pragma once

#include <cstdint>

namespace devices {

// Emulated time in nanoseconds since the machine was switched on.
using Nanos = std::int64_t;

// The machine's clock as a device sees it: devices never advance time, they only read it.
class TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual Nanos now() const = 0;
};

}  // namespace devices
