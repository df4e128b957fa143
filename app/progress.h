#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/time.h"
#include "plottest/scripts.h"

namespace app {

// What a subtest is, for the person: its key (1 to 9, A to E) and a few English words.
std::string subtestKey(int k);
std::string subtestWhat(int k);

// Where plottest's check stands at one moment.
struct Progress {
    int subtest = 0;          // running (1 to 14); 0 while none runs
    int chosen = 0;           // the one the operator chose (14: the full check runs 9 to D)
    std::uint64_t block = 0;  // blocks the running subtest has sent
    std::optional<std::uint64_t> blocks;  // ... of those it sends on a pass; none: until stopped
    int cycle = 0, cycles = 0;            // the cycle under way, of how many
    std::uint64_t errors = 0;             // counted in the session
    std::optional<double> secondsLeft;    // of the chosen subtest's run, at the pace so far
    std::string text;                     // all of it in one line
};

// How a session ended, as the verdict says it.
struct Verdict {
    enum class Kind { pass, fail, interrupted, none };
    Kind kind = Kind::none;
    std::string text;  // "pass: ...", "fail: ...", "interrupted by ...: ..."
};
const char* kindName(Verdict::Kind kind);

// Follows plottest's run from what it tells the session (the run, each subtest and block,
// the errors and tallies) and says where the check stands and, at the end, the verdict.
class CheckProgress {
  public:
    using Nanos = devices::Nanos;

    void runStarted(int subtest, int cycles, Nanos now);
    void subtestStarted(int k, int chosen, Nanos now);
    void blockSending(plottest::Block block, Nanos now);
    void errorCounted();
    void tallyPrinted();

    Progress at(Nanos now) const;
    // A subtest started and its cycle's tally not yet printed.
    bool underWay() const { return running_ != 0; }

    // The verdict of a session that ended with `status`: `normally` when its programs ran to
    // their end; `by` names who or what ended it otherwise (empty: the status says);
    // `drawingNote` what the plotter did not take of the drawing, if anything; `strict`
    // when that fails the session.
    Verdict verdict(int status, bool normally, const std::string& by,
                    const std::string& drawingNote, bool strict) const;

  private:
    std::string errorsText(bool soFar) const;
    std::string whereText() const;
    std::uint64_t blocksLeft() const;

    int chosen_ = 0, running_ = 0, lastRun_ = 0;
    int cycle_ = 0, cycles_ = 0, cyclesDone_ = 0;
    std::uint64_t block_ = 0;    // in the running subtest
    std::uint64_t inCycle_ = 0;  // blocks of the chosen subtest in this cycle
    std::optional<std::vector<plottest::Block>> plan_;  // the chosen subtest's, one cycle
    std::uint64_t sent_ = 0;                            // blocks in this run
    Nanos runStart_ = 0, lastAt_ = 0;
    std::uint64_t errors_ = 0;
    std::array<std::uint64_t, 15> bySubtest_{};  // 0: outside a subtest (the line's set-up)
};

}  // namespace app
