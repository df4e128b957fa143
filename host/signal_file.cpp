#include "host/signal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

namespace {

// A signal handler can reach only static storage: the one file it has to write.
const SignalFile* registered = nullptr;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void writeOnSignal(const SignalFile* file) {
    SignalHold hold;
    registered = file;
}

void writeSignalFile(int sig) {
    const SignalFile* f = registered;
    if (!f) return;
    // Only a file of our own is replaced: the temporary name must be free.
    const int fd = ::open(f->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const int status = 128 + sig;
    const char digits[3] = {static_cast<char>('0' + status / 100 % 10),
                            static_cast<char>('0' + status / 10 % 10),
                            static_cast<char>('0' + status % 10)};
    bool ok = true;
    for (const std::string* s : f->before) ok = ok && writeAll(fd, s->data(), s->size());
    ok = ok && writeAll(fd, digits, sizeof digits);
    for (const std::string* s : f->after) ok = ok && writeAll(fd, s->data(), s->size());
    if (::close(fd) != 0 || !ok || ::rename(f->temp.c_str(), f->path.c_str()) != 0)
        ::unlink(f->temp.c_str());
}

SignalHold::SignalHold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalHold::~SignalHold() {
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace host
