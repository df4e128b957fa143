#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "devices/line_end.h"
#include "devices/time.h"

namespace devices::testing {

// Time that moves only when a test says so.
class FakeClock final : public TimeSource {
  public:
    Nanos read() const override { return t; }
    Nanos t = 0;
};

// A line end that keeps what the chip did to it and delivers what the test queues.
class FakeLine final : public LineEnd {
  public:
    struct Sent {
        std::uint8_t value;
        Nanos startsAt;
    };

    explicit FakeLine(const TimeSource& clock) : clock_(clock) {}

    void setFrame(const Frame& f) override {
        frame_ = f;
        ++frameSets;
    }
    Frame frame() const override { return frame_; }

    void send(std::uint8_t value) override { sendFrom(value, clock_.now()); }
    void sendFrom(std::uint8_t value, Nanos at) override {
        const Nanos start = std::max({clock_.now(), at, doneAt_});
        doneAt_ = start + frame_.charTime();
        sent.push_back({value, start});
    }
    bool replaceQueued(std::uint8_t value) override {
        if (sent.empty() || sent.back().startsAt <= clock_.now()) return false;
        sent.back().value = value;
        return true;
    }
    Nanos pollTransmitDoneAt() override { return doneAt_; }
    Nanos sentUntil() const override { return doneAt_; }

    std::optional<Received> receive() override {
        if (arrived.empty()) return std::nullopt;
        Received r = arrived.front();
        arrived.pop_front();
        return r;
    }

    void setBreak(bool on) override { sendingBreak = on; }
    bool pollBreakDetected() override { return farBreak; }
    Nanos pollBreakSince() override { return farBreakSince; }

    void setOutputs(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    ModemInputs pollModemInputs() override { return inputs; }
    bool present() const override { return there; }

    std::vector<std::uint8_t> sentValues() const {
        std::vector<std::uint8_t> out;
        for (const Sent& s : sent) out.push_back(s.value);
        return out;
    }

    // What the test controls or inspects.
    std::vector<Sent> sent;
    std::deque<Received> arrived;  // characters that have fully arrived, oldest first
    ModemInputs inputs;
    bool farBreak = false;
    Nanos farBreakSince = 0;
    bool sendingBreak = false;
    bool there = true;  // what is behind the end (a device) is plugged in
    bool dtr = false;
    bool rts = false;
    int frameSets = 0;

  private:
    const TimeSource& clock_;
    Frame frame_;
    Nanos doneAt_ = 0;
};

}  // namespace devices::testing
