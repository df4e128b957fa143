#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

}  // namespace
