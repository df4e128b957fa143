#include "machine/port_bus.h"

#include <cassert>
#include <cstdlib>
#include <new>

namespace machine {

// calloc: the pages of ports nobody claims are never touched, so never faulted in or cleared.
PortBus::PortBus() : owner_(static_cast<std::uint8_t*>(std::calloc(0x10000, 1))) {
    if (!owner_) throw std::bad_alloc();
}

void PortBus::claim(std::uint16_t first, std::uint16_t count, devices::PortDevice& device) {
    assert(claims_.size() < 255 && "too many devices on the bus");
    assert(std::uint32_t{first} + count <= 0x10000);
    claims_.push_back({&device, first});
    for (std::uint32_t p = first; p < std::uint32_t{first} + count; ++p) {
        assert(owner_[p] == 0 && "two devices claim one port");
        owner_[p] = static_cast<std::uint8_t>(claims_.size());
    }
}

}  // namespace machine
