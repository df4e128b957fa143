#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "devices/line_end.h"
#include "devices/serial_line.h"
#include "devices/time.h"

namespace devices {

// What crosses one end of a line, as seen by whoever sits behind that end (a UART, a serial
// service, the plotter simulator). Every report carries the time it was seen; each has a
// default that ignores it.
class LineWatcher {
  public:
    virtual ~LineWatcher() = default;
    // A character handed to the line at `at`; it will have left the end at `leavesAt`, as the
    // end itself says.
    virtual void sent(std::uint8_t value, Nanos at, Nanos leavesAt) {
        (void)value, (void)at, (void)leavesAt;
    }
    // A peer's character as it handed it over at `calledAt` to start no earlier than `at`
    // (a reply after its delay), spoiled on the wire as `how` says (line noise it plays).
    // Told to sent() unless a watcher wants the rest.
    virtual void peerSent(std::uint8_t value, Nanos calledAt, Nanos at, Nanos leavesAt,
                          const Received& how) {
        (void)calledAt, (void)how;
        sent(value, at, leavesAt);
    }
    // A peer's break from `at` on (or its end), as it asked for it at `calledAt`. Told to
    // breakSent() unless a watcher wants both times.
    virtual void peerBreak(bool on, Nanos calledAt, Nanos at) {
        (void)calledAt;
        breakSent(on, at);
    }
    // The character handed over last was replaced by `value` before it started.
    virtual void replaced(std::uint8_t value, Nanos at, Nanos leavesAt) {
        (void)value, (void)at, (void)leavesAt;
    }
    // A character taken off the line, as the end's frame made of it.
    virtual void received(const Received& ch, Nanos at) { (void)ch, (void)at; }
    virtual void frameSet(const Frame& frame, Nanos at) { (void)frame, (void)at; }
    // The far end started or ended a break.
    virtual void breakSeen(bool on, Nanos at) { (void)on, (void)at; }
    // This end started or ended a break.
    virtual void breakSent(bool on, Nanos at) { (void)on, (void)at; }
    // The modem inputs as first seen, then each change.
    virtual void modemSeen(const ModemInputs& in, Nanos at) { (void)in, (void)at; }
    // This end's DTR and RTS as first set, then each change.
    virtual void outputsSet(bool dtr, bool rts, Nanos at) { (void)dtr, (void)rts, (void)at; }
    // Carrier and ring that this end (a peer) presents to the far end, as set.
    virtual void carrierAndRingSet(bool carrier, bool ring, Nanos at) {
        (void)carrier, (void)ring, (void)at;
    }
    // This end (a peer that lost its power) took back what it queued to start from `at` on.
    virtual void withdrawn(Nanos at) { (void)at; }
    // What lies behind this end went away (a device pulled, a connection dropped), and came
    // back.
    virtual void lineLost(Nanos at) { (void)at; }
    virtual void lineBack(Nanos at) { (void)at; }
};

// Tells two watchers everything, the first before the second. `First` is the first's own
// class where the owner knows it (a final one is then called without a lookup: a pair sits on
// every character of a line).
template <class First = LineWatcher>
class WatcherPairOf final : public LineWatcher {
  public:
    WatcherPairOf(First& first, LineWatcher& second) : a_(first), b_(second) {}
    void sent(std::uint8_t v, Nanos at, Nanos leavesAt) override {
        a_.sent(v, at, leavesAt), b_.sent(v, at, leavesAt);
    }
    void peerSent(std::uint8_t v, Nanos calledAt, Nanos at, Nanos leavesAt,
                  const Received& how) override {
        a_.peerSent(v, calledAt, at, leavesAt, how), b_.peerSent(v, calledAt, at, leavesAt, how);
    }
    void peerBreak(bool on, Nanos calledAt, Nanos at) override {
        a_.peerBreak(on, calledAt, at), b_.peerBreak(on, calledAt, at);
    }
    void replaced(std::uint8_t v, Nanos at, Nanos leavesAt) override {
        a_.replaced(v, at, leavesAt), b_.replaced(v, at, leavesAt);
    }
    void received(const Received& ch, Nanos at) override {
        a_.received(ch, at), b_.received(ch, at);
    }
    void frameSet(const Frame& f, Nanos at) override { a_.frameSet(f, at), b_.frameSet(f, at); }
    void breakSeen(bool on, Nanos at) override { a_.breakSeen(on, at), b_.breakSeen(on, at); }
    void breakSent(bool on, Nanos at) override { a_.breakSent(on, at), b_.breakSent(on, at); }
    void modemSeen(const ModemInputs& in, Nanos at) override {
        a_.modemSeen(in, at), b_.modemSeen(in, at);
    }
    void outputsSet(bool dtr, bool rts, Nanos at) override {
        a_.outputsSet(dtr, rts, at), b_.outputsSet(dtr, rts, at);
    }
    void carrierAndRingSet(bool carrier, bool ring, Nanos at) override {
        a_.carrierAndRingSet(carrier, ring, at), b_.carrierAndRingSet(carrier, ring, at);
    }
    void withdrawn(Nanos at) override { a_.withdrawn(at), b_.withdrawn(at); }
    void lineLost(Nanos at) override { a_.lineLost(at), b_.lineLost(at); }
    void lineBack(Nanos at) override { a_.lineBack(at), b_.lineBack(at); }

