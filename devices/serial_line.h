#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

#include "devices/line_end.h"
#include "devices/time.h"

namespace devices {

// What a receiver set to `receiver` makes of one character sent with `sender`. The sender's bit
// stream (start bit, data bits low first, parity bit, stop bits, then the idle line) is sampled
// in the middle of each of the receiver's bit times, as a UART does after the falling edge:
//  - a start bit that samples as mark is a false start: the receiver hunts for the next
//    falling edge within the character, and nothing is received if there is none;
//  - the data bits are the receiver's count of samples, low bit first;
//  - the parity bit, if the receiver expects one, is checked against those data bits;
//  - a first stop bit that samples as space is a framing error (a second is never checked).
// One character sent gives at most one character received: a receiver faster than the sender
// does not see a new start bit in the rest of the slow character.
std::optional<Received> resample(std::uint8_t value, const Frame& sender, const Frame& receiver);

// What a receiver set to `receiver` assembles when the idle line falls and stays low for
// `low`: the bits it samples before the line rises read 0, the rest 1. A break as long as a
// character gives all zeros without a stop bit (a framing error); one shorter than half a bit
// is a false start and gives nothing.
std::optional<Received> resampleLow(Nanos low, const Frame& receiver);

// Whatever sits on an end of a line without being clocked by the machine: the plotter
// simulator. The line calls it with every event at the event's own time, in time order, so
// it can answer as of that time (see SerialLine::catchUp).
class LinePeer {
  public:
    virtual ~LinePeer() = default;
    // `ch` has fully arrived at the peer's end at `at`.
    virtual void onReceive(const Received& ch, Nanos at) = 0;
    // The far end started (on) or ended a break at `at`.
    virtual void onBreak(bool on, Nanos at) {
        (void)on;
        (void)at;
    }
    // When the peer next wants to act without anything arriving (a timeout); kNever for never
    // (a plain time: the line asks several times per character). After onWake(t) it must name
    // a later time or kNever. It changes only in the peer's own callbacks (or before attach):
    // a quiet line asks again only after it has called one.
    virtual Nanos wakeAt() const { return kNever; }
    virtual void onWake(Nanos at) { (void)at; }
    // How long after a character or a break edge reaches it the peer changes nothing the far
    // end sees (its answer starts no earlier); wake-ups promise nothing. 0: no promise.
    virtual Nanos answerDelay() const { return 0; }
};

// What a peer answers through: its own end, driven with the times of the events it was given
// (never earlier). A line end offers it; so can anything that carries a peer's answers on.
class PeerPort {
  public:
    virtual ~PeerPort() = default;
    virtual void setFrame(const Frame& frame) = 0;
    virtual void setOutputs(bool dtr, bool rts) = 0;
    // Carrier and ring as the far end sees them.
    virtual void setCarrierAndRing(bool carrier, bool ring) = 0;
    // The flags spoil the character on the wire, whatever the frames.
    virtual void sendAt(std::uint8_t value, Nanos at, bool parityError = false,
                        bool framingError = false, bool overrun = false) = 0;
    virtual void setBreakAt(bool on, Nanos at) = 0;
    virtual Nanos pollTransmitDoneAt() = 0;
    // The peer lost its power at `at`: what it queued to start from then on never goes out,
    // and a break it holds ends. A port that cannot take anything back ignores it.
    virtual void withdraw(Nanos at) { (void)at; }
    // The peer's wakeAt() changed outside its own callbacks (a schedule given later).
    virtual void wakeChanged() {}
};

// A port whose answers go nowhere: for a model that hears a line and answers nobody.
class NowherePort final : public PeerPort {
  public:
    void setFrame(const Frame&) override {}
    void setOutputs(bool, bool) override {}
    void setCarrierAndRing(bool, bool) override {}
    void sendAt(std::uint8_t, Nanos, bool, bool, bool) override {}
    void setBreakAt(bool, Nanos) override {}
    Nanos pollTransmitDoneAt() override { return 0; }
};

// A serial line joining two ends, null-modem wired: each end's DTR and RTS are the other end's
// DSR and CTS, and an end can present carrier and ring to the other.
//
// Timing: a character sent starts when the sender's previous character has left (or now) and
// arrives at the far end one character time of the sender's frame later. The receiver takes
// it with the frame it has at the first call on it after that (resample). While an end holds break,
// the far end sees pollBreakDetected(), and every character whose time on the wire overlaps the
// break is lost. The falling edge of a break reaches the far end's receiver as a character of its
// own (resampleLow, marked lineBreak), one character time of the receiver's frame after it; a peer
// hears the break's edges instead.
//
// A peer attached to one end is never ticked. Instead the line catches up: every call of a
// method of the other end, and catchUp(), first hands the peer everything due by now (its
// characters, break edges and wake-ups) in time order, each at its own time. The peer answers
// through sendAt() and setBreakAt() with that time, so its answer is on the wire as if it had
// run all along. The peer's own end delivers nothing to receive(): its input goes to the peer.
class SerialLine {
  public:
    enum class Side : std::uint8_t { a, b };

    class End final : public LineEnd, public PeerPort {
      public:
        void setFrame(const Frame& frame) override;
        Frame frame() const override;
        void send(std::uint8_t value) override;
        Nanos pollTransmitDoneAt() override;
        Nanos sentUntil() const override;
        std::optional<Received> receive() override;
        bool pollArrived() override;
        void setBreak(bool on) override;
        bool pollBreakDetected() override;
        Nanos pollBreakSince() override;
        void setOutputs(bool dtr, bool rts) override;
        ModemInputs pollModemInputs() override;
        LineState pollState() override;
        Nanos pollSteadyUntil() override;
        void sendFrom(std::uint8_t value, Nanos at) override;
        bool replaceQueued(std::uint8_t value) override;

