#include "host/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

Pty::Pty(Pty&& o) noexcept
    : master_(o.master_), slave_(o.slave_), slavePath_(std::move(o.slavePath_)) {
    o.master_ = o.slave_ = -1;
}

Pty::~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

}  // namespace host
