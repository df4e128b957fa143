#pragma once

// The kit's serial adapter as a program addresses it: port offsets from a channel's base and
// the bits of its registers.

#include <cstdint>

namespace devices::adapter {

// Offsets from the base the BIOS data area lists.
inline constexpr std::uint16_t kUsartData = 0;
inline constexpr std::uint16_t kUsartControl = 1;  // mode and command; status when read
inline constexpr std::uint16_t kLineSignals = 2;
inline constexpr std::uint16_t kControl = 4;
inline constexpr std::uint16_t kRegister6 = 6;
inline constexpr std::uint16_t kRegister7 = 7;

// The line-signal register; the bits not named here read 1.
inline constexpr std::uint8_t kCtsInactive = 0x01;
inline constexpr std::uint8_t kCarrierAbsent = 0x02;
inline constexpr std::uint8_t kRing = 0x08;

// The control register: bit 6 holds the USART's RESET pin.
inline constexpr std::uint8_t kUsartReset = 0x40;

}  // namespace devices::adapter
