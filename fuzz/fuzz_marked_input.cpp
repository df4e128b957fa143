// Any byte stream a serial driver delivers, split anywhere, decodes to the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/marked_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto record = [](std::string& out) {
        return host::MarkedInputDecoder(
            [&out](const devices::Received& r) {
                out += static_cast<char>(r.value);
                out += r.parityError ? 'e' : 'b';
            },
            [&out] { out += "BB"; });
    };
    std::string whole, split;
    auto a = record(whole);
    a.feed({data + 1, size - 1});
    auto b = record(split);
    const std::size_t cut = data[0] % size;
    b.feed({data + 1, cut > 0 ? cut - 1 : 0});
    b.feed({data + (cut > 0 ? cut : 1), size - (cut > 0 ? cut : 1)});
    if (whole != split) std::abort();
    return 0;
}
