#include "plotter/font.h"

#include <gtest/gtest.h>

namespace plotter::font {
namespace {

TEST(Font, EveryPrintableCodeHasStrokesInsideTheGrid) {
    EXPECT_TRUE(glyph(0x20).empty());
    for (int code = 0x21; code <= 0x7E; ++code) {
        const auto strokes = glyph(static_cast<std::uint8_t>(code));
        EXPECT_FALSE(strokes.empty()) << std::hex << code;
        for (const auto& s : strokes) {
            EXPECT_GE(s.size(), 2u) << std::hex << code;
            for (const auto& p : s) {
                EXPECT_TRUE(p.x >= 0 && p.x <= 4 && p.y >= 0 && p.y < kHeight + 1)
                    << std::hex << code;
            }
        }
    }
    EXPECT_TRUE(glyph(0x7F).empty());
    EXPECT_TRUE(glyph(0x0A).empty());
}

TEST(Font, KoiSevenLettersBecomeCyrillicUtf8) {
    EXPECT_EQ(toUtf8('A'), "A");
    EXPECT_EQ(toUtf8(0x61), "\xD0\x90");  // U+0410
    EXPECT_EQ(toUtf8(0x60), "\xD0\xAE");  // U+042E
    EXPECT_EQ(toUtf8(0x7E), "\xD0\xA7");  // U+0427
    EXPECT_EQ(toUtf8(0x85), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace plotter::font
