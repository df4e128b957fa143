#include "host/console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/session_signals.h"

namespace host {

namespace {

// The locale setting that decides the character type, as the C library reads it.
std::string effectiveLocale(const char** from) {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            *from = var;
            return v;
        }
    }
    *from = "LANG";
    return "";
}

bool localeIsUtf8() {
    const char* from = nullptr;
    std::string s = effectiveLocale(&from);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

// A write to a regular file never waits for a reader.
bool canStall(int fd) {
    struct stat st {};
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

bool sameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool isUtf8Terminal(int fd) {
    return isatty(fd) && localeIsUtf8();
}

Console::Console(Charset charset, int inFd, int outFd, int errFd)
    : inFd_(inFd),
      outFd_(outFd),
      errFd_(errFd),
      charset_(charset),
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
    sharedScreen_ = (outIsTerminal_ && errIsTerminal_) || sameFile(outFd, errFd);
    outCanStall_ = canStall(outFd);
    errCanStall_ = canStall(errFd);
    // A reader that went away must show as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct stat in {
    }, out{};
    const bool outIsIn = inIsTerminal_ && outIsTerminal_ && fstat(inFd, &in) == 0 &&
                         fstat(outFd, &out) == 0 && in.st_rdev == out.st_rdev;
    if (inIsTerminal_) {
        termios raw{};
        if (tcgetattr(inFd_, &raw) == 0) {
            saved_ = raw;
            SessionSignals::rememberTerminal(inFd_, raw);
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
            raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
            // The console renders the PC's bytes itself: an LF stays an LF.
            if (outIsIn) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            rawMode_ = tcsetattr(inFd_, TCSANOW, &raw) == 0;
        }
    }
    if (outIsTerminal_ && !outIsIn) {
        termios t{};
        if (tcgetattr(outFd_, &t) == 0) {
            savedOut_ = t;
            SessionSignals::rememberTerminal(outFd_, t);
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            outRaw_ = tcsetattr(outFd_, TCSANOW, &t) == 0;
            if (!outRaw_) SessionSignals::forgetTerminal(outFd_);
        }
    }
}

Console::~Console() {
    restore();
    for (int fd : {typedRead_, typedWrite_})
        if (fd >= 0) ::close(fd);
}

