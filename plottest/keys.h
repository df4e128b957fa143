#pragma once

// The keys that test control reads the same way everywhere.

#include <cstdint>

namespace plottest::keys {

inline constexpr std::uint8_t kEnter = 0x0D;
inline constexpr std::uint8_t kQuery = '?';

// `upper` or its lower-case letter.
constexpr bool isKey(std::uint8_t key, char upper) {
    return key == static_cast<std::uint8_t>(upper) ||
           key == static_cast<std::uint8_t>(upper - 'A' + 'a');
}

}  // namespace plottest::keys
