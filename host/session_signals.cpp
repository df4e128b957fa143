#include "host/session_signals.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace host {

namespace {

constexpr std::array kSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM};
constexpr int kSlots = 16;

// A signal handler can reach only static storage.
struct Slot {
    volatile int fd = -1;
    termios state{};
};
std::array<Slot, kSlots> slots;
volatile std::sig_atomic_t first = 0;
// The self-pipe: a flag alone is lost on a wait that starts just after it was looked at.
int wake[2] = {-1, -1};

void onSignal(int sig) {
    if (first == 0) {
        first = sig;
        const int saved = errno;  // the code it interrupted may be about to look at errno
        const char byte = 1;
        if (wake[1] >= 0) {
            const ssize_t n = ::write(wake[1], &byte, 1);
            (void)n;  // a pipe that is full wakes the wait already
        }
        errno = saved;
        return;
    }
    for (auto& s : slots) {
        if (s.fd < 0) continue;
        ::tcsetattr(s.fd, TCSANOW, &s.state);
        ::ioctl(s.fd, TIOCNXCL);
    }
    ::_exit(128 + sig);
}

}  // namespace

SessionSignals::SessionSignals() {
    first = 0;
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write gives EINTR and is looked at
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    // A file that reaches the size limit is a failed write like a full disk, not a crash.
    std::signal(SIGXFSZ, SIG_IGN);
}

SessionSignals::~SessionSignals() {
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    for (int& fd : wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int SessionSignals::pending() {
    return first;
}

int SessionSignals::wakeFd() {
    return wake[0];
}

const char* SessionSignals::name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGALRM:
            return "SIGALRM";
        default:
            return "a signal";
    }
}

void SessionSignals::rememberTerminal(int fd, const termios& state) {
    for (auto& s : slots) {
        if (s.fd >= 0) continue;
        s.state = state;
        s.fd = fd;
        return;
    }
}

void SessionSignals::forgetTerminal(int fd) {
    for (auto& s : slots)
        if (s.fd == fd) s.fd = -1;
}

}  // namespace host
