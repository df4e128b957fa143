#include "plottest/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plottest/layout.h"
#include "tests/plottest/bench.h"

using plottest::Msg;
using plottest::TestControl;
using plottest::Var;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing_support::PlottestBench;
using testing_support::tally;
using testing_support::text;

namespace {

// Keys of a full dialog with Enter up to the stop question, then `stop` and `cyclic`, then
// Enter at the subtest prompt (subtest E).
std::string fullDialog(const std::string& stop, const std::string& cyclic) {
    return "N\r\r\r\r\r\r" + stop + cyclic + "\r";
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

TEST(HexDigits, FromHexDigitOverEveryByte) {
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<std::uint8_t>(c);
        std::uint8_t expected;
        if (c <= 0x39 || c >= 0x80) {
            expected = b & 0x0F;  // digits, controls and, as negative bytes, 80h to FFh
        } else if (c <= 0x46) {
            expected = static_cast<std::uint8_t>(c - 0x37);
        } else {
            expected = static_cast<std::uint8_t>(c - 0x57);
        }
        EXPECT_EQ(TestControl::fromHexDigit(b), expected) << c;
    }
    const std::vector<std::pair<char, int>> examples = {
        {'0', 0},  {'9', 9},    {'A', 10},   {'F', 15},   {'a', 10},
        {'e', 14}, {'E', 14},   {'\r', 13},  {' ', 0},    {':', 3},
        {'@', 9},  {'G', 0xF0}, {'g', 0x10}, {'z', 0x23}, {'\xB3', 3}};
    for (auto [c, v] : examples)
        EXPECT_EQ(TestControl::fromHexDigit(static_cast<std::uint8_t>(c)), v) << c;
}

TEST(HexDigits, ToHexDigitIsUpperCase) {
    std::string digits;
    for (std::uint8_t v = 0; v < 16; ++v) digits += static_cast<char>(TestControl::toHexDigit(v));
    EXPECT_EQ(digits, "0123456789ABCDEF");
}

TEST(Dialog, TwoCharacterNumbersAndShortReads) {
    struct Case {
        std::string keys;
        std::uint8_t value;
    };
    // Hexadecimal, first character high; nothing typed is 99; one character is its digit.
    const std::vector<Case> cases = {{"99", 0x99}, {"05", 5}, {"0A", 10}, {"FF", 255}, {"10", 16},
                                     {"\r", 99},   {"?", 99}, {"5\r", 5}, {"7?", 7}};
    for (const auto& c : cases) {
        PlottestBench limit(fullDialog("Y" + c.keys, "N") + "K");
        EXPECT_EQ(limit.run(), 0) << c.keys;
        EXPECT_EQ(limit.var(Var::errorLimit), c.value) << c.keys;
        EXPECT_EQ(limit.var(Var::stopOnError), 1);

        PlottestBench repeats(fullDialog("N", "Y" + c.keys) + "K");
        EXPECT_EQ(repeats.run(), 0) << c.keys;
        EXPECT_EQ(repeats.var(Var::repeatsSet), c.value) << c.keys;
        EXPECT_EQ(repeats.var(Var::repeatsLeft), c.value) << c.keys;
        EXPECT_THAT(repeats.console.out, HasSubstr(tally(0, c.value)));
        EXPECT_THAT(repeats.console.out, Not(HasSubstr(tally(0, c.value + 1))));
    }
}

TEST(Dialog, EachMenuTakesItsValuesAndRefusesTheRest) {
    struct Case {
        std::string channel, speed, parity, stop, length;
        std::uint16_t dx;
        std::uint8_t lineInit;
        std::size_t refused;
    };
    // Speed and parity read the low four bits, where those of Enter (13, also M) stand for
    // Enter; stop bits and length take Enter itself, so M is refused there.
    const std::vector<Case> cases = {
        {"\r", "\r", "\r", "\r", "\r", 1, 0xA2, 0},
        {"x\xB5"
         "5",
         "\r", "\r", "\r", "\r", 5, 0xA2, 2},
        {"0", "897", "\r", "\r", "\r", 0, 0xE2, 2},
        {"\r", "E", "M", "\r", "\r", 1, 0xA2, 0},
        {"\r", "M", "21", "\r", "\r", 1, 0xAA, 1},
        {"\r", "0", "3", "02", "\r", 1, 0x1E, 1},
        {"\r", "\r", "\r", "M\r", "13", 1, 0xA3, 2},
    };
    for (const auto& c : cases) {
        const std::string keys = c.channel + c.speed + c.parity + c.stop + c.length;
        PlottestBench b("N" + keys + "NNN\rK");
        EXPECT_EQ(b.run(), 0) << keys;
        ASSERT_EQ(b.initCalls.size(), 1u) << keys;
        EXPECT_EQ(b.initCalls[0].dx, c.dx) << keys;
        EXPECT_EQ(b.initCalls[0].al(), c.lineInit) << keys;
        EXPECT_EQ(b.var(Var::lengthCode), c.lineInit & 0x03) << keys;
        EXPECT_EQ(occurrences(b.console.out, text(Msg::syntaxError)), c.refused) << keys;
    }
}

TEST(Dialog, StandardModeKeepsTheParametersOfTheLastGoodInitialisation) {
    // A dialog on channel 3 with the pause armed at 5 and two cycles succeeds; then the
    // standard mode reuses it, and a full dialog answered N keeps the pause armed at FFh.
    PlottestBench b(
        "N3\r\r\r\r\rY05Y02\r"
        "Y\r"
        "N\r\r\r\r\r\rN\r\r"
        "K");
    EXPECT_EQ(b.run(), 0);
    ASSERT_EQ(b.initCalls.size(), 3u);
    EXPECT_EQ(b.initCalls[0].dx, 3);
    EXPECT_EQ(b.initCalls[1].dx, 3);
    EXPECT_EQ(b.initCalls[1].al(), 0xA2);
    EXPECT_EQ(b.initCalls[2].dx, 1);
    EXPECT_EQ(b.var(Var::stopOnError), 1);
    EXPECT_EQ(b.var(Var::errorLimit), 0xFF);
    EXPECT_EQ(b.var(Var::repeatsSet), 2);  // cycles carried over from the first dialog
    EXPECT_EQ(occurrences(b.console.out, text(Msg::tally).substr(0, 20)), 6u);
}

// The line's set-up as the full dialog takes it: each menu's keys, Enter's defaults, and the
// low four bits the speed and parity menus read (M reads as Enter there).
TEST(Dialog, TheLineChoicesMakeTheChannelAndTheInitialisationByte) {
    struct Case {
        std::string keys;  // channel, speed, parity, stop bits, length
        int channel;
        std::uint8_t lineInit;
        int syntaxErrors;
    };
    const std::vector<Case> cases = {
        {"\r\r\r\r\r", 1, 0xA2, 0},
        {"27123", 2, 0xEF, 0},
        {"0M3\r2", 0, 0xBA, 0},
        {"x9\r9\r3\r\r", 9, 0xA2, 3},
    };
    for (const auto& c : cases) {
        PlottestBench b("N" + c.keys + "NNN\rK");
        EXPECT_EQ(b.run(), 0) << c.keys;
        ASSERT_FALSE(b.initCalls.empty()) << c.keys;
        EXPECT_EQ(b.initCalls[0].dx, c.channel) << c.keys;
        EXPECT_EQ(b.initCalls[0].al(), c.lineInit) << c.keys;
        EXPECT_EQ(occurrences(b.console.out, text(Msg::syntaxError)),
                  static_cast<std::size_t>(c.syntaxErrors))
            << c.keys;
    }
}

TEST(Dialog, LengthCodeStaysFromTheLastFullDialog) {
    PlottestBench b(
        "N\r\r\r\r3NNN\r"
        "Y\r"
        "K");
    b.statuses = {0x80, 0x60};  // the full dialog's line fails, the standard one works
    EXPECT_EQ(b.run(), 0);
    ASSERT_EQ(b.initCalls.size(), 2u);
    EXPECT_EQ(b.initCalls[0].al(), 0xA3);
    EXPECT_EQ(b.initCalls[1].al(), 0xA2);
    EXPECT_EQ(b.var(Var::lengthCode), 3);
}

TEST(Selection, KeysPickTheirSubtestAndTheRunCallsItThroughItsDirectoryWord) {
    struct Case {
        std::string key;
        int subtest;
    };
    const std::vector<Case> cases = {{"1", 1},  {"9", 9},   {"a", 10}, {"B", 11},
                                     {"e", 14}, {"\r", 14}, {"0F5", 5}};
    for (const auto& c : cases) {
        PlottestBench b("Y" + c.key + "K");
        std::vector<int> ran;
        std::vector<std::uint16_t> words;
        for (int k = 1; k <= 14; ++k) {
            b.program->setSubtestBody(k, [&ran, &words, k](TestControl& t) {
                ran.push_back(k);
                for (int j = 1; j <= 14; ++j) words.push_back(t.directoryWord(j));
                t.subtestDone();
            });
        }
        EXPECT_EQ(b.run(), 0);
        EXPECT_EQ(ran, std::vector<int>{c.subtest}) << c.key;
        ASSERT_EQ(words.size(), 14u);
        for (int j = 1; j <= 14; ++j) {
            const std::uint16_t entry = b.test->layout().entry(j);
            const std::uint16_t expected =
                j == c.subtest ? entry : (j <= 8 ? 0xC000 : 0x8000) | entry;
            EXPECT_EQ(words[j - 1], expected) << c.key << " word " << j;
        }
    }
}

TEST(Selection, LineStatusBitsThatFailTheInitialisation) {
    struct Case {
        std::uint8_t status;
        bool fails;
    };
    const std::vector<Case> cases = {{0x60, false}, {0x01, false}, {0x00, false},
                                     {0x80, true},  {0x10, true},  {0x08, true},
                                     {0x04, true},  {0x02, true},  {0x9C, true}};
    for (const auto& c : cases) {
        PlottestBench b("Y\rK");
        b.statuses = {c.status};
        EXPECT_EQ(b.run(), 0);
        const std::string filled = text(Msg::lineInitError).substr(0, 50);
        EXPECT_EQ(b.console.out.find(filled) != std::string::npos, c.fails) << int{c.status};
        EXPECT_EQ(b.var(Var::errorSeen), c.fails ? 1 : 0);
    }
    PlottestBench b("Y\rK");
    b.statuses = {0x9C};
    b.run();
    EXPECT_THAT(b.console.out, HasSubstr(text(Msg::lineInitError).substr(0, 50) + "9C"));
}

TEST(RunLoop, TallyAfterEveryCycleThenTheDialogAgain) {
    PlottestBench b(fullDialog("N", "Y03") + "K");
    int cycle = 0;
    b.program->setSubtestBody(14, [&cycle](TestControl& t) {
        if (++cycle == 1) t.countError();
        t.subtestDone();
    });
    EXPECT_EQ(b.run(), 0);
    EXPECT_THAT(b.console.out, EndsWith(tally(1, 1) + tally(1, 2) + tally(1, 3) +
                                        text(Msg::banner) + text(Msg::standardModePrompt) + "K"));
    EXPECT_EQ(b.var(Var::repeatsLeft), 3);
}

TEST(RunLoop, CountsWrapAtEightBits) {
    PlottestBench errors("Y\rK");
    errors.program->setSubtestBody(14, [](TestControl& t) {
        for (int i = 0; i < 256; ++i) t.countError();
        t.subtestDone();
    });
    errors.run();
    EXPECT_THAT(errors.console.out, HasSubstr(tally(0, 1)));

    PlottestBench cycles(fullDialog("N", "Y00") + "K");  // 0 runs 256 cycles
    cycles.run();
    EXPECT_THAT(cycles.console.out, HasSubstr(tally(0, 255) + tally(0, 0) + text(Msg::banner)));
}

TEST(RunLoop, KeyPollBetweenCycles) {
    // P on the keyboard during the first cycle restarts before the second; X is dropped.
    PlottestBench restart(fullDialog("N", "Y03") + "K");
    restart.pc.keyboard().schedule(0, "P");
    restart.run();
    EXPECT_THAT(restart.console.out,
                EndsWith(tally(0, 1) + text(Msg::banner) + text(Msg::standardModePrompt) + "K"));

    PlottestBench drop(fullDialog("N", "Y03") + "K");
    drop.pc.keyboard().schedule(0, "X");
    drop.run();
    EXPECT_THAT(drop.console.out, HasSubstr(tally(0, 3)));

    PlottestBench leave(fullDialog("N", "Y03"));
    leave.pc.keyboard().schedule(0, "k");
    EXPECT_EQ(leave.run(), 0);
    EXPECT_THAT(leave.console.out, EndsWith(tally(0, 1)));
}

TEST(ErrorPause, ComesOnceAtTheLimitAndAgainAfterTheCountWraps) {
    struct Case {
        std::string limit;
        int errors;
        int pauses;
    };
    const std::vector<Case> cases = {{"03", 4, 1},   {"03", 2, 0},   {"00", 255, 0},
                                     {"00", 256, 1}, {"01", 256, 1}, {"01", 257, 2}};
    for (const auto& c : cases) {
        // Each pause takes one key, an X; the rest of the Xs reach the standard-mode prompt.
        PlottestBench b(fullDialog("Y" + c.limit, "N") + "XXK");
        b.program->setSubtestBody(14, [&c](TestControl& t) {
            for (int i = 0; i < c.errors; ++i) t.countError();
            t.subtestDone();
        });
        EXPECT_EQ(b.run(), 0);
        const std::string listed = text(Msg::standardList1);
        EXPECT_EQ(occurrences(b.console.out, listed), static_cast<std::size_t>(2 - c.pauses))
            << c.limit << " " << c.errors;
    }
}

TEST(ErrorPause, HelpChosenByTheLastCheck) {
    struct Case {
        std::uint8_t expected;
        std::uint8_t firstReplyByte;
        std::vector<Msg> help;
    };
    const std::vector<Case> cases = {
        {1, 'R', {Msg::lineHelp}},
        {2, 'R', {Msg::modeHelp}},
        {'T',
         'R',
         {Msg::replyHelp1, Msg::replyHelp2, Msg::codesHeading, Msg::rCodes1, Msg::rCodes2,
          Msg::codes08And09}},
        {'A',
         'T',
         {Msg::replyHelp1, Msg::replyHelp2, Msg::codesHeading, Msg::otherCodes1, Msg::otherCodes2}},
    };
    for (const auto& c : cases) {
        PlottestBench b(fullDialog("Y01", "N") + "H\rK");
        b.program->setSubtestBody(14, [&c](TestControl& t) {
            t.set(Var::expectedReply, c.expected);
            t.set(Var::replyBuffer, c.firstReplyByte);
            t.countError();
            t.showMessage(Msg::title9);  // the run goes on after the help
            t.subtestDone();
        });
        EXPECT_EQ(b.run(), 0);
        std::string help = "H";
        for (Msg m : c.help) help += text(m);
        EXPECT_THAT(b.console.out, HasSubstr(help + "\r" + text(Msg::title9) + tally(1, 1)))
            << int{c.expected};
    }
}

TEST(ErrorPause, ControlKeysInThePauseAndAfterTheHelp) {
    struct Case {
        std::string keys;
        bool restarts;
    };
    for (const Case& c :
         std::vector<Case>{{"K", false}, {"HK", false}, {"P", true}, {"hp", true}}) {
        PlottestBench b(fullDialog("Y01", "N") + c.keys + "K");
        b.program->setSubtestBody(14, [](TestControl& t) {
            t.countError();
            t.showMessage(Msg::title9);
            t.subtestDone();
        });
        EXPECT_EQ(b.run(), 0);
        EXPECT_THAT(b.console.out, Not(HasSubstr(text(Msg::title9)))) << c.keys;
        EXPECT_EQ(b.console.out.find(text(Msg::banner), 10) != std::string::npos, c.restarts)
            << c.keys;
    }
}

TEST(LineStatusReport, EveryBitRewrittenForEachReport) {
    PlottestBench b("Y\rK");
    b.program->setSubtestBody(14, [](TestControl& t) {
        for (std::uint8_t s : {0xFF, 0x00, 0x80, 0x25}) t.reportLineStatus(s);
        t.subtestDone();
    });
    EXPECT_EQ(b.run(), 0);
    // The value characters, bit 7 first, in the order printed.
    std::string digits;
    const std::string marker = "   -     ";
    for (auto at = b.console.out.find(marker); at != std::string::npos;
         at = b.console.out.find(marker, at + 1))
        digits += b.console.out[at - 1];
    EXPECT_EQ(digits,
              "11111111"
              "00000000"
              "10000000"
              "00100101");
    EXPECT_EQ(b.var(Var::expectedReply), 1);
    EXPECT_THAT(b.console.out, HasSubstr(tally(4, 1)));
}

TEST(Console, ReadKeysStoresUpToCountAndStopsAtQueryOrEnter) {
    struct Case {
        std::string keys;
        int count;
        std::uint8_t returned;
        std::string buffer;
    };
    const std::vector<Case> cases = {{"12", 2, '2', "12???"},
                                     {"1\r", 2, '\r', "1????"},
                                     {"?", 1, '?', "Y????"},
                                     {"x", 1, 'x', "x????"},
                                     {"abcde", 5, 'e', "abcde"}};
    for (const auto& c : cases) {
        PlottestBench b("Y\r" + c.keys + "K");
        std::uint8_t returned = 0;
        b.program->setSubtestBody(14, [&](TestControl& t) {
            returned = t.readKeys(c.count);
            t.subtestDone();
        });
        b.run();
        EXPECT_EQ(returned, c.returned) << c.keys;
        std::string buffer;
        for (std::uint16_t i = 0; i < 5; ++i)
            buffer += static_cast<char>(b.var(Var::replyBuffer, i));
        EXPECT_EQ(buffer, c.buffer) << c.keys;
    }
}

TEST(Console, WaitEnterGoesOnThroughOrdinaryKeys) {
    for (const std::string end : {"\r", "?"}) {
        PlottestBench b("Y\rabc" + end + "K");
        b.program->setSubtestBody(14, [](TestControl& t) {
            t.waitLowSpeed();
            t.showMessage(Msg::title5);
            t.subtestDone();
        });
        EXPECT_EQ(b.run(), 0);
        EXPECT_THAT(b.console.out,
                    HasSubstr(text(Msg::lowSpeed) + "abc" + end + text(Msg::title5) + tally(0, 1)));
        EXPECT_EQ(b.var(Var::replyBuffer, 0), 'Y');  // the last stored answer, untouched
    }
}

}  // namespace
