/*
 * Checks a built 16-bit program image byte by byte. The fixture has ImageLayout build the image,
 * and the tests look up addresses through the same layout object and compare the bytes there with
 * literals or with the kBlocks and kTexts tables. Four trap bytes mark a piece of code, so a jump
 * or a directory entry can be followed to its target and recognised. Each test gets a fresh
 * fixture and none changes the image, so their order does not matter.
 */
#include "plottest/image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plottest/layout.h"

namespace layout = plottest::layout;
using plottest::Block;
using plottest::Code;
using plottest::ImageLayout;
using plottest::kBlocks;
using plottest::kTexts;
using plottest::Msg;
using plottest::Var;

namespace {

struct ImageTest : testing::Test {
    // Must stay declared above image: members are initialised in declaration order, and the
    // initialiser of image calls lay.build.
    ImageLayout lay;
    // Each trap names its code: 0F FF, then the code and subtest number.
    std::vector<std::uint8_t> image = lay.build([](Code c, int k) {
        return ImageLayout::TrapBytes{0x0F, 0xFF, static_cast<std::uint8_t>(c),
                                      static_cast<std::uint8_t>(k)};
    });

    // Words are stored low byte first: the bytes 34 12 read as 1234h. The index is not checked, so
    // both bytes must lie inside the image.
    std::uint16_t word(std::size_t at) const {
        return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
    }
    std::string bytes(std::size_t at, std::size_t n) const {
        return std::string(image.begin() + static_cast<std::ptrdiff_t>(at),
                           image.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // Where a near jump at `at` leads.
    std::uint16_t jumpTarget(std::uint16_t at) const {
        EXPECT_EQ(image[at], 0xE9);
        // The displacement counts from the end of the three-byte jump, and the cast wraps the sum
        // at 64 KB, so a backward jump works too: at 3, the displacement FFFEh leads to 4.
        return static_cast<std::uint16_t>(at + 3 + word(at + 1u));
    }
};

TEST_F(ImageTest, HeaderJumpsNameAndDirectoryAsStored) {
    // The explicit length is needed because the expected bytes contain zeros, where a plain C
    // string would end.
    EXPECT_EQ(bytes(jumpTarget(0), 4), std::string("\x0F\xFF\x00\x00", 4));
    EXPECT_EQ(bytes(jumpTarget(3), 4), std::string("\x0F\xFF\x01\x00", 4));
    EXPECT_EQ(bytes(6, 16), std::string("\0\0\xA2\x0BTECT PA1175\x1C", 16));
    EXPECT_EQ(word(0x32), 0);
    for (int k = 1; k <= 14; ++k) {
        const std::uint16_t stored = word(layout::directoryWord(k));
        const std::uint16_t entry = stored & layout::kEntryMask;
        EXPECT_EQ(stored & layout::kFlagMask, k <= 8 ? 0x4000 : 0x0000) << k;
        // The template holds the same words with bit 15 set as well, so flags stored as 4000h read
        // C000h there.
        EXPECT_EQ(word(lay.directoryTemplate() + 2u * (k - 1)), stored | 0x8000) << k;
        EXPECT_EQ(entry, lay.entry(k));
        EXPECT_LT(entry + 20u, 0x1000u);
        // EB 0E over the name, the code at entry + 16.
        const char digit = "0123456789ABCDE"[k];
        // Two jump bytes and 14 name characters make 16; subtest 14 appears as the digit E.
        EXPECT_EQ(bytes(entry, 16), std::string("\xEB\x0ETECTA ") + digit + " PA1175") << k;
        // A short jump counts from its own end, so entry + 2 + 0Eh is entry + 16, where the trap
        // must begin.
        EXPECT_EQ(image[entry + 2u + 0x0E], 0x0F);
        EXPECT_EQ(bytes(entry + 16u, 4), std::string("\x0F\xFF\x02", 3) + static_cast<char>(k));
    }
}

TEST_F(ImageTest, ScriptTableFollowsTheHeaderBlockByBlock) {
    std::size_t at = 0x34;
    for (std::size_t b = 0; b < kBlocks.size(); ++b) {
        const std::string_view block = kBlocks[b];
        EXPECT_EQ(lay.block(static_cast<Block>(b)), at);
        EXPECT_EQ(bytes(at, block.size()), block);
        // Guards the size - 2 below, which would wrap round for a shorter block.
        ASSERT_GE(block.size(), 2u);
        EXPECT_EQ(block.front(), '\n');
        EXPECT_EQ(block.back(), '\n');
        EXPECT_EQ(block.substr(1, block.size() - 2).find('\n'), std::string_view::npos) << b;
        EXPECT_EQ(block.size() == 2, static_cast<Block>(b) == Block::emptyBlock) << b;
        EXPECT_LE(block.size(), 125u);
        for (char c : block.substr(1, block.size() - 2)) EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
        at += block.size();
    }
    EXPECT_EQ(kBlocks.size(), 32u);
    // The total includes both line feeds of each block, so the table ends at 34h + 1765 = 719h.
    EXPECT_EQ(at - 0x34, 1765u);
    EXPECT_EQ(kBlocks[static_cast<std::size_t>(Block::checksumProbeBlock)], "\nSP1\n");
    EXPECT_EQ(kBlocks[static_cast<std::size_t>(Block::sensorBlockPlusY)].size(), 27u);
    EXPECT_EQ(kBlocks[static_cast<std::size_t>(Block::arcBlock1)].size(), 125u);
    // The run of 64 text characters of the second text line: a blank before each of 21h to 39h,
    // 3Bh, 3Ah, 3Ch to 40h.
    const std::string_view text2 = kBlocks[static_cast<std::size_t>(Block::textBlock2)];
    std::string run;
    for (int c = 0x21; c <= 0x40; ++c) {
        run += ' ';
        run += static_cast<char>(c == 0x3A ? 0x3B : c == 0x3B ? 0x3A : c);
    }
    EXPECT_EQ(text2.substr(1, 64), run);
}

TEST_F(ImageTest, EveryTextIsACountedMessageWithoutADollarInside) {
    for (std::size_t m = 0; m < kTexts.size(); ++m) {
        const std::uint16_t at = lay.message(static_cast<Msg>(m));
        const std::string_view text = kTexts[m];
        // The count leaves out the closing dollar, and as a single byte it limits a text to 255
        // characters.
        EXPECT_EQ(image[at], text.size()) << m;
        EXPECT_EQ(bytes(at + 1u, text.size()), text) << m;
        EXPECT_EQ(image[at + 1u + text.size()], '$') << m;
        EXPECT_EQ(text.find('$'), std::string_view::npos) << m;  // DOS would stop there
    }
}

TEST_F(ImageTest, LookalikeLettersKeepTheirAlphabet) {
    struct Case {
        Msg msg;
        int pos;  // from the end when negative
        std::uint8_t byte;
    };
    const std::vector<Case> cases = {
        {Msg::banner, 7, 'T'},  // "TECT" Latin in the banner
        {Msg::banner, 8, 'E'},
        {Msg::tally, 2, 0xC2},  // "ТЕСТ РА1175" Cyrillic in the tally
        {Msg::tally, 7, 0xC0},
        {Msg::tally, 31, 'X'},  // placeholders: one Latin X, two Cyrillic Х
        {Msg::tally, 32, 0xC5},
        {Msg::tally, 43, 'Y'},
        {Msg::title5, -1, 0xC5},  // - Х
        {Msg::title6, -1, 'X'},   // + X
        {Msg::sensorFailure6, -1, 0xC5},
        {Msg::title7, -1, 'Y'},
        {Msg::outputError, -2, 0xC5},  // =ХX
        {Msg::outputError, -1, 'X'},
    };
    for (const auto& c : cases) {
        const std::string_view text = kTexts[static_cast<std::size_t>(c.msg)];
        // A negative position converts to a huge unsigned value and the sum wraps back into range:
        // with 10 characters, -1 gives 9.
        const std::size_t pos = c.pos < 0 ? text.size() + c.pos : static_cast<std::size_t>(c.pos);
        ASSERT_LT(pos, text.size());
        EXPECT_EQ(static_cast<std::uint8_t>(text[pos]), c.byte)
            << static_cast<int>(c.msg) << " at " << c.pos;
    }
}

TEST_F(ImageTest, VariablesHoldTheirStoredValues) {
    const auto params = bytes(lay.var(Var::checksumOn), 7);
    EXPECT_EQ(params, std::string("\x00\xFF\x00\x01\x01\xA2\x01", 7));
    EXPECT_EQ(bytes(lay.var(Var::standardParams), 7), params);
    EXPECT_EQ(image[lay.var(Var::lengthCode)], 2);
    EXPECT_EQ(bytes(lay.var(Var::baudBitsTable), 8),
              std::string("\x00\x20\x40\x60\x80\xA0\xC0\xE0", 8));
    EXPECT_EQ(image[lay.var(Var::maxSubtest)], 14);
    EXPECT_EQ(image[lay.var(Var::selectedSubtest)], 14);
    EXPECT_EQ(image[lay.var(Var::errorCount)], 0);
    EXPECT_EQ(image[lay.var(Var::runMode)], 0);
    // The bit table points at each report line's CR, whose tenth character is the value.
    const std::string bitDigits = "76543210";
    for (std::size_t i = 0; i < 8; ++i) {
        // Table entries are two-byte addresses, the first for bit 7 and the last for bit 0.
        const std::uint16_t line = word(lay.var(Var::bitTable) + 2 * i);
        EXPECT_EQ(bytes(line, 2), "\r\n");
        EXPECT_EQ(image[line + 5u], bitDigits[i]);
        EXPECT_EQ(image[line + 9u], 0xC5);
    }
}

}  // namespace
