#include "machine/port_bus.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdlib>
#include <new>

namespace machine {

namespace {
constexpr std::size_t kPorts = 0x10000;
}

// Fresh zero pages of their own: those of ports nobody claims are never touched, so never
// faulted in. (calloc would take 64 KiB from the heap and clear the part it reuses.)
PortBus::PortBus() {
    void* table =
        ::mmap(nullptr, kPorts, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED) throw std::bad_alloc();
    owner_.reset(static_cast<std::uint8_t*>(table));
}

void PortBus::Unmap::operator()(std::uint8_t* p) const {
    ::munmap(p, kPorts);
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
