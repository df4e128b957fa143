#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/time.h"

namespace devices {

enum class Parity : std::uint8_t { none, odd, even };

// Character frame of one end of a line: one start bit, then data, parity and stop bits.
struct Frame {
    std::uint32_t baud = 2400;
    std::uint8_t dataBits = 7;  // 5 to 8
    Parity parity = Parity::none;
    std::uint8_t stopBits = 1;  // 1 or 2

    int bitsPerChar() const { return 1 + dataBits + (parity == Parity::none ? 0 : 1) + stopBits; }
    // Time one character occupies the wire at this end's speed.
    Nanos charTime() const { return Nanos{1'000'000'000} * bitsPerChar() / baud; }
    bool operator==(const Frame&) const = default;
};

// "7N1": data bits, parity, stop bits.
std::string frameCode(const Frame& f);
// "2400 baud 7N1".
std::string frameText(const Frame& f);

// The modem inputs of an end, as its connector presents them.
struct ModemInputs {
    bool dsr = false;
    bool cts = false;
    bool carrier = false;
    bool ring = false;
    // One word compared, not four flags: the line's watcher compares at every status poll.
    bool operator==(const ModemInputs& o) const {
        return std::bit_cast<std::uint32_t>(*this) == std::bit_cast<std::uint32_t>(o);
    }
};
static_assert(sizeof(ModemInputs) == sizeof(std::uint32_t));

// A character as a receiver takes it off the line.
struct Received {
    std::uint8_t value = 0;
    bool parityError = false;
    bool framingError = false;
    bool overrun = false;  // the receiver lost the character before this one
    // Assembled from a break: what the line held low gave a receiver clocking it in.
    bool lineBreak = false;
    bool operator==(const Received&) const = default;
};

// What a UART's status read takes from its connector.
struct LineState {
    Nanos transmitDoneAt = 0;
    bool breakDetected = false;
    Nanos breakSince = 0;  // when the break held now began
    ModemInputs inputs;
    // pollSteadyUntil() as of this look, for an end that works it out anyway; -1: ask it.
    Nanos steadyUntil = -1;
};

// One end of a serial line, as a UART or a serial service sees its connector. Implemented by
// the emulated line (both ends) and by host serial devices.
//
// The poll... queries look at the line as it is now, and looking moves it on: the emulated line
// first lets the peer at its far end (the simulator) act on everything due, a host device is
// read. So they are not const, and a caller that only holds a const end cannot ask them.
class LineEnd {
  public:
    virtual ~LineEnd() = default;

    virtual void setFrame(const Frame& frame) = 0;
    virtual Frame frame() const = 0;

    // Queues `value` behind whatever this end is still sending.
    virtual void send(std::uint8_t value) = 0;
    // The same, starting no earlier than `at` (a transmitter that waits for its clock edge).
    // An end that cannot wait sends at once.
    virtual void sendFrom(std::uint8_t value, Nanos at) {
        (void)at;
        send(value);
    }
    // Replaces the character queued last if it has not started yet; false when it has (or
    // the end cannot call a character back).
    virtual bool replaceQueued(std::uint8_t value) {
        (void)value;
        return false;
    }
    // When the last queued character will have left this end completely.
    virtual Nanos pollTransmitDoneAt() = 0;
    // The same as this end's own sends decide it, asking nothing of the far end: a watcher
    // may ask it after every send.
    virtual Nanos sentUntil() const = 0;

    // The oldest character that has fully arrived by now, if any.
    virtual std::optional<Received> receive() = 0;
    // Whether receive() would give one now, asked before it on every status poll; an end
    // that cannot tell for less than a receive says true.
    virtual bool pollArrived() { return true; }

    // Break: a condition held by the sender, never a character.
    virtual void setBreak(bool on) = 0;
    virtual bool pollBreakDetected() = 0;  // the far end holds break now
    // When the break held now began; an end that cannot tell says 0, long ago.
    virtual Nanos pollBreakSince() { return 0; }

    // DTR and RTS of this end; the far end sees them as DSR and CTS.
    virtual void setOutputs(bool dtr, bool rts) = 0;
    virtual ModemInputs pollModemInputs() = 0;

    // Whether what lies behind this end is there now (a device not pulled, a connection
    // held), as the end's last look found it.
    virtual bool present() const { return true; }

    // The polls above at once: status reads ask for them all, and an end may answer them for
    // the price of one.
    virtual LineState pollState() {
        const bool held = pollBreakDetected();
        return {pollTransmitDoneAt(), held, held ? pollBreakSince() : 0, pollModemInputs()};
    }

    // Until when nothing that this end shows changes by itself: nothing arrives, no break
    // starts or ends, no modem input moves (what this end's own calls change apart). For poll
    // loops that wait on the line; the default promises nothing.
    virtual Nanos pollSteadyUntil() { return 0; }
    // A count that moves with every change on the line, whoever made it (either end's sends,
    // modem lines, breaks, frames): while it stands, what pollSteadyUntil() promised holds,
    // without asking again. 0 for an end that does not count. A chip asks it at every status
    // read, so an end that counts shows its count where it keeps it and asking is a load.
    static constexpr std::uint64_t kUncounted = 0;
    std::uint64_t changeCount() const { return shown_.changes ? *shown_.changes : kUncounted; }
    // The same for every change but the characters sent either way: while it stands, the modem
    // inputs change only as the peer acts on what falls due, and pollSteadyUntil() asked after
    // the characters says when that may be.
    std::uint64_t stateCount() const { return shown_.states ? *shown_.states : kUncounted; }

    // Where an end keeps its counts, for an end that passes another's on; null when uncounted.
    struct ShownCounts {
        const std::uint64_t* changes = nullptr;
        const std::uint64_t* states = nullptr;
    };
    const ShownCounts& countsShown() const { return shown_; }

  protected:
    // The counts must live as long as this end.
    void showCounts(const ShownCounts& counts) { shown_ = counts; }

  private:
    ShownCounts shown_;
};

}  // namespace devices
