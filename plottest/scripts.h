#pragma once

// The plotter command blocks, in table order: LF, the command text, LF.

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
    // checksumProbeBlock
    "\nSP1\n",
    // syntaxProbeBlock
    "\nKT\n",
    // sensorBlockMinusX
    "\nSP1;MA4200 3000;MR-5000 0;\n",
    // sensorBlockPlusX
    "\nSP2;MA4200 3000;MR 5000 0;\n",
    // sensorBlockMinusY
    "\nSP3;MA4200 3000;MR0 -4000;\n",
    // sensorBlockPlusY
    "\nSP4;MA4200 3000;MR0 4000;\n",
    // emptyBlock
    "\n\n",
    // frameBlock
    "\nMR0 0;SP1;DA8398 0#$ 5800#0 $#0 0;MR0 0;\n",
    // repeatStartBlock
    "\nSP2;MA200 200;\n",
    // repeatPattern1
    "\nDR0 400#400 0#0 400#-400 0;\n",
    // repeatPattern2
    "\nDR0 -400#400 0#0 -400#-400 0;\n",
    // repeatMove1
    "\nMA1000 200;\n",
    // repeatPattern3
    "\nDR0 400#400 0#0 -400#400 0;\n",
    // repeatPattern4
    "\nDR0 400#-400 0#0 -400#-400 0;\n",
    // repeatMove2
    "\nMA7800 1000;\n",
    // repeatMove3
    "\nMA200 5400;\n",
    // repeatEndBlock
    "\nMR0 0;\n",
    // matrixBlock1
    "\nSP3;MA1200 2800;DR1000 1000#500 500#-1000 0#500 -500#1000 -1000#-1500 -1500#1000 0#-1500 "
    "1500;MR500 500;DR1000 0\n",
    // matrixBlock2
    "\n#0 -1000#-1000 0#0 1000;MR100 1000;DR800 -1000#0 -1000#-800 -1000;MR100 0;DR600 1000#0 "
    "1000#-600 1000;MR100 0;DR400 \n",
    // matrixBlock3
    "\n-1000#0 -1000#-400 -1000;MR100 0;DR200 1000#0 1000#-200 1000;MR100 0;DR0 -3000;MR100 "
    "0;DR-200 1000#0 1000#200 1000;\n",
    // matrixBlock4
    "\nMR100 0;DR-400 -1000#0 -1000#400 -1000;MR100 0;DR-600 1000#0 1000#600 1000;MR100 0;DR-800 "
    "-1000#0 -1000#800 -1000;\n",
    // matrixBlock5
    "\nMR600 1500;DR-500 400#-1000 0#-500 -400#500 300#1000 0#500 -300#-500 200#-1000 0#-500 "
    "-200#500 100\n",
    // matrixBlock6
    "\n#1000 0#500 -100#-2000 0#500 -100#1000 0#500 100#-500 -200#-1000 0#-500 200#500 -300#1000 "
    "0#500 300\n",
    // matrixBlock7
    "\n#-500 -400#-1000 0#-500 400;MR0 0;\n",
    // arcBlock1
    "\nSP4;MA5600 2800;SO;MR-1600 0;AA-1600 0 0 0 1;MR100 0;AA-1500 0 0 0 0;MR700 0;AA0 -800 0 0 "
    "1;MR0 400;AA400 0 0 0 1;MR-200 0;\n",
    // arcBlock2
    "\nAA200 0 0 0 0;MR-100 0;AA100 0 0 0 1;MR-60 0;AA40 0 0 0 0;PS;\n",
    // textBlock1
    "\nSP5;DT 200 0 90;TX 2200 5000 0 22 test pa1175 dlq pp |wm;DT 132 0 90;TX 1900 4800 0 64 \n",
    // textBlock2
    "\n ! \" # $ % & ' ( ) * + , - . / 0 1 2 3 4 5 6 7 8 9 ; : < = > ? @;TX 2000 4600 0 64 "
    "ABCDEFGHIJKLM\n",
    // textBlock3
    "\nNOPRSQTUVWXYZ [\\]^_ `abcdefghijklmnopqrstuvwxyz{|}~;DT 240 0 90;TX 4660 3240 62 1 H;TX "
    "4900 3600 37 1 A;\n",
    // textBlock4
    "\nTX 5320 3810 12 1 k;TX 5740 3880 -12 1 l;TX 6200 3700 -37 1 O;TX 6500 3320 -62 1 H;TX 4360 "
    "2520 -75 1 \n",
    // textBlock5
    "\nM;TX 4600 2060 -50 1 A;TX 5020 1700 -25 1 C;TX 5520 1540 0 1 {;TX 6080 1640 25 1 T;TX 6540 "
    "1920 \n",
    // textBlock6
    "\n50 1 a;TX 6780 2440 75 1 b;PS;\n",
};

}  // namespace plottest
