#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plotter {

// The plotter's own stroke font: capitals, digits and signs on a grid 4 wide and 6 high, the
// baseline at 0. Codes 60h to 7Eh are the Cyrillic capitals of KOI-7.
namespace font {

constexpr int kHeight = 6;
constexpr double kAdvance = 4.5;  // grid units from one character to the next

struct GridPoint {
    int x;
    int y;
    bool operator==(const GridPoint&) const = default;
};
using GlyphStroke = std::vector<GridPoint>;

// Strokes of the character `code`; none for a blank or a code without a glyph.
std::vector<GlyphStroke> glyph(std::uint8_t code);

// The character as UTF-8, with 60h to 7Eh as their Cyrillic capitals; other codes outside
// 20h to 7Eh come out as U+FFFD.
std::string toUtf8(std::uint8_t code);

}  // namespace font
}  // namespace plotter
