#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/board.h"
#include "app/line_judge.h"
#include "app/options.h"
#include "app/progress.h"
#include "plotter/simulator.h"
#include "plottest/observer.h"

namespace app {

// The session's verdict as ados gives it: every error plottest counted, cycle by cycle, and
// the settings the session ran with. The exit status follows it; --report writes it as JSON.
class SessionReport final : public plottest::RunObserver {
  public:
    // `board` gives the simulators whose panel codes go with the errors. `listing`: the report
    // is written, so cycles, errors and refused blocks are listed up to the limits below;
    // without it only counts are kept, nothing per cycle.
    SessionReport(const std::vector<std::string>& commandLine, const Options& options,
                  machine::ClockMode clockMode, Board& board, bool listing = true);
    SessionReport(const SessionReport&) = delete;
    SessionReport& operator=(const SessionReport&) = delete;

    void subtestStarted(int k, int chosen) override;
    void errorCounted(const plottest::CountedError& error) override;
    void tallyPrinted(std::uint8_t errors, std::uint8_t cycles) override;

    // The answer to a block on `channel`, as the computer took it; `panel`: the code the
    // plotter's panel showed for it, where the kit sees the panel (the built-in simulator).
    void blockAnswered(int channel, const Answer& answer,
                       std::optional<plotter::PanelCode> panel = std::nullopt);

    // Errors counted in the whole session.
    std::uint64_t errors() const { return errors_; }
    // For each plotter that did not take every block of the drawing subtests, one line that
    // says how many and why; `picture`: the picture shows where; `page`: the bench's page
    // does, without one.
    std::vector<std::string> drawingLines(bool picture, bool page = false) const;
    // For each real plotter that answered otherwise than a sound one, one line.
    std::vector<std::string> divergenceLines() const;
    bool drawingIncomplete() const;
    // Where a replay left the recording, as a JSON object; the report holds it as "replay".
    void replayDiverged(std::string json) { replay_ = std::move(json); }
    // The drawing blocks no plotter took, in all.
    std::uint64_t drawingNotTaken() const;
    // The blocks of the drawing subtests not taken or without a readable answer, for the
    // verdict: empty for none.
    std::string drawingNote() const;
    // The report of a session that ended with `status` for the reason `end`, with the kit's
    // verdict when given (otherwise the errors alone decide).
    std::string json(int status, const std::string& end, const Verdict* verdict = nullptr) const;

    // Detailed errors and listed cycles kept at most; beyond them only counts grow.
    static constexpr std::size_t kMaxListedErrors = 10000;
    static constexpr std::size_t kMaxListedCycles = 10000;
    static constexpr std::size_t kMaxListedSubtests = 32;  // per cycle
    // So the report never exceeds this, however long the session ran.
    static constexpr std::size_t kMaxBytes = 16u << 20;

  private:
    struct Cycle {
        std::uint64_t errors = 0;
        std::uint64_t unlisted = 0;  // errors counted beyond kMaxListedErrors
        std::uint64_t started = 0;   // subtests, listed or not
        std::vector<std::string> subtests;
        std::string counted;  // the error objects, comma-separated
    };
    std::string cycleJson(const Cycle& c, const std::string& tally) const;
    std::string cycleHead(const Cycle& c, const std::string& tally) const;
    std::string cycleTail(const Cycle& c) const;
    bool cycleUnderWay() const;
    // Around the open cycle's errors: what follows the closed cycles, and what follows the
    // open cycle up to the status.
    std::string openHead() const;
    std::string openTail(const Verdict* verdict) const;

    // The blocks of the drawing subtests (9 to E) on one plotter.
    struct DrawingTally {
        std::uint64_t blocks = 0;
        std::uint64_t damaged = 0, refused = 0;  // answered R, answered A
        std::uint64_t unanswered = 0;            // no answer, or one that cannot be read
        std::uint64_t listed = 0, listedUnanswered = 0;
        std::string notTaken;    // the block objects, comma-separated
        std::string unreadable;  // the same for the blocks unanswered
        std::uint64_t notTakenCount() const { return damaged + refused; }
    };
    // The answers of a real plotter that differ from a sound one's (the model's, where
    // certain), on one line.
    struct Divergences {
        bool judged = false;  // a model judged this line
        std::uint64_t count = 0, listed = 0;
        std::map<std::string, std::uint64_t> kinds;  // "A for T": how many
        std::string list;                            // the objects, comma-separated
    };
    std::string drawingJson() const;
    std::string divergenceJson() const;
    void divergence(int channel, const Answer& answer);
    std::array<ChannelPlan::Kind, kChannels> kinds_{};
    std::array<Divergences, kChannels> divergences_{};

    Board& board_;
    bool strictDrawing_;
    std::size_t maxErrors_;  // kMaxListedErrors when listing, else 0
    std::size_t maxCycles_;
    int subtest_ = 0;  // the one running
    std::array<DrawingTally, kChannels> drawing_{};
    std::function<std::string()> head_;  // command and settings, then the opening of the cycles
    std::string closed_;                 // the cycles whose tally was printed
    Cycle cycle_;
    std::uint64_t errors_ = 0;
    std::uint64_t listedErrors_ = 0;
    std::uint64_t listedCycles_ = 0;
    std::uint64_t foldedCycles_ = 0;  // beyond kMaxListedCycles: counted into one object
    std::uint64_t foldedErrors_ = 0;
    std::string replay_;
};

// How a session that ended with `status` ended, for the report: normally (the programs ran to
// their end) or not.
std::string endReason(int status, bool normally);

}  // namespace app
