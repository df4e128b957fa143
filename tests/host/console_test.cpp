#include "host/console.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "host/session_signals.h"
#include "tests/support/pty.h"

namespace {

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

std::string drain(int fd) {
    std::string s;
    char buf[256];
    fcntl(fd, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

TEST(Console, PipeOutputIsUnchangedAndUtf8OnRequest) {
    Pipe in, out;
    close(in.fds[1]);
    in.fds[1] = open("/dev/null", O_WRONLY);
    const std::vector<std::uint8_t> bytes = {0xB0, 0x1B, '\r'};
    {
        host::Console raw(host::Charset::automatic, in.fds[0], out.fds[1], out.fds[1]);
        EXPECT_TRUE(raw.writeOut(bytes).ok());
        EXPECT_EQ(drain(out.fds[0]), "\xB0\x1B\r");
    }
    host::Console utf8(host::Charset::utf8, in.fds[0], out.fds[1], out.fds[1]);
    EXPECT_TRUE(utf8.writeOut(bytes).ok());
    EXPECT_EQ(drain(out.fds[0]), "\u0410\u241B\r");
}

TEST(Console, PipedStdinEndsAndFullDiskIsReported) {
    Pipe in;
    ASSERT_EQ(write(in.fds[1], "ab", 2), 2);
    close(in.fds[1]);
    in.fds[1] = open("/dev/null", O_WRONLY);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    host::Console c(host::Charset::automatic, in.fds[0], full, full);
    EXPECT_FALSE(c.stdinIsTerminal());
    EXPECT_EQ(c.readStdin(), 'a');
    EXPECT_EQ(c.readStdin(), 'b');
    EXPECT_EQ(c.readStdin(), std::nullopt);
    EXPECT_EQ(c.readStdin(), std::nullopt);
    const std::vector<std::uint8_t> bytes = {'x'};
    auto r = c.writeOut(bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.written, 0u);
    EXPECT_NE(r.error.find("No space"), std::string::npos);
    close(full);
}

// On a terminal, whatever it shows and whatever the locale says, a device's escape sequence
// or C1 byte never goes out raw; CR, LF, BS, TAB and BEL do.
TEST(Console, ATerminalNeverGetsARawEscapeOnAnyCharset) {
    const char* lang = std::getenv("LANG");
    const std::string savedLang = lang ? lang : "";
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    const std::string bytes =
        "\xB0\x1B[2J\x9B"
        "1m\r\n\b\t\a\x7F";
    const std::vector<std::uint8_t> in(bytes.begin(), bytes.end());
    for (const auto& [charset, shown] :
         {std::pair{host::Charset::automatic, std::string("\xB0^[[2J<9B>1m\r\n\b\t\a^?")},
          std::pair{host::Charset::iso8859_5, std::string("\xB0^[[2J<9B>1m\r\n\b\t\a^?")},
          std::pair{host::Charset::utf8,
                    std::string("\u0410\u241B[2J\u20399B\u203A1m\r\n\b\t\a\u2421")}}) {
        testing_support::TestPty pty;
        pty.makeRaw();
        const int devNull = open("/dev/null", O_RDONLY);
        {
            host::Console c(charset, devNull, pty.slave(), pty.slave());
            EXPECT_TRUE(c.writeOut(in).ok());
        }
        EXPECT_EQ(pty.drain(), shown);
        close(devNull);
    }
    if (savedLang.empty()) {
        ::unsetenv("LANG");
    } else {
        ::setenv("LANG", savedLang.c_str(), 1);
    }
}

// A pipe whose reader left shows as such, so the session can end quietly.
TEST(Console, AClosedPipeIsToldApartFromOtherFailures) {
    Pipe out;
    ::signal(SIGPIPE, SIG_IGN);
    close(out.fds[0]);
    out.fds[0] = open("/dev/null", O_RDONLY);
    const int devNull = open("/dev/null", O_RDONLY);
    host::Console c(host::Charset::automatic, devNull, out.fds[1], out.fds[1]);
    const std::vector<std::uint8_t> bytes = {'x'};
    const auto r = c.writeOut(bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.readerGone);
    close(devNull);
}

// A signal that comes after the session last looked, just before a read of a key or a write
// of the screen to a full pipe starts, still ends the wait instead of leaving it blocked
// until a key comes or the reader takes something.
TEST(Console, ASignalJustBeforeABlockingReadOrWriteStillEndsIt) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        host::SessionSignals signals;
        Pipe in, out, done;
        if (write) {
            ::fcntl(out.fds[1], F_SETFL, O_NONBLOCK);
            const std::string chunk(4096, 'x');
            while (::write(out.fds[1], chunk.data(), chunk.size()) > 0) {
            }
            ::fcntl(out.fds[1], F_SETFL, 0);
        }
        host::Console c(host::Charset::iso8859_5, in.fds[0], out.fds[1], out.fds[1]);
        struct Ended {};
        int looks = 0;
        c.setInterruptCheck([&] {
            if (looks++ == 0) {
                ::raise(SIGTERM);  // just after this look
                return;
            }
            if (host::SessionSignals::pending()) throw Ended{};
        });
        // Should it block, a key or a reader after two seconds ends it with the wrong answer.
        std::thread late([&] {
            pollfd p{done.fds[0], POLLIN, 0};
            if (::poll(&p, 1, 2000) != 0) return;
            if (write)
                drain(out.fds[0]);
            else
                EXPECT_EQ(::write(in.fds[1], "k", 1), 1);
        });
        const std::vector<std::uint8_t> bytes = {'y'};
        if (write)
            EXPECT_THROW(c.writeOut(bytes), Ended);
        else
            EXPECT_THROW(c.readStdin(), Ended);
        EXPECT_EQ(::write(done.fds[1], "x", 1), 1);
        late.join();
    }
}

}  // namespace

