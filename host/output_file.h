#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <variant>

namespace host {

// Where a write to `path` would land, once checked: only a regular file or a new name in an
// existing folder is written; a symlink is followed to its target; a device, FIFO, socket or
// folder is refused, and so is a read-only file.
struct WritableTarget {
    std::string target;  // the name a write lands on
    std::string shown;   // the path as messages name it
    std::string folder;
    bool exists = false;  // then its mode and owner:
    unsigned mode = 0;
    unsigned uid = 0, gid = 0;
};
// Checks `path` for `what` ("the trace file"); gives what is wrong and what to do instead.
std::variant<WritableTarget, std::string> checkWritable(const std::string& path,
                                                        const std::string& what);

// A file the session writes, made whole or not at all. open() checks the target at once (so a
// bad path fails before any work is done): only a regular file or a new name in a writable
// folder is taken; a symlink is followed to its target; a device, FIFO, socket or folder is
// refused, and so is a read-only file. What is written goes to a temporary file beside the
// target; commit() renames it over the target, discard() (or the destructor) removes it, so
// the target is never left half written and a file that could not be written stays as it was.
class OutputFile {
  public:
    // `what` names the file in messages ("the trace file").
    static std::variant<std::unique_ptr<OutputFile>, std::string> open(const std::string& path,
                                                                       const std::string& what);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return out_; }

    // Puts the written file in place; on failure removes it and says what failed.
    std::optional<std::string> commit();
    // Drops what was written; the target stays as it was.
    void discard();

    const std::string& path() const { return path_; }
    bool finished() const { return done_; }

  private:
    // Writes to the temporary file's descriptor and keeps the first error.
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(int fd) : fd_(fd) { setp(space_, space_ + sizeof space_); }
        bool drain();
        int error() const { return error_; }

      protected:
        int_type overflow(int_type c) override;
        int sync() override { return drain() ? 0 : -1; }

      private:
        int fd_;
        int error_ = 0;
        char space_[1 << 16];
    };

    OutputFile(std::string path, std::string what, std::string target, std::string temp, int fd,
               unsigned mode);
    std::string failed(const std::string& why);

    std::string path_, what_, target_, temp_;
    int fd_;
    unsigned mode_;
    Buffer buffer_;
    std::ostream out_;
    bool done_ = false;
};

// Writes `contents` as one OutputFile: checked, whole or not at all. Gives what failed.
std::optional<std::string> writeWholeFile(const std::string& path, const std::string& what,
                                          const std::string& contents);

// Which file a write to `path` lands on, to tell two names of one file apart from two files:
// the device and inode of a file that is there, else the real path of its folder and its own
// name. None when that cannot be told (its links loop, its folder is missing), as open() says.
std::optional<std::string> landsOn(const std::string& path);
// The same for what descriptor `fd` writes to, when that is a regular file (a standard stream
// redirected to one); none for a terminal, a pipe or a device.
std::optional<std::string> streamLandsOn(int fd);

}  // namespace host
