#include "host/charset.h"

#include "machine/iso8859_5.h"

namespace host {

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool keepsMeaning(std::uint8_t b) {
    return b == '\r' || b == '\n' || b == '\b' || b == '\t' || b == '\a';
}

}  // namespace

std::uint32_t unicodeFromIso8859_5(std::uint8_t b) {
    return machine::unicodeFromIso8859_5(b);
}

std::string utf8FromIso8859_5(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) appendUtf8(out, unicodeFromIso8859_5(b));
    return out;
}

std::optional<std::uint8_t> iso8859_5FromUnicode(std::uint32_t cp) {
    return machine::iso8859_5FromUnicode(cp);
}

std::string renderForUtf8Terminal(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        if (b < 0x20 && !keepsMeaning(b)) {
            appendUtf8(out, 0x2400 + b);  // control pictures
        } else if (b == 0x7F) {
            appendUtf8(out, 0x2421);
        } else if (b >= 0x80 && b <= 0x9F) {
            static const char digits[] = "0123456789ABCDEF";
            appendUtf8(out, 0x2039);
            out += digits[b >> 4];
            out += digits[b & 0xF];
            appendUtf8(out, 0x203A);
        } else {
            appendUtf8(out, unicodeFromIso8859_5(b));
        }
    }
    return out;
}

std::string renderForIso8859_5Terminal(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if ((b < 0x20 && !keepsMeaning(b)) || b == 0x7F) {
            out += '^';
            out += static_cast<char>(b ^ 0x40);
        } else if (b >= 0x80 && b <= 0x9F) {
            out += '<';
            out += digits[b >> 4];
            out += digits[b & 0xF];
            out += '>';
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::optional<std::uint8_t> Utf8KeyDecoder::feed(std::uint8_t b) {
    if (pending_ > 0 && (b & 0xC0) == 0x80) {
        code_ = code_ << 6 | (b & 0x3F);
        if (--pending_ == 0) return iso8859_5FromUnicode(code_);
        return std::nullopt;
    }
    pending_ = 0;  // a broken sequence is dropped; this byte starts afresh
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0) {
        code_ = b & 0x1F;
        pending_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        code_ = b & 0x0F;
        pending_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
        code_ = b & 0x07;
        pending_ = 3;
    }
    return std::nullopt;
}

}  // namespace host
