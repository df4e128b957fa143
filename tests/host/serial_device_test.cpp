#include "host/serial_device.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "host/marked_input.h"
#include "host/pty.h"
#include "tests/support/pty.h"
#include "tests/support/temp_files.h"

namespace {

struct MarkedCase {
    std::vector<std::string> reads;  // the stream as the driver hands it over, in pieces
    std::string events;              // b:XX a byte, e:XX a byte with an error, B a break
};

class MarkedInput : public testing::TestWithParam<MarkedCase> {};

TEST_P(MarkedInput, DecodesMarksAcrossReads) {
    std::string events;
    host::MarkedInputDecoder d(
        [&](const devices::Received& r) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%c:%02X ", r.parityError ? 'e' : 'b', r.value);
            events += buf;
        },
        [&] { events += "B "; });
    for (const auto& piece : GetParam().reads) {
        std::vector<std::uint8_t> bytes(piece.begin(), piece.end());
        d.feed(bytes);
    }
    EXPECT_EQ(events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MarkedInput,
    testing::Values(
        MarkedCase{{"TT"}, "b:54 b:54 "}, MarkedCase{{"\xFF\xFF"}, "b:FF "},
        MarkedCase{{"\xFF", "\xFF"}, "b:FF "}, MarkedCase{{std::string("\xFF\x00\x00", 3)}, "B "},
        MarkedCase{{std::string("\xFF", 1), std::string("\x00", 1), std::string("\x00", 1)}, "B "},
        MarkedCase{{std::string("\xFF\x00T", 3)}, "e:54 "},
        MarkedCase{{std::string("A\xFF\x00\x00"
                                "B",
                                5)},
                   "b:41 B b:42 "},
        MarkedCase{{"\xFF"
                    "A"},
                   "b:FF b:41 "}));  // no mark the driver makes

// A pty whose slave the device under test opens by its name.
struct Pty : testing_support::TestPty {
    Pty() { closeSlave(); }
};

struct StillClock : devices::TimeSource {
    devices::Nanos t = 0;
    devices::Nanos read() const override { return t; }
};

std::unique_ptr<host::SerialDevice> openOrFail(const std::string& path,
                                               const devices::TimeSource& time,
                                               std::vector<std::string>* warnings = nullptr) {
    auto result = host::SerialDevice::open(path, time, [warnings](const std::string& w) {
        if (warnings) warnings->push_back(w);
    });
    if (auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<0>(result));
}

TEST(SerialDevice, CarriesBytesBothWaysOverAPty) {
    Pty pty;
    StillClock clock;
    auto dev = openOrFail(pty.name(), clock);
    ASSERT_TRUE(dev);
    dev->setFrame({2400, 7, devices::Parity::none, 1});
    dev->send('L');
    char got = 0;
    ASSERT_EQ(read(pty.master(), &got, 1), 1);
    EXPECT_EQ(got, 'L');
    // Read at once, the characters still come one character time apart, cut to the frame.
    ASSERT_EQ(write(pty.master(), "T\xFF", 2), 2);
    usleep(20000);
    EXPECT_EQ(dev->receive(), (devices::Received{'T', false, false}));
    EXPECT_EQ(dev->receive(), std::nullopt);
    EXPECT_EQ(dev->nextArrivalAt(), clock.t + dev->frame().charTime());
    clock.t += dev->frame().charTime();
    EXPECT_EQ(dev->receive(), (devices::Received{0x7F, false, false}));
    EXPECT_EQ(dev->receive(), std::nullopt);
    EXPECT_EQ(dev->nextArrivalAt(), std::nullopt);
    // A pty has no modem lines: an open one stands for a device that is switched on.
    EXPECT_TRUE(dev->pollModemInputs().dsr);
    EXPECT_TRUE(dev->pollModemInputs().cts);
}

TEST(SerialDevice, LooksAtTheDeviceAtMostOncePerIntervalYetMissesNothing) {
    auto pty = std::make_unique<Pty>();
    StillClock clock;
    auto dev = openOrFail(pty->name(), clock);
    ASSERT_TRUE(dev);
    dev->lookAtMostEvery(1'000'000);
    EXPECT_EQ(dev->receive(), std::nullopt);
    ASSERT_EQ(write(pty->master(), "T", 1), 1);
    usleep(20000);
    EXPECT_EQ(dev->receive(), std::nullopt);  // looked at just now
    clock.t += 1'000'000;
    EXPECT_EQ(dev->receive(), (devices::Received{'T', false, false}));
    pty.reset();
    EXPECT_TRUE(dev->pollModemInputs().dsr);
    clock.t += 1'000'000;
    EXPECT_EQ(dev->pollModemInputs(), devices::ModemInputs{});  // the hang-up at the next look
    EXPECT_TRUE(dev->vanished());
}

TEST(SerialDevice, IsRawWithMarkedInputWhileOpenAndPutBackAsFoundAfter) {
    Pty pty;
    const int probe = ::open(pty.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios before{}, during{}, after{};
    ASSERT_EQ(tcgetattr(probe, &before), 0);
    StillClock clock;
    auto dev = openOrFail(pty.name(), clock);
    ASSERT_TRUE(dev);
    ASSERT_EQ(tcgetattr(probe, &during), 0);
    EXPECT_EQ(during.c_iflag & (INPCK | PARMRK | IGNPAR | ISTRIP | IXON), INPCK | PARMRK);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    dev.reset();
    ASSERT_EQ(tcgetattr(probe, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    ::close(probe);
}

TEST(SerialDevice, TheTransmitterIsBusyWhileTheDeviceTakesNothing) {
    Pty pty;
    StillClock clock;
    auto dev = openOrFail(pty.name(), clock);
    ASSERT_TRUE(dev);
    // Nobody reads the far side: the driver's buffer fills and the rest waits here.
    for (int i = 0; i < 40'000; ++i) dev->send('x');
    clock.t = dev->pollTransmitDoneAt() + 1'000'000'000;
    EXPECT_GT(dev->pollTransmitDoneAt() - dev->frame().charTime(), clock.t);
    std::vector<char> drain(65536);
    for (int i = 0; i < 1000 && dev->pollTransmitDoneAt() > clock.t; ++i)
        if (read(pty.master(), drain.data(), drain.size()) <= 0) usleep(1000);
    EXPECT_LE(dev->pollTransmitDoneAt(), clock.t);
}

TEST(SerialDevice, ADeviceInUseIsRefused) {
    Pty pty;
    StillClock clock;
    auto first = openOrFail(pty.name(), clock);
    ASSERT_TRUE(first);
    auto second = host::SerialDevice::open(pty.name(), clock, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_THAT(std::get<std::string>(second), testing::HasSubstr("in use"));
    auto missing = host::SerialDevice::open("/dev/no-such-serial-device", clock, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    auto notSerial = host::SerialDevice::open("/dev/null", clock, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(notSerial));
    EXPECT_THAT(std::get<std::string>(notSerial), testing::HasSubstr("not a serial device"));
}

TEST(SerialDevice, AVanishedDeviceIsADeadLine) {
    auto pty = std::make_unique<Pty>();
    StillClock clock;
    std::vector<std::string> warnings;
    auto dev = openOrFail(pty->name(), clock, &warnings);
    ASSERT_TRUE(dev);
    pty.reset();  // the far side hangs up
    EXPECT_EQ(dev->receive(), std::nullopt);
    EXPECT_TRUE(dev->vanished());
    EXPECT_EQ(dev->pollModemInputs(), devices::ModemInputs{});
    dev->send('x');  // goes nowhere, harmlessly
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], testing::HasSubstr("went away"));
}

// A pty's number goes to the next pty made once the pair is gone: a line that named the pty by
// its number, or through a link not made anew since, leaves that next pty alone (someone's
// terminal, say), while a link made anew leads to the line again.
TEST(SerialDevice, APtyThatWentAwayIsNotTakenBackUnderItsNumber) {
    const testing_support::TempDir dir("kit-ptynumber");
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir / "line";
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "by its number");
        auto old = std::make_unique<Pty>();
        const std::string number = old->name();
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(number.c_str(), link.c_str()), 0);
        StillClock clock;
        std::vector<std::string> warnings;
        auto dev = openOrFail(throughLink ? link : number, clock, &warnings);
        ASSERT_TRUE(dev);
        dev->reopenWhenBack(200'000'000);
        old.reset();
        EXPECT_EQ(dev->receive(), std::nullopt);
        ASSERT_TRUE(dev->vanished());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0], testing::HasSubstr(throughLink ? "trying it again until it is back"
                                                                : "the line is dead from now on"));
        // The kernel hands out the lowest free number; another test may take it first.
        std::vector<std::unique_ptr<Pty>> made;
        while (made.size() < 32 && (made.empty() || made.back()->name() != number))
            made.push_back(std::make_unique<Pty>());
        if (made.back()->name() != number) GTEST_SKIP() << number << " went to another program";
        const int next = ::open(number.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(next, 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(next, &before), 0);
        clock.t += 1'000'000'000;
        dev->receive();
        EXPECT_TRUE(dev->vanished());
        termios after{};
        ASSERT_EQ(::tcgetattr(next, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        int exclusive = 0;
        ASSERT_EQ(::ioctl(next, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        ::close(next);
        if (!throughLink) continue;
        // The link made anew, as the maker of a new pair does: that is the line back.
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(number.c_str(), link.c_str()), 0);
        clock.t += 1'000'000'000;
        dev->receive();
        EXPECT_FALSE(dev->vanished());
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_THAT(warnings[1], testing::HasSubstr("is back"));
    }
}

// A socat pty pair whose two ends are links in a folder of the test's own.
class SocatPair {
  public:
    explicit SocatPair(const std::string& dir) : a(dir + "/A"), b(dir + "/B") {}
    ~SocatPair() { stop(); }
    bool start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) ::dup2(null, fd);
            const std::string la = "pty,raw,echo=0,link=" + a, lb = "pty,raw,echo=0,link=" + b;
            ::execl("/usr/bin/socat", "socat", la.c_str(), lb.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (::access(a.c_str(), F_OK) == 0 && ::access(b.c_str(), F_OK) == 0) return true;
            usleep(10000);
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string a, b;

  private:
    pid_t pid_ = -1;
};

// As a terminal program keeps trying a serial device that went away: once the path opens
// again, the line has its settings back, the warning says so in one line, and bytes flow.
TEST(SerialDevice, ADeviceThatComesBackIsOpenedAgainWithTheSameSettings) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat missing: run tools/deps.sh";
    const testing_support::TempDir dir("kit-reopen");
    ASSERT_FALSE(dir.path.empty());
    SocatPair pair(dir.path);
    ASSERT_TRUE(pair.start());
    StillClock clock;
    std::vector<std::string> warnings;
    auto dev = openOrFail(pair.b, clock, &warnings);
    ASSERT_TRUE(dev);
    dev->reopenWhenBack(200'000'000);
    dev->setFrame({9600, 7, devices::Parity::even, 1});

    pair.stop();
    for (int i = 0; i < 500 && !dev->vanished(); ++i) {
        dev->receive();
        usleep(10000);
    }
    ASSERT_TRUE(dev->vanished());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], testing::HasSubstr("went away"));
    EXPECT_THAT(warnings[0], testing::HasSubstr("trying it again until it is back"));
    clock.t += 300'000'000;
    EXPECT_EQ(dev->receive(), std::nullopt);  // tried: the path is not there
    EXPECT_TRUE(dev->vanished());

    ASSERT_TRUE(pair.start());
    clock.t += 100'000'000;
    dev->receive();
    EXPECT_TRUE(dev->vanished());  // not tried again before its time
    clock.t += 100'000'000;
    dev->receive();
    ASSERT_FALSE(dev->vanished());
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1],
              "the serial device " + pair.b + " is back; opened again at 9600 baud 7E1");
    const int probe = ::open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ASSERT_EQ(::tcgetattr(probe, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    ::close(probe);

    const int far = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    ASSERT_EQ(::write(far, "T", 1), 1);
    std::optional<devices::Received> got;
    for (int i = 0; i < 200 && !got; ++i) {
        got = dev->receive();
        if (!got) usleep(5000);
    }
    EXPECT_EQ(got, (devices::Received{'T', false, false}));
    dev->send('L');
    char back = 0;
    EXPECT_EQ(::read(far, &back, 1), 1);
    EXPECT_EQ(back, 'L');
    ::close(far);
    dev.reset();
    pair.stop();
}

// A device the user may not open names the group that may, so the fix is one command away.
TEST(SerialDevice, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
    const group* dialout = ::getgrnam("dialout");
    if (::getuid() != 0 || !dialout) GTEST_SKIP() << "needs root and a dialout group";
    Pty pty;
    ASSERT_EQ(::chown(pty.name().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(pty.name().c_str(), 0660), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string said = "opened";
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            StillClock clock;
            auto r = host::SerialDevice::open(pty.name(), clock, {});
            if (auto* error = std::get_if<std::string>(&r)) said = *error;
        }
        if (::write(fds[1], said.data(), said.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_THAT(said, testing::HasSubstr("Permission denied"));
    EXPECT_THAT(said, testing::HasSubstr("belongs to the group dialout"));
    EXPECT_THAT(said, testing::HasSubstr("sudo usermod -aG dialout $USER"));
}

// A peer that floods the line fills the receiver's buffer and no more: past it characters
// are lost, and the last one kept says so with the overrun flag.
TEST(SerialDevice, AFloodFillsABoundedBufferAndMarksTheLoss) {
    Pty pty;
    StillClock clock;
    auto dev = openOrFail(pty.name(), clock);
    ASSERT_TRUE(dev);
    ::fcntl(pty.master(), F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'F');
    std::size_t sent = 0;
    for (int i = 0; i < 200; ++i) {
        const ssize_t n = write(pty.master(), chunk.data(), chunk.size());
        if (n > 0) sent += static_cast<std::size_t>(n);
        dev->receive();  // nothing leaves the buffer while the clock stands still
    }
    pty.closeMaster();  // the rest stays where it was read to
    ASSERT_GT(sent, 3u * 4096u);
    clock.t = 3600'000'000'000;
    std::size_t kept = 0, overruns = 0;
    while (auto r = dev->receive()) {
        ++kept;
        overruns += r->overrun;
    }
    EXPECT_EQ(kept, 4096u);
    EXPECT_EQ(overruns, 1u);
}

// Bytes left waiting on a device by an earlier user are not this session's.
TEST(SerialDevice, WhatWaitedBeforeItWasOpenedIsDropped) {
    Pty pty;
    ASSERT_EQ(write(pty.master(), "TTTT\r", 5), 5);
    StillClock clock;
    auto dev = openOrFail(pty.name(), clock);
    ASSERT_TRUE(dev);
    usleep(20000);
    clock.t = 1'000'000'000;
    EXPECT_EQ(dev->receive(), std::nullopt);
    ASSERT_EQ(write(pty.master(), "R", 1), 1);
    usleep(20000);
    EXPECT_EQ(dev->receive(), (devices::Received{'R', false, false}));
}

// The session's own terminal is no line to a plotter: raw mode there would take the user's
// screen and keyboard.
TEST(SerialDevice, TheSessionsOwnTerminalIsRefused) {
    Pty pty;
    const int slave = ::open(pty.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int savedIn = ::dup(0);
    ASSERT_EQ(::dup2(slave, 0), 0);
    StillClock clock;
    auto own = host::SerialDevice::open(pty.name(), clock, {});
    ::dup2(savedIn, 0);
    ::close(savedIn);
    ::close(slave);
    ASSERT_TRUE(std::holds_alternative<std::string>(own));
    EXPECT_THAT(std::get<std::string>(own),
                testing::HasSubstr("the terminal this session runs on"));
    EXPECT_TRUE(openOrFail(pty.name(), clock));  // once it is not, it is served
}

}  // namespace

namespace {

// A pty keeps the speed and the stop bits that its client sets; what it shows a client that
// sets nothing can be preset.
TEST(Pty, TellsTheSpeedAndStopBitsItsClientSet) {
    auto created = host::Pty::create();
    ASSERT_TRUE(std::holds_alternative<host::Pty>(created));
    auto& pty = std::get<host::Pty>(created);
    ASSERT_TRUE(pty.presetClient({2400, 1}));
    EXPECT_EQ(pty.clientSetting(), (host::Pty::ClientSetting{2400, 1}));

    const int client = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(client, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B2400);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB;
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(client, TCSANOW, &t), 0);
    EXPECT_EQ(pty.clientSetting(), (host::Pty::ClientSetting{9600, 2}));
    ::close(client);
}

}  // namespace
