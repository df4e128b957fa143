#pragma once

// The DOS services the kit's programs call through INT 21h: function numbers, handles and
// the error codes returned in AX with CF set.

#include <cstdint>

#include "machine/regs.h"

namespace machine::dos {

inline constexpr std::uint8_t kInterrupt = 0x21;
inline constexpr std::uint8_t kEndInterrupt = 0x20;  // INT 20h: end with code 0
inline constexpr std::uint8_t kIntOpcode = 0xCD;     // INT n, as a PSP starts with it

// Functions, in AH.
inline constexpr std::uint8_t kReadKeyEcho = 0x01;   // AL back: the key
inline constexpr std::uint8_t kWriteChar = 0x02;     // DL: the character
inline constexpr std::uint8_t kPrintString = 0x09;   // DS:DX: text up to '$'
inline constexpr std::uint8_t kStayResident = 0x31;  // AL: code, DX: paragraphs kept
inline constexpr std::uint8_t kWriteHandle = 0x40;   // BX handle, CX count, DS:DX bytes
inline constexpr std::uint8_t kEnd = 0x4C;           // AL: return code

// Handles.
inline constexpr std::uint16_t kStdout = 1;
inline constexpr std::uint16_t kStderr = 2;

// Error codes.
inline constexpr std::uint16_t kInvalidFunction = 0x0001;
inline constexpr std::uint16_t kInvalidHandle = 0x0006;
inline constexpr std::uint16_t kWriteFault = 0x001D;

}  // namespace machine::dos
