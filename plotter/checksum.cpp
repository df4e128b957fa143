#include "plotter/checksum.h"

#include <cstdint>

namespace plotter {

int blockChecksum(std::string_view text, bool sevenBit) {
    unsigned sum = 0;
    for (char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x20) continue;
        sum += sevenBit ? (b & 0x7Fu) : b;
    }
    return static_cast<int>(sum % 100);
}

}  // namespace plotter
