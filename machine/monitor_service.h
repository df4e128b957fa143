#pragma once

// The test monitor's console service for the program it calls: INT 82h prints the counted
// message at DS:BX, INT 80h serves keys (function in AH).

#include <cstdint>

namespace machine::monitor_service {

inline constexpr std::uint8_t kTextInterrupt = 0x82;
inline constexpr std::uint8_t kPrintMessage = 0x00;  // in AH
inline constexpr std::uint8_t kKeyInterrupt = 0x80;
inline constexpr std::uint8_t kKeyWaiting = 0x00;  // ZF set: none
inline constexpr std::uint8_t kReadKey = 0x02;     // AL back: the key

// The monitor's far calls into the program it tests: the function in AH, the answer in AX.
inline constexpr std::uint8_t kProbe = 0x00;         // at a jump: change nothing; at an entry: run
inline constexpr std::uint8_t kSetUp = 0x01;         // at a jump: the dialog; BX back: the entry
inline constexpr std::uint16_t kDone = 0x0000;       // back: no error was counted
inline constexpr std::uint16_t kErrorSeen = 0x0102;  // back: an error was counted

}  // namespace machine::monitor_service
