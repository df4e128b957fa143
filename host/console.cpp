#include "host/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/signal_file.h"

namespace host {

namespace {

// A signal handler can reach only static storage: the one terminal state to put back.
struct SavedTerminal {
    int fd = -1;
    termios state{};
};
SavedTerminal savedTerminal;

void restoreAndExit(int sig) {
    if (savedTerminal.fd >= 0) tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.state);
    writeSignalFile(sig);
    _exit(128 + sig);
}

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = restoreAndExit;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool localeIsUtf8() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string s(v);
            for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
        }
    }
    return false;
}

}  // namespace

void exitOnSignals() {
    installSignalHandlers();
}

bool isUtf8Terminal(int fd) {
    return isatty(fd) && localeIsUtf8();
}

Console::Console(Charset charset, int inFd, int outFd, int errFd)
    : inFd_(inFd), outFd_(outFd), errFd_(errFd), inIsTerminal_(isatty(inFd) != 0) {
    auto utf8For = [charset](int fd) {
        if (charset == Charset::utf8) return true;
        if (charset == Charset::iso8859_5) return false;
        return isUtf8Terminal(fd);
    };
    outUtf8_ = utf8For(outFd);
    errUtf8_ = utf8For(errFd);
    inUtf8_ = inIsTerminal_ &&
              (charset == Charset::utf8 || (charset == Charset::automatic && localeIsUtf8()));
    // A reader that went away must show as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (inIsTerminal_) {
        termios raw{};
        if (tcgetattr(inFd_, &raw) == 0) {
            savedTerminal = {inFd_, raw};
            installSignalHandlers();
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
            raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            rawMode_ = tcsetattr(inFd_, TCSANOW, &raw) == 0;
        }
    }
}

Console::~Console() {
    restore();
}

void Console::restore() {
    if (!rawMode_) return;
    tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.state);
    rawMode_ = false;
    savedTerminal.fd = -1;
}

machine::WriteResult Console::writeTo(int fd, bool utf8, std::span<const std::uint8_t> bytes) {
    std::string rendered;
    std::span<const std::uint8_t> out = bytes;
    if (utf8) {
        rendered = renderForUtf8Terminal(bytes);
        out = {reinterpret_cast<const std::uint8_t*>(rendered.data()), rendered.size()};
    }
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Rendered output cannot say how many PC bytes went out; report none or all.
            const std::size_t pcBytes = utf8 ? 0 : done;
            return {pcBytes, n < 0 ? std::strerror(errno) : "nothing was written"};
        }
        done += static_cast<std::size_t>(n);
    }
    return {bytes.size(), {}};
}

machine::WriteResult Console::writeOut(std::span<const std::uint8_t> bytes) {
    return writeTo(outFd_, outUtf8_, bytes);
}

machine::WriteResult Console::writeErr(std::span<const std::uint8_t> bytes) {
    return writeTo(errFd_, errUtf8_, bytes);
}

std::optional<std::uint8_t> Console::readStdin() {
    if (stdinPos_ == stdinBuffer_.size()) {
        if (inputEnded_) return std::nullopt;
        stdinBuffer_.resize(4096);
        ssize_t n;
        do {
            n = ::read(inFd_, stdinBuffer_.data(), stdinBuffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            inputEnded_ = true;
            stdinBuffer_.clear();
            stdinPos_ = 0;
            return std::nullopt;
        }
        stdinBuffer_.resize(static_cast<std::size_t>(n));
        stdinPos_ = 0;
    }
    return stdinBuffer_[stdinPos_++];
}

std::optional<std::uint8_t> Console::terminalKey(std::chrono::milliseconds timeout) {
    if (keys_.empty() && !inputEnded_) {
        pollfd p{inFd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready > 0) {
            std::uint8_t buf[64];
            ssize_t n = ::read(inFd_, buf, sizeof buf);
            if (n <= 0 && errno != EINTR && errno != EAGAIN) {
                inputEnded_ = true;  // the terminal closed
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (!inUtf8_) {
                    keys_.push_back(buf[i]);
                } else if (auto k = decoder_.feed(buf[i])) {
                    keys_.push_back(*k);
                }
            }
        }
    }
    if (keys_.empty()) return std::nullopt;
    const std::uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
}

}  // namespace host
