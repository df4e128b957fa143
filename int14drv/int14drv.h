#pragma once

#include <cstdint>

#include "machine/program.h"
#include "machine/regs.h"
#include "machine/serial_service.h"

namespace int14drv {

// Image layout of the resident block (offsets in the program's segment).
namespace layout {
inline constexpr std::uint16_t install = 0x0000;  // entry: installService
inline constexpr std::uint16_t handler = 0x0004;  // serialService, where INT 14h points
inline constexpr std::uint16_t divisorIndexTable = 0x0008;
inline constexpr std::uint16_t divisorTable = 0x0010;         // 14 words
inline constexpr std::uint16_t previousModemStatus = 0x002C;  // channels 0 to 9
inline constexpr std::uint16_t loadMessage = 0x0036;
inline constexpr std::uint16_t residentParagraphs = 128;
}  // namespace layout

using machine::serial::kChannels;
inline constexpr int kDivisors = 14;

// lineInitByte as the adapter needs it: the 8251A mode byte and a divisor table index.
struct Translation {
    std::uint8_t modeByte;
    std::uint8_t divisorIndex;
};
Translation translateLineInit(std::uint8_t lineInitByte);

// The resident INT 14h service for the kit's 8251A/8253 adapter. It polls the chips port by
// port and answers in the BIOS serial service's layout.
class Int14Drv : public machine::Program {
  public:
    std::string_view name() const override { return "int14drv"; }
    std::vector<std::uint8_t> buildImage(machine::Platform& machine,
                                         std::uint16_t segment) override;
};

}  // namespace int14drv
