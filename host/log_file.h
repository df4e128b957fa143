#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>

namespace host {

// A log that the session writes as it goes (the wire, the screen log, the trace), into the
// named file itself: each line goes out as soon as it ends, so `tail -f` follows it and a
// process killed midway leaves every whole line before. open() makes OutputFile's checks at
// once (a regular file or a new name, never a device or FIFO); the file is made (or emptied)
// only when the first line comes, so a session refused before then leaves it as it was.
class LogFile {
  public:
    // `what` names the file in messages ("the wire file").
    static std::variant<std::unique_ptr<LogFile>, std::string> open(const std::string& path,
                                                                    const std::string& what);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::ostream& stream() { return out_; }
    // Writes `lines` (whole lines, after what the stream left whole) as they stand, without
    // copying them; false once a write failed.
    bool writeLines(std::string_view lines);
    // Writes what is left (a last line without its end too) and closes the file, made empty
    // if nothing came; what failed, if anything.
    std::optional<std::string> close();

  private:
    // Keeps the line being written and hands every finished one to the file at once.
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(LogFile& file) : file_(file) {}
        std::string pending;

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override { return file_.writeLines(false) ? 0 : -1; }

      private:
        LogFile& file_;
    };

    LogFile(std::string path, std::string what, std::string target);
    bool openTarget();
    // Writes the finished lines of the buffer (and, with `all`, the rest); false once failed.
    bool writeLines(bool all);
    // Writes the first `end` bytes of `text`; false once failed, with the file ending on the
    // last whole line of them.
    bool writeOut(const char* text, std::size_t end);

    std::string path_, what_, target_;
    int fd_ = -1;
    int error_ = 0;
    std::size_t size_ = 0;  // of the file: whole lines
    bool closed_ = false;
    Buffer buffer_{*this};
    std::ostream out_{&buffer_};
};

}  // namespace host
