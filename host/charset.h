#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class Charset { automatic, utf8, iso8859_5 };

// How the PC's ISO 8859-5 bytes look on a UTF-8 terminal. CR, LF, BS, TAB and BEL keep their
// meaning; every other control byte becomes a visible symbol so that no byte from a device
// can drive the terminal.
std::string renderForUtf8Terminal(std::span<const std::uint8_t> bytes);
// The same for a terminal that shows ISO 8859-5 itself: the letters go out as they are, other
// control bytes in caret notation (ESC as ^[) and C1 bytes as <9B>.
std::string renderForIso8859_5Terminal(std::span<const std::uint8_t> bytes);

// Turns what a UTF-8 terminal sends into the PC's key bytes: ASCII as it is, Cyrillic as its
// ISO 8859-5 byte; characters the PC has no byte for are dropped.
class Utf8KeyDecoder {
  public:
    // Feeds one byte from the terminal; gives the key once a character is complete.
    std::optional<std::uint8_t> feed(std::uint8_t byte);

  private:
    std::uint32_t code_ = 0;
    int pending_ = 0;
};

// The ISO 8859-5 byte for a Unicode code point, if there is one.
std::optional<std::uint8_t> iso8859_5FromUnicode(std::uint32_t cp);
std::uint32_t unicodeFromIso8859_5(std::uint8_t byte);
// ISO 8859-5 bytes as UTF-8 text, every byte kept (control bytes as they are).
std::string utf8FromIso8859_5(std::string_view bytes);

}  // namespace host
