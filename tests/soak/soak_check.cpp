// Checks the screen of a soak run read from standard input: soak_check CYCLES [CLEAN], CLEAN
// the last cycles that must count no error.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/soak/transcript.h"

int main(int argc, char** argv) {
    int cycles = 0;
    int clean = 0;
    if (argc < 2 || argc > 3 || (cycles = std::atoi(argv[1])) < 1 || cycles > 256 ||
        (argc == 3 && ((clean = std::atoi(argv[2])) < 0 || clean > cycles))) {
        std::cerr << "usage: soak_check CYCLES [CLEAN] < SCREEN (CYCLES 1 to 256, as the run "
                     "was asked; CLEAN the last cycles that must count no error)\n";
        return 2;
    }
    const std::string screen(std::istreambuf_iterator<char>(std::cin), {});
    const soak::Verdict v = soak::checkRun(screen, cycles, clean);
    const soak::Tally last = v.tallies.empty() ? soak::Tally{} : v.tallies.back();
    std::printf(
        "soak: %zu tallies for %d cycles, %llu errors reported; the last tally shows %03d errors, "
        "%03d cycles\n",
        v.tallies.size(), cycles, static_cast<unsigned long long>(v.reported), last.errors,
        last.cycles);
    for (const auto& p : v.problems) std::printf("soak: FAILED: %s\n", p.c_str());
    return v.problems.empty() ? 0 : 1;
}
