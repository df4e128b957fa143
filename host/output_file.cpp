#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A chain of links longer than this is a loop.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Follows symlinks from `path` to the name a write lands on; none for a loop.
std::optional<std::string> followLinks(const std::string& path) {
    std::string at = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char buf[4096];
        const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
        if (n < 0) return at;
        const std::string link(buf, static_cast<std::size_t>(n));
        at = link.starts_with('/') ? link : folderOf(at) + "/" + link;
    }
    return std::nullopt;
}

}  // namespace

std::variant<WritableTarget, std::string> checkWritable(const std::string& path,
                                                        const std::string& what) {
    const std::string fix = "; choose another path for " + what;
    if (path.empty()) return what + ": the path is empty" + fix;
    const auto followed = followLinks(path);
    if (!followed) return "cannot write " + what + " " + path + ": its symlinks loop" + fix;
    WritableTarget t;
    t.target = *followed;
    t.shown = t.target == path ? path : path + " (a link to " + t.target + ")";
    struct stat st {};
    if (::stat(t.target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return "cannot write " + what + " " + t.shown + ": it is " + kindOf(st.st_mode) +
                   ", and only a regular file is written" + fix;
        // Even the superuser leaves a file alone that its owner made read-only.
        if ((st.st_mode & 0222) == 0 || ::access(t.target.c_str(), W_OK) != 0)
            return "cannot write " + what + " " + t.shown +
                   ": the file is read-only; make it writable or" + fix.substr(1);
        t.exists = true;
        t.mode = st.st_mode & 07777;
        t.uid = st.st_uid;
        t.gid = st.st_gid;
    } else if (errno != ENOENT) {
        return "cannot write " + what + " " + t.shown + ": " + std::strerror(errno) + fix;
    }
    t.folder = folderOf(t.target);
    struct stat dir {};
    if (::stat(t.folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return "cannot write " + what + " " + t.shown + ": the folder " + t.folder +
               " does not exist; create it or" + fix.substr(1);
    return t;
}

std::variant<std::unique_ptr<OutputFile>, std::string> OutputFile::open(const std::string& path,
                                                                        const std::string& what) {
    auto checked = checkWritable(path, what);
    if (auto* error = std::get_if<std::string>(&checked)) return *error;
    const WritableTarget& t = std::get<WritableTarget>(checked);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const unsigned mode = t.exists ? t.mode : 0666 & ~mask;
    std::string temp = t.folder + "/." + baseOf(t.target) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return "cannot write " + what + " " + t.shown + ": cannot create a file in " + t.folder +
               ": " + std::strerror(errno) + "; choose another path for " + what;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A file replaced keeps its owner where we may give it (as the superuser); else it is ours.
    [[maybe_unused]] const int owned = t.exists ? ::fchown(fd, t.uid, t.gid) : 0;
    return std::unique_ptr<OutputFile>(new OutputFile(path, what, t.target, temp, fd, mode));
}

OutputFile::OutputFile(std::string path, std::string what, std::string target, std::string temp,
                       int fd, unsigned mode)
    : path_(std::move(path)),
      what_(std::move(what)),
      target_(std::move(target)),
      temp_(std::move(temp)),
      fd_(fd),
      mode_(mode),
      buffer_(fd),
      out_(&buffer_) {}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::Buffer::drain() {
    const char* p = pbase();
    while (p < pptr() && error_ == 0) {
        const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
    }
    setp(space_, space_ + sizeof space_);
    return error_ == 0;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::string OutputFile::failed(const std::string& why) {
    discard();
    return "cannot write " + what_ + " " + path_ + ": " + why +
           "; the file was not written (free some space or choose another path)";
}

std::optional<std::string> OutputFile::commit() {
    if (done_) return std::nullopt;
    out_.flush();
    if (!buffer_.drain() || !out_)
        return failed(std::strerror(buffer_.error() ? buffer_.error() : EIO));
    if (::fchmod(fd_, mode_) != 0 || ::fsync(fd_) != 0) {
        // A pipe-like or special file system may refuse fsync; only a real failure counts.
        if (errno != EINVAL && errno != EROFS) return failed(std::strerror(errno));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failed(std::strerror(errno));
    // What stands at the target may have changed since open(): still never replace a device.
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return failed(std::string("it has become ") + kindOf(st.st_mode));
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return failed(std::strerror(errno));
    done_ = true;
    return std::nullopt;
}

void OutputFile::discard() {
    if (done_) return;
    done_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
}

std::optional<std::string> writeWholeFile(const std::string& path, const std::string& what,
                                          const std::string& contents) {
    auto opened = OutputFile::open(path, what);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    auto& file = *std::get<0>(opened);
    file.stream().write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file.commit();
}

std::optional<std::string> landsOn(const std::string& path) {
    const auto target = followLinks(path);
    if (!target) return std::nullopt;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0)
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    char folder[PATH_MAX];
    if (!::realpath(folderOf(*target).c_str(), folder)) return std::nullopt;
    return "name " + std::string(folder) + "/" + baseOf(*target);
}

std::optional<std::string> streamLandsOn(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace host
