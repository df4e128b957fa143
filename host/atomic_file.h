#pragma once

#include <optional>
#include <string>

namespace host {

// Writes `contents` to a temporary file beside `path`, then renames it over `path`, so that
// readers never see half a file. Gives what failed, if anything.
std::optional<std::string> writeFileAtomically(const std::string& path,
                                               const std::string& contents);

}  // namespace host
