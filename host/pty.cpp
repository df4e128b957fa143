#include "host/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace host {

std::variant<Pty, std::string> Pty::create() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) return std::string("cannot create a pty: ") + std::strerror(errno);
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        const std::string why = std::strerror(errno);
        ::close(master);
        return "cannot unlock the new pty: " + why;
    }
    const char* name = ::ptsname(master);
    if (!name) {
        ::close(master);
        return "the new pty has no name";
    }
    std::string path = name;
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        const std::string why = std::strerror(errno);
        ::close(master);
        return "cannot open " + path + ": " + why;
    }
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    return Pty(master, slave, std::move(path));
}

namespace {

constexpr std::pair<speed_t, std::uint32_t> kSpeeds[] = {
    {B50, 50},     {B75, 75},       {B110, 110},     {B150, 150},     {B200, 200},
    {B300, 300},   {B600, 600},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

}  // namespace

std::optional<Pty::ClientSetting> Pty::clientSetting() const {
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return std::nullopt;
    const speed_t speed = ::cfgetospeed(&t);
    for (const auto& [code, baud] : kSpeeds)
        if (code == speed)
            return ClientSetting{baud, (t.c_cflag & CSTOPB) ? std::uint8_t{2} : std::uint8_t{1}};
    return std::nullopt;
}

bool Pty::presetClient(const ClientSetting& setting) {
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return false;
    for (const auto& [code, baud] : kSpeeds) {
        if (baud != setting.baud) continue;
        ::cfsetispeed(&t, code);
        ::cfsetospeed(&t, code);
        if (setting.stopBits == 2) {
            t.c_cflag |= CSTOPB;
        } else {
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        }
        return ::tcsetattr(slave_, TCSANOW, &t) == 0;
    }
    return false;
}

Pty::Pty(Pty&& o) noexcept
    : master_(o.master_), slave_(o.slave_), slavePath_(std::move(o.slavePath_)) {
    o.master_ = o.slave_ = -1;
}

Pty::~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

}  // namespace host
