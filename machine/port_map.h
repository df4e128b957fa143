#pragma once

// Where the PC's own chips sit in its I/O space, and the rules that tie an adapter card to
// them by the page its base lies in. The board wires by these, and a driver addresses by them.

#include <cstdint>

namespace machine::ports {

inline constexpr std::uint16_t kPic = 0x0020;  // 8259A: command, then the mask register
inline constexpr std::uint16_t kPicMask = 0x0021;
inline constexpr int kPicPorts = 2;
inline constexpr std::uint16_t kTimer = 0x03F8;  // 8253: counters 0 to 2, then the control
inline constexpr std::uint16_t kTimerControl = 0x03FB;
inline constexpr int kTimerPorts = 4;

// How a PC's BIOS leaves the 8259A: IR0 (the timer) at INT 08h, and only IR0 and IR1 (the
// keyboard) unmasked.
inline constexpr std::uint8_t kPicVectorBase = 0x08;
inline constexpr std::uint8_t kPicBiosMask = static_cast<std::uint8_t>(~0x03);

// The two pages adapter cards lie in.
inline constexpr std::uint16_t kPage2 = 0x0200;
inline constexpr std::uint16_t kPage3 = 0x0300;

// The page (2 or 3) an adapter's base lies in.
constexpr int page(std::uint16_t base) {
    return base >> 8;
}
constexpr bool inPage3(std::uint16_t base) {
    return page(base) == page(kPage3);
}
// Whether a port lies in one of the two pages at all.
constexpr bool inAdapterPage(std::uint16_t base) {
    return inPage3(base) || page(base) == page(kPage2);
}
// The timer counter that clocks a card's 8251A: counter 0 for page 3, counter 1 for page 2.
constexpr int timerCounter(std::uint16_t base) {
    return inPage3(base) ? 0 : 1;
}
// The interrupt request line a card's 8251A raises: IR4 for page 3, IR3 for page 2.
constexpr int irqLine(std::uint16_t base) {
    return inPage3(base) ? 4 : 3;
}
// A card's timer-side register: its control register's low byte, in page 3 whatever its own.
constexpr std::uint16_t timerSide(std::uint16_t controlPort) {
    return static_cast<std::uint16_t>(kPage3 | (controlPort & 0xFF));
}

}  // namespace machine::ports
