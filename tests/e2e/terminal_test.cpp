// ados at a terminal: a pty as its standard input, output and error, the screen read from the
// master side byte for byte.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/charset.h"
#include "tests/e2e/on_a_terminal.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/expected_texts.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::OnATerminal;
using testing_support::runBinary;

namespace {

// ados with the pty as its standard input, output and error; `lang` is its whole locale, and
// its terminal one that shows a title.
testing_support::OnATerminal::Setup onScreen(const std::string& lang) {
    return {true, lang, "xterm"};
}

// A key at the channel prompt reaches DOS as the PC's keyboard gives it: an arrow as one
// extended key (00h, then 48h) and no ESC, Backspace (DEL or Ctrl-H) as BS. The screen shows
// exactly what the same bytes give on a pipe, LF for LF, and Ctrl-C's message starts on a
// line of its own.
TEST(AtATerminal, KeysArriveAsThePcsAndTheScreenGetsThePcsBytes) {
    const struct {
        std::string typed, piped;
    } cases[] = {
        {"\x1b[A", std::string("\0H", 2)},
        {"\x7f", "\b"},
        {"\x08", "\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        const auto piped = runBinary(adosPath(), {"plottest"}, "N" + c.piped);
        ASSERT_EQ(piped.status, 3);
        OnATerminal t(adosPath(), {"--charset", "iso-8859-5", "plottest"}, onScreen("C.UTF-8"));
        const std::string prompt = testing_support::text(plottest::Msg::channelPrompt);
        // Keys typed before ados has the terminal would be echoed by the terminal itself.
        ASSERT_TRUE(t.awaitEnd(testing_support::text(plottest::Msg::standardModePrompt)));
        t.type("N");
        ASSERT_TRUE(t.awaitEnd(prompt)) << t.screen;
        t.type(c.typed);
        // As a terminal shows them: the echoed 00h in caret notation, BS as it is.
        // At a terminal the start-up lines come first.
        const std::string shown =
            "ados: channel 0 leads to nothing\r\n"
            "ados: channel 1 leads to the plotter simulator, set to 2400 baud 7N1\r\n"
            "ados: Ctrl-T ? lists the plotter's panel keys\r\n" +
            host::renderForIso8859_5Terminal(
                {reinterpret_cast<const std::uint8_t*>(piped.out.data()), piped.out.size()});
        ASSERT_TRUE(t.awaitEnd(shown)) << t.screen;
        EXPECT_EQ(t.screen, shown);
        t.type("\x03");
        // The verdict comes last, in a line of its own.
        const std::string ended =
            "\r\nados: interrupted (Ctrl-C)\r\n"
            "ados: interrupted by Ctrl-C before any subtest ran; no error counted so far\r\n";
        ASSERT_TRUE(t.awaitEnd(ended)) << t.screen;
        EXPECT_EQ(t.screen, shown + ended);
        EXPECT_EQ(t.wait(), 130);
    }
}

// With a locale that is not UTF-8 ados says once how to choose the charset; K ends the run
// and the shell's prompt finds a fresh line.
TEST(AtATerminal, ALocaleWithoutUtf8GetsOneHintAndTheLastLineIsEnded) {
    OnATerminal t(adosPath(), {"endbanner", "plottest"}, onScreen("C"));
    const std::string prompt = testing_support::text(plottest::Msg::standardModePrompt);
    ASSERT_TRUE(t.awaitEnd(prompt)) << t.screen;
    t.type("K");
    ASSERT_TRUE(t.awaitEnd("K\r\nados: none: no subtest ran\r\n")) << t.screen;
    EXPECT_EQ(t.wait(), 0);
    EXPECT_THAT(t.screen, testing::StartsWith("ados: the locale (LANG=C) is not UTF-8"));
    EXPECT_THAT(t.screen, HasSubstr("give --charset utf-8"));
    EXPECT_EQ(t.screen.find("--charset"), t.screen.rfind("--charset"));
}

// Where a full check stands, on Ctrl-T s and in the terminal's title, never on the PC's
// screen; Ctrl-T q in the middle of it is an interruption, said by whom and where.
TEST(AtATerminal, StatusKeyTellsWhereTheCheckStandsAndQuitIsNoPass) {
    OnATerminal t(adosPath(), {"--charset", "iso-8859-5", "plottest"}, onScreen("C.UTF-8"));
    ASSERT_TRUE(t.awaitEnd(testing_support::text(plottest::Msg::standardModePrompt)));
    t.type("Y\r");
    const std::string titleA = testing_support::text(plottest::Msg::titleA);
    ASSERT_TRUE(t.awaitEnd(titleA, 20000)) << t.screen;
    t.type("\x14s");
    ASSERT_TRUE(t.awaitEnd(" in; panel: computer, full speed, power on\r\n", 5000)) << t.screen;
    EXPECT_THAT(t.screen, testing::ContainsRegex(
                              "plottest: subtest A \\(repeatability\\) of the full check: block "
                              "[0-9]+ of 66; cycle 1 of 1; no error counted so far; about [0-9]+"));
    EXPECT_THAT(t.screen, testing::ContainsRegex("\x1b\\]2;ados: subtest A block [0-9]+/66, "
                                                 "cycle 1/1, 0 errors, [0-9]+ s left\x07"));
    t.type("\x14q");
    ASSERT_TRUE(t.awaitEnd("\x1b[23;2t", 5000)) << t.screen;
    EXPECT_THAT(t.screen,
                testing::ContainsRegex(
                    "\r\nados: interrupted by Ctrl-T q in subtest A \\(repeatability\\) "
                    "of the full check, at block [0-9]+ of 66; no error counted so far\r\n"));
    EXPECT_EQ(t.wait(), 130);
}

}  // namespace
