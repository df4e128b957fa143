#pragma once

#include <cstdint>
#include <string>

namespace machine {

// Upper-case hexadecimal, as traces and the test monitor show registers, ports and bytes.
// Written digit by digit: a trace formats millions of them.
inline std::string hex4(std::uint16_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[v >> 12], kDigits[(v >> 8) & 15], kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

inline std::string hex2(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[v >> 4], kDigits[v & 15]};
}

}  // namespace machine
