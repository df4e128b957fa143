#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/output_file.h"

namespace app {

// A file that a session writes as it runs (the wire, the screen log), if one was asked for:
// checked when opened, put in place whole when closed.
class OutputFile {
  public:
    // Opens `path` for `what` ("the wire file"); gives what failed and what to do.
    std::optional<std::string> open(const std::string& path, const std::string& what);
    std::ostream& stream() { return file_->stream(); }
    // Puts the file in place; gives what failed, if anything did.
    std::optional<std::string> close();

  private:
    std::unique_ptr<host::OutputFile> file_;
};

}  // namespace app
