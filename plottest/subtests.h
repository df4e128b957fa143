#pragma once

#include <optional>
#include <vector>

#include "plottest/control.h"
#include "plottest/scripts.h"

namespace plottest {

// The work of subtest k (1 to 14): the protocol checks, the limit sensors, the drawings and
// the full check.
TestControl::SubtestBody subtestBody(int k);

// The blocks subtest k (1 to 14) sends when every reply is the one it expects, in order;
// none for subtest 3, which exchanges empty blocks until it is stopped.
std::optional<std::vector<Block>> subtestBlocks(int k);

}  // namespace plottest
