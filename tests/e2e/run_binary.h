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

// The binaries this build produced.
std::string adosPath();
std::string simPath();

// A program left running in the background, its standard output readable line by line.
class Background {
  public:
    Background(const std::string& path, const std::vector<std::string>& args);
    ~Background();  // ends it if it still runs
    // The next line it printed, waiting at most `ms`; empty if none came.
    std::string readLine(int ms);
    // Sends `sig` and waits (bounded) for the end; the exit status or 128 + signal, -1 if it
    // did not end.
    int stop(int sig, int ms = 5000);

  private:
    int pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace testing_support
