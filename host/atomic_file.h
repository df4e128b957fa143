#pragma once

#include <optional>
#include <string>

namespace host {

// Writes `contents` whole or not at all, with the checks of OutputFile (regular files only,
// symlinks followed, read-only files respected). Gives what failed, if anything.
std::optional<std::string> writeFileAtomically(const std::string& path,
                                               const std::string& contents);

}  // namespace host