        void setCarrierAndRing(bool carrier, bool ring) override;
        void sendAt(std::uint8_t value, Nanos at, bool parityError = false,
                    bool framingError = false, bool overrun = false) override;
        void setBreakAt(bool on, Nanos at) override;
        void withdraw(Nanos at) override;
        void wakeChanged() override;

      private:
        friend class SerialLine;
        End(SerialLine& line, Side side) : line_(&line), side_(side) {
            showCounts({&line.changes_, &line.states_});
        }
        SerialLine* line_;
        Side side_;
        Frame frame_;
        bool dtr_ = false;
        bool rts_ = false;
        bool carrier_ = false;
        bool ring_ = false;
    };

    explicit SerialLine(const TimeSource& time);
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    End& end(Side side) { return side == Side::a ? a_ : b_; }

    // One peer at most; it must outlive the line or be detached first.
    void attach(Side side, LinePeer& peer);
    void detach();
    // Hands the attached peer everything due by now.
    void catchUp();

  private:
    struct InFlight {
        Nanos start;
        Nanos arrival;
        std::uint8_t value;
        Frame frame;
        bool parityError = false;
        bool framingError = false;
        bool overrun = false;
        bool lineBreak = false;  // the falling edge of a break: its length decides the value
    };
    struct BreakSpan {
        Nanos from;
        Nanos until;  // kOpen while the break is held
    };
    struct BreakEdge {
        Nanos at;
        bool on;
    };
    // Everything travelling from one end to the other.
    struct Direction {
        std::deque<InFlight> chars;
        std::deque<Received> arrived;  // taken off the line, not yet read
        std::deque<BreakSpan> breaks;
        std::deque<BreakEdge> edges;  // not yet told to a peer
        Nanos transmitterFreeAt = 0;
        Nanos lastEdgeAt = 0;
    };
    static constexpr Nanos kOpen = std::numeric_limits<Nanos>::max();
    static constexpr Nanos kStirred = std::numeric_limits<Nanos>::min();

    Direction& toward(Side side) { return side == Side::a ? toA_ : toB_; }
    const Direction& toward(Side side) const { return side == Side::a ? toA_ : toB_; }
    const End& other(Side side) const { return side == Side::a ? b_ : a_; }
    void send(Side from, std::uint8_t value, Nanos at, bool parityError, bool framingError,
              bool overrun);
    // What a receiver set to `receiver` takes of `c`, in `got`; false when nothing.
    bool take(const Direction& d, const InFlight& c, const Frame& receiver, Received& got) const;
    void setBreak(Side from, bool on, Nanos at);
    void withdraw(Side from, Nanos at);
    const BreakSpan* breakHeld(const Direction& d, Nanos at) const;
    bool lostInBreak(const Direction& d, const InFlight& c) const;
    void pruneBreaks(Direction& d, Nanos now);
    // The earliest time anything on the line falls due: a character's arrival, a break edge
    // or a wake-up for the peer.
    Nanos nextDue() const;
    // When `side` may next see a change it did not make: nextDue() or a break edge toward it,
    // what reaches the peer counting from when the peer's answer may start.
    Nanos steadyFor(Side side) const;
    // Something changed that may fall due before quietUntil_.
    void stir() {
        quietUntil_ = kStirred;
        ++changes_;
        ++states_;
    }
    // Before a call on `side`: unless it is the peer's own end, the peer catches up and what
    // has arrived at `side` is taken off the line.
    void catchUpFor(Side side) {
        if (time_.now() >= quietUntil_) catchUpNow(side);
    }
    void catchUpNow(Side side);

    const TimeSource& time_;
    End a_;
    End b_;
    Direction toA_;
    Direction toB_;
    LinePeer* peer_ = nullptr;
    Side peerSide_ = Side::b;
    bool delivering_ = false;
    // Before this time, with nothing changed, a catch-up finds nothing to do: status polls
    // then cost no more than a comparison.
    Nanos quietUntil_ = kStirred;
    std::uint64_t changes_ = 1;  // LineEnd::changeCount; never kUncounted
    std::uint64_t states_ = 1;   // LineEnd::stateCount
};

// An end with nothing plugged in: no modem signal, nothing arrives, what is sent vanishes
// after its character time.
class UnconnectedEnd final : public LineEnd {
  public:
    explicit UnconnectedEnd(const TimeSource& time) : time_(time) {
        showCounts({&changes_, &states_});
    }
    void setFrame(const Frame& frame) override { frame_ = frame; }
    Frame frame() const override { return frame_; }
    void send(std::uint8_t value) override { sendFrom(value, time_.now()); }
    void sendFrom(std::uint8_t value, Nanos at) override;
    bool replaceQueued(std::uint8_t) override { return lastStartsAt_ > time_.now(); }
    Nanos pollTransmitDoneAt() override { return transmitterFreeAt_; }
    Nanos sentUntil() const override { return transmitterFreeAt_; }
    std::optional<Received> receive() override { return std::nullopt; }
    void setBreak(bool) override {}
    bool pollBreakDetected() override { return false; }
    void setOutputs(bool, bool) override {}
    ModemInputs pollModemInputs() override { return {}; }
    Nanos pollSteadyUntil() override { return kNever; }

  private:
    const TimeSource& time_;
    Frame frame_;
    Nanos transmitterFreeAt_ = 0;
    Nanos lastStartsAt_ = 0;
    std::uint64_t changes_ = 1;
    const std::uint64_t states_ = 1;  // nothing here ever changes
};

}  // namespace devices
