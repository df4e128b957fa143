#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "machine/regs.h"
#include "plottest/image.h"
#include "plottest/observer.h"
#include "plottest/operator_console.h"

namespace machine {
class Platform;
}

namespace plottest {

// The ways control leaves a routine for the recorded runLevel.
enum class Exit : std::uint8_t { startDialog, leave, restart, cycleEnd };

// Thrown by the non-local exits and caught where runLevel was recorded: the program's top
// level in standalone mode, the test monitor's far call in monitor mode.
struct Unwind {
    Exit exit;
};

// Test control: the entries and exits, the parameter dialog, the subtest selection and run
// loop, the operator console and error accounting. Every variable the program reads lives in
// the loaded image. Beside the machine, the image's segment and its layout, this class keeps
// only what the host needs and the program never reads: the consoles of both modes, the
// subtests' bodies, the observer and what it is told of a counted error (the last message
// shown, the line status being reported), and the frames open on the host's call stack.
class TestControl {
  public:
    // The work of one subtest, run from its entry point. It ends through subtestDone()
    // (or, as a member of the full check, by returning).
    using SubtestBody = std::function<void(TestControl&)>;

    TestControl(machine::Platform& platform, std::uint16_t segment, const ImageLayout& layout);
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    // Subtest k (1 to 14) runs `body`; until one is set, a subtest just ends.
    void setSubtestBody(int k, SubtestBody body);
    // Told of every subtest start, counted error and tally; null for none.
    void setObserver(RunObserver* observer) { observer_ = observer; }
    // The device link tells the observer of each block it sends.
    void blockSending(Block block) {
        if (observer_) observer_->blockSending(block);
    }

    // Entries, reached through the callback traps of the image.
    void standaloneStart(machine::Regs& r);
    void monitorEntry(machine::Regs& r);
    void subtestEntry(int k, machine::Regs& r);

    // Exits (none returns to its caller) and the common subtest end.
    [[noreturn]] void startDialog();
    [[noreturn]] void leaveTest();
    [[noreturn]] void restartTest();
    [[noreturn]] void cycleEnd();
    void subtestDone();
    // Calls a subtest entry point from the program itself (a later cycle, a member of the
    // full check), through the bytes at `offset`.
    void callEntry(std::uint16_t offset);

    // Operator console.
    void showMessage(Msg m);
    // `stored`, when given, receives how many keys were stored.
    std::uint8_t readKeys(int count, int* stored = nullptr);
    void pollKey();
    void waitEnter();
    void waitLowSpeed();
    void syntaxError();

    // Error accounting and the line status report.
    void countError();
    void showHelp();
    void reportLineStatus(std::uint8_t status);
    static std::uint8_t toHexDigit(std::uint8_t value);
    static std::uint8_t fromHexDigit(std::uint8_t c);

    // The image's state.
    std::uint8_t get(Var v, std::uint16_t index = 0) const;
    void set(Var v, std::uint8_t value, std::uint16_t index = 0);
    std::uint16_t getWord(Var v, std::uint16_t index = 0) const;
    void setWord(Var v, std::uint16_t value, std::uint16_t index = 0);
    // Fills in character `i` of a placeholder in the image's copy of its text.
    void fill(Slot s, std::uint16_t i, std::uint8_t c);
    void fillHex(Slot s, std::uint8_t value);    // two digits, high half first
    void fillCount(Slot s, std::uint8_t value);  // three decimal digits
    std::uint16_t directoryWord(int k) const;
    bool monitorMode() const { return get(Var::runMode) == 1; }

    machine::Platform& platform() { return platform_; }
    std::uint16_t segment() const { return segment_; }
    const ImageLayout& layout() const { return layout_; }

  private:
    enum class Step { dialog, firstCycle, cycleEnd, leave, restart, monitorReturn };

    void frame(machine::Regs& r, Step first, int subtest);
    std::optional<Step> run(Step step, machine::Regs& r, int subtest);
    static Step resumeAt(Exit exit);
    void beginDialog();
    void parameterDialog();
    void selectSubtest();
    void initialiseLine();
    bool endOfCycle();
    void runBody(int k);

    // The console of the mode the program runs in.
    OperatorConsole& console();
    void controlKeys(std::uint8_t key);
    void copyParams(Var to, Var from);
    CountedError describeError() const;
    [[noreturn]] void unwind(Exit exit);

    machine::Platform& platform_;
    std::uint16_t segment_;
    const ImageLayout& layout_;
    DosConsole dosConsole_;
    MonitorConsole monitorConsole_;
    std::array<SubtestBody, 14> bodies_;
    RunObserver* observer_ = nullptr;
    Msg lastShown_ = Msg::banner;                 // the message an error is counted after
    std::optional<std::uint8_t> reportedStatus_;  // of the line status report under way
    std::uint16_t frames_ = 0;                    // frames open on the host's call stack
};

}  // namespace plottest
