#pragma once

#include <string>
#include <string_view>

#include "host/charset.h"

namespace testing_support {

// The PC's ISO 8859-5 bytes for a text written here in UTF-8.
inline std::string iso(std::string_view utf8) {
    host::Utf8KeyDecoder decoder;
    std::string out;
    for (char c : utf8)
        if (auto b = decoder.feed(static_cast<std::uint8_t>(c))) out += static_cast<char>(*b);
    return out;
}

}  // namespace testing_support
