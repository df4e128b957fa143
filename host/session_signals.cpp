#include "host/session_signals.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <type_traits>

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
volatile std::sig_atomic_t later = 0;     // how many came after the first
volatile std::sig_atomic_t settled = -1;  // the status the process ends with, once final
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
    // The second only cuts the ending short: the report and the picture are small and still
    // written whole. The third is a person who will not wait.
    if (later == 0) {
        later = 1;
        return;
    }
    for (auto& s : slots) {
        if (s.fd < 0) continue;
        ::tcsetattr(s.fd, TCSANOW, &s.state);
        ::ioctl(s.fd, TIOCNXCL);
    }
    ::_exit(settled >= 0 ? settled : 128 + sig);
}

}  // namespace

SessionSignals::SessionSignals() {
    first = 0;
    later = 0;
    settled = -1;
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write gives EINTR and is looked at
    sigset_t ours;
    sigemptyset(&ours);
    for (int sig : kSignals) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&ours, sig);
    }
    // One held back by whoever started us comes now, to the handler.
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
    // A file that reaches the size limit is a failed write like a full disk, not a crash.
    std::signal(SIGXFSZ, SIG_IGN);
}

SessionSignals::~SessionSignals() {
    // A signal between here and the process's end would end it otherwise than the report says.
    if (settled >= 0) return;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    for (int& fd : wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int SessionSignals::pending() {
    return first;
}

const volatile int* SessionSignals::pendingWord() {
    static_assert(std::is_same_v<std::sig_atomic_t, int>);
    return &first;
}

void SessionSignals::settle(int status) {
    settled = status;
}

bool SessionSignals::cutShort() {
    return later != 0;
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
