#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace machine {

// Ends the whole emulated session with an exit status for ados and a message for the user.
class SessionEnd : public std::runtime_error {
  public:
    // `by`: who or what ended it, as the verdict names it ("Ctrl-C", "SIGTERM"); empty when
    // the status says it.
    SessionEnd(int status, const std::string& message, std::string by = {})
        : std::runtime_error(message), status_(status), by_(std::move(by)) {}
    int status() const { return status_; }
    const std::string& by() const { return by_; }

  private:
    int status_;
    std::string by_;
};

// Exit statuses of ados beyond the programs' own return codes.
namespace status {
inline constexpr int usage = 2;
inline constexpr int inputEnded = 3;
inline constexpr int fault = 4;        // the emulated program reached no code, or the host failed
inline constexpr int timeLimit = 5;    // emulated time reached --max-time
inline constexpr int writeFailed = 6;  // the screen or an output file could not be written
inline constexpr int drawingIncomplete = 7;  // --strict-drawing: a drawing block not taken
inline constexpr int readerGone = 141;       // the screen's pipe closed (128 + SIGPIPE)
inline constexpr int interrupted = 130;
// Ended by signal `n`.
inline constexpr int bySignal(int n) {
    return 128 + n;
}
}  // namespace status

}  // namespace machine
