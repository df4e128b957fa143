#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/log_file.h"

namespace app {

// A log that a session writes as it runs (the wire, the screen log), if one was asked for:
// checked when opened, each line in the file as soon as it ends.
class OutputFile {
  public:
    // Opens `path` for `what` ("the wire file"); gives what failed and what to do.
    std::optional<std::string> open(const std::string& path, const std::string& what);
    std::ostream& stream() { return file_->stream(); }
    // Writes the rest and closes the file; gives what failed, if anything did.
    std::optional<std::string> close();

  private:
    std::unique_ptr<host::LogFile> file_;
};

}  // namespace app
