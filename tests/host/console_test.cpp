#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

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
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        const int devNull = open("/dev/null", O_RDONLY);
        {
            host::Console c(charset, devNull, slave, slave);
            EXPECT_TRUE(c.writeOut(in).ok());
        }
        usleep(20000);
        EXPECT_EQ(drain(master), shown);
        close(devNull);
        close(master);
        close(slave);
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

}  // namespace
