#include "app/progress.h"

#include <cmath>
#include <cstdio>

#include "machine/session_end.h"
#include "plottest/subtests.h"

namespace app {

namespace {

constexpr int kFullCheck = 14;
constexpr int kEndless = 3;

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string aboutSeconds(double s) {
    if (s < 60) return "about " + std::to_string(static_cast<long>(std::lround(s))) + " s";
    const long m = static_cast<long>(s / 60);
    return "about " + std::to_string(m) + " min " +
           std::to_string(static_cast<long>(std::lround(s - static_cast<double>(m) * 60))) + " s";
}

std::string subtestName(int k) {
    return "subtest " + subtestKey(k) + " (" + subtestWhat(k) + ")";
}

}  // namespace

std::string subtestKey(int k) {
    if (k < 1 || k > kFullCheck) return "?";
    return std::string(1, static_cast<char>(k < 10 ? '0' + k : 'A' + k - 10));
}

std::string subtestWhat(int k) {
    static constexpr std::array<const char*, 15> kWhat = {"the line's set-up",
                                                          "manual and computer states",
                                                          "wrong checksum",
                                                          "endless exchange",
                                                          "command syntax",
                                                          "limit sensor -X",
                                                          "limit sensor +X",
                                                          "limit sensor -Y",
                                                          "limit sensor +Y",
                                                          "frame",
                                                          "repeatability",
                                                          "matrix",
                                                          "circular interpolation",
                                                          "text",
                                                          "full check"};
    return k >= 0 && k <= kFullCheck ? kWhat[static_cast<std::size_t>(k)] : "?";
}

const char* kindName(Verdict::Kind kind) {
    switch (kind) {
        case Verdict::Kind::pass:
            return "pass";
        case Verdict::Kind::fail:
            return "fail";
        case Verdict::Kind::interrupted:
            return "interrupted";
        case Verdict::Kind::none:
            break;
    }
    return "none";
}

void CheckProgress::runStarted(int subtest, int cycles, Nanos now) {
    chosen_ = subtest;
    cycles_ = cycles;
    cycle_ = 1;
    cyclesDone_ = 0;
    inCycle_ = 0;
    sent_ = 0;
    runStart_ = lastAt_ = now;
    running_ = 0;
    plan_ = plottest::subtestBlocks(subtest);
}

void CheckProgress::subtestStarted(int k, int chosen, Nanos now) {
    // Under the test monitor the image's choice stays E whichever subtest the monitor calls.
    constexpr int kFirstMember = 9;
    if (chosen == kFullCheck && k != kFullCheck && k < kFirstMember) chosen = k;
    if (cycle_ == 0) {
        runStarted(chosen, 1, now);
    } else if (chosen != chosen_ && (running_ == 0 || chosen != kFullCheck)) {
        chosen_ = chosen;
        plan_ = plottest::subtestBlocks(chosen);
    }
    running_ = lastRun_ = k;
    block_ = 0;
    lastAt_ = now;
}

void CheckProgress::blockSending(plottest::Block block, Nanos now) {
    ++block_;
    ++inCycle_;
    ++sent_;
    (void)block;
    lastAt_ = now;
}

void CheckProgress::errorCounted() {
    ++errors_;
    ++bySubtest_[static_cast<std::size_t>(running_ >= 0 && running_ <= kFullCheck ? running_ : 0)];
}

void CheckProgress::tallyPrinted() {
    running_ = 0;
    ++cyclesDone_;
    inCycle_ = 0;
    if (cycle_ < cycles_) ++cycle_;
}

std::uint64_t CheckProgress::blocksLeft() const {
    if (!plan_) return 0;
    const std::uint64_t planned = plan_->size();
    std::uint64_t left = inCycle_ < planned ? planned - inCycle_ : 0;
    const int later = cycles_ - cyclesDone_ - (underWay() || inCycle_ > 0 ? 1 : 0);
    if (later > 0) left += static_cast<std::uint64_t>(later) * planned;
    return left;
}

Progress CheckProgress::at(Nanos now) const {
    Progress p;
    p.subtest = running_;
    p.chosen = chosen_;
    p.block = block_;
    p.cycle = cycle_;
    p.cycles = cycles_;
    p.errors = errors_;
    if (running_ != 0 && running_ != kEndless) {
        if (auto own = plottest::subtestBlocks(running_)) p.blocks = own->size();
    }
    // The pace so far: emulated time per block sent in this run.
    if (plan_ && sent_ > 0 && (underWay() || cyclesDone_ < cycles_)) {
        const double perBlock =
            static_cast<double>(now - runStart_) / 1e9 / static_cast<double>(sent_);
        p.secondsLeft = perBlock * static_cast<double>(blocksLeft());
    }
    std::string t;
    if (running_ == 0) {
        t = chosen_ == 0 ? "no subtest has run yet"
                         : "no subtest running; the last run was " + subtestName(chosen_) + ", " +
                               plural(static_cast<std::uint64_t>(cyclesDone_), "cycle", "cycles");
    } else {
        t = subtestName(running_);
        if (chosen_ == kFullCheck && running_ != kFullCheck) t += " of the full check";
        t += ": block " + std::to_string(block_);
        if (p.blocks) t += " of " + std::to_string(*p.blocks);
        if (running_ == kEndless) t += " (it runs until the plotter stops answering or K)";
        t += "; cycle " + std::to_string(cycle_) + " of " + std::to_string(cycles_);
    }
    t += "; " + errorsText(true);
    if (p.secondsLeft)
        t += "; " + aboutSeconds(*p.secondsLeft) + " left of " +
             (chosen_ == kFullCheck ? std::string("the full check") : subtestName(chosen_));
    p.text = t;
    return p;
}

std::string CheckProgress::errorsText(bool soFar) const {
    if (errors_ == 0) return soFar ? "no error counted so far" : "no error counted";
    std::string t = plural(errors_, "error", "errors") + " counted";
    if (soFar) t += " so far";
    std::string parts;
    int places = 0;
    for (std::size_t k = 0; k < bySubtest_.size(); ++k) {
        if (bySubtest_[k] == 0) continue;
        ++places;
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(bySubtest_[k]) + " in " +
                 (k == 0 ? std::string("the line's set-up") : subtestName(static_cast<int>(k)));
    }
    if (places == 1) {
        // Where the run's own subtest counted them all, it goes without saying.
        if (bySubtest_[static_cast<std::size_t>(
                chosen_ >= 0 && chosen_ <= kFullCheck ? chosen_ : 0)] == errors_)
            return t;
        return t + parts.substr(parts.find(' '));  // "2 errors counted in subtest A (...)"
    }
    return t + ": " + parts;
}

std::string CheckProgress::whereText() const {
    if (running_ != 0) {
        std::string t = "in " + subtestName(running_);
        if (chosen_ == kFullCheck && running_ != kFullCheck) t += " of the full check";
        t += ", at block " + std::to_string(block_);
        if (running_ != kEndless)
            if (auto own = plottest::subtestBlocks(running_))
                t += " of " + std::to_string(own->size());
        return t;
    }
    if (lastRun_ == 0) return "before any subtest ran";
    return "at the dialog, after " + subtestName(chosen_) + ", " +
           plural(static_cast<std::uint64_t>(cyclesDone_), "cycle", "cycles");
}

Verdict CheckProgress::verdict(int status, bool normally, const std::string& by,
                               const std::string& drawingNote, bool strict) const {
    namespace st = machine::status;
    Verdict v;
    // Blocks not taken say something of their own only where no error says it already.
    const std::string drawing = drawingNote.empty() || errors_ > 0 ? "" : "; " + drawingNote;
    // Subtest 3 has no end of its own: K ends it, and its errors judge it.
    const bool endlessLeft = normally && running_ == kEndless;
    // The keys of a script ran out at a prompt once the run was over: the run stands.
    const bool ranOut = !normally && status == st::inputEnded && !underWay() && cyclesDone_ > 0;
    const bool complete = (normally && !underWay()) || endlessLeft || ranOut;
    if (complete && lastRun_ == 0) {
        v.kind = errors_ > 0 ? Verdict::Kind::fail : Verdict::Kind::none;
        v.text = errors_ > 0 ? "fail: " + errorsText(false) + " before any subtest ran"
                             : "none: no subtest ran";
        return v;
    }
    if (complete) {
        const bool failed = errors_ > 0 || (strict && !drawingNote.empty());
        v.kind = failed ? Verdict::Kind::fail : Verdict::Kind::pass;
        std::string what = subtestName(chosen_) + ", " +
                           plural(static_cast<std::uint64_t>(cyclesDone_), "cycle", "cycles");
        if (endlessLeft)
            what =
                subtestName(kEndless) + ", ended by K after " + plural(block_, "block", "blocks");
        v.text =
            std::string(failed ? "fail: " : "pass: ") + what + ", " + errorsText(false) + drawing;
        return v;
    }
    // Interrupted: by whom, where, and what was counted by then.
    std::string who = by;
    if (who.empty()) {
        if (normally)
            who = "K (the operator left plottest)";
        else if (status == st::inputEnded)
            who = "the end of the keys";
        else if (status == st::timeLimit)
            who = "--max-time";
        else if (status == st::readerGone)
            who = "the screen's reader going away";
        else if (status == st::writeFailed)
            who = "a failed write";
        else if (status == st::fault)
            who = "a program failure";
        else
            who = "exit status " + std::to_string(status);
    }
    const std::string how = "interrupted by " + who + " " + whereText();
    // A run that ended with errors failed, whatever came after it.
    if (!underWay() && cyclesDone_ > 0 && errors_ > 0) {
        v.kind = Verdict::Kind::fail;
        v.text = "fail: " + errorsText(false) + "; then " + how + drawing;
    } else {
        v.kind = Verdict::Kind::interrupted;
        v.text = how + "; " + errorsText(true) + drawing;
    }
    return v;
}

}  // namespace app
