#pragma once

// The 8253 timer's control word in its datasheet's terms: SC1 SC0 (counter), RL1 RL0 (read
// and load), M2 M1 M0 (mode), BCD.

#include <cstdint>

namespace devices::i8253 {

inline constexpr int kCounterShift = 6;
inline constexpr int kAccessShift = 4;
inline constexpr int kModeShift = 1;
inline constexpr std::uint8_t kBcd = 0x01;

// RL1 RL0.
inline constexpr int kLatch = 0;
inline constexpr int kLowByte = 1;
inline constexpr int kHighByte = 2;
inline constexpr int kLowThenHigh = 3;

inline constexpr int kSquareWave = 3;  // mode 3

inline constexpr std::uint8_t controlWord(int counter, int access, int mode, bool bcd = false) {
    return static_cast<std::uint8_t>(counter << kCounterShift | access << kAccessShift |
                                     mode << kModeShift | (bcd ? kBcd : 0));
}

}  // namespace devices::i8253
