#pragma once

// The plotter's line protocol as both sides speak it (plottest, the simulator, the wire):
// how a block is framed, the checksum trailer, and the replies.

#include <array>
#include <cstdint>
#include <string_view>

namespace plotter {

// A block: LF, the command text, the trailer when the checksum switch is on, LF.
inline constexpr char kBlockStart = '\n';
inline constexpr char kBlockEnd = '\n';
inline constexpr std::size_t kTrailerLength = 2;

// A reply: the status letter, four times as a rule, then CR.
inline constexpr char kReplyEnd = '\r';
namespace reply {
inline constexpr char kTaken = 'T';    // the block was good and is carried out
inline constexpr char kDamaged = 'R';  // it came damaged: send it again
inline constexpr char kRefused = 'A';  // it was good but cannot be carried out
}  // namespace reply

// The block checksum its trailer carries: the sum of the text bytes from 20h up (each cut to
// its low 7 bits in a 7-bit frame), modulo 100.
constexpr int blockChecksum(std::string_view text, bool sevenBit) {
    unsigned sum = 0;
    for (char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x20) continue;
        sum += sevenBit ? (b & 0x7Fu) : b;
    }
    return static_cast<int>(sum % 100);
}

// The trailer for a checksum: its tens digit, then its units.
constexpr std::array<char, kTrailerLength> trailerDigits(int checksum) {
    return {static_cast<char>('0' + checksum / 10), static_cast<char>('0' + checksum % 10)};
}

}  // namespace plotter
