#pragma once

#include <cstdint>

namespace machine {

// Costs in processor clocks of the waits that programs count (8088 figures).
namespace cost {
inline constexpr std::uint64_t loopTurn = 17;  // LOOP back to itself
inline constexpr std::uint64_t nop = 3;
inline constexpr std::uint64_t io = 8;           // IN or OUT
inline constexpr std::uint64_t interrupt = 115;  // INT with its IRET
inline constexpr std::uint64_t pollTurn = 30;    // a status read and its test
inline constexpr std::uint64_t jump = 15;
inline constexpr std::uint64_t flagChange = 2;   // CLI or STI
inline constexpr std::uint64_t callReturn = 39;  // near CALL and its RET
}  // namespace cost

}  // namespace machine
