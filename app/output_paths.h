#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

// An output file as the command line names it.
struct NamedOutput {
    std::string option;  // "--trace"
    std::string path;
};

// Two outputs that would land on one file (one name twice, a link and its target, ./X and X),
// as a message that names both; none when each has a file of its own. One of them would be
// lost, so this is a usage error. An output on the file that standard output or error is
// redirected to is refused alike.
std::optional<std::string> outputNamedTwice(const std::vector<NamedOutput>& outputs);

}  // namespace app
