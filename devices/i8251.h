#pragma once

// The 8251A USART's registers in its datasheet's terms, for the model, the driver and tests.

#include <cstdint>

namespace devices::i8251 {

// Mode instruction: B2 B1 (baud factor, 00 synchronous), L2 L1 (length), PEN, EP, S2 S1.
namespace mode {
inline constexpr std::uint8_t kFactorMask = 0x03;
inline constexpr std::uint8_t kSynchronous = 0x00;
inline constexpr std::uint8_t kFactor1 = 0x01;
inline constexpr std::uint8_t kFactor16 = 0x02;
inline constexpr std::uint8_t kFactor64 = 0x03;
inline constexpr int kLengthShift = 2;
inline constexpr std::uint8_t kLengthMask = 0x0C;
inline constexpr std::uint8_t kLength7 = 0x08;
inline constexpr std::uint8_t kLength8 = 0x0C;
inline constexpr std::uint8_t kParityEnable = 0x10;
inline constexpr std::uint8_t kEvenParity = 0x20;
inline constexpr int kStopShift = 6;
inline constexpr std::uint8_t kStop1 = 0x40;
inline constexpr std::uint8_t kStop1Half = 0x80;
inline constexpr std::uint8_t kStop2 = 0xC0;
inline constexpr std::uint8_t kSingleSync = 0x80;  // synchronous mode: SCS
}  // namespace mode

// Command instruction.
namespace command {
inline constexpr std::uint8_t kTxEnable = 0x01;
inline constexpr std::uint8_t kDtr = 0x02;
inline constexpr std::uint8_t kRxEnable = 0x04;
inline constexpr std::uint8_t kSendBreak = 0x08;
inline constexpr std::uint8_t kErrorReset = 0x10;
inline constexpr std::uint8_t kRts = 0x20;
inline constexpr std::uint8_t kInternalReset = 0x40;
inline constexpr std::uint8_t kEnterHunt = 0x80;
}  // namespace command

// Status read.
namespace status {
inline constexpr std::uint8_t kTxReady = 0x01;  // data buffer empty, not gated by CTS or TxEN
inline constexpr std::uint8_t kRxReady = 0x02;
inline constexpr std::uint8_t kTxEmpty = 0x04;  // buffer and shift register both empty
inline constexpr std::uint8_t kParityError = 0x08;
inline constexpr std::uint8_t kOverrunError = 0x10;
inline constexpr std::uint8_t kFramingError = 0x20;
inline constexpr std::uint8_t kSyndetBrkdet = 0x40;
inline constexpr std::uint8_t kDsr = 0x80;
}  // namespace status

}  // namespace devices::i8251
