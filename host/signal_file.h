#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace host {

// A file that a signal ending the process must still leave whole (the session's report). Its
// owner keeps the pieces; on the signal they are written in order, the exit status 128 + N in
// decimal between `before` and `after`, to `temp` beside `path`, which is then renamed over
// it, with async-signal-safe calls only. The pieces change only while a SignalHold lives.
struct SignalFile {
    std::string path;
    std::string temp;
    std::vector<const std::string*> before;
    std::vector<const std::string*> after;
};

// Registers the file to write on a signal; null for none. It must outlive the registration.
void writeOnSignal(const SignalFile* file);
// Writes the registered file for signal `sig`, if any; for the signal handler.
void writeSignalFile(int sig);

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime.
class SignalHold {
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

  private:
    sigset_t old_;
};

// From now on SIGINT, SIGTERM and SIGHUP end the process with 128 + N, after the terminal is
// restored and the registered file written (console.cpp keeps the one handler).
void exitOnSignals();

}  // namespace host
