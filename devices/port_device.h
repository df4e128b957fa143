#pragma once

#include <cstdint>

#include "devices/time.h"

namespace devices {

// A chip or register block on the I/O bus. Offsets are relative to the first port the board
// wired it to: a chip never knows its own port address.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;

    // For a poll loop that waits on this device: reads of `offset` give what they give now
    // at every time before the answer, as long as only quiet writes (below) reach the device.
    // The default promises nothing.
    virtual Nanos steadyUntil(std::uint16_t offset) {
        (void)offset;
        return 0;
    }
    // A read and then steadyUntil, in one call: a poll loop asks both of every read.
    virtual std::uint8_t readHeld(std::uint16_t offset, Nanos& holds) {
        const std::uint8_t value = read(offset);
        holds = steadyUntil(offset);
        return value;
    }
    // Whether writing `value` at `offset` leaves everything a read could see as it was.
    virtual bool quietWrite(std::uint16_t offset, std::uint8_t value) const {
        (void)offset;
        (void)value;
        return false;
    }
    // `times` quiet writes of `value` at `offset` in a row, as a poll loop's repeats make them.
    virtual void writeRepeatedly(std::uint16_t offset, std::uint8_t value, std::uint64_t times) {
        for (std::uint64_t n = 0; n < times; ++n) write(offset, value);
    }
};

}  // namespace devices
