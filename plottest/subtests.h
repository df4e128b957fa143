#pragma once

#include "plottest/control.h"

namespace plottest {

// The work of subtest k (1 to 14): the protocol checks, the limit sensors, the drawings and
// the full check.
TestControl::SubtestBody subtestBody(int k);

}  // namespace plottest