  private:
    First& a_;
    LineWatcher& b_;
};
using WatcherPair = WatcherPairOf<>;

// An end that passes every call through to `inner` unchanged and tells a watcher what
// crossed. It asks `inner` nothing of its own, so whoever uses the end sees the same line
// with or without a watcher.
class WatchedEnd final : public LineEnd {
  public:
    WatchedEnd(LineEnd& inner, LineWatcher& watcher, const TimeSource& time);

    void setFrame(const Frame& f) override;
    Frame frame() const override { return inner_.frame(); }
    void send(std::uint8_t v) override;
    void sendFrom(std::uint8_t v, Nanos at) override;
    bool replaceQueued(std::uint8_t v) override;
    Nanos pollTransmitDoneAt() override { return inner_.pollTransmitDoneAt(); }
    Nanos sentUntil() const override { return inner_.sentUntil(); }
    std::optional<Received> receive() override;
    bool pollArrived() override;
    void setBreak(bool on) override;
    bool pollBreakDetected() override;
    Nanos pollBreakSince() override { return inner_.pollBreakSince(); }
    void setOutputs(bool dtr, bool rts) override;
    ModemInputs pollModemInputs() override;
    bool present() const override { return inner_.present(); }
    LineState pollState() override;
    // What is left out while nothing changes is only what the watcher would not be told.
    Nanos pollSteadyUntil() override { return inner_.pollSteadyUntil(); }

  private:
    void seeBreak(bool on);
    void seeModem(const ModemInputs& in);
    // After a call that may have found the line gone or back.
    void seePresence() {
        if (inner_.present() != present_) notePresence();
    }
    void notePresence();

    LineEnd& inner_;
    LineWatcher& watcher_;
    const TimeSource& time_;
    bool breakOut_ = false;
    bool breakIn_ = false;
    bool modemKnown_ = false;
    ModemInputs modem_;
    std::optional<std::pair<bool, bool>> outputs_;
    bool present_ = true;
};

// The peer of a line (the plotter simulator) behind its end, with what crosses that end told
// to a watcher: what the peer takes off the line and the breaks it sees, what it sends and the
// breaks it holds. It passes every call through unchanged, so the peer and the line behave
// the same with or without a watcher.
//
// What the peer sets outside the line's calls (its start, a panel action) is told at `time`'s
// now, if given; inside them, at the call's time.
class WatchedPeer final : public LinePeer, public PeerPort {
  public:
    WatchedPeer(SerialLine::End& end, LineWatcher& watcher, const TimeSource* time = nullptr)
        : end_(end), watcher_(watcher), time_(time) {}
    // The peer behind; before the line runs.
    void attach(LinePeer& peer) { peer_ = &peer; }

    void onReceive(const Received& ch, Nanos at) override {
        watcher_.received(ch, at);
        const During during(*this, at);
        peer_->onReceive(ch, at);
    }
    void onBreak(bool on, Nanos at) override {
        watcher_.breakSeen(on, at);
        const During during(*this, at);
        peer_->onBreak(on, at);
    }
    Nanos wakeAt() const override { return peer_->wakeAt(); }
    Nanos answerDelay() const override { return peer_->answerDelay(); }
    void onWake(Nanos at) override {
        const During during(*this, at);
        peer_->onWake(at);
    }

    void setFrame(const Frame& frame) override {
        end_.setFrame(frame);
        watcher_.frameSet(frame, now());
    }
    void setOutputs(bool dtr, bool rts) override {
        end_.setOutputs(dtr, rts);
        watcher_.outputsSet(dtr, rts, now());
    }
    void setCarrierAndRing(bool carrier, bool ring) override {
        end_.setCarrierAndRing(carrier, ring);
        watcher_.carrierAndRingSet(carrier, ring, now());
    }
    void sendAt(std::uint8_t value, Nanos at, bool parityError, bool framingError,
                bool overrun) override {
        end_.sendAt(value, at, parityError, framingError, overrun);
        watcher_.peerSent(value, now(), at, end_.sentUntil(),
                          {value, parityError, framingError, overrun, false});
    }
    void setBreakAt(bool on, Nanos at) override {
        end_.setBreakAt(on, at);
        watcher_.peerBreak(on, now(), at);
    }
    Nanos pollTransmitDoneAt() override { return end_.pollTransmitDoneAt(); }
    void withdraw(Nanos at) override {
        end_.withdraw(at);
        watcher_.withdrawn(at);
    }
    void wakeChanged() override { end_.wakeChanged(); }

  private:
    // The time of the line's call being handed to the peer.
    class During {
      public:
        During(WatchedPeer& p, Nanos at) : p_(p), was_(p.at_) { p.at_ = at; }
        ~During() { p_.at_ = was_; }
        During(const During&) = delete;
        During& operator=(const During&) = delete;

      private:
        WatchedPeer& p_;
        std::optional<Nanos> was_;
    };
    Nanos now() const {
        if (at_) return *at_;
        return time_ ? time_->now() : 0;
    }

    SerialLine::End& end_;
    LineWatcher& watcher_;
    const TimeSource* time_;
    LinePeer* peer_ = nullptr;
    std::optional<Nanos> at_;
};

}  // namespace devices
