#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/serial_device.h"
#include "host/wall_clock.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/session_helpers.h"

using testing::HasSubstr;
using testing_support::Background;
using testing_support::exchange;
using testing_support::openLine;
using testing_support::runBinary;
using testing_support::simPath;

namespace {

// The pty that `sim`, a pa1175sim --pty, announces, opened as the PC's end; null if none.
std::unique_ptr<host::SerialDevice> openServed(Background& sim, const devices::TimeSource& time) {
    const std::string path = sim.readLine(5000);
    EXPECT_THAT(path, testing::StartsWith("/dev/pts/"));
    return path.starts_with("/dev/pts/") ? openLine(path, time) : nullptr;
}

TEST(Pa1175sim, ServesANewPtyAndEndsCleanlyOnSignals) {
    // Unique, so that builds testing side by side do not share the file.
    const std::string plot =
        testing::TempDir() + "pa1175sim-plot-" + std::to_string(::getpid()) + ".svg";
    std::remove(plot.c_str());
    for (int sig : {SIGTERM, SIGINT}) {
        Background sim(simPath(), {"--pty", "--plot", plot});
        host::WallClock clock;
        const auto device = openServed(sim, clock);
        ASSERT_TRUE(device);
        auto& dev = *device;
        EXPECT_EQ(exchange(dev, "\n\n"), "TTTT\r");
        EXPECT_EQ(exchange(dev, "\nSP1\n"), "TTTT\r");
        EXPECT_EQ(exchange(dev, "\nKT\n"), "AAAA\r");
        EXPECT_EQ(sim.stop(sig), 0);
        std::ifstream svg(plot);
        std::stringstream text;
        text << svg.rdbuf();
        EXPECT_THAT(text.str(), HasSubstr("<svg"));
        std::remove(plot.c_str());
    }
}

TEST(Pa1175sim, WakesForItsOwnBlockTimeout) {
    Background sim(simPath(), {"--pty", "--sim", "block-timeout-ms=200"});
    host::WallClock clock;
    const auto device = openServed(sim, clock);
    ASSERT_TRUE(device);
    auto& dev = *device;
    // A block that never ends: answered RRRR once the plotter's own timeout has run out.
    const auto sent = std::chrono::steady_clock::now();
    const std::string reply = exchange(dev, "\nSP1;");
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(reply, "RRRR\r");
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_EQ(exchange(dev, "\n\n"), "TTTT\r");
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(Pa1175sim, RefusesBadUseWithStatusTwo) {
    EXPECT_EQ(runBinary(simPath(), {}).status, 2);
    EXPECT_EQ(runBinary(simPath(), {"--pty", "--sim", "nonsense=1"}).status, 2);
    auto r = runBinary(simPath(), {"/dev/null"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("not a serial device"));
}

// A picture that cannot be written ends the simulator with a status of its own, not as a lost
// device or a clean end: a file size limit, set by prlimit for the simulator alone, stands in
// for a full disk.
TEST(Pa1175sim, APictureNotWrittenHasAStatusOfItsOwn) {
    const std::string prlimit = "/usr/bin/prlimit";
    if (::access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no prlimit (util-linux)";
    {
        const std::string plot =
            testing::TempDir() + "pa1175sim-full-" + std::to_string(::getpid()) + ".svg";
        Background sim(prlimit, {"--fsize=64", simPath(), "--pty", "--plot", plot});
        EXPECT_THAT(sim.readLine(5000), testing::StartsWith("/dev/pts/"));
        EXPECT_EQ(sim.stop(SIGTERM), 5) << "a picture not written is no clean end";
        EXPECT_NE(::access(plot.c_str(), F_OK), 0) << "and no part of it is left";
    }
}

}  // namespace
