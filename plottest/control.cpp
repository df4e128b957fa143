#include "plottest/control.h"

#include <cassert>

#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/monitor_service.h"
#include "machine/serial_service.h"
#include "plotter/protocol.h"
#include "plottest/keys.h"
#include "plottest/layout.h"

namespace plottest {

using machine::Regs;
namespace dos = machine::dos;
namespace mon = machine::monitor_service;
namespace serial = machine::serial;

namespace {

constexpr std::uint8_t kLineInitFailure = serial::line::kTimeout | serial::line::kBreak |
                                          serial::line::kFraming | serial::line::kParity |
                                          serial::line::kOverrun;

}  // namespace

TestControl::TestControl(machine::Machine& machine, std::uint16_t segment,
                         const ImageLayout& layout)
    : machine_(machine),
      segment_(segment),
      layout_(layout),
      dosConsole_(machine, segment),
      monitorConsole_(machine, segment) {}

void TestControl::setSubtestBody(int k, SubtestBody body) {
    assert(k >= 1 && k <= layout::kSubtests);
    bodies_[static_cast<std::size_t>(k - 1)] = std::move(body);
}

// --- image state ---

std::uint8_t TestControl::get(Var v, std::uint16_t index) const {
    assert(index < layout_.varSize(v));
    return machine_.memory().byte(segment_, static_cast<std::uint16_t>(layout_.var(v) + index));
}

void TestControl::set(Var v, std::uint8_t value, std::uint16_t index) {
    assert(index < layout_.varSize(v));
    machine_.memory().setByte(segment_, static_cast<std::uint16_t>(layout_.var(v) + index), value);
}

std::uint16_t TestControl::getWord(Var v, std::uint16_t index) const {
    assert(2 * index + 1 < layout_.varSize(v));
    return machine_.memory().word(segment_, static_cast<std::uint16_t>(layout_.var(v) + 2 * index));
}

void TestControl::setWord(Var v, std::uint16_t value, std::uint16_t index) {
    assert(2 * index + 1 < layout_.varSize(v));
    machine_.memory().setWord(segment_, static_cast<std::uint16_t>(layout_.var(v) + 2 * index),
                              value);
}

void TestControl::fill(Slot s, std::uint16_t i, std::uint8_t c) {
    assert(i < s.width);
    machine_.memory().setByte(
        segment_, static_cast<std::uint16_t>(layout_.message(s.message) + 1 + s.at + i), c);
}

void TestControl::fillHex(Slot s, std::uint8_t value) {
    assert(s.width == 2);
    fill(s, 0, toHexDigit(value >> 4));
    fill(s, 1, toHexDigit(value & 0x0F));
}

void TestControl::fillCount(Slot s, std::uint8_t value) {
    assert(s.width == 3);
    fill(s, 0, static_cast<std::uint8_t>('0' + value / 100));
    fill(s, 1, static_cast<std::uint8_t>('0' + value / 10 % 10));
    fill(s, 2, static_cast<std::uint8_t>('0' + value % 10));
}

std::uint16_t TestControl::directoryWord(int k) const {
    return machine_.memory().word(segment_, layout::directoryWord(k));
}

void TestControl::copyParams(Var to, Var from) {
    for (std::uint16_t i = 0; i < kLineParamsSize; ++i) {
        const auto b =
            machine_.memory().byte(segment_, static_cast<std::uint16_t>(layout_.var(from) + i));
        machine_.memory().setByte(segment_, static_cast<std::uint16_t>(layout_.var(to) + i), b);
    }
}

// --- entries ---

void TestControl::standaloneStart(Regs& r) {
    set(Var::runMode, 0);
    copyParams(Var::standardParams, Var::checksumOn);
    frame(r, Step::dialog, 0);
}

void TestControl::monitorEntry(Regs& r) {
    if (r.ah() == mon::kProbe) return;
    set(Var::runMode, 1);
    // From now on a call at offset 0 comes here too.
    machine_.memory().setWord(segment_, layout::kStandaloneJump + 1, 0x0000);
    copyParams(Var::standardParams, Var::checksumOn);
    frame(r, Step::dialog, 0);
}

void TestControl::subtestEntry(int k, Regs& r) {
    const bool own = get(Var::ownCall) == 1;
    set(Var::ownCall, 0);
    if (own) {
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
    try {
        machine_.farCall(segment_, offset, r);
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
    struct Depth {
        std::uint16_t& n;
        explicit Depth(std::uint16_t& d) : n(++d) {}
        ~Depth() { --n; }
    } depth(frames_);
    const std::uint16_t level = frames_;
    setWord(Var::runLevel, level);

    Step step = first;
    for (;;) {
        try {
            switch (step) {
                case Step::dialog:
                    beginDialog();
                    parameterDialog();
                    selectSubtest();
                    if (monitorMode()) {
                        r.ax = mon::kDone;
                        r.bx = layout::directoryWord(get(Var::selectedSubtest));
                        r.ds = r.es = segment_;
                        return;
                    }
                    callEntry(directoryWord(get(Var::selectedSubtest)));
                    step = Step::cycleEnd;
                    break;
                case Step::firstCycle:
                    runBody(subtest);
                    step = Step::cycleEnd;
                    break;
                case Step::cycleEnd:
                    if (endOfCycle()) {
                        callEntry(static_cast<std::uint16_t>(
                            directoryWord(get(Var::selectedSubtest)) & layout::kEntryMask));
                    } else {
                        step = Step::restart;
                    }
                    break;
                case Step::leave:
                    if (!monitorMode()) {
                        Regs end;
                        end.ax = machine::ax(dos::kEnd, 0);
                        machine_.interrupt(dos::kInterrupt, end);
                        assert(false && "DOS function 4Ch returned");
                    }
                    step = Step::monitorReturn;
                    break;
                case Step::restart:
                    step = monitorMode() ? Step::monitorReturn : Step::dialog;
                    break;
                case Step::monitorReturn:
                    r.ax = mon::kDone;
                    r.bx = 0;
                    if (get(Var::dialogActive) == 1) {
                        step = Step::dialog;
                        break;
                    }
                    if (get(Var::errorSeen) == 1) r.ax = mon::kErrorSeen;
                    return;
            }
        } catch (const Unwind& u) {
            assert(getWord(Var::runLevel) == level);
            switch (u.exit) {
                case Exit::startDialog:
                    step = Step::dialog;
                    break;
                case Exit::leave:
                    step = Step::leave;
                    break;
                case Exit::restart:
                    step = Step::restart;
                    break;
                case Exit::cycleEnd:
                    step = Step::cycleEnd;
                    break;
            }
        }
    }
}

// --- exits ---

void TestControl::unwind(Exit exit) {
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

void TestControl::subtestDone() {
    // Standalone: back to the run loop, which ends the cycle. Monitor mode: end it here.
    if (monitorMode()) cycleEnd();
}

// --- subtest selection, line initialisation and the run loop ---

void TestControl::selectSubtest() {
    for (;;) {
        copyParams(Var::pendingParams, Var::checksumOn);
        if (monitorMode()) break;
        showMessage(Msg::subtestPrompt);
        const std::uint8_t key = readKeys(1);
        if (key == kQuery) {
            for (Msg m : {Msg::subtestList1, Msg::subtestList2, Msg::subtestList3,
                          Msg::subtestList4, Msg::subtestList5})
                showMessage(m);
            continue;
        }
        if (key == kEnter) {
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

    Regs r;
    r.ax = machine::ax(serial::kInitialise, get(Var::lineInitByte));
    r.dx = get(Var::channel);
    r.ds = r.es = segment_;
    machine_.interrupt(serial::kInterrupt, r);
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
    machine_.memory().setWord(segment_, layout::directoryWord(k),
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

// --- the operator console ---

void TestControl::showMessage(Msg m) {
    if (m != Msg::bitLines1 && m != Msg::bitLines2 && m != Msg::bitLines3) lastShown_ = m;
    console().show(layout_.message(m));
}

std::uint8_t TestControl::waitKey() {
    return console().waitKey();
}

void TestControl::controlKeys(std::uint8_t key) {
    if (isKey(key, 'K')) leaveTest();
    if (isKey(key, 'P')) restartTest();
}

std::uint8_t TestControl::readKeys(int count, int* stored) {
    assert(count >= 1 && count <= 5);
    int n = 0;
    for (;;) {
        const std::uint8_t key = waitKey();
        controlKeys(key);
        if (key != kQuery && key != kEnter) {
            set(Var::replyBuffer, key, static_cast<std::uint16_t>(n++));
        }
        if (key == kQuery || key == kEnter || n == count) {
            if (stored) *stored = n;
            return key;
        }
    }
}

void TestControl::pollKey() {
    if (const auto key = console().pollKey()) controlKeys(*key);
}

void TestControl::waitEnter() {
    for (;;) {
        const std::uint8_t key = waitKey();
        controlKeys(key);
        if (key == kEnter || key == kQuery) return;
    }
}

void TestControl::waitLowSpeed() {
    showMessage(Msg::lowSpeed);
    waitEnter();
}

void TestControl::syntaxError() {
    showMessage(Msg::syntaxError);
}

// --- error accounting ---

void TestControl::countError() {
    set(Var::errorCount, get(Var::errorCount) + 1);
    set(Var::errorSeen, 1);
    if (observer_) observer_->errorCounted(describeError());
    reportedStatus_.reset();
    if (get(Var::stopOnError) != 1) return;
    if (get(Var::errorCount) != get(Var::errorLimit)) return;

    // The error pause: one key, no prompt; the caller's message stands on the screen.
    const std::uint8_t key = console().takeKey();
    if (isKey(key, 'H')) {
        showHelp();
        readKeys(1);
        return;
    }
    controlKeys(key);
}

CountedError TestControl::describeError() const {
    CountedError e;
    e.message = lastShown_;
    const std::uint16_t at = layout_.message(lastShown_);
    const std::uint8_t length = machine_.memory().byte(segment_, at);
    for (std::uint16_t i = 1; i <= length; ++i)
        e.text +=
            static_cast<char>(machine_.memory().byte(segment_, static_cast<std::uint16_t>(at + i)));
    e.lineStatus = reportedStatus_;
    if (lastShown_ == Msg::mismatch) {
        e.expected = std::string(4, static_cast<char>(get(Var::expectedReply))) + '\r';
        for (std::uint16_t i = 0; i < 5; ++i)
            e.received += static_cast<char>(get(Var::replyBuffer, i));
    }
    e.channel = get(Var::channel);
    return e;
}

void TestControl::showHelp() {
    const std::uint8_t selector = get(Var::expectedReply);
    if (selector == 1) {
        showMessage(Msg::lineHelp);
        return;
    }
    if (selector == 2) {
        showMessage(Msg::modeHelp);
        return;
    }
    showMessage(Msg::replyHelp1);
    showMessage(Msg::replyHelp2);
    showMessage(Msg::codesHeading);
    if (get(Var::replyBuffer, 0) == plotter::reply::kDamaged) {
        showMessage(Msg::rCodes1);
        showMessage(Msg::rCodes2);
        showMessage(Msg::codes08And09);
    } else {
        showMessage(Msg::otherCodes1);
        showMessage(Msg::otherCodes2);
    }
}

// --- the line status report and the digit conversions ---

void TestControl::reportLineStatus(std::uint8_t status) {
    for (std::uint16_t i = 0; i < 8; ++i) {
        const int bit = 7 - i;
        const auto line = getWord(Var::bitTable, i);
        machine_.memory().setByte(segment_, static_cast<std::uint16_t>(line + slot::kBitValueAt),
                                  (status >> bit) & 1 ? '1' : '0');
    }
    showMessage(Msg::bitLines1);
    showMessage(Msg::bitLines2);
    showMessage(Msg::bitLines3);
    set(Var::expectedReply, 1);
    reportedStatus_ = status;
    countError();
}

std::uint8_t TestControl::toHexDigit(std::uint8_t value) {
    assert(value < 16);
    return static_cast<std::uint8_t>(value < 10 ? '0' + value : 'A' + value - 10);
}

std::uint8_t TestControl::fromHexDigit(std::uint8_t c) {
    const auto s = static_cast<std::int8_t>(c);
    if (s <= '9') return c & 0x0F;
    if (s <= 'F') return static_cast<std::uint8_t>(c - 0x37);
    return static_cast<std::uint8_t>(c - 0x57);
}

}  // namespace plottest
