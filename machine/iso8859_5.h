#pragma once

// The PC's character set, ISO 8859-5: the mapping to and from Unicode, and a table of texts
// written in UTF-8 in the source and encoded by the compiler. A character the set lacks, or
// malformed UTF-8, stops the build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace machine {

constexpr char32_t unicodeFromIso8859_5(std::uint8_t b) {
    if (b < 0xA1) return b;
    if (b == 0xAD) return 0x00AD;
    if (b == 0xF0) return 0x2116;
    if (b == 0xFD) return 0x00A7;
    return static_cast<char32_t>(0x0400 + (b - 0xA0));
}

constexpr std::optional<std::uint8_t> iso8859_5FromUnicode(char32_t cp) {
    if (cp < 0xA1) return static_cast<std::uint8_t>(cp);
    if (cp == 0x00AD) return 0xAD;
    if (cp == 0x2116) return 0xF0;
    if (cp == 0x00A7) return 0xFD;
    if (cp >= 0x0401 && cp <= 0x045F && cp != 0x040D && cp != 0x0450 && cp != 0x045D)
        return static_cast<std::uint8_t>(cp - 0x0400 + 0xA0);
    return std::nullopt;
}

namespace iso8859_5 {

// The code point that starts at s[i]; moves i past it.
consteval char32_t next(std::u8string_view s, std::size_t& i) {
    const auto b = static_cast<std::uint8_t>(s[i++]);
    if (b < 0x80) return b;
    const int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : -1;
    if (more < 0 || i + static_cast<std::size_t>(more) > s.size()) throw "malformed UTF-8";
    char32_t cp = b & (more == 1 ? 0x1F : 0x0F);
    for (int k = 0; k < more; ++k) {
        const auto c = static_cast<std::uint8_t>(s[i++]);
        if ((c & 0xC0) != 0x80) throw "malformed UTF-8";
        cp = cp << 6 | (c & 0x3F);
    }
    return cp;
}

consteval std::uint8_t encode(char32_t cp) {
    const auto b = iso8859_5FromUnicode(cp);
    if (!b) throw "a character that ISO 8859-5 lacks";
    return *b;
}

// Encoded length: one byte per character.
consteval std::size_t length(std::u8string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) encode(next(s, i));
    return n;
}

template <std::size_t N>
consteval std::size_t totalLength(const std::array<std::u8string_view, N>& texts) {
    std::size_t n = 0;
    for (auto t : texts) n += length(t);
    return n;
}

// Texts encoded one after the other; text i is bytes [starts[i], starts[i + 1]).
template <std::size_t N, std::size_t Bytes>
struct Table {
    std::array<char, Bytes> bytes{};
    std::array<std::size_t, N + 1> starts{};

    // Views into this table; call it on a table with static storage.
    constexpr std::array<std::string_view, N> views() const {
        std::array<std::string_view, N> v{};
        for (std::size_t k = 0; k < N; ++k)
            v[k] = std::string_view(bytes.data() + starts[k], starts[k + 1] - starts[k]);
        return v;
    }
};

template <std::size_t Bytes, std::size_t N>
consteval Table<N, Bytes> table(const std::array<std::u8string_view, N>& texts) {
    Table<N, Bytes> t;
    std::size_t at = 0;
    for (std::size_t k = 0; k < N; ++k) {
        t.starts[k] = at;
        for (std::size_t i = 0; i < texts[k].size();)
            t.bytes[at++] = static_cast<char>(encode(next(texts[k], i)));
    }
    t.starts[N] = at;
    return t;
}

// Where the text after `marker` begins in the encoded `text`, or npos.
consteval std::size_t after(std::u8string_view text, std::u8string_view marker) {
    const std::size_t at = text.find(marker);
    if (at == std::u8string_view::npos) return std::u8string_view::npos;
    return length(text.substr(0, at + marker.size()));
}

}  // namespace iso8859_5

}  // namespace machine
