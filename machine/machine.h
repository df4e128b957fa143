#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/connection.h"
#include "machine/bios_serial.h"
#include "machine/clock.h"
#include "machine/console_io.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/platform.h"
#include "machine/port_bus.h"
#include "machine/program.h"
#include "machine/regs.h"
#include "machine/trace_log.h"

namespace machine {

struct MachineConfig {
    double mhz = 4.77;
    ClockMode clockMode = ClockMode::fast;
    // Poll loops charge their repeats at once (Machine::poll); off, they run turn by turn.
    bool skipPolls = true;
    // The host's time, for ClockMode::realtime (host::WallClock); it outlives the machine.
    Wall* wall = nullptr;
};

// Counters for ados --stats.
struct Stats {
    std::uint64_t serialCalls = 0;
    std::uint64_t portAccesses = 0;
};

// The emulated PC: memory, clock, ports, keyboard, the BIOS and DOS services and the loader.
// Code is not interpreted: a far call or interrupt follows the jumps stored in memory until it
// reaches a callback trap, then runs the C++ routine the trap stands for.
class Machine final : public Platform {
  public:
    static constexpr std::uint16_t kBiosSegment = 0xF000;
    static constexpr std::uint16_t kFirstProgramSegment = 0x0100;

    Machine(MachineConfig config, ConsoleIo& console);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    using Platform::memory;
    Clock& clock() { return clock_; }
    PortBus& ports() { return ports_; }
    Keyboard& keyboard() { return keyboard_; }
    const Stats& stats() const { return stats_; }

    // Every INT 14h call and port access so far. A program that asks for a key twice with no
    // service call in between is waiting for it, not polling between blocks.
    std::uint64_t serviceCalls() const { return serviceCalls_; }

    // The next key of standard input, the way DOS function 01h reads it: from the keyboard
    // when standard input is the terminal; from a pipe or file otherwise, where CR, LF and
    // CR LF are each one Enter. Ends the session (status 3) when the input has ended;
    // `waiter` says who waited, as in "plottest waited for a key (INT 80h)".
    std::uint8_t readStandardInput(const std::string& waiter);

    // Platform: see there.
    std::uint16_t addRoutine(Routine routine) override;
    void farCall(std::uint16_t seg, std::uint16_t off, Regs& regs) override;
    void interrupt(std::uint8_t n, Regs& regs) override;
    void setVector(std::uint8_t n, std::uint16_t seg, std::uint16_t off) override;
    std::uint16_t vectorSegment(std::uint8_t n) const override;
    std::uint16_t vectorOffset(std::uint8_t n) const override;
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    void spend(std::uint64_t clocks) override { clock_.spend(clocks); }
    bool keyWaiting(std::uint64_t served, std::string_view waiter) override;
    std::uint8_t readKey(std::string_view waiter) override;
    std::uint8_t readInputKey(std::string_view waiter) override;
    void forgetKeyQuery() override { lastKeyQuery_.reset(); }

    // The processor's interrupt flag (CLI and STI). No device raises interrupts here; the flag
    // is kept so that code which guards a sequence with it can be checked.
    void setInterruptsEnabled(bool on) override {
        clock_.spend(cost::flagChange);
        interruptsEnabled_ = on;
    }
    bool interruptsEnabled() const { return interruptsEnabled_; }

    // Poll loops (Poller::poll): runs `turn` (one pass: its port reads, INT 14h calls and
    // test; true when the awaited condition holds) until it returns true or `budget` turns
    // have run. A turn that repeats the one before it exactly (the same accesses, values,
    // results and clock cost) is then charged at once for as many turns as the devices it read
    // promise to answer the same (PortDevice::steadyUntil, readsHoldUntil), and no further
    // than the clock's limit: clock, counts, quiet writes and trace as if they had run. So a
    // turn must keep no state of its own beyond what its accesses show: count the budget here,
    // not inside it, and read nothing but ports and services that say how long their answers
    // hold. A turn that got no such promise, changed memory, made any interrupt but INT 14h, a
    // write that is not quiet, a serial-call hook or a jump of the clock makes the next turn
    // run for real.

    // Every INT 14h call and port access, one line each with its time (TraceLog), when set.
    // Call flushTrace() before the stream is read or goes away.
    void setTrace(std::ostream* trace);
    void flushTrace();
    // Told of every INT 14h call once it has been served, whoever served it: the registers
    // going in and coming out. While one is connected, poll turns that call INT 14h run one by
    // one, so that each call is told at its own time.
    using SerialCallHook = std::function<void(const Regs& in, const Regs& out)>;
    devices::Connection onSerialCall(SerialCallHook hook) {
        return serialCalled_.connect(std::move(hook));
    }
    // The BIOS's INT 14h service, as the machine owns it: its channels are set up by whoever
    // wires the PC; until then every function answers AH = 80h.
    BiosSerial& bios() { return bios_; }
    // Serves INT 14h in the BIOS's place (a test's own service).
    void setSerialService(Routine service) { serialService_ = std::move(service); }