namespace {

// Everything the far side of a pty shows within `ms`.
using testing_support::TestPty;

TEST(ConsoleOnATerminal, KeysSequencesOutputAndOurMessagesAsTheScreenNeedsThem) {
    TestPty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
    ASSERT_TRUE(before.c_oflag & OPOST);
    {
        host::Console c(host::Charset::iso8859_5, pty.slave(), pty.slave(), pty.slave());
        termios during{};
        ASSERT_EQ(::tcgetattr(pty.slave(), &during), 0);
        EXPECT_FALSE(during.c_oflag & OPOST);

        ASSERT_EQ(::write(pty.master(), "\x1b[Ax\x1b", 5), 5);
        EXPECT_EQ(c.terminalKey(std::chrono::milliseconds{500}), machine::extendedKey(0x48));
        EXPECT_EQ(c.terminalKey(std::chrono::milliseconds{0}), 'x');
        EXPECT_EQ(c.terminalKey(std::chrono::milliseconds{0}), std::nullopt);  // ESC held back
        EXPECT_EQ(c.terminalKey(std::chrono::milliseconds{500}), 0x1B);        // then ESC

        const std::vector<std::uint8_t> line = {'o', 'k', '\r', '\n', 'a', 'b'};
        ASSERT_TRUE(c.writeOut(line).ok());
        EXPECT_EQ(pty.drain(), "ok\r\nab");  // no CR added to the LF
        c.message("ados: one\ntwo");
        EXPECT_EQ(pty.drain(), "\r\nados: one\r\ntwo\r\n");
        c.message("ados: three");  // already at a line's start
        EXPECT_EQ(pty.drain(), "ados: three\r\n");
        ASSERT_TRUE(c.writeOut(line).ok());
        c.endLine();
        EXPECT_EQ(pty.drain(), "ok\r\nab\r\n");
        // Back at column 0 of a line that has text is not a fresh line; after LF CR it is.
        const std::vector<std::uint8_t> back = {'x', 'y', '\r'}, banner = {'\n', '\r'};
        ASSERT_TRUE(c.writeOut(back).ok());
        c.message("ados: four");
        EXPECT_EQ(pty.drain(), "xy\r\r\nados: four\r\n");
        ASSERT_TRUE(c.writeOut(banner).ok());
        c.message("ados: five");
        EXPECT_EQ(pty.drain(), "\n\rados: five\r\n");
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(ConsoleOnATerminal, ALocaleWithoutUtf8HintsAtTheCharsetOnlyOnATerminal) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", "C", 1);
    TestPty pty;
    Pipe out;
    const int in = ::open("/dev/null", O_RDONLY);
    auto hint = host::Console(host::Charset::automatic, in, pty.slave(), pty.slave()).charsetHint();
    ASSERT_TRUE(hint.has_value());
    EXPECT_THAT(*hint, testing::HasSubstr("LANG=C)"));
    EXPECT_THAT(*hint, testing::HasSubstr("--charset utf-8"));
    EXPECT_FALSE(host::Console(host::Charset::utf8, in, pty.slave(), pty.slave()).charsetHint());
    EXPECT_FALSE(host::Console(host::Charset::automatic, in, out.fds[1], 2).charsetHint());
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    EXPECT_FALSE(
        host::Console(host::Charset::automatic, in, pty.slave(), pty.slave()).charsetHint());
    ::close(in);
}

}  // namespace
