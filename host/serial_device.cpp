#include "host/serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/session_signals.h"

namespace host {

namespace {

// What a receiver holds before characters are lost: a real adapter's kernel-side buffer.
constexpr std::size_t kReceiveCapacity = 4096;
// What one look takes from the device, so that a flood cannot hold the caller up.
constexpr std::size_t kReadPerLook = 1024;
// What waits to go out before more is dropped (a device that takes nothing for long).
constexpr std::size_t kSendCapacity = 4096;

// Whether `fd` is the terminal this session runs on (its standard streams or its controlling
// terminal): serving it as a line would take the user's own screen and keyboard.
bool isOwnTerminal(int fd) {
    struct stat dev {};
    if (::fstat(fd, &dev) != 0 || !S_ISCHR(dev.st_mode)) return false;
    auto same = [&](int other) {
        struct stat st {};
        return ::isatty(other) && ::fstat(other, &st) == 0 && S_ISCHR(st.st_mode) &&
               st.st_rdev == dev.st_rdev;
    };
    if (same(0) || same(1) || same(2)) return true;
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0) return false;
    const bool own = same(tty);
    ::close(tty);
    return own;
}

speed_t speedFor(std::uint32_t baud) {
    switch (baud) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        default:
            return B0;
    }
}

std::uint8_t dataMask(const devices::Frame& f) {
    return static_cast<std::uint8_t>((1u << f.dataBits) - 1);
}

}  // namespace

namespace {

// Why a device could not be opened for want of permission, and who may grant it.
std::string permissionAdvice(const std::string& path) {
    struct stat st {};
    const group* g = ::stat(path.c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
    if (!g || st.st_gid == 0)
        return "; ask for read and write access to it (or run as a user who has it)";
    return "; it belongs to the group " + std::string(g->gr_name) +
           ": add yourself with 'sudo usermod -aG " + g->gr_name + " $USER', then log in again";
}

}  // namespace

std::variant<SerialDevice::Opened, std::string> SerialDevice::openPort(const std::string& path) {
    const std::string inUse = "the serial device " + path +
                              " is in use by another program; end that program or choose "
                              "another device";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) return inUse;  // held in exclusive mode
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        const std::string why = std::strerror(errno);
        return "cannot open the serial device " + path + ": " + why + permissionAdvice(path);
    }
    if (fd < 0)
        return "cannot open the serial device " + path + ": " + std::strerror(errno) +
               "; check the path and your access to it";
    if (isOwnTerminal(fd)) {
        ::close(fd);
        return path +
               " is the terminal this session runs on; give the serial device the "
               "plotter is connected to";
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return inUse;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return path + " is not a serial device; give a tty, a USB serial adapter or a pty";
    }
    const termios original = t;
    // Also keeps out programs that do not lock (except the superuser's).
    ::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON | IXOFF);
    t.c_iflag |= INPCK | PARMRK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        const std::string why = std::strerror(errno);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return "cannot set " + path + " to raw mode: " + why;
    }
    // What an earlier user left in the queues is not for this session.
    ::tcflush(fd, TCIOFLUSH);
    SessionSignals::rememberTerminal(fd, original);
    return Opened{fd, original};
}

std::variant<std::unique_ptr<SerialDevice>, std::string> SerialDevice::open(
    const std::string& path, const devices::TimeSource& time, Warn warn) {
    auto opened = openPort(path);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    const Opened port = std::get<Opened>(opened);
    auto device = std::unique_ptr<SerialDevice>(
        new SerialDevice(port.fd, path, time, std::move(warn), true, true));
    device->original_ = port.original;
    device->notePtyName();
    return device;
}

void SerialDevice::reopenWhenBack(devices::Nanos every) {
    assert(every > 0 && owned_);
    if (isPty_ && !ptyLink_) return;
    retryEvery_ = every;
}

