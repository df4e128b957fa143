#pragma once

#include <cstdint>

namespace devices {

// A chip or register block on the I/O bus. Offsets are relative to the first port the board
// wired it to: a chip never knows its own port address.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

}  // namespace devices
