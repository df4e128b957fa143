#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace machine {

// Upper-case hexadecimal, as traces and the test monitor show registers, ports and bytes.
inline std::string hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

inline std::string hex2(std::uint8_t v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

}  // namespace machine