bool Console::acceptTypedKeys() {
    if (typedRead_ >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    typedRead_ = fds[0];
    typedWrite_ = fds[1];
    return true;
}

bool Console::typeIn(std::string_view keys) {
    // A pipe takes a small write whole or not at all.
    if (typedWrite_ < 0 || keys.size() > PIPE_BUF) return false;
    for (;;) {
        const ssize_t n = ::write(typedWrite_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(keys.size());
    }
}

int Console::awaitInput(bool& woken) {
    for (;;) {
        if (interruptCheck_) interruptCheck_();
        const int wake = interruptCheck_ && !woken ? SessionSignals::wakeFd() : -1;
        pollfd p[4] = {
            {inFd_, POLLIN, 0}, {typedRead_, POLLIN, 0}, {wake, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(p, 4, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return inFd_;  // the read says what is wrong
        if (p[0].revents) return inFd_;
        if (p[1].revents & POLLIN) return typedRead_;
        if ((p[3].revents & POLLIN) && woken_) {
            woken_();
            continue;
        }
        woken = true;  // a signal: looked at once more above
    }
}

void Console::restore() {
    if (outRaw_) {
        tcsetattr(outFd_, TCSANOW, &*savedOut_);
        outRaw_ = false;
        SessionSignals::forgetTerminal(outFd_);
    }
    if (!rawMode_) return;
    tcsetattr(inFd_, TCSANOW, &saved_);
    rawMode_ = false;
    SessionSignals::forgetTerminal(inFd_);
}

void Console::title(std::string_view text) {
    const char* term = std::getenv("TERM");
    if (!errIsTerminal_ || !term || std::string_view(term) == "dumb") return;
    std::string seq;
    // The terminal keeps its own title on its stack until we are done.
    if (!titled_) seq = "\033[22;2t";
    titled_ = true;
    seq += "\033]2;";
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) seq += c;
    seq += "\a";
    writeRaw(errFd_, seq);
}

void Console::clearTitle() {
    if (!titled_) return;
    titled_ = false;
    writeRaw(errFd_, "\033]2;\a\033[23;2t");
}

std::optional<std::string> Console::charsetHint() const {
    if (charset_ != Charset::automatic || !outIsTerminal_ || localeIsUtf8()) return std::nullopt;
    const char* from = nullptr;
    const std::string locale = effectiveLocale(&from);
    return "ados: the locale (" + std::string(from) + "=" + locale +
           ") is not UTF-8, so the screen gets the PC's ISO 8859-5 bytes as they are; if the "
           "Russian text looks garbled, give --charset utf-8 or use a UTF-8 locale "
           "(LANG=C.UTF-8)";
}

bool Console::writeRaw(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // After a second signal nothing waits: a message that cannot go out at once is dropped.
        if (SessionSignals::cutShort()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
        }
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // nowhere left to tell
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Console::awaitReady(int fd, short events, bool& woken) {
    for (;;) {
        if (interruptCheck_) interruptCheck_();
        // A signal that came between that look and the read or write would leave it blocked:
        // wait for either.
        const int wake = interruptCheck_ && !woken ? SessionSignals::wakeFd() : -1;
        if (wake < 0) return;
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && p[0].revents == 0) {
            woken = true;  // looked at once more above; then the read or write as before
            continue;
        }
        return;
    }
}

std::string_view Console::lineEnd() const {
    // A terminal without output processing needs the CR that it would have added.
    return errIsTerminal_ && (rawMode_ || outRaw_) ? "\r\n" : "\n";
}

void Console::endLine() {
    if (!sharedScreen_ || (column_ == 0 && !lineUsed_)) return;
    writeRaw(errFd_, lineEnd());
    column_ = 0;
    lineUsed_ = false;
}

bool Console::message(std::string_view text) {
    endLine();
    const std::string_view eol = lineEnd();
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
    out += eol;
    return writeRaw(errFd_, out);
}

void Console::track(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (b == '\r') {
            column_ = 0;
        } else if (b == '\n') {
            lineUsed_ = false;
        } else if (b == '\b') {
            if (column_ > 0) --column_;
        } else if (b != 0x07) {
            ++column_;
            lineUsed_ = true;
        }
    }
}

machine::WriteResult Console::writeTo(int fd, bool utf8, bool terminal, bool canStall,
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
    bool woken = false;
    while (done < out.size()) {
        // A full pipe would hold the write, and a signal that came just before it, until
        // the reader takes something.
        if (canStall) awaitReady(fd, POLLOUT, woken);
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
    track(bytes);
    return writeTo(outFd_, outUtf8_, outIsTerminal_, outCanStall_, bytes);
}

machine::WriteResult Console::writeErr(std::span<const std::uint8_t> bytes) {
    return writeTo(errFd_, errUtf8_, errIsTerminal_, errCanStall_, bytes);
}

std::optional<std::uint8_t> Console::readStdin() {
    if (stdinPos_ == stdinBuffer_.size()) {
        if (inputEnded_) return std::nullopt;
        stdinBuffer_.resize(4096);
        ssize_t n;
        bool woken = false;
        for (;;) {
            int fd = inFd_;
            if (typedRead_ >= 0) {
                fd = awaitInput(woken);
            } else {
                awaitReady(inFd_, POLLIN, woken);
            }
            n = ::read(fd, stdinBuffer_.data(), stdinBuffer_.size());
            if (n < 0 && errno == EINTR) continue;
            // The typed-in keys never end the input; what was taken already went.
            if (fd == typedRead_ && n <= 0) continue;
            break;
        }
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

std::optional<machine::Key> Console::terminalKey(std::chrono::milliseconds timeout) {
    using Clock = EscapeKeyDecoder::Clock;
    if (keys_.empty() && !inputEnded_) {
        // An ESC held back waits no longer than its own short wait.
        if (auto due = escapes_.deadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeout = std::clamp(left, std::chrono::milliseconds{0}, timeout);
        }
        pollfd p[3] = {{inFd_, POLLIN, 0}, {typedRead_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(p, 3, static_cast<int>(timeout.count()));
        if (ready > 0 && (p[2].revents & POLLIN) && woken_) woken_();
        if (ready < 0 && errno == EINTR && interruptCheck_) interruptCheck_();
        std::vector<machine::Key> words;
        if (ready > 0 && p[0].revents) {
            std::uint8_t buf[64];
            ssize_t n = ::read(inFd_, buf, sizeof buf);
            if (n <= 0 && errno != EINTR && errno != EAGAIN) {
                inputEnded_ = true;  // the terminal closed
            }
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) escapes_.feed(buf[i], now, words);
        }
        if (ready > 0 && (p[1].revents & POLLIN)) {
            std::uint8_t buf[64];
            const ssize_t n = ::read(typedRead_, buf, sizeof buf);
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) escapes_.feed(buf[i], now, words);
        }
        escapes_.expire(Clock::now(), words);
        for (machine::Key w : words) {
            if (w > 0xFF || !inUtf8_) {
                keys_.push_back(w);
            } else if (auto k = decoder_.feed(static_cast<std::uint8_t>(w))) {
                keys_.push_back(*k);
            }
        }
    }
    if (keys_.empty()) return std::nullopt;
    const machine::Key k = keys_.front();
    keys_.pop_front();
    return k;
}

}  // namespace host
