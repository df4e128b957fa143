#pragma once

// The keys the operator console reads by name.

#include <cstdint>

namespace plottest {

inline constexpr std::uint8_t kEnter = 0x0D;
inline constexpr std::uint8_t kQuery = '?';

// `key` is the letter `upper`, in either case.
constexpr bool isKey(std::uint8_t key, char upper) {
    return key == static_cast<std::uint8_t>(upper) ||
           key == static_cast<std::uint8_t>(upper - 'A' + 'a');
}

}  // namespace plottest
