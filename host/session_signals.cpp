#include "host/session_signals.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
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

void onSignal(int sig) {
    if (first == 0) {
        first = sig;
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
}

int SessionSignals::pending() {
    return first;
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
