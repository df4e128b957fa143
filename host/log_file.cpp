#include "host/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/output_file.h"

namespace host {

std::variant<std::unique_ptr<LogFile>, std::string> LogFile::open(const std::string& path,
                                                                  const std::string& what) {
    auto checked = checkWritable(path, what);
    if (auto* error = std::get_if<std::string>(&checked)) return *error;
    const WritableTarget& t = std::get<WritableTarget>(checked);
    if (!t.exists && ::access(t.folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write " + what + " " + t.shown + ": cannot create a file in " + t.folder +
               ": " + std::strerror(errno) + "; choose another path for " + what;
    return std::unique_ptr<LogFile>(new LogFile(path, what, t.target));
}

LogFile::LogFile(std::string path, std::string what, std::string target)
    : path_(std::move(path)), what_(std::move(what)), target_(std::move(target)) {}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogFile::openTarget() {
    if (fd_ >= 0) return true;
    // Never a device or FIFO, whatever came to stand at the name since the check.
    fd_ = ::open(target_.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = EINVAL;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool LogFile::writeLines(bool all) {
    std::string& pending = buffer_.pending;
    const std::size_t lf = pending.rfind('\n');
    const std::size_t end = all ? pending.size() : lf == std::string::npos ? 0 : lf + 1;
    if (error_) return false;
    if (end == 0) return true;
    if (!writeOut(pending.data(), end)) return false;
    pending.erase(0, end);
    return true;
}

bool LogFile::writeOut(const char* text, std::size_t end) {
    if (!openTarget()) return false;
    std::size_t done = 0;
    while (done < end) {
        const ssize_t n = ::write(fd_, text + done, end - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            // What stands in the file ends with a whole line: a torn one is taken back.
            const std::string_view out(text, done);
            const std::size_t lf = done == 0 ? std::string_view::npos : out.rfind('\n');
            const std::size_t whole = lf == std::string_view::npos ? 0 : lf + 1;
            [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(size_ + whole));
            size_ += whole;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += end;
    return true;
}

bool LogFile::writeLines(std::string_view lines) {
    std::string& pending = buffer_.pending;
    if (!pending.empty() || lines.empty() || lines.back() != '\n') {
        pending.append(lines);
        return writeLines(false);
    }
    if (error_) return false;
    return writeOut(lines.data(), lines.size());
}

LogFile::Buffer::int_type LogFile::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending += traits_type::to_char_type(c);
    if (c == '\n' && !file_.writeLines(false)) return traits_type::eof();
    return c;
}

std::streamsize LogFile::Buffer::xsputn(const char* s, std::streamsize n) {
    pending.append(s, static_cast<std::size_t>(n));
    if (std::memchr(s, '\n', static_cast<std::size_t>(n)) && !file_.writeLines(false)) return 0;
    return n;
}

std::optional<std::string> LogFile::close() {
    if (closed_) return std::nullopt;
    closed_ = true;
    const bool written = writeLines(true) && openTarget();
    if (fd_ >= 0 && ::close(fd_) != 0 && written) error_ = errno;
    fd_ = -1;
    if (!written || error_)
        return "cannot write " + what_ + " " + path_ + ": " + std::strerror(error_) +
               "; the lines before the failure are kept (free some space or choose another path)";
    return std::nullopt;
}

}  // namespace host