    // Loads and runs one program; returns its DOS return code.
    int run(std::unique_ptr<Program> program);
    // Puts a program's image in memory at `seg` and tells the load hook. run() loads through
    // it, and so does a program that loads another (the monitor, the program it tests).
    void load(const Program& program, std::uint16_t seg,
              std::span<const std::uint8_t> image) override;
    // Called after a program's image is in memory, before it starts.
    devices::Connection onLoaded(
        std::function<void(const Program&, std::uint16_t seg, std::size_t size)> hook) {
        return loaded_.connect(std::move(hook));
    }
    // The paragraph where the next program will load.
    std::uint16_t freeSegment() const { return freeSegment_; }
    // The first host failure behind a DOS write that the program saw fail, for the user.
    const std::string& hostWriteError() const { return hostWriteError_; }
    // A DOS write to standard output failed because its pipe's reader went away.
    bool screenReaderGone() const { return screenReaderGone_; }

  private:
    // What a poll turn did, so that its copies can be charged at once.
    struct Event {
        enum class Kind : std::uint8_t { in, out, serial };
        Kind kind;
        std::uint16_t a, b, c, d;  // port and value; or AX, CX, DX in and AX out
        std::uint64_t at;          // clocks since the turn began
    };
    struct Journal {
        std::vector<Event> events;
        std::uint64_t start = 0;  // clock count at the start
        std::uint64_t cost = 0;
        devices::Nanos shift = 0;
        devices::Nanos holds = devices::kNever;  // reads answer the same until then
        std::uint64_t lastRead = 0;              // clocks from the start to the last such read
        std::uint64_t serialCalls = 0;
        std::uint64_t portAccesses = 0;
        bool promised = false;  // some read said how long it holds
        bool spoiled = false;   // did something a repeat cannot stand for
    };
    PollResult pollTurns(std::uint64_t budget, TurnRef turn) override;
    PollResult pollPlainly(std::uint64_t budget, TurnRef turn);
    void setJournal(Journal* j) {
        journal_ = j;
        inTurn_ = j != nullptr;
    }
    std::uint64_t repeatable(const Journal& j, std::uint64_t left) const;
    void chargeRepeats(const Journal& j, std::uint64_t times);
    void note(Event::Kind kind, std::uint16_t a, std::uint16_t b, std::uint16_t c = 0,
              std::uint16_t d = 0);
    void noteHold(devices::Nanos t) override;
    static void describe(const Event& e, std::string& out);
    void execute(Regs& regs);
    void installBios();
    std::uint16_t placeBiosRoutine(Routine routine);

    // INT 21h: one method per function.
    void dos(Regs& r);
    void dosReadKeyEcho(Regs& r);
    void dosWriteChar(Regs& r);
    void dosPrintString(Regs& r);
    void dosWriteHandle(Regs& r);
    [[noreturn]] void dosEnd(Regs& r);
    [[noreturn]] void dosStayResident(Regs& r);
    static void dosFail(Regs& r, std::uint16_t error);
    void screenWritten(const WriteResult& result);
    void keyboardService(Regs& r);

    MachineConfig config_;
    ConsoleIo& console_;
    Clock clock_;
    PortBus ports_;
    Keyboard keyboard_;
    BiosSerial bios_;
    Stats stats_;
    std::uint64_t serviceCalls_ = 0;
    std::vector<Routine> routines_;
    std::vector<std::unique_ptr<Program>> programs_;  // resident code must outlive its run
    std::uint16_t nextBiosSlot_ = 0;
    std::uint16_t freeSegment_ = kFirstProgramSegment;
    std::unique_ptr<TraceLog> trace_;
    std::string traceText_;                           // the line being traced, its storage kept
    Journal* journal_ = nullptr;                      // of the poll turn running now
    std::vector<std::unique_ptr<Journal>> journals_;  // one per level of nested polls, reused
    std::size_t pollDepth_ = 0;
    Routine serialService_;
    // A service of the BIOS's own: its trap's offset in the BIOS segment and the trap's words.
    struct BiosEntry {
        std::uint16_t offset = 0;
        std::array<std::uint16_t, 2> trap{};
    };
    BiosEntry serialEntry_;    // INT 14h
    BiosEntry keyboardEntry_;  // INT 16h
    devices::Hook<const Regs&, const Regs&> serialCalled_;
    devices::Hook<const Program&, std::uint16_t, std::size_t> loaded_;
    std::string running_;
    std::string hostWriteError_;
    bool interruptsEnabled_ = true;
    bool screenReaderGone_ = false;
    bool skipLineFeed_ = false;  // piped input: the LF of a CR LF pair is the same Enter
    // keyWaiting: a piped key found for a waiting program, and what the last ask saw.
    struct KeyQuery {
        std::uint64_t calls, served;
        bool operator==(const KeyQuery&) const = default;
    };
    std::optional<std::uint8_t> heldKey_;
    std::optional<KeyQuery> lastKeyQuery_;
};

}  // namespace machine
