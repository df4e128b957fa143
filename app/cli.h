#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A parser failure as one message: the program, the option, and what to write instead.
std::string parseErrorText(std::string_view program, const CLI::ParseError& error);

// A value from a fixed list; the message names the list.
CLI::Validator oneOf(std::vector<std::string> names, std::string what);
// A number in [lo, hi]; the message gives `example`.
CLI::Validator numberIn(double lo, double hi, std::string what, std::string example);

// "PROGRAM VERSION (commit HASH)" for --version.
std::string versionText(std::string_view program);

}  // namespace app
