#pragma once

// The 8259 interrupt controller's initialisation and operation command words in its
// datasheet's terms.

#include <cstdint>

namespace devices::i8259 {

// ICW1, to the command port: bit 4 set marks it.
namespace icw1 {
inline constexpr std::uint8_t kIcw1 = 0x10;
inline constexpr std::uint8_t kLevelTriggered = 0x08;  // LTIM
inline constexpr std::uint8_t kSingle = 0x02;          // SNGL
inline constexpr std::uint8_t kIcw4Needed = 0x01;      // IC4
}  // namespace icw1

// ICW4.
namespace icw4 {
inline constexpr std::uint8_t kBuffered = 0x08;  // BUF
inline constexpr std::uint8_t kAutoEoi = 0x02;
inline constexpr std::uint8_t k8086 = 0x01;  // uPM
}  // namespace icw4

// OCW2, to the command port with bits 4-3 clear: R SL EOI in bits 7-5, a level in bits 2-0.
namespace ocw2 {
inline constexpr std::uint8_t kLevelMask = 0x07;
inline constexpr std::uint8_t kNonSpecificEoi = 0x20;
inline constexpr std::uint8_t kSpecificEoi = 0x60;
inline constexpr std::uint8_t kRotateOnNonSpecificEoi = 0xA0;
inline constexpr std::uint8_t kRotateOnSpecificEoi = 0xE0;
inline constexpr std::uint8_t kSetRotateInAutoEoi = 0x80;
inline constexpr std::uint8_t kClearRotateInAutoEoi = 0x00;
inline constexpr std::uint8_t kSetPriority = 0xC0;
}  // namespace ocw2

// OCW3, to the command port with bit 4 clear and bit 3 set.
namespace ocw3 {
inline constexpr std::uint8_t kOcw3 = 0x08;
inline constexpr std::uint8_t kEnableSpecialMask = 0x40;  // ESMM
inline constexpr std::uint8_t kSpecialMask = 0x20;        // SMM
inline constexpr std::uint8_t kPoll = 0x04;
inline constexpr std::uint8_t kReadRegister = 0x02;  // RR
inline constexpr std::uint8_t kReadIsr = 0x01;       // RIS
}  // namespace ocw3

// The byte read after a poll command: I (an interrupt is there) and its level.
inline constexpr std::uint8_t kPollInterrupt = 0x80;

}  // namespace devices::i8259
