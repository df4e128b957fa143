#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// Runs a binary with `input` as its standard input; `outPath` redirects standard output to a
// file of the caller's choosing (for /dev/full) instead of capturing it.
RunResult runBinary(const std::string& path, const std::vector<std::string>& args,
                    const std::string& input = {}, const std::string& outPath = {});

// The ados binary this build produced.
std::string adosPath();

}  // namespace testing_support
