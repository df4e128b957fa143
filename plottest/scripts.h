#pragma once

// The plotter command blocks: one table of the block, its name, the subtest that sends it and
// its bytes (LF, the command text, LF). The wire names blocks from it, the image lays them out.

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

struct Script {
    Block block;
    std::string_view name;
    int subtest;  // 1 to 13; 0 for the empty block, which every subtest sends
    std::string_view text;
};

inline constexpr std::size_t kBlockCount = static_cast<std::size_t>(Block::count);

inline constexpr std::array<Script, kBlockCount> kScripts = {{
    {Block::checksumProbeBlock, "checksumProbeBlock", 2, "\nSP1\n"},
    {Block::syntaxProbeBlock, "syntaxProbeBlock", 4, "\nKT\n"},
    {Block::sensorBlockMinusX, "sensorBlockMinusX", 5, "\nSP1;MA4200 3000;MR-5000 0;\n"},
    {Block::sensorBlockPlusX, "sensorBlockPlusX", 6, "\nSP2;MA4200 3000;MR 5000 0;\n"},
    {Block::sensorBlockMinusY, "sensorBlockMinusY", 7, "\nSP3;MA4200 3000;MR0 -4000;\n"},
    {Block::sensorBlockPlusY, "sensorBlockPlusY", 8, "\nSP4;MA4200 3000;MR0 4000;\n"},
    {Block::emptyBlock, "emptyBlock", 0, "\n\n"},
    {Block::frameBlock, "frameBlock", 9, "\nMR0 0;SP1;DA8398 0#$ 5800#0 $#0 0;MR0 0;\n"},
    {Block::repeatStartBlock, "repeatStartBlock", 10, "\nSP2;MA200 200;\n"},
    {Block::repeatPattern1, "repeatPattern1", 10, "\nDR0 400#400 0#0 400#-400 0;\n"},
    {Block::repeatPattern2, "repeatPattern2", 10, "\nDR0 -400#400 0#0 -400#-400 0;\n"},
    {Block::repeatMove1, "repeatMove1", 10, "\nMA1000 200;\n"},
    {Block::repeatPattern3, "repeatPattern3", 10, "\nDR0 400#400 0#0 -400#400 0;\n"},
    {Block::repeatPattern4, "repeatPattern4", 10, "\nDR0 400#-400 0#0 -400#-400 0;\n"},
    {Block::repeatMove2, "repeatMove2", 10, "\nMA7800 1000;\n"},
    {Block::repeatMove3, "repeatMove3", 10, "\nMA200 5400;\n"},
    {Block::repeatEndBlock, "repeatEndBlock", 10, "\nMR0 0;\n"},
    {Block::matrixBlock1, "matrixBlock1", 11,
     "\nSP3;MA1200 2800;DR1000 1000#500 500#-1000 0#500 -500#1000 -1000#-1500 -1500#1000 0#-1500 "
     "1500;MR500 500;DR1000 0\n"},
    {Block::matrixBlock2, "matrixBlock2", 11,
     "\n#0 -1000#-1000 0#0 1000;MR100 1000;DR800 -1000#0 -1000#-800 -1000;MR100 0;DR600 1000#0 "
     "1000#-600 1000;MR100 0;DR400 \n"},
    {Block::matrixBlock3, "matrixBlock3", 11,
     "\n-1000#0 -1000#-400 -1000;MR100 0;DR200 1000#0 1000#-200 1000;MR100 0;DR0 -3000;MR100 "
     "0;DR-200 1000#0 1000#200 1000;\n"},
    {Block::matrixBlock4, "matrixBlock4", 11,
     "\nMR100 0;DR-400 -1000#0 -1000#400 -1000;MR100 0;DR-600 1000#0 1000#600 1000;MR100 0;DR-800 "
     "-1000#0 -1000#800 -1000;\n"},
    {Block::matrixBlock5, "matrixBlock5", 11,
     "\nMR600 1500;DR-500 400#-1000 0#-500 -400#500 300#1000 0#500 -300#-500 200#-1000 0#-500 "
     "-200#500 100\n"},
    {Block::matrixBlock6, "matrixBlock6", 11,
     "\n#1000 0#500 -100#-2000 0#500 -100#1000 0#500 100#-500 -200#-1000 0#-500 200#500 -300#1000 "
     "0#500 300\n"},
    {Block::matrixBlock7, "matrixBlock7", 11, "\n#-500 -400#-1000 0#-500 400;MR0 0;\n"},
    {Block::arcBlock1, "arcBlock1", 12,
     "\nSP4;MA5600 2800;SO;MR-1600 0;AA-1600 0 0 0 1;MR100 0;AA-1500 0 0 0 0;MR700 0;AA0 -800 0 0 "
     "1;MR0 400;AA400 0 0 0 1;MR-200 0;\n"},
    {Block::arcBlock2, "arcBlock2", 12,
     "\nAA200 0 0 0 0;MR-100 0;AA100 0 0 0 1;MR-60 0;AA40 0 0 0 0;PS;\n"},
    {Block::textBlock1, "textBlock1", 13,
     "\nSP5;DT 200 0 90;TX 2200 5000 0 22 test pa1175 dlq pp |wm;DT 132 0 90;TX 1900 4800 0 64 \n"},
    {Block::textBlock2, "textBlock2", 13,
     "\n ! \" # $ % & ' ( ) * + , - . / 0 1 2 3 4 5 6 7 8 9 ; : < = > ? @;TX 2000 4600 0 64 "
     "ABCDEFGHIJKLM\n"},
    {Block::textBlock3, "textBlock3", 13,
     "\nNOPRSQTUVWXYZ [\\]^_ `abcdefghijklmnopqrstuvwxyz{|}~;DT 240 0 90;TX 4660 3240 62 1 H;TX "
     "4900 3600 37 1 A;\n"},
    {Block::textBlock4, "textBlock4", 13,
     "\nTX 5320 3810 12 1 k;TX 5740 3880 -12 1 l;TX 6200 3700 -37 1 O;TX 6500 3320 -62 1 H;TX 4360 "
     "2520 -75 1 \n"},
    {Block::textBlock5, "textBlock5", 13,
     "\nM;TX 4600 2060 -50 1 A;TX 5020 1700 -25 1 C;TX 5520 1540 0 1 {;TX 6080 1640 25 1 T;TX 6540 "
     "1920 \n"},
    {Block::textBlock6, "textBlock6", 13, "\n50 1 a;TX 6780 2440 75 1 b;PS;\n"},
}};

// The table lists every block once, in the order of the enum.
static_assert([] {
    for (std::size_t i = 0; i < kBlockCount; ++i)
        if (static_cast<std::size_t>(kScripts[i].block) != i) return false;
    return true;
}());

// The blocks' bytes alone, in table order.
inline constexpr std::array<std::string_view, kBlockCount> kBlocks = [] {
    std::array<std::string_view, kBlockCount> texts{};
    for (std::size_t i = 0; i < kBlockCount; ++i) texts[i] = kScripts[i].text;
    return texts;
}();

}  // namespace plottest
