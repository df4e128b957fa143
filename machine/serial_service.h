#pragma once

// The INT 14h serial service as programs see it: its functions, the line parameter byte of
// function 0 and the two status bytes it answers. Combined masks are built from these where
// they are used.

#include <cstdint>

#include "machine/regs.h"

namespace machine::serial {

inline constexpr std::uint8_t kInterrupt = 0x14;

// Functions, in AH; the channel is in DX.
inline constexpr std::uint8_t kInitialise = 0x00;  // AL: line parameters
inline constexpr std::uint8_t kSend = 0x01;        // AL: the character
inline constexpr std::uint8_t kReceive = 0x02;     // AL back: the character
inline constexpr std::uint8_t kStatus = 0x03;      // AL back: modem status
inline constexpr std::uint8_t kExtendedControl = 0x04;
// int14drv's own set-up, which function 0 becomes inside it: AL the 8251A mode byte, CL the
// divisor index.
inline constexpr std::uint8_t kDriverSetUp = 0xFF;

// Channels 0 to 9: the adapters the BIOS data area lists, and every serial service's tables.
inline constexpr int kChannels = 10;

// The line parameter byte of function 0.
namespace params {
inline constexpr int kSpeedShift = 5;   // bits 7-5: speed code 0 to 7
inline constexpr int kParityShift = 3;  // bits 4-3: 00 none, 01 odd, 11 even
inline constexpr std::uint8_t kParityOn = 0x08;
inline constexpr std::uint8_t kEvenParity = 0x10;
inline constexpr std::uint8_t kTwoStopBits = 0x04;
inline constexpr std::uint8_t kLengthMask = 0x03;  // 10 seven bits, 11 eight bits
inline constexpr std::uint8_t kEightBits = 0x01;   // the bit that tells the two apart
}  // namespace params

// The line status, in AH of every function.
namespace line {
inline constexpr std::uint8_t kTimeout = 0x80;
inline constexpr std::uint8_t kTxEmpty = 0x40;  // shift register
inline constexpr std::uint8_t kTxReady = 0x20;  // holding register
inline constexpr std::uint8_t kBreak = 0x10;
inline constexpr std::uint8_t kFraming = 0x08;
inline constexpr std::uint8_t kParity = 0x04;
inline constexpr std::uint8_t kOverrun = 0x02;
inline constexpr std::uint8_t kDataReady = 0x01;
}  // namespace line

// The modem status, in AL of functions 0 and 3: the signals in the high half, and in the low
// half the same bits marked where they changed since the channel's previous answer.
namespace modem {
inline constexpr std::uint8_t kCarrier = 0x80;
inline constexpr std::uint8_t kRing = 0x40;
inline constexpr std::uint8_t kDsr = 0x20;
inline constexpr std::uint8_t kCts = 0x10;
inline constexpr int kChangeShift = 4;
}  // namespace modem

}  // namespace machine::serial
