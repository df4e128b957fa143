#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/console_io.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/port_bus.h"
#include "machine/program.h"
#include "machine/regs.h"

namespace machine {

struct MachineConfig {
    double mhz = 4.77;
    ClockMode clockMode = ClockMode::fast;
};

// Counters for ados --stats.
struct Stats {
    std::uint64_t serialCalls = 0;
    std::uint64_t portAccesses = 0;
};

// The emulated PC: memory, clock, ports, keyboard, the BIOS and DOS services and the loader.
// Code is not interpreted: a far call or interrupt follows the jumps stored in memory until it
// reaches a callback trap, then runs the C++ routine the trap stands for.
class Machine {
  public:
    using Routine = std::function<void(Regs&)>;

    static constexpr std::uint16_t kBiosSegment = 0xF000;
    static constexpr std::uint16_t kBiosDataSegment = 0x0040;
    static constexpr std::uint16_t kFirstProgramSegment = 0x0100;
    static constexpr std::size_t kTrapSize = 4;

    Machine(MachineConfig config, ConsoleIo& console);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Memory& memory() { return memory_; }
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

    // Registers a routine; its trap bytes may then be placed anywhere in memory.
    std::uint16_t addRoutine(Routine routine);
    static std::array<std::uint8_t, kTrapSize> trapBytes(std::uint16_t index);

    // Far call: runs the code at seg:off with `regs` and returns as a RETF would.
    void farCall(std::uint16_t seg, std::uint16_t off, Regs& regs);
    // INT n through the vector in memory.
    void interrupt(std::uint8_t n, Regs& regs);
    void setVector(std::uint8_t n, std::uint16_t seg, std::uint16_t off);
    std::uint16_t vectorSegment(std::uint8_t n) const;
    std::uint16_t vectorOffset(std::uint8_t n) const;

    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);
    // The processor's interrupt flag (CLI and STI). No device raises interrupts here; the flag
    // is kept so that code which guards a sequence with it can be checked.
    void setInterruptsEnabled(bool on) {
        clock_.spend(cost::flagChange);
        interruptsEnabled_ = on;
    }
    bool interruptsEnabled() const { return interruptsEnabled_; }

    // Every INT 14h call and port access, one line each, when set.
    void setTrace(std::ostream* trace) { trace_ = trace; }
    // Told of every INT 14h call once it has been served, whoever served it: the registers
    // going in and coming out.
    using SerialCallHook = std::function<void(const Regs& in, const Regs& out)>;
    void onSerialCall(SerialCallHook hook) { serialCallHook_ = std::move(hook); }
    // The BIOS's INT 14h service; until one is installed every function answers AH = 80h.
    void setSerialService(Routine service) { serialService_ = std::move(service); }

    // Loads and runs one program; returns its DOS return code.
    int run(std::unique_ptr<Program> program);
    // Called after a program's image is in memory, before it starts.
    void onLoaded(std::function<void(const Program&, std::uint16_t seg, std::size_t size)> hook) {
        onLoaded_ = std::move(hook);
    }
    // The paragraph where the next program will load.
    std::uint16_t freeSegment() const { return freeSegment_; }
    std::string runningProgram() const { return running_; }
    // The first host failure behind a DOS write that the program saw fail, for the user.
    const std::string& hostWriteError() const { return hostWriteError_; }
    // A DOS write to standard output failed because its pipe's reader went away.
    bool screenReaderGone() const { return screenReaderGone_; }

  private:
    void execute(Regs& regs);
    void tracePort(const char* what, std::uint16_t port, std::uint8_t value);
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
    Memory memory_;
    Clock clock_;
    PortBus ports_;
    Keyboard keyboard_;
    Stats stats_;
    std::uint64_t serviceCalls_ = 0;
    std::vector<Routine> routines_;
    std::vector<std::unique_ptr<Program>> programs_;  // resident code must outlive its run
    std::uint16_t nextBiosSlot_ = 0;
    std::uint16_t freeSegment_ = kFirstProgramSegment;
    std::ostream* trace_ = nullptr;
    Routine serialService_;
    SerialCallHook serialCallHook_;
    std::function<void(const Program&, std::uint16_t, std::size_t)> onLoaded_;
    std::string running_;
    std::string hostWriteError_;
    bool interruptsEnabled_ = true;
    bool screenReaderGone_ = false;
    bool skipLineFeed_ = false;  // piped input: the LF of a CR LF pair is the same Enter
};

}  // namespace machine
