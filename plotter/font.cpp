#include "plotter/font.h"

#include <array>
#include <string_view>

namespace plotter::font {

namespace {

// One entry per code from 20h to 7Eh. Strokes are separated by blanks; each stroke is a run
// of points, a point being two digits, x then y.
constexpr std::array<std::string_view, 95> kGlyphs = {
    "",                                  // 20 blank
    "2622 2021",                         // !
    "1614 3634",                         // "
    "1016 3036 0444 0242",               // #
    "453616050413334241301001 2620",     // $
    "0046 0616150506 3040413130",        // %
    "4004152635340201103042",            // &
    "2624",                              // '
    "36252130",                          // (
    "16252110",                          // )
    "2125 0145 0541",                    // *
    "2125 0343",                         // +
    "2110",                              // ,
    "0343",                              // -
    "2021",                              // .
    "0046",                              // /
    "103041453616050110 0145",           // 0
    "052620 1030",                       // 1
    "05163645440040",                    // 2
    "05163645443313 334241301001",       // 3
    "30360242",                          // 4
    "460603334241301001",                // 5
    "36160501103041423303",              // 6
    "064610",                            // 7
    "13040516364544331302011030414233",  // 8
    "43130405163645413010",              // 9
    "2425 2021",                         // :
    "2425 2110",                         // ;
    "450341",                            // <
    "0444 0242",                         // =
    "054301",                            // >
    "0516364544332322 2021",             // ?
    "3424223234 324245361605011040",     // @
    "002640 1333",                       // A
    "00063645443303 3342413000",         // B
    "4536160501103041",                  // C
    "00063645413000",                    // D
    "46060040 0333",                     // E
    "460600 0333",                       // F
    "45361605011030414323",              // G
    "0006 4046 0343",                    // H
    "1636 2620 1030",                    // I
    "464130100102",                      // J
    "0006 4602 1340",                    // K
    "060040",                            // L
    "0006234640",                        // M
    "00064046",                          // N
    "103041453616050110",                // O
    "00063645443303",                    // P
    "103041453616050110 2240",           // Q
    "00063645443303 2340",               // R
    "453616050413334241301001",          // S
    "0646 2620",                         // T
    "060110304146",                      // U
    "062046",                            // V
    "0610233046",                        // W
    "0046 0640",                         // X
    "062346 2320",                       // Y
    "06460040",                          // Z
    "36161030",                          // [
    "0640",                              // backslash
    "16363010",                          // ]
    "042644",                            // ^
    "0040",                              // _
    "0006 0313 263645413020111526",      // 60 Cyrillic Yu
    "002640 1333",                       // A
    "4606003041423303",                  // Be
    "060141 3631 4140",                  // Tse
    "00014140 11263631",                 // De
    "46060040 0333",                     // Ye
    "2620 25150403123243443525",         // Ef
    "000646",                            // Ge
    "0046 0640",                         // Kha
    "06004640",                          // I
    "05004540 1636",                     // short I
    "0006 4602 1340",                    // Ka
    "0011264640",                        // El
    "0006234640",                        // Em
    "0006 4046 0343",                    // En
    "103041453616050110",                // O
    "00064640",                          // Pe
    "40461605041343 1300",               // Ya
    "00063645443303",                    // Er
    "4536160501103041",                  // Es
    "0646 2620",                         // Te
    "0623 4610",                         // U
    "2620 062346 002340",                // Zhe
    "00063645443303 3342413000",         // Ve
    "06003041423303",                    // soft sign
    "06002031322303 4640",               // Yery
    "05163645443313 334241301001",       // Ze
    "06004046 2620",                     // Sha
    "0516364541301001 1343",             // E
    "06014146 2621 4140",                // Shcha
    "06041343 4640",                     // Che
};

// Unicode of the KOI-7 Cyrillic capitals 60h to 7Eh.
constexpr std::array<char16_t, 31> kCyrillic = {
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419,
    0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0416, 0x0412, 0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427};

}  // namespace

std::vector<GlyphStroke> glyph(std::uint8_t code) {
    std::vector<GlyphStroke> strokes;
    if (code < 0x20 || code > 0x7E) return strokes;
    GlyphStroke current;
    const std::string_view g = kGlyphs[code - 0x20];
    for (std::size_t i = 0; i < g.size();) {
        if (g[i] == ' ') {
            strokes.push_back(std::move(current));
            current.clear();
            ++i;
            continue;
        }
        current.push_back({g[i] - '0', g[i + 1] - '0'});
        i += 2;
    }
    if (!current.empty()) strokes.push_back(std::move(current));
    return strokes;
}

std::string toUtf8(std::uint8_t code) {
    char32_t u = 0xFFFD;
    if (code >= 0x60 && code <= 0x7E) {
        u = kCyrillic[code - 0x60];
    } else if (code >= 0x20 && code < 0x60) {
        u = code;
    }
    std::string out;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

}  // namespace plotter::font
