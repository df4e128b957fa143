#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plottest/scripts.h"
#include "plottest/texts.h"

namespace plottest {

// One error as countError counted it, with the message shown for it (the line status report
// that follows a line error's message is not that message).
struct CountedError {
    Msg message;
    std::string text;                        // the message as shown, ISO 8859-5
    std::optional<std::uint8_t> lineStatus;  // output, input and line initialisation errors
    std::string expected;                    // a mismatch: the reply that would have matched
    std::string received;                    // ... and the five bytes of replyBuffer
    std::uint8_t channel = 0;
};

// Watches a run from outside the image (the session's report); called as things happen.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // Subtest `k` starts; `chosen` is the one the operator chose: k itself, or the full check
    // that runs it.
    virtual void subtestStarted(int k, int chosen) = 0;
    virtual void errorCounted(const CountedError& error) = 0;
    // The tally just printed, with the counts it shows.
    virtual void tallyPrinted(std::uint8_t errors, std::uint8_t cycles) = 0;
    // The line is initialised for a run of `subtest` over `cycles` cycles (256 for 0).
    virtual void runStarted(int subtest, int cycles) {
        (void)subtest;
        (void)cycles;
    }
    // A block of the script table is about to go out.
    virtual void blockSending(Block block) { (void)block; }
};

}  // namespace plottest
