#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "devices/port_device.h"

namespace machine {

// The I/O bus: devices claim ranges of ports. Unclaimed ports read FFh and ignore writes.
class PortBus {
  public:
    PortBus();

    void claim(std::uint16_t first, std::uint16_t count, devices::PortDevice& device);
    // The device behind a port and the port's offset in its range: looked up once for a read
    // and, inside a poll turn, the promise that goes with it, or for a write and whether it
    // is quiet.
    struct Target {
        devices::PortDevice* device;
        std::uint16_t offset;
        std::uint8_t read() const { return device ? device->read(offset) : 0xFF; }
        void write(std::uint8_t value) const {
            if (device) device->write(offset, value);
        }
        bool quietWrite(std::uint8_t value) const {
            return device ? device->quietWrite(offset, value) : true;
        }
        std::uint8_t readHeld(devices::Nanos& holds) const {
            if (device) return device->readHeld(offset, holds);
            holds = devices::kNever;
            return 0xFF;
        }
    };
    Target target(std::uint16_t port) const {
        Target t{nullptr, 0};
        t.device = device(port, t.offset);
        return t;
    }

    // Inline: the driver's waits read a status port tens of thousands of times per call.
    std::uint8_t read(std::uint16_t port) {
        std::uint16_t at;
        devices::PortDevice* d = device(port, at);
        return d ? d->read(at) : 0xFF;
    }
    void write(std::uint16_t port, std::uint8_t value) {
        std::uint16_t at;
        if (devices::PortDevice* d = device(port, at)) d->write(at, value);
    }

    // What the device behind `port` promises a poll loop (PortDevice); an unclaimed port
    // never changes.
    devices::Nanos steadyUntil(std::uint16_t port) {
        std::uint16_t at;
        devices::PortDevice* d = device(port, at);
        return d ? d->steadyUntil(at) : devices::kNever;
    }
    void writeRepeatedly(std::uint16_t port, std::uint8_t value, std::uint64_t times) {
        std::uint16_t at;
        if (devices::PortDevice* d = device(port, at)) d->writeRepeatedly(at, value, times);
    }
    bool quietWrite(std::uint16_t port, std::uint8_t value) const {
        std::uint16_t at;
        const devices::PortDevice* d = device(port, at);
        return d ? d->quietWrite(at, value) : true;
    }

  private:
    struct Claim {
        devices::PortDevice* device;
        std::uint16_t first;
    };
    std::vector<Claim> claims_;
    struct Unmap {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Unmap> owner_;  // per port: 0 = none, else 1 + claims_ index

    // The device that claimed `port` and the port's offset in its range; null if none did.
    devices::PortDevice* device(std::uint16_t port, std::uint16_t& offset) const {
        const auto o = owner_[port];
        if (o == 0) return nullptr;
        const Claim& c = claims_[o - 1];
        offset = static_cast<std::uint16_t>(port - c.first);
        return c.device;
    }
};

}  // namespace machine
