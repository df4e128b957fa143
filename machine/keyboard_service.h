#pragma once

#include <cstdint>

namespace machine {

// The BIOS keyboard service, INT 16h: functions in AH, the key back in AX.
namespace keyboard {
inline constexpr std::uint8_t kInterrupt = 0x16;
inline constexpr std::uint8_t kReadKey = 0x00;
inline constexpr std::uint8_t kKeyWaiting = 0x01;  // ZF set: none
}  // namespace keyboard

}  // namespace machine
