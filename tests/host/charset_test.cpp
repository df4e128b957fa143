#include "host/charset.h"

#include <gtest/gtest.h>

namespace {

struct RenderCase {
    std::string bytes;
    std::string shown;
};

class RenderForTerminal : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderForTerminal, ShowsTheByteAsUnicode) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> in(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(host::renderForUtf8Terminal(in), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, RenderForTerminal,
    testing::Values(RenderCase{"TECT", "TECT"},
                    RenderCase{"\xB0\xCF\xD0\xEF", "\u0410\u042F\u0430\u044F"},  // А Я а я
                    RenderCase{"\xA1\xF1\xF0\xFD\xFF", "\u0401\u0451\u2116\u00A7\u045F"},
                    RenderCase{"\xA0\xAD", "\u00A0\u00AD"},
                    RenderCase{"\r\n\b\t\a", "\r\n\b\t\a"},  // keep their meaning
                    RenderCase{std::string("\x00\x1B[2J", 5), "\u2400\u241B[2J"},  // never raw
                    RenderCase{"\x7F", "\u2421"}, RenderCase{"\x9B", "\u20399B\u203A"}));

TEST(RenderForTerminal, AnIso8859_5TerminalGetsLettersAsTheyAreAndControlsVisible) {
    const std::string bytes("\xB0\xEF\x00\x1B[2J\x80\x9B\x9F\x7F\r\n\b\t\a", 16);
    const std::vector<std::uint8_t> in(bytes.begin(), bytes.end());
    EXPECT_EQ(host::renderForIso8859_5Terminal(in), "\xB0\xEF^@^[[2J<80><9B><9F>^?\r\n\b\t\a");
}

TEST(Utf8KeyDecoder, TypedCyrillicBecomesItsByte) {
    host::Utf8KeyDecoder d;
    std::string typed = "aЖ\u0451\u20AC";  // a, Ж, ё, and € which the PC cannot show
    std::string keys;
    for (char c : typed)
        if (auto k = d.feed(static_cast<std::uint8_t>(c))) keys += static_cast<char>(*k);
    EXPECT_EQ(keys, "a\xB6\xF1");
}

TEST(Charset, EveryByteRoundTrips) {
    for (int b = 0xA0; b <= 0xFF; ++b) {
        auto back =
            host::iso8859_5FromUnicode(host::unicodeFromIso8859_5(static_cast<std::uint8_t>(b)));
        ASSERT_TRUE(back) << b;
        EXPECT_EQ(*back, b);
    }
}

}  // namespace
