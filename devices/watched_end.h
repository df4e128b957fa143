#pragma once

#include <cstdint>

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
};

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
    void setBreak(bool on) override;
    bool pollBreakDetected() override;
    Nanos pollBreakSince() override { return inner_.pollBreakSince(); }
    void setOutputs(bool dtr, bool rts) override { inner_.setOutputs(dtr, rts); }
    ModemInputs pollModemInputs() override;
    LineState pollState() override;
    // What is left out while nothing changes is only what the watcher would not be told.
    Nanos pollSteadyUntil() override { return inner_.pollSteadyUntil(); }

  private:
    void seeBreak(bool on);
    void seeModem(const ModemInputs& in);

    LineEnd& inner_;
    LineWatcher& watcher_;
    const TimeSource& time_;
    bool breakOut_ = false;
    bool breakIn_ = false;
    bool modemKnown_ = false;
    ModemInputs modem_;
};

// The peer of a line (the plotter simulator) behind its end, with what crosses that end told
// to a watcher: what the peer takes off the line and the breaks it sees, what it sends and the
// breaks it holds. It passes every call through unchanged, so the peer and the line behave
// the same with or without a watcher.
class WatchedPeer final : public LinePeer, public PeerPort {
  public:
    WatchedPeer(SerialLine::End& end, LineWatcher& watcher) : end_(end), watcher_(watcher) {}
    // The peer behind; before the line runs.
    void attach(LinePeer& peer) { peer_ = &peer; }

    void onReceive(const Received& ch, Nanos at) override {
        watcher_.received(ch, at);
        peer_->onReceive(ch, at);
    }
    void onBreak(bool on, Nanos at) override {
        watcher_.breakSeen(on, at);
        peer_->onBreak(on, at);
    }
    std::optional<Nanos> wakeAt() const override { return peer_->wakeAt(); }
    void onWake(Nanos at) override { peer_->onWake(at); }

    void setFrame(const Frame& frame) override { end_.setFrame(frame); }
    void setOutputs(bool dtr, bool rts) override { end_.setOutputs(dtr, rts); }
    void setCarrierAndRing(bool carrier, bool ring) override {
        end_.setCarrierAndRing(carrier, ring);
    }
    void sendAt(std::uint8_t value, Nanos at, bool parityError, bool framingError,
                bool overrun) override {
        end_.sendAt(value, at, parityError, framingError, overrun);
        watcher_.sent(value, at, end_.sentUntil());
    }
    void setBreakAt(bool on, Nanos at) override {
        end_.setBreakAt(on, at);
        watcher_.breakSent(on, at);
    }
    Nanos pollTransmitDoneAt() override { return end_.pollTransmitDoneAt(); }
    void withdraw(Nanos at) override { end_.withdraw(at); }
    void wakeChanged() override { end_.wakeChanged(); }

  private:
    SerialLine::End& end_;
    LineWatcher& watcher_;
    LinePeer* peer_ = nullptr;
};

}  // namespace devices
