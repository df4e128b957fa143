#pragma once

#include <cstdint>
#include <optional>

#include "devices/line_end.h"
#include "devices/port_device.h"
#include "devices/time.h"

namespace devices {

// The 8251A mode instruction, decoded.
struct UsartMode {
    std::uint8_t raw = 0;
    bool synchronous = false;
    int clockFactor = 1;  // 1, 16 or 64; always 1 in synchronous mode
    std::uint8_t dataBits = 5;
    Parity parity = Parity::none;
    // Stop bits in half-bit units as programmed: 2, 3 or 4 (00 counts as one stop bit).
    int halfStopBits = 2;
    int syncChars = 0;  // synchronous mode: sync characters that follow the mode byte

    static UsartMode decode(std::uint8_t value);
};

// The 8251A command instruction, decoded.
struct UsartCommand {
    std::uint8_t raw = 0;
    bool txEnable = false;
    bool dtr = false;
    bool rxEnable = false;
    bool sendBreak = false;
    bool errorReset = false;
    bool rts = false;
    bool internalReset = false;
    bool enterHunt = false;

    static UsartCommand decode(std::uint8_t value);
};

// The 8251A status byte, bit by bit.
struct UsartStatus {
    bool txReady = false;       // D0: data buffer empty (not gated by CTS or TxEN)
    bool rxReady = false;       // D1
    bool txEmpty = false;       // D2: buffer and shift register both empty
    bool parityError = false;   // D3
    bool overrunError = false;  // D4
    bool framingError = false;  // D5
    bool syndetBrkdet = false;  // D6
    bool dsr = false;           // D7

    std::uint8_t byte() const;
};

// Everything an 8251A holds, with the times at which it changes of its own accord: a byte
// moves from the data buffer to the shift register at txMoveAt, the clock takes a new rate
// at nextClockAt, and SYNDET/BRKDET rises two character frames after the line fell.
struct UsartState {
    enum class Expect : std::uint8_t { mode, syncChar, command };

    Expect expect = Expect::mode;
    int syncCharsLeft = 0;
    std::optional<UsartMode> mode;
    UsartCommand command;

    // TxC/RxC: its rate in Hz (0 standing still) and the time its edges count from.
    double clockHz = 0;
    Nanos clockFrom = 0;
    // A rate the timer has announced for later.
    std::optional<double> nextClockHz;
    Nanos nextClockAt = 0;

    // Transmitter: the data buffer in front of the shift register. A byte the transmitter may
    // send is already on the line (queued to start at txMoveAt) while it waits in the buffer.
    std::optional<std::uint8_t> txBuffer;
    bool txQueued = false;
    Nanos txMoveAt = 0;

    // Receiver.
    std::uint8_t rxData = 0;
    bool rxReady = false;
    bool parityError = false;
    bool overrunError = false;
    bool framingError = false;
};

// The 8251A USART, asynchronous operation on a LineEnd. Offset 0 is data, offset 1 control
// (write) and status (read). TxC and RxC are tied together and fed from a timer output.
//
// The chip has no events of its own: every access brings it up to the time source's "now"
// first, taking in whatever the line delivered and handing a waiting byte to the line.
class Usart8251 final : public PortDevice {
  public:
    static constexpr std::uint16_t kData = 0;
    static constexpr std::uint16_t kControl = 1;

    Usart8251(LineEnd& line, const TimeSource& time);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    // The status byte holds until the buffer or the shift register empties or the line has
    // something new; the data register promises nothing.
    Nanos steadyUntil(std::uint16_t offset) override;
    std::uint8_t readHeld(std::uint16_t offset, Nanos& holds) override;

    // TxC/RxC pin: the clock rate in Hz, 0 when the clock stands still, from now or from a
    // later time `from`.
    void setClockRate(double hz);
    void setClockRate(double hz, Nanos from);

    // Whether a status read may answer from the one put together last while that holds (on
    // by default); off, every read works it out afresh, as a session that polls turn by turn
    // compares against.
    void keepLooks(bool on) {
        keepLooks_ = on;
        forget();
    }

    // RESET pin: back to expecting a mode instruction.
    void reset();

    // Output pins.
    bool dtrPin() const { return s_.command.dtr; }
    bool rtsPin() const { return s_.command.rts; }
    bool txReadyPin();  // buffer empty, gated by CTS and TxEN
    bool rxReadyPin();
    bool txEmptyPin();
    bool syndetBrkdetPin() { return status().syndetBrkdet; }

    // Register state, for the board's trace and for tests.
    const std::optional<UsartMode>& mode() const { return s_.mode; }
    const UsartCommand& command() const { return s_.command; }
    const UsartState& state() const { return s_; }
    UsartStatus status();
    // The line baud rate the clock and mode give, 0 without a clock or mode.
    std::uint32_t baud() const;

    // The first TxC edge after `t`; `t` itself without a clock.
    Nanos nextClockEdge(Nanos t) const;
    // When BRKDET rises for a break that began at `since`: two whole frames of the mode later.
    Nanos breakDetectAt(Nanos since) const;

  private:
    bool asynchronous() const { return s_.mode && !s_.mode->synchronous; }
    // The status put together last still answers: before the time it holds until, with
    // nothing written and nothing changed on the line since.
    bool knownHolds(Nanos now) const {
        return now < knownUntil_ && line_.changeCount() == knownChanges_;
    }
    // The line as the last look found it still shows: nothing changed on it since and its
    // promise then holds, so only this chip's own times can have moved the status.
    bool lineHolds(Nanos now) const {
        return now < lineUntil_ && line_.changeCount() == knownChanges_;
    }
    void forget() {
        seenAt_ = -1;
        knownUntil_ = -1;
        lineUntil_ = -1;
    }
    // The status byte's bits at `now` from the chip's state and what the line showed.
    UsartStatus statusFrom(Nanos now, const LineState& line) const;
    // The status once this chip's own times have passed, from the look kept (lineHolds).
    UsartStatus restate(Nanos now);
    void sendKnown(std::uint8_t value, Nanos now);
    // A command write that restates the command in force, resetting nothing.
    bool restatesCommand(std::uint8_t value) const;
    // Until when the status holds, from a look at the line at `now`.
    Nanos holdsFrom(Nanos now, const LineState& line) {
        return ownHolds(now, line, lineSteady(line));
    }
    // What the line promised at that look, and that promise cut short by this chip's own
    // next change.
    Nanos lineSteady(const LineState& line) {
        return line.steadyUntil >= 0 ? line.steadyUntil : line_.pollSteadyUntil();
    }
    Nanos ownHolds(Nanos now, const LineState& line, Nanos lineUntil) const;
    bool receiving() const;
    bool canTransmit();  // polls the line
    void catchUp();
    void applyClock(double hz, Nanos from);
    void takeReceived();
    void queueBuffered();
    void applyCommand(std::uint8_t value);
    void applyFrame();
    void writeData(std::uint8_t value);
    std::uint8_t readData();

    LineEnd& line_;
    const TimeSource& time_;
    UsartState s_;
    // The line as the last status read found it, and when: a poll loop asks how long the
    // status holds right after reading it, and nothing has moved since.
    LineState seen_;
    Nanos seenAt_ = -1;
    // The status last put together, until when it holds and the line's change count then:
    // a poll loop reads it many times between two changes.
    UsartStatus known_;
    std::uint8_t knownByte_ = 0;
    Nanos knownUntil_ = -1;
    Nanos lineUntil_ = -1;  // the line's own promise at the look behind it
    std::uint64_t knownChanges_ = LineEnd::kUncounted;
    bool keepLooks_ = true;
};

}  // namespace devices
