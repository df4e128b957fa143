#pragma once

// The plotter command blocks, in table order; generated, do not edit by hand.

#include <array>
#include <cstdint>
#include <string_view>

namespace plottest {

enum class Block : std::uint8_t {
    checksumProbeBlock,
    syntaxProbeBlock,
    sensorBlockMinusX,
    sensorBlockPlusX,
    sensorBlockMinusY,
    sensorBlockPlusY,
    emptyBlock,
    frameBlock,
    repeatStartBlock,
    repeatPattern1,
    repeatPattern2,
    repeatMove1,
    repeatPattern3,
    repeatPattern4,
    repeatMove2,
    repeatMove3,
    repeatEndBlock,
    matrixBlock1,
    matrixBlock2,
    matrixBlock3,
    matrixBlock4,
    matrixBlock5,
    matrixBlock6,
    matrixBlock7,
    arcBlock1,
    arcBlock2,
    textBlock1,
    textBlock2,
    textBlock3,
    textBlock4,
    textBlock5,
    textBlock6,
    count
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Block::count)> kBlocks = {
    // checksumProbeBlock, 5 bytes
    std::string_view{"\x0ASP1\x0A", 5},
    // syntaxProbeBlock, 4 bytes
    std::string_view{"\x0AKT\x0A", 4},
    // sensorBlockMinusX, 28 bytes
    std::string_view{"\x0ASP1;MA4200 3000;MR-5000 0;\x0A", 28},
    // sensorBlockPlusX, 28 bytes
    std::string_view{"\x0ASP2;MA4200 3000;MR 5000 0;\x0A", 28},
    // sensorBlockMinusY, 28 bytes
    std::string_view{"\x0ASP3;MA4200 3000;MR0 -4000;\x0A", 28},
    // sensorBlockPlusY, 27 bytes
    std::string_view{"\x0ASP4;MA4200 3000;MR0 4000;\x0A", 27},
    // emptyBlock, 2 bytes
    std::string_view{"\x0A\x0A", 2},
    // frameBlock, 42 bytes
    std::string_view{"\x0AMR0 0;SP1;DA8398 0#$ 5800#0 $#0 0;MR0 0;\x0A", 42},
    // repeatStartBlock, 16 bytes
    std::string_view{"\x0ASP2;MA200 200;\x0A", 16},
    // repeatPattern1, 29 bytes
    std::string_view{"\x0A"
                     "DR0 400#400 0#0 400#-400 0;\x0A",
                     29},
    // repeatPattern2, 31 bytes
    std::string_view{"\x0A"
                     "DR0 -400#400 0#0 -400#-400 0;\x0A",
                     31},
    // repeatMove1, 13 bytes
    std::string_view{"\x0AMA1000 200;\x0A", 13},
    // repeatPattern3, 29 bytes
    std::string_view{"\x0A"
                     "DR0 400#400 0#0 -400#400 0;\x0A",
                     29},
    // repeatPattern4, 31 bytes
    std::string_view{"\x0A"
                     "DR0 400#-400 0#0 -400#-400 0;\x0A",
                     31},
    // repeatMove2, 14 bytes
    std::string_view{"\x0AMA7800 1000;\x0A", 14},
    // repeatMove3, 13 bytes
    std::string_view{"\x0AMA200 5400;\x0A", 13},
    // repeatEndBlock, 8 bytes
    std::string_view{"\x0AMR0 0;\x0A", 8},
    // matrixBlock1, 114 bytes
    std::string_view{
        "\x0ASP3;MA1200 2800;DR1000 1000#500 500#-1000 0#500 -500#1000 -1000#-1500 -1500#1000"
        " 0#-1500 1500;MR500 500;DR1000 0\x0A",
        114},
    // matrixBlock2, 118 bytes
    std::string_view{
        "\x0A#0 -1000#-1000 0#0 1000;MR100 1000;DR800 -1000#0 -1000#-800 -1000;MR100 0;DR600 "
        "1000#0 1000#-600 1000;MR100 0;DR400 \x0A",
        118},
    // matrixBlock3, 117 bytes
    std::string_view{
        "\x0A-1000#0 -1000#-400 -1000;MR100 0;DR200 1000#0 1000#-200 1000;MR100 0;DR0 -3000;M"
        "R100 0;DR-200 1000#0 1000#200 1000;\x0A",
        117},
    // matrixBlock4, 116 bytes
    std::string_view{
        "\x0AMR100 0;DR-400 -1000#0 -1000#400 -1000;MR100 0;DR-600 1000#0 1000#600 1000;MR100"
        " 0;DR-800 -1000#0 -1000#800 -1000;\x0A",
        116},
    // matrixBlock5, 100 bytes
    std::string_view{
        "\x0AMR600 1500;DR-500 400#-1000 0#-500 -400#500 300#1000 0#500 -300#-500 200#-1000 0"
        "#-500 -200#500 100\x0A",
        100},
    // matrixBlock6, 101 bytes
    std::string_view{
        "\x0A#1000 0#500 -100#-2000 0#500 -100#1000 0#500 100#-500 -200#-1000 0#-500 200#500 "
        "-300#1000 0#500 300\x0A",
        101},
    // matrixBlock7, 36 bytes
    std::string_view{"\x0A#-500 -400#-1000 0#-500 400;MR0 0;\x0A", 36},
    // arcBlock1, 125 bytes
    std::string_view{
        "\x0ASP4;MA5600 2800;SO;MR-1600 0;AA-1600 0 0 0 1;MR100 0;AA-1500 0 0 0 0;MR700 0;AA0"
        " -800 0 0 1;MR0 400;AA400 0 0 0 1;MR-200 0;\x0A",
        125},
    // arcBlock2, 63 bytes
    std::string_view{"\x0A"
                     "AA200 0 0 0 0;MR-100 0;AA100 0 0 0 1;MR-60 0;AA40 0 0 0 0;PS;\x0A",
                     63},
    // textBlock1, 89 bytes
    std::string_view{
        "\x0ASP5;DT 200 0 90;TX 2200 5000 0 22 test pa1175 dlq pp |wm;DT 132 0 90;TX 1900 480"
        "0 0 64 \x0A",
        89},
    // textBlock2, 98 bytes
    std::string_view{
        "\x0A ! \x22 # $ % & ' ( ) * + , - . / 0 1 2 3 4 5 6 7 8 9 ; : < = > \x3F @;TX 2000 4"
        "600 0 64 ABCDEFGHIJKLM\x0A",
        98},
    // textBlock3, 106 bytes
    std::string_view{
        "\x0ANOPRSQTUVWXYZ [\x5C]^_ `abcdefghijklmnopqrstuvwxyz{|}~;DT 240 0 90;TX 4660 3240 "
        "62 1 H;TX 4900 3600 37 1 A;\x0A",
        106},
    // textBlock4, 104 bytes
    std::string_view{
        "\x0ATX 5320 3810 12 1 k;TX 5740 3880 -12 1 l;TX 6200 3700 -37 1 O;TX 6500 3320 -62 1"
        " H;TX 4360 2520 -75 1 \x0A",
        104},
    // textBlock5, 98 bytes
    std::string_view{
        "\x0AM;TX 4600 2060 -50 1 A;TX 5020 1700 -25 1 C;TX 5520 1540 0 1 {;TX 6080 1640 25 1"
        " T;TX 6540 1920 \x0A",
        98},
    // textBlock6, 32 bytes
    std::string_view{"\x0A"
                     "50 1 a;TX 6780 2440 75 1 b;PS;\x0A",
                     32},
};

}  // namespace plottest
