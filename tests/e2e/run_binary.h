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

// Waits at most `ms` for the child `pid` to end; then sets `status` to its exit status or 128
// + signal and `pid` to -1. Returns `status`, left as it was if the child still runs.
int reapWithin(int& pid, int& status, int ms);

// Starts `path` with `args` in a session of its own with the pty `slave` as its standard input,
// output and error, `master` closed in the child. The pid, or -1 if it could not start.
int startOnTerminal(const std::string& path, const std::vector<std::string>& args, int master,
                    int slave);

// The binaries this build produced.
std::string adosPath();
std::string simPath();

// The run that every line must reproduce: the same options, programs and keys on the built-in
// simulator, with --line 1=sim put before `args`.
RunResult onBuiltInSimulator(std::vector<std::string> args, const std::string& keys);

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

// A program with its keys on a pipe and its output in files, so a test can watch it run, end
// its input when it chooses, signal it, and never wait for it without limit.
class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
          bool endInput = true);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void type(const std::string& keys);
    void endKeys();
    void signal(int sig) const;
    int pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits at most `ms` for `needle` on standard output.
    bool awaitOutput(const std::string& needle, int ms) const;
    // The exit status, waiting at most `ms`; -1 if it still runs.
    int wait(int ms);

  private:
    int pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    std::string out_, err_;
};

}  // namespace testing_support
