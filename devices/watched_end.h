#pragma once

#include <cstdint>

#include "devices/line_end.h"
#include "devices/time.h"

namespace devices {

// What crosses one end of a line, as seen by whoever sits behind that end (a UART, a serial
// service). Every report carries the time it was seen.
class LineWatcher {
  public:
    virtual ~LineWatcher() = default;
    // A character handed to the line at `at`, to start no earlier than `from`; it leaves the
    // end one character time after it starts.
    virtual void sent(std::uint8_t value, const Frame& frame, Nanos at, Nanos from) = 0;
    // The character handed over last was replaced by `value` before it started.
    virtual void replaced(std::uint8_t value, Nanos at) = 0;
    // A character taken off the line, as the end's frame made of it.
    virtual void received(const Received& ch, Nanos at) = 0;
    virtual void frameSet(const Frame& frame, Nanos at) = 0;
    // The far end started or ended a break.
    virtual void breakSeen(bool on, Nanos at) = 0;
    // This end started or ended a break.
    virtual void breakSent(bool on, Nanos at) = 0;
    // The modem inputs as first seen, then each change.
    virtual void modemSeen(const ModemInputs& in, Nanos at) = 0;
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
    Frame frame_;
    bool breakOut_ = false;
    bool breakIn_ = false;
    bool modemKnown_ = false;
    ModemInputs modem_;
};

}  // namespace devices