namespace {

// The slave side of a kernel pty (the Unix 98 majors).
bool isPtySlave(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) >= 136 &&
           ::major(st.st_rdev) <= 143;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void SerialDevice::notePtyName() {
    isPty_ = fd_ >= 0 && isPtySlave(fd_);
    ptyLink_.reset();
    struct stat st {};
    if (isPty_ && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ptyLink_ = LinkId{st.st_dev, st.st_ino, st.st_ctim};
}

void SerialDevice::retry() {
    const devices::Nanos now = time_.now();
    if (nextTry_ && now < *nextTry_) return;
    nextTry_ = now + retryEvery_;
    if (isPty_) {
        // The old link still leads to the old number, which may be someone else's pty now.
        struct stat st {};
        if (!ptyLink_ || ::lstat(path_.c_str(), &st) != 0) return;
        if (st.st_dev == ptyLink_->dev && st.st_ino == ptyLink_->ino &&
            sameTime(st.st_ctim, ptyLink_->changed))
            return;
    }
    auto opened = openPort(path_);
    if (!std::holds_alternative<Opened>(opened)) return;  // not back yet
    const Opened port = std::get<Opened>(opened);
    fd_ = port.fd;
    original_ = port.original;
    nextTry_.reset();
    notePtyName();
    int lines = 0;
    hasModemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    // The line as the program last set it: frame, modem outputs, break.
    const bool warned = frameWarned_;
    setFrame(frame_);
    frameWarned_ = warned;
    if (auto out = std::exchange(outputs_, std::nullopt)) setOutputs(out->first, out->second);
    if (std::exchange(breakOn_, false)) setBreak(true);
    if (warn_)
        warn_("the serial device " + path_ + " is back; opened again at " +
              devices::frameText(frame_));
}

std::unique_ptr<SerialDevice> SerialDevice::adoptPlain(int fd, std::string name,
                                                       const devices::TimeSource& time, Warn warn) {
    return std::unique_ptr<SerialDevice>(
        new SerialDevice(fd, std::move(name), time, std::move(warn), false, false));
}

SerialDevice::SerialDevice(int fd, std::string path, const devices::TimeSource& time, Warn warn,
                           bool owned, bool marked)
    : fd_(fd),
      path_(std::move(path)),
      time_(time),
      warn_(std::move(warn)),
      owned_(owned),
      marked_(marked),
      decoder_([this](const devices::Received& r) { arrived(r); }, [this] { breakSeen_ = true; }) {
    int lines = 0;
    hasModemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;  // a pty answers ENOTTY
}

SerialDevice::~SerialDevice() {
    if (fd_ >= 0 && owned_) release();
}

void SerialDevice::release() {
    // The next program finds the device as we found it.
    if (original_) ::tcsetattr(fd_, TCSANOW, &*original_);
    ::ioctl(fd_, TIOCNXCL);
    SessionSignals::forgetTerminal(fd_);
    ::close(fd_);
}

void SerialDevice::lost(const std::string& why) {
    if (fd_ < 0) return;
    if (owned_) release();
    fd_ = -1;
    pending_.clear();
    if (!warn_) return;
    if (retryEvery_ > 0) {
        nextTry_ = time_.now();  // it may be back already: the next look tries at once
        warn_("the serial device " + path_ + " went away (" + why +
              "); trying it again until it is back: check the device and its cable");
    } else {
        warn_("the serial device " + path_ + " went away (" + why +
              "); the line is dead from now on: check the device and its cable, then start again");
    }
}

void SerialDevice::setFrame(const devices::Frame& f) {
    // A program sets the line up before it uses it: the time to notice that the device went
    // away while nobody looked, and that it is back.
    if (fd_ >= 0 && owned_ && retryEvery_ > 0) pump();
    if (fd_ < 0 && retryEvery_ > 0) retry();
    frame_ = f;
    // The far side of a pty we serve has the device's settings; they are not ours to change.
    if (fd_ < 0 || !owned_) return;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return lost(std::strerror(errno));
    const speed_t speed = speedFor(f.baud);
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= f.dataBits == 5 ? CS5 : f.dataBits == 6 ? CS6 : f.dataBits == 7 ? CS7 : CS8;
    if (f.parity != devices::Parity::none) t.c_cflag |= PARENB;
    if (f.parity == devices::Parity::odd) t.c_cflag |= PARODD;
    if (f.stopBits == 2) t.c_cflag |= CSTOPB;
    ::tcsetattr(fd_, TCSANOW, &t);

    // A pty keeps the speed but always carries eight bits without parity: nothing is garbled
    // there, so only a device with a line of its own is held to the frame.
    const tcflag_t frameBits = hasModemLines_ ? (CSIZE | PARENB | PARODD | CSTOPB) : 0;
    termios back{};
    const bool same = ::tcgetattr(fd_, &back) == 0 && speed != B0 &&
                      ::cfgetospeed(&back) == speed &&
                      (back.c_cflag & frameBits) == (t.c_cflag & frameBits);
    if (!same && !frameWarned_ && warn_) {
        frameWarned_ = true;
        warn_("the serial device " + path_ + " did not take the line setting " +
              devices::frameText(f) + "; the line may garble what it carries");
    }
}

void SerialDevice::flush() {
    while (fd_ >= 0 && !pending_.empty()) {
        const ssize_t n = ::write(fd_, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {
            return lost(n < 0 ? std::strerror(errno) : "it took nothing");
        }
    }
}

void SerialDevice::send(std::uint8_t value) {
    ++sent_;
    if (fd_ < 0) return;
    // What a pty carries is not cut to the frame by any hardware.
    if (pending_.size() < kSendCapacity) pending_.push_back(value & dataMask(frame_));
    flush();
    lastSendDone_ = std::max(lastSendDone_, time_.now()) + frame_.charTime();
}

devices::Nanos SerialDevice::pollTransmitDoneAt() {
    flush();
    // While the device takes nothing (its buffer full), the transmitter is not ready either.
    if (!pending_.empty()) return std::max(lastSendDone_, time_.now() + 2 * frame_.charTime());
    return lastSendDone_;
}

void SerialDevice::pump() {
    std::uint8_t buf[256];
    for (std::size_t taken = 0; fd_ >= 0 && taken < kReadPerLook;) {
        // A raw tty reads 0 when it is merely empty: only poll tells a hang-up from silence.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost("hang-up");
            return;
        }
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            breakSeen_ = false;
            if (marked_) {
                decoder_.feed(std::span(buf, static_cast<std::size_t>(n)));
            } else {
                for (ssize_t i = 0; i < n; ++i) arrived({buf[i], false, false});
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        return lost(n == 0 ? "end of file" : std::strerror(errno));
    }
}

void SerialDevice::arrived(const devices::Received& r) {
    devices::Received ch = r;
    ch.value &= dataMask(frame_);
    // Past the receiver's buffer the newest character takes the place of the one before it,
    // which is lost, as in a UART's holding register: it comes with the overrun flag.
    if (received_.size() >= kReceiveCapacity) {
        ch.overrun = true;
        received_.back().ch = ch;
        return;
    }
    const devices::Nanos now = time_.now();
    const devices::Nanos at = lastArrival_ ? std::max(now, *lastArrival_ + frame_.charTime()) : now;
    lastArrival_ = at;
    received_.push_back({ch, at});
}

std::optional<devices::Received> SerialDevice::receive() {
    look();
    if (received_.empty() || received_.front().at > time_.now()) return std::nullopt;
    const devices::Received r = received_.front().ch;
    received_.pop_front();
    ++taken_;
    return r;
}

std::optional<devices::Nanos> SerialDevice::nextArrivalAt() const {
    if (received_.empty()) return std::nullopt;
    return received_.front().at;
}

void SerialDevice::setBreak(bool on) {
    // Every command to a UART restates the break; the device hears only a change.
    if (fd_ < 0 || on == breakOn_) return;
    breakOn_ = on;
    ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

bool SerialDevice::pollBreakDetected() {
    look();
    return breakSeen_;
}

void SerialDevice::setOutputs(bool dtr, bool rts) {
    if (fd_ < 0 || !hasModemLines_ || outputs_ == std::pair{dtr, rts}) return;
    outputs_ = {dtr, rts};
    int bits = TIOCM_DTR;
    ::ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
    bits = TIOCM_RTS;
    ::ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
}

devices::ModemInputs SerialDevice::pollModemInputs() {
    look();
    return modem_;
}

void SerialDevice::lookAtMostEvery(devices::Nanos interval) {
    assert(interval >= 0);
    lookInterval_ = interval;
}

void SerialDevice::look() {
    if (fd_ < 0 && retryEvery_ > 0) retry();
    if (fd_ >= 0 && lookInterval_ > 0) {
        const devices::Nanos now = time_.now();
        if (lastLook_ && now - *lastLook_ < lookInterval_) return;
        lastLook_ = now;
    }
    pump();
    if (fd_ < 0) {
        modem_ = {};
        return;
    }
    // Without modem lines (a pty) an open device stands for a plotter that is switched on.
    if (!hasModemLines_) {
        modem_ = {true, true, true, false};
        return;
    }
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
        lost(std::strerror(errno));
        modem_ = {};
        return;
    }
    modem_ = {(lines & TIOCM_DSR) != 0, (lines & TIOCM_CTS) != 0, (lines & TIOCM_CD) != 0,
              (lines & TIOCM_RI) != 0};
}

}  // namespace host
