#pragma once

// The test monitor's console service for the program it calls: INT 82h prints the counted
// message at DS:BX, INT 80h serves keys (function in AH).

#include <cstdint>

namespace machine::monitor_service {

inline constexpr std::uint8_t kTextInterrupt = 0x82;
inline constexpr std::uint8_t kKeyInterrupt = 0x80;
inline constexpr std::uint8_t kKeyWaiting = 0x00;  // ZF set: none
inline constexpr std::uint8_t kReadKey = 0x02;     // AL back: the key

}  // namespace machine::monitor_service
