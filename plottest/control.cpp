/*
 * Runs the test's control flow: the entries called from outside start a frame, which carries out
 * one Step after another until a step names no successor. Code deep inside a subtest or dialog
 * leaves through an exit, thrown as Unwind; the innermost frame catches it and resumeAt turns it
 * into the next step. The test calls its own subtests by far call too, and the ownCall variable
 * tells subtestEntry whether a frame is already waiting or a new one is needed.
 */
#include "plottest/control.h"

#include <cassert>

#include "machine/dos.h"
#include "machine/monitor_service.h"
#include "machine/platform.h"
#include "plottest/layout.h"

namespace plottest {

using machine::Regs;
namespace dos = machine::dos;
namespace mon = machine::monitor_service;

TestControl::TestControl(machine::Platform& platform, std::uint16_t segment,
                         const ImageLayout& layout)
    : platform_(platform),
      segment_(segment),
      layout_(layout),
      dosConsole_(platform, segment),
      monitorConsole_(platform, segment) {}

// Subtests count from 1, the array from 0. A subtest left without a body ends at once, see
// runBody.
void TestControl::setSubtestBody(int k, SubtestBody body) {
    assert(k >= 1 && k <= layout::kSubtests);
    bodies_[static_cast<std::size_t>(k - 1)] = std::move(body);
}

// --- entries ---

void TestControl::standaloneStart(Regs& r) {
    set(Var::runMode, 0);
    copyParams(Var::standardParams, Var::checksumOn);
    // The 0 is a filler: only Step::firstCycle reads the subtest number, and no step or exit leads
    // to it.
    frame(r, Step::dialog, 0);
}

void TestControl::monitorEntry(Regs& r) {
    // A probe must return before the mode and the jump are changed; it leaves the registers as
    // they came.
    if (r.ah() == mon::kProbe) return;
    set(Var::runMode, 1);
    // From now on a call at offset 0 comes here too.
    platform_.memory().setWord(segment_, layout::kStandaloneJump + 1, 0x0000);
    copyParams(Var::standardParams, Var::checksumOn);
    frame(r, Step::dialog, 0);
}

void TestControl::subtestEntry(int k, Regs& r) {
    // Read and cleared before the body runs, so that a call from outside during the body is not
    // mistaken for an own one.
    const bool own = get(Var::ownCall) == 1;
    set(Var::ownCall, 0);
    if (own) {
        // No frame of its own: an exit in the body unwinds through callEntry to the frame that
        // made the call.
        runBody(k);
        return;
    }
    // Called from outside: this call is the level the exits unwind to.
    frame(r, Step::firstCycle, k);
}

void TestControl::callEntry(std::uint16_t offset) {
    set(Var::ownCall, 1);
    Regs r;
    r.ds = r.es = segment_;
    // Exits pass through here as exceptions, so the flag is cleared on that path as well; left at
    // 1, it would make the next outside call run without a frame.
    try {
        platform_.farCall(segment_, offset, r);
    } catch (...) {
        set(Var::ownCall, 0);
        throw;
    }
    set(Var::ownCall, 0);
}

void TestControl::runBody(int k) {
    if (observer_) observer_->subtestStarted(k, get(Var::selectedSubtest));
    const auto& body = bodies_[static_cast<std::size_t>(k - 1)];
    if (body) {
        body(*this);
    } else {
        subtestDone();
    }
}

// The level recorded in runLevel. Every exit thrown below it ends up here.
void TestControl::frame(Regs& r, Step first, int subtest) {
    // Counts the frame for as long as it lives; the destructor takes it off again even when an
    // exception other than Unwind passes through.
    struct Depth {
        std::uint16_t& n;
        explicit Depth(std::uint16_t& d) : n(++d) {}
        ~Depth() { --n; }
    } depth(frames_);
    const std::uint16_t level = frames_;
    setWord(Var::runLevel, level);

    std::optional<Step> step = first;
    while (step) {
        try {
            step = run(*step, r, subtest);
        } catch (const Unwind& u) {
            assert(getWord(Var::runLevel) == level);
            // The resumed step runs inside the try again, so it may itself end in another exit.
            step = resumeAt(u.exit);
        }
    }
}

TestControl::Step TestControl::resumeAt(Exit exit) {
    switch (exit) {
        case Exit::startDialog:
            return Step::dialog;
        case Exit::leave:
            return Step::leave;
        case Exit::restart:
            return Step::restart;
        case Exit::cycleEnd:
            break;
    }
    return Step::cycleEnd;
}

// One step of the frame; the next, or none when the frame returns to its caller.
std::optional<TestControl::Step> TestControl::run(Step step, Regs& r, int subtest) {
    switch (step) {
        case Step::dialog:
            beginDialog();
            parameterDialog();
            selectSubtest();
            // Under the monitor the subtest is not called from here: the frame returns with the
            // choice in the registers. Standalone, it is called directly.
            if (monitorMode()) {
                r.ax = mon::kDone;
                r.bx = layout::directoryWord(get(Var::selectedSubtest));
                r.ds = r.es = segment_;
                return std::nullopt;
            }
            callEntry(directoryWord(get(Var::selectedSubtest)));
            return Step::cycleEnd;
        case Step::firstCycle:
            runBody(subtest);
            return Step::cycleEnd;
        case Step::cycleEnd:
            // Another cycle calls the selected subtest again, this time with the directory word
            // masked, unlike the first call from the dialog.
            if (!endOfCycle()) return Step::restart;
            callEntry(static_cast<std::uint16_t>(directoryWord(get(Var::selectedSubtest)) &
                                                 layout::kEntryMask));
            return Step::cycleEnd;
        case Step::leave:
            if (!monitorMode()) {
                // DOS function 4Ch ends the program, so control is not expected back.
                Regs end;
                end.ax = machine::ax(dos::kEnd, 0);
                platform_.interrupt(dos::kInterrupt, end);
                assert(false && "DOS function 4Ch returned");
            }
            return Step::monitorReturn;
        case Step::restart:
            return monitorMode() ? Step::monitorReturn : Step::dialog;
        case Step::monitorReturn:
            break;
    }
    r.ax = mon::kDone;
    r.bx = 0;
    // Tested before errorSeen: an active dialog is run again and the frame does not return yet.
    if (get(Var::dialogActive) == 1) return Step::dialog;
    if (get(Var::errorSeen) == 1) r.ax = mon::kErrorSeen;
    return std::nullopt;
}

// --- exits ---

void TestControl::unwind(Exit exit) {
    // Without a frame nothing here would catch the throw.
    assert(frames_ > 0 && "an exit outside any entry of the image");
    throw Unwind{exit};
}

void TestControl::startDialog() {
    unwind(Exit::startDialog);
}
void TestControl::leaveTest() {
    unwind(Exit::leave);
}
void TestControl::restartTest() {
    unwind(Exit::restart);
}
void TestControl::cycleEnd() {
    unwind(Exit::cycleEnd);
}

// Returns in standalone mode but throws in monitor mode, so a body should have nothing left to do
// after calling it.
void TestControl::subtestDone() {
    // Standalone: back to the run loop, which ends the cycle. Monitor mode: end it here.
    if (monitorMode()) cycleEnd();
}

}  // namespace plottest
