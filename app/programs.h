#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/program.h"

namespace app {

// The kit's programs that ados runs by name, in the order of their names.
const std::vector<std::string>& programNames();
// A fresh program of that name; the name must be one of programNames().
std::unique_ptr<machine::Program> makeProgram(const std::string& name);

}  // namespace app
