#include "app/screen_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/machine/fake_console.h"

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ScreenLog, ShowsTheScreenAsLinesOfUtf8Text) {
    struct Case {
        std::string screen;
        std::string log;
    };
    const std::vector<Case> cases = {
        // "ТЕСТ" in ISO 8859-5, between the CR LF pairs of a message.
        {"\r\n\xC2\xB5\xC1\xC2\r\n", "\nТЕСТ\n"},
        {"\n\r \xC1\xB4\xB5\xBB\xB0\xB9", "\n СДЕЛАЙ\n"},
        // An echoed Enter, then the next message: one line end, not two.
        {"[Y]Y\r\r\nX", "[Y]Y\nX\n"},
        // Text written over a line keeps both.
        {"ab\rcd\n", "ab\ncd\n"},
        {"ab\bc\a\t\x01\x1B[2J\n", "ac\t\u2401\u241B[2J\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string log;
        app::ScreenLog screen([&](const std::string& text) { log += text; });
        screen.screen(bytes(c.screen));
        screen.finish();
        EXPECT_EQ(log, c.log) << c.screen;
    }
}

TEST(ScreenLog, MessagesTakeALineOfTheirOwn) {
    std::string log;
    app::ScreenLog screen([&](const std::string& text) { log += text; });
    testing_support::FakeConsole console;
    app::LoggedConsole logged(console, screen);
    logged.writeOut(bytes("ab"));
    screen.message("ados: the line went away");
    logged.writeErr(bytes("cd\r\n"));
    screen.message("ados: done");
    screen.finish();
    EXPECT_EQ(log, "ab\nados: the line went away\ncd\nados: done\n");
    EXPECT_EQ(console.out, "ab");
    EXPECT_EQ(console.err, "cd\r\n") << "the console gets every byte unchanged";
}

}  // namespace
