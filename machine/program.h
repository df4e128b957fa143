#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace machine {

class Platform;

// A DOS program of the kit. It builds its image for the segment it is loaded at, registering
// its routines with the machine as callback traps placed in the image.
class Program {
  public:
    virtual ~Program() = default;
    virtual std::string_view name() const = 0;
    virtual std::vector<std::uint8_t> buildImage(Platform& platform, std::uint16_t segment) = 0;
    // Entry offset and stack pointer in the image's segment, as an executable header gives them.
    virtual std::uint16_t entryOffset() const { return 0; }
    virtual std::uint16_t stackPointer() const { return 0; }
};

}  // namespace machine
