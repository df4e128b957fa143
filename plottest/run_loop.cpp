#include "machine/platform.h"
#include "machine/serial_service.h"
#include "plottest/control.h"
#include "plottest/keys.h"
#include "plottest/layout.h"

namespace plottest {

using machine::Regs;
namespace serial = machine::serial;

namespace {

constexpr std::uint8_t kLineInitFailure = serial::line::kTimeout | serial::line::kBreak |
                                          serial::line::kFraming | serial::line::kParity |
                                          serial::line::kOverrun;

}  // namespace

void TestControl::selectSubtest() {
    for (;;) {
        copyParams(Var::pendingParams, Var::checksumOn);
        if (monitorMode()) break;
        showMessage(Msg::subtestPrompt);
        const std::uint8_t key = readKeys(1);
        if (key == keys::kQuery) {
            for (Msg m : {Msg::subtestList1, Msg::subtestList2, Msg::subtestList3,
                          Msg::subtestList4, Msg::subtestList5})
                showMessage(m);
            continue;
        }
        if (key == keys::kEnter) {
            set(Var::selectedSubtest, 14);
            break;
        }
        const std::uint8_t value = fromHexDigit(key);
        if (value >= 1 && value <= get(Var::maxSubtest)) {
            set(Var::selectedSubtest, value);
            break;
        }
        syntaxError();
    }
    initialiseLine();
}

void TestControl::initialiseLine() {
    Regs r;
    r.ax = machine::ax(serial::kInitialise, get(Var::lineInitByte));
    r.dx = get(Var::channel);
    r.ds = r.es = segment_;
    platform_.interrupt(serial::kInterrupt, r);
    const std::uint8_t status = r.ah();
    if (status & kLineInitFailure) {
        fillHex(slot::lineInitStatus, status);
        showMessage(Msg::lineInitError);
        reportLineStatus(status);
        restartTest();
    }
    copyParams(Var::standardParams, Var::pendingParams);
    set(Var::dialogActive, 0);
    const int k = get(Var::selectedSubtest);
    if (observer_) observer_->runStarted(k, get(Var::repeatsSet) == 0 ? 256 : get(Var::repeatsSet));
    platform_.memory().setWord(segment_, layout::directoryWord(k),
                               directoryWord(k) & layout::kEntryMask);
}

// The end-of-cycle report; true when another cycle follows.
bool TestControl::endOfCycle() {
    set(Var::cycleCount, get(Var::cycleCount) + 1);
    fillCount(slot::tallyErrors, get(Var::errorCount));
    fillCount(slot::tallyCycles, get(Var::cycleCount));
    showMessage(Msg::tally);
    if (observer_) observer_->tallyPrinted(get(Var::errorCount), get(Var::cycleCount));
    set(Var::repeatsLeft, get(Var::repeatsLeft) - 1);
    pollKey();
    if (get(Var::repeatsLeft) != 0) return true;
    set(Var::repeatsLeft, get(Var::repeatsSet));
    return false;
}

}  // namespace plottest
