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
    // Inline: the driver's waits read a status port tens of thousands of times per call.
    std::uint8_t read(std::uint16_t port) {
        const auto o = owner_[port];
        if (o == 0) return 0xFF;
        const Claim& c = claims_[o - 1];
        return c.device->read(static_cast<std::uint16_t>(port - c.first));
    }
    void write(std::uint16_t port, std::uint8_t value) {
        const auto o = owner_[port];
        if (o == 0) return;
        const Claim& c = claims_[o - 1];
        c.device->write(static_cast<std::uint16_t>(port - c.first), value);
    }

    // What the device behind `port` promises a poll loop (PortDevice); an unclaimed port
    // never changes.
    devices::Nanos steadyUntil(std::uint16_t port) {
        const auto o = owner_[port];
        if (o == 0) return devices::kNever;
        const Claim& c = claims_[o - 1];
        return c.device->steadyUntil(static_cast<std::uint16_t>(port - c.first));
    }
    void writeRepeatedly(std::uint16_t port, std::uint8_t value, std::uint64_t times) {
        const auto o = owner_[port];
        if (o == 0) return;
        const Claim& c = claims_[o - 1];
        c.device->writeRepeatedly(static_cast<std::uint16_t>(port - c.first), value, times);
    }
    bool quietWrite(std::uint16_t port, std::uint8_t value) const {
        const auto o = owner_[port];
        if (o == 0) return true;
        const Claim& c = claims_[o - 1];
        return c.device->quietWrite(static_cast<std::uint16_t>(port - c.first), value);
    }

  private:
    struct Claim {
        devices::PortDevice* device;
        std::uint16_t first;
    };
    std::vector<Claim> claims_;
    std::vector<std::uint8_t> owner_;  // per port: 0 = none, else 1 + index into claims_
};

}  // namespace machine
