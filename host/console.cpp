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

#include "host/session_signals.h"

namespace host {

namespace {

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

bool isUtf8Terminal(int fd) {
    return isatty(fd) && localeIsUtf8();
}

Console::Console(Charset charset, int inFd, int outFd, int errFd)
    : inFd_(inFd),
      outFd_(outFd),
      errFd_(errFd),
      inIsTerminal_(isatty(inFd) != 0),
      outIsTerminal_(isatty(outFd) != 0),
      errIsTerminal_(isatty(errFd) != 0) {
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
            saved_ = raw;
            SessionSignals::rememberTerminal(inFd_, raw);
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
    tcsetattr(inFd_, TCSANOW, &saved_);
    rawMode_ = false;
    SessionSignals::forgetTerminal(inFd_);
}

machine::WriteResult Console::writeTo(int fd, bool utf8, bool terminal,
                                      std::span<const std::uint8_t> bytes) {
    std::string rendered;
    std::span<const std::uint8_t> out = bytes;
    // A terminal never gets a raw control sequence from a device, whatever it shows.
    const bool render = utf8 || terminal;
    if (render) {
        rendered = utf8 ? renderForUtf8Terminal(bytes) : renderForIso8859_5Terminal(bytes);
        out = {reinterpret_cast<const std::uint8_t*>(rendered.data()), rendered.size()};
    }
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) {
            if (interruptCheck_) interruptCheck_();
            continue;
        }
        if (n <= 0) {
            // Rendered output cannot say how many PC bytes went out; report none or all.
            const std::size_t pcBytes = render ? 0 : done;
            const bool gone = n < 0 && errno == EPIPE;
            return {pcBytes, n < 0 ? std::strerror(errno) : "nothing was written", gone};
        }
        done += static_cast<std::size_t>(n);
    }
    return {bytes.size(), {}};
}

machine::WriteResult Console::writeOut(std::span<const std::uint8_t> bytes) {
    return writeTo(outFd_, outUtf8_, outIsTerminal_, bytes);
}

machine::WriteResult Console::writeErr(std::span<const std::uint8_t> bytes) {
    return writeTo(errFd_, errUtf8_, errIsTerminal_, bytes);
}

std::optional<std::uint8_t> Console::readStdin() {
    if (stdinPos_ == stdinBuffer_.size()) {
        if (inputEnded_) return std::nullopt;
        stdinBuffer_.resize(4096);
        ssize_t n;
        do {
            n = ::read(inFd_, stdinBuffer_.data(), stdinBuffer_.size());
            if (n < 0 && errno == EINTR && interruptCheck_) interruptCheck_();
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
        if (ready < 0 && errno == EINTR && interruptCheck_) interruptCheck_();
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
