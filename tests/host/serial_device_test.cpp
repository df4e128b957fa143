#include "host/serial_device.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "host/marked_input.h"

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

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[128];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        close(slave);  // the device under test opens it by name
        slave = -1;
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

struct StillClock : devices::TimeSource {
    devices::Nanos t = 0;
    devices::Nanos now() const override { return t; }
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
    auto dev = openOrFail(pty.path, clock);
    ASSERT_TRUE(dev);
    dev->setFrame({2400, 7, devices::Parity::none, 1});
    dev->send('L');
    char got = 0;
    ASSERT_EQ(read(pty.master, &got, 1), 1);
    EXPECT_EQ(got, 'L');
    // Read at once, the characters still come one character time apart, cut to the frame.
    ASSERT_EQ(write(pty.master, "T\xFF", 2), 2);
    usleep(20000);
    EXPECT_EQ(dev->receive(), (devices::Received{'T', false, false}));
    EXPECT_EQ(dev->receive(), std::nullopt);
    EXPECT_EQ(dev->nextArrivalAt(), clock.t + dev->frame().charTime());
    clock.t += dev->frame().charTime();
    EXPECT_EQ(dev->receive(), (devices::Received{0x7F, false, false}));
    EXPECT_EQ(dev->receive(), std::nullopt);
    EXPECT_EQ(dev->nextArrivalAt(), std::nullopt);
    // A pty has no modem lines: an open one stands for a device that is switched on.
    EXPECT_TRUE(dev->modemInputs().dsr);
    EXPECT_TRUE(dev->modemInputs().cts);
}

TEST(SerialDevice, LooksAtTheDeviceAtMostOncePerIntervalYetMissesNothing) {
    auto pty = std::make_unique<Pty>();
    StillClock clock;
    auto dev = openOrFail(pty->path, clock);
    ASSERT_TRUE(dev);
    dev->lookAtMostEvery(1'000'000);
    EXPECT_EQ(dev->receive(), std::nullopt);
    ASSERT_EQ(write(pty->master, "T", 1), 1);
    usleep(20000);
    EXPECT_EQ(dev->receive(), std::nullopt);  // looked at just now
    clock.t += 1'000'000;
    EXPECT_EQ(dev->receive(), (devices::Received{'T', false, false}));
    pty.reset();
    EXPECT_TRUE(dev->modemInputs().dsr);
    clock.t += 1'000'000;
    EXPECT_EQ(dev->modemInputs(), devices::ModemInputs{});  // the hang-up at the next look
    EXPECT_TRUE(dev->vanished());
}

TEST(SerialDevice, IsRawWithMarkedInputWhileOpenAndPutBackAsFoundAfter) {
    Pty pty;
    const int probe = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios before{}, during{}, after{};
    ASSERT_EQ(tcgetattr(probe, &before), 0);
    StillClock clock;
    auto dev = openOrFail(pty.path, clock);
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
    auto dev = openOrFail(pty.path, clock);
    ASSERT_TRUE(dev);
    // Nobody reads the far side: the driver's buffer fills and the rest waits here.
    for (int i = 0; i < 40'000; ++i) dev->send('x');
    clock.t = dev->transmitDoneAt() + 1'000'000'000;
    EXPECT_GT(dev->transmitDoneAt() - dev->frame().charTime(), clock.t);
    std::vector<char> drain(65536);
    for (int i = 0; i < 1000 && dev->transmitDoneAt() > clock.t; ++i)
        if (read(pty.master, drain.data(), drain.size()) <= 0) usleep(1000);
    EXPECT_LE(dev->transmitDoneAt(), clock.t);
}

TEST(SerialDevice, ADeviceInUseIsRefused) {
    Pty pty;
    StillClock clock;
    auto first = openOrFail(pty.path, clock);
    ASSERT_TRUE(first);
    auto second = host::SerialDevice::open(pty.path, clock, {});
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
    auto dev = openOrFail(pty->path, clock, &warnings);
    ASSERT_TRUE(dev);
    pty.reset();  // the far side hangs up
    EXPECT_EQ(dev->receive(), std::nullopt);
    EXPECT_TRUE(dev->vanished());
    EXPECT_EQ(dev->modemInputs(), devices::ModemInputs{});
    dev->send('x');  // goes nowhere, harmlessly
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], testing::HasSubstr("went away"));
}

// A peer that floods the line fills the receiver's buffer and no more: past it characters
// are lost, and the last one kept says so with the overrun flag.
TEST(SerialDevice, AFloodFillsABoundedBufferAndMarksTheLoss) {
    Pty pty;
    StillClock clock;
    auto dev = openOrFail(pty.path, clock);
    ASSERT_TRUE(dev);
    ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'F');
    std::size_t sent = 0;
    for (int i = 0; i < 200; ++i) {
        const ssize_t n = write(pty.master, chunk.data(), chunk.size());
        if (n > 0) sent += static_cast<std::size_t>(n);
        dev->receive();  // nothing leaves the buffer while the clock stands still
    }
    ::close(pty.master);  // the rest stays where it was read to
    pty.master = -1;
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
    ASSERT_EQ(write(pty.master, "TTTT\r", 5), 5);
    StillClock clock;
    auto dev = openOrFail(pty.path, clock);
    ASSERT_TRUE(dev);
    usleep(20000);
    clock.t = 1'000'000'000;
    EXPECT_EQ(dev->receive(), std::nullopt);
    ASSERT_EQ(write(pty.master, "R", 1), 1);
    usleep(20000);
    EXPECT_EQ(dev->receive(), (devices::Received{'R', false, false}));
}

// The session's own terminal is no line to a plotter: raw mode there would take the user's
// screen and keyboard.
TEST(SerialDevice, TheSessionsOwnTerminalIsRefused) {
    Pty pty;
    const int slave = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int savedIn = ::dup(0);
    ASSERT_EQ(::dup2(slave, 0), 0);
    StillClock clock;
    auto own = host::SerialDevice::open(pty.path, clock, {});
    ::dup2(savedIn, 0);
    ::close(savedIn);
    ::close(slave);
    ASSERT_TRUE(std::holds_alternative<std::string>(own));
    EXPECT_THAT(std::get<std::string>(own),
                testing::HasSubstr("the terminal this session runs on"));
    EXPECT_TRUE(openOrFail(pty.path, clock));  // once it is not, it is served
}

}  // namespace
