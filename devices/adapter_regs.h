#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/adapter_bits.h"
#include "devices/line_end.h"
#include "devices/port_device.h"
#include "devices/time.h"

namespace devices {

// What was written to one register: how often, and the latest values in order. Only the
// latest few are kept, so a register written on every status poll stays small.
class WriteLog {
  public:
    static constexpr std::size_t kKept = 16;

    void record(std::uint8_t value);
    void record(std::uint8_t value, std::uint64_t times);
    std::uint32_t count() const { return count_; }
    std::optional<std::uint8_t> last() const;
    std::vector<std::uint8_t> recent() const;  // oldest first, at most kKept values

  private:
    std::array<std::uint8_t, kKept> ring_{};
    std::uint32_t count_ = 0;
};

// The registers beside an 8251A, wired at the adapter's B+2 to B+7 (offset 0 is B+2).
// B+2 presents the line's CTS, carrier and ring; B+4 is the adapter control register, whose
// bit 6 holds the USART's RESET pin (the 40h, then 08h, of a set-up is the reset pulse that
// makes the next control write a mode byte); B+6 and B+7 are further control registers. The
// other control values are not modelled: the writes are kept for whoever needs to see them.
// Registers that only take writes read FFh, as does the unassigned B+3 and B+5, whose writes go
// nowhere.
class AdapterRegisters final : public PortDevice {
  public:
    static constexpr std::uint16_t kLineSignals = 0;  // B+2
    static constexpr std::uint16_t kControl = 2;      // B+4
    static constexpr std::uint16_t kRegister6 = 4;    // B+6
    static constexpr std::uint16_t kRegister7 = 5;    // B+7
    static constexpr std::uint16_t kPorts = 6;

    // Line-signal register bits; the bits not named here read 1.
    static constexpr std::uint8_t kCtsInactive = adapter::kCtsInactive;
    static constexpr std::uint8_t kCarrierAbsent = adapter::kCarrierAbsent;
    static constexpr std::uint8_t kRing = adapter::kRing;

    static constexpr std::uint8_t kUsartReset = adapter::kUsartReset;

    AdapterRegisters(LineEnd& line, const TimeSource& time) : line_(line), time_(time) {}

    // Whether the line-signal register may answer from its last read while that holds (on by
    // default); off, every read asks the line, as a session that polls turn by turn compares
    // against.
    void keepLooks(bool on) {
        keepLooks_ = on;
        signalsUntil_ = -1;
    }

    // The RESET pin of the USART beside these registers, driven by control register bit 6.
    void connectUsartReset(std::function<void(bool asserted)> pin) { resetPin_ = std::move(pin); }

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    // The line signals hold while the line does; the other registers read a constant.
    Nanos steadyUntil(std::uint16_t offset) override;
    std::uint8_t readHeld(std::uint16_t offset, Nanos& holds) override;
    // Only the control register acts (its reset bit); the others just record.
    bool quietWrite(std::uint16_t offset, std::uint8_t value) const override;
    void writeRepeatedly(std::uint16_t offset, std::uint8_t value, std::uint64_t times) override;

    // The writes to the register at `offset` (one of the four named above).
    const WriteLog& writes(std::uint16_t offset) const;

    static std::uint8_t lineSignals(const ModemInputs& in);

  private:
    static bool isRegister(std::uint16_t offset);
    // The line signals read last still show: before what the line promised then ran out, with
    // nothing changed on it since. When only characters went on it, the line's state count
    // stands and its promise is asked again.
    bool signalsHold(Nanos now) const {
        return now < signalsUntil_ && line_.changeCount() == signalsChanges_ &&
               line_.stateCount() == signalsState_;
    }

    LineEnd& line_;
    const TimeSource& time_;
    // The line-signal register as read last, until when it holds and the line's state count
    // then: the driver reads it on every turn of its waits and in every status call.
    std::uint8_t signals_ = 0;
    Nanos signalsUntil_ = -1;
    std::uint64_t signalsState_ = LineEnd::kUncounted;
    std::uint64_t signalsChanges_ = LineEnd::kUncounted;
    bool keepLooks_ = true;
    std::array<WriteLog, kPorts> logs_{};
    std::function<void(bool)> resetPin_;
};

// The timer-side control register: one write-only register in the timer's page that a
// channel in the other page writes around the timer programming. A page-3 channel's own
// adapter control register serves as its timer-side register, so the board wires this only
// where no adapter control register sits at that port.
class TimerSideControl final : public PortDevice {
  public:
    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    const WriteLog& writes() const { return log_; }

  private:
    WriteLog log_;
};

}  // namespace devices
