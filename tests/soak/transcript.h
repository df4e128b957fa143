#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

// One tally line as printed: the two 8-bit counts.
struct Tally {
    int errors = 0;
    int cycles = 0;
    std::uint64_t added = 0;  // error messages printed in its cycle
};

// What a run of plottest put on the screen says about its counting.
struct Verdict {
    std::vector<Tally> tallies;
    std::uint64_t reported = 0;         // error messages over the whole run
    std::vector<std::string> problems;  // empty when the run counted as it should
};

// Reads the screen of a standalone run of `cycles` cycles that ends at the dialog: every tally
// must show the error messages printed so far and the cycles run, both modulo 256, the last
// `clean` cycles must have printed none (the plotter's faults stopped before them), and the
// dialog must start again after the last one.
Verdict checkRun(std::string_view screen, int cycles, int clean = 0);

// The keys of a full dialog for `cycles` cycles (1 to 256) of subtest E, then K at the dialog
// that follows; `speed` answers the speed menu (Enter: 2400 baud, 7: 9600).
std::string soakKeys(int cycles, char speed = '\r');

}  // namespace soak
