#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace app {

// A file that a session writes as it runs (a trace, the wire, the screen log). All of them
// are opened and closed here, so they are all handled alike.
class OutputFile {
  public:
    // Opens `path` for `what` ("the wire file"); gives what failed and what to do.
    std::optional<std::string> open(const std::string& path, const std::string& what);
    bool isOpen() const { return out_.is_open(); }
    std::ostream& stream() { return out_; }
    // Flushes and closes; gives what failed, if anything did.
    std::optional<std::string> close();

  private:
    std::ofstream out_;
    std::string path_;
    std::string what_;
};

}  // namespace app
