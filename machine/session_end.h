#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace machine {

// Ends the whole emulated session with an exit status for ados and what happened, in a
// sentence without the program's name (the command line's side words it for the user, and
// words status::timeLimit from the limit it set). `keysCouldBeScheduled`: the keys ran out
// where keys given at emulated times would have done.
class SessionEnd : public std::runtime_error {
  public:
    // `by`: who or what ended it, as the verdict names it ("Ctrl-C", "SIGTERM"); empty when
    // the status says it.
    SessionEnd(int status, const std::string& what, std::string by = {},
               bool keysCouldBeScheduled = false)
        : std::runtime_error(what),
          status_(status),
          by_(std::move(by)),
          keysCouldBeScheduled_(keysCouldBeScheduled) {}
    int status() const { return status_; }
    const std::string& by() const { return by_; }
    bool keysCouldBeScheduled() const { return keysCouldBeScheduled_; }

  private:
    int status_;
    std::string by_;
    bool keysCouldBeScheduled_;
};

// Exit statuses of ados beyond the programs' own return codes.
namespace status {
inline constexpr int usage = 2;
inline constexpr int inputEnded = 3;
inline constexpr int fault = 4;        // the emulated program reached no code, or the host failed
inline constexpr int timeLimit = 5;    // emulated time reached --max-time
inline constexpr int writeFailed = 6;  // the screen or an output file could not be written
inline constexpr int drawingIncomplete = 7;  // --strict-drawing: a drawing block not taken
inline constexpr int replayDiverged = 8;     // the PC left what a replayed recording holds
inline constexpr int readerGone = 141;       // the screen's pipe closed (128 + SIGPIPE)
inline constexpr int interrupted = 130;
// Ended by signal `n`.
inline constexpr int bySignal(int n) {
    return 128 + n;
}
}  // namespace status

}  // namespace machine
