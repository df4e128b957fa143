#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/board.h"
#include "app/options.h"
#include "int14drv/int14drv.h"
#include "machine/machine.h"
#include "machine/session_end.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"

namespace fuzzing {

// Thrown when a session has made its allowance of serial calls: the input ran long, which is
// no fault.
struct BudgetSpent {};

// What a session may spend: a silent line costs emulated time in every receive, and a run
// that goes on for ever costs serial calls. Polls charged at once count in full.
struct Budget {
    std::uint64_t serialCalls = 20'000;
    devices::Nanos emulated = 120'000'000'000;
};

// A PC whose INT 14h, BIOS or driver, counts its calls against an allowance.
class BudgetedPc {
  public:
    BudgetedPc(std::string keys, Budget budget, bool driver, const plotter::Settings& sim = {})
        : console_(std::move(keys)),
          board_(machine::MachineConfig{}, console_, app::defaultChannels(), sim) {
        machine::Machine& pc = board_.machine();
        if (driver) pc.run(std::make_unique<int14drv::Int14Drv>());
        // The checking hook sits in front of whatever serves INT 14h now.
        const std::uint16_t seg = pc.vectorSegment(0x14), off = pc.vectorOffset(0x14);
        const std::uint64_t callLimit = pc.stats().serialCalls + budget.serialCalls;
        const devices::Nanos timeLimit = pc.clock().now() + budget.emulated;
        const std::uint16_t index =
            pc.addRoutine([this, seg, off, callLimit, timeLimit](machine::Regs& r) {
                machine::Machine& m = board_.machine();
                if (m.stats().serialCalls >= callLimit || m.clock().now() > timeLimit)
                    throw BudgetSpent{};
                m.farCall(seg, off, r);
            });
        pc.memory().write(kHookSegment, 0, machine::Machine::trapBytes(index));
        pc.setVector(0x14, kHookSegment, 0);
    }

    app::Board& board() { return board_; }
    testing_support::FakeConsole& console() { return console_; }

    // Runs plottest until it ends, waits for a key after the input ended, or spends the
    // allowance. Anything else is a fault of the kit.
    void runPlottest() {
        try {
            board_.machine().run(std::make_unique<plottest::Plottest>());
        } catch (const machine::SessionEnd& end) {
            if (end.status() != machine::status::inputEnded) std::abort();
        } catch (const BudgetSpent&) {
        }
    }

  private:
    // Top of conventional memory, below the BIOS's own areas and far above the programs.
    static constexpr std::uint16_t kHookSegment = 0x9F00;

    testing_support::FakeConsole console_;
    app::Board board_;
};

}  // namespace fuzzing
