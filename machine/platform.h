#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "machine/cost.h"
#include "machine/memory.h"
#include "machine/poller.h"
#include "machine/regs.h"

namespace machine {

class Program;

// The PC as the kit's programs see it: interrupts, far calls, ports, memory, the vectors,
// poll loops and the time their own code takes, and the loader. Programs are built against
// this header and the platform's numbers alone (see machine/CMakeLists.txt): the keyboard,
// the host and the session are out of their reach. The Machine implements it.
class Platform : public Poller {
  public:
    using Routine = std::function<void(Regs&)>;

    static constexpr std::uint16_t kBiosDataSegment = 0x0040;
    static constexpr std::size_t kTrapSize = 4;

    // The bytes that stand for routine `index` in memory: UD0, never valid code on this
    // processor, then the index.
    static constexpr std::array<std::uint8_t, kTrapSize> trapBytes(std::uint16_t index) {
        return {kTrap0, kTrap1, static_cast<std::uint8_t>(index),
                static_cast<std::uint8_t>(index >> 8)};
    }
    static constexpr std::uint8_t kTrap0 = 0x0F;
    static constexpr std::uint8_t kTrap1 = 0xFF;

    // Not virtual: a program reads its own state from its image at nearly every step.
    Memory& memory() { return memory_; }
    // Registers a routine; its trap bytes may then be placed anywhere in memory.
    virtual std::uint16_t addRoutine(Routine routine) = 0;

    // Far call: runs the code at seg:off with `regs` and returns as a RETF would.
    virtual void farCall(std::uint16_t seg, std::uint16_t off, Regs& regs) = 0;
    // INT n through the vector in memory.
    virtual void interrupt(std::uint8_t n, Regs& regs) = 0;
    virtual void setVector(std::uint8_t n, std::uint16_t seg, std::uint16_t off) = 0;
    virtual std::uint16_t vectorSegment(std::uint8_t n) const = 0;
    virtual std::uint16_t vectorOffset(std::uint8_t n) const = 0;

    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
    // CLI and STI.
    virtual void setInterruptsEnabled(bool on) = 0;
    // The processor clocks the program's own code takes (cost::…).
    virtual void spend(std::uint64_t clocks) = 0;

    // Puts a program's image in memory at `seg`, as the loader does (a program that loads
    // another: the monitor, the program it tests).
    virtual void load(const Program& program, std::uint16_t seg,
                      std::span<const std::uint8_t> image) = 0;

    // Keys for a console that a program serves itself (the test monitor's INT 80h). A key on
    // the PC's keyboard (the terminal, --type) is there for every query. A piped key is there
    // only for a program that waits for one: that asks twice with no service call in between
    // (INT 14h or a port access; `served` counts the calls the asking program served itself,
    // which count too). A piped key found so is held for the next read. Reading a key the
    // input no longer has ends the session; `waiter` says who waited ("plottest waited for a
    // key (INT 80h)").
    virtual bool keyWaiting(std::uint64_t served, std::string_view waiter) = 0;
    // The held key, else the keyboard's, else the next piped one, waiting for it.
    virtual std::uint8_t readKey(std::string_view waiter) = 0;
    // The held key, else the next key of standard input, as DOS function 01h reads it (the
    // keyboard when standard input is the terminal) but without echo.
    virtual std::uint8_t readInputKey(std::string_view waiter) = 0;
    // The next keyWaiting starts afresh: the program did something between the two asks.
    virtual void forgetKeyQuery() = 0;

  protected:
    explicit Platform(bool skipsPolls) : Poller(skipsPolls) {}
    ~Platform() = default;

    Memory memory_;
};

}  // namespace machine
