#pragma once

// The fixed places of the plottest image that a test monitor reads and calls.

#include <cstdint>

namespace plottest::layout {

inline constexpr std::uint16_t kStandaloneJump = 0x0000;  // E9 rel16
inline constexpr std::uint16_t kMonitorJump = 0x0003;     // E9 rel16
inline constexpr std::uint16_t kReservedWord = 0x0006;
inline constexpr std::uint16_t kReservedByte = 0x0008;
inline constexpr std::uint16_t kNameLength = 0x0009;
inline constexpr std::uint16_t kName = 0x000A;
inline constexpr std::uint16_t kDirectorySize = 0x0015;
inline constexpr std::uint16_t kDirectory = 0x0016;
inline constexpr std::uint16_t kDirectoryEnd = 0x0032;  // the word 0 behind the directory
inline constexpr std::uint16_t kHeaderSize = 0x0034;
inline constexpr std::uint16_t kScripts = 0x0034;

inline constexpr int kSubtests = 14;
// A directory word: bits 11-0 the entry offset, bits 15-12 flags.
inline constexpr std::uint16_t kEntryMask = 0x0FFF;
inline constexpr std::uint16_t kFlagMask = 0xF000;
inline constexpr std::uint16_t kFlag15 = 0x8000;
inline constexpr std::uint16_t kFlag14 = 0x4000;

// A subtest entry: EB 0E, the 14-character name, then its code.
inline constexpr std::uint16_t kEntryNameOffset = 2;
inline constexpr std::uint16_t kEntryNameLength = 14;
inline constexpr std::uint16_t kEntryCodeOffset = 16;

// The digit that names subtest k (1 to 14) in its name, its menu key and what the kit shows:
// 1 to 9, then A to E.
constexpr char subtestDigit(int k) {
    return static_cast<char>(k < 10 ? '0' + k : 'A' + k - 10);
}

// The word of subtest k (1 to 14) in the directory.
constexpr std::uint16_t directoryWord(int k) {
    return static_cast<std::uint16_t>(kDirectory + 2 * (k - 1));
}

}  // namespace plottest::layout
