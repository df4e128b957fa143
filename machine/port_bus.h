#pragma once

#include <cstdint>
#include <vector>

#include "devices/port_device.h"

namespace machine {

// The I/O bus: devices claim ranges of ports. Unclaimed ports read FFh and ignore writes.
class PortBus {
  public:
    PortBus();

    void claim(std::uint16_t first, std::uint16_t count, devices::PortDevice& device);
    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

  private:
    struct Claim {
        devices::PortDevice* device;
        std::uint16_t first;
    };
    std::vector<Claim> claims_;
    std::vector<std::uint8_t> owner_;  // per port: 0 = none, else 1 + index into claims_
};

}  // namespace machine
