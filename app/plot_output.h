#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/output_file.h"

namespace app {

// Where --plot puts the picture: FILE.svg as it is, FILE.png rendered from it, or - for the
// SVG on standard output. The name is checked when it is opened, before any work is done; a
// file is written whole or not at all.
class PlotOutput {
  public:
    static std::variant<std::unique_ptr<PlotOutput>, std::string> open(const std::string& name);

    // Writes the picture; gives what failed, if anything.
    std::optional<std::string> write(const std::string& svg);
    // Nothing is written; a file named stays as it was.
    void discard();

  private:
    PlotOutput(std::string name, bool png, std::unique_ptr<host::OutputFile> file)
        : name_(std::move(name)), png_(png), file_(std::move(file)) {}

    std::string name_;
    bool png_;
    std::unique_ptr<host::OutputFile> file_;  // none for standard output
};

}  // namespace app
