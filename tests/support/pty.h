#pragma once

// A new pseudo-terminal for a test that needs a terminal: the master is the person's side
// (what they type, the screen they read), the slave the program's terminal or the device a
// test opens by name. Every wait is bounded.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace testing_support {

class TestPty {
  public:
    TestPty() {
        char name[128];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pty for the test";
            master_ = slave_ = -1;
            return;
        }
        name_ = name;
    }
    ~TestPty() {
        closeSlave();
        closeMaster();
    }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // The slave's path, "/dev/pts/N".
    const std::string& name() const { return name_; }
    // For a device under test that opens the slave by its name, or a child that has it.
    void closeSlave() {
        if (slave_ >= 0) ::close(slave_);
        slave_ = -1;
    }
    // The person's side goes: the program's terminal hangs up.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    // The slave as a serial line would be: no echo, no line editing, bytes as they are.
    void makeRaw() {
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }

    // Types on the terminal; false (and a failure) when not all of it went.
    bool type(std::string_view keys) {
        const bool typed =
            ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
        if (!typed) ADD_FAILURE() << "keys not typed";
        return typed;
    }
    // Reads the screen into `screen` until `done` says so or `ms` have passed.
    bool readUntil(std::string& screen, const std::function<bool(const std::string&)>& done,
                   int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(screen) && std::chrono::steady_clock::now() < until) readSome(screen, 10);
        return done(screen);
    }
    // What the screen shows: waits `firstMs` at most for it to start, then reads until it has
    // been quiet for `quietMs`.
    std::string drain(int firstMs = 200, int quietMs = 20) {
        std::string screen;
        for (int ms = firstMs; readSome(screen, ms); ms = quietMs) {
        }
        return screen;
    }

  private:
    // Appends what comes within `ms`; false when nothing did.
    bool readSome(std::string& screen, int ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[1024];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        screen.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1, slave_ = -1;
    std::string name_;
};

}  // namespace testing_support
