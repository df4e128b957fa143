// Any keys through plottest's dialog, subtest selection and error pause: the session ends in
// the program's own exit or in the wait for a key after input ended, never in anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/session.h"

// Byte 0: bit 0 runs the resident driver first; bit 1 presses byte 1 on the BIOS keyboard
// at byte 2 times 100 ms, for the key polls between blocks. The rest is standard input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 64) return 0;
    const bool driver = data[0] & 1;
    const bool typed = (data[0] & 2) && size >= 3;
    const std::size_t from = typed ? 3 : 1;
    std::string keys(reinterpret_cast<const char*>(data + from), size - from);
    fuzzing::BudgetedPc pc(std::move(keys), fuzzing::Budget{20'000, 60'000'000'000}, driver);
    if (typed) {
        pc.board().machine().keyboard().schedule(devices::Nanos{100'000'000} * data[2],
                                                 std::string(1, static_cast<char>(data[1])));
    }
    pc.runPlottest();
    return 0;
}
