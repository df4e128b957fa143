#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "devices/port_device.h"

namespace devices {

// The 8259A's registers and programmed options.
struct PicState {
    std::uint8_t irr = 0;         // requests latched
    std::uint8_t isr = 0;         // levels in service
    std::uint8_t imr = 0;         // masked levels
    std::uint8_t vectorBase = 0;  // ICW2, bits 7-3 used
    std::uint8_t lowestPriority = 7;
    bool levelTriggered = false;  // ICW1 LTIM
    bool autoEoi = false;         // ICW4 AEOI
    bool rotateOnAutoEoi = false;
    bool specialMask = false;
    bool readIsr = false;      // OCW3 read register select: ISR instead of IRR
    bool pollPending = false;  // OCW3 poll: the next read is the poll answer
};

// The 8259A interrupt controller: offset 0 takes ICW1, OCW2 and OCW3 and reads IRR, ISR or the
// poll answer; offset 1 takes ICW2 to ICW4 during initialisation, then the mask (OCW1), and
// reads the mask. Requests come in on the IR pins.
class Pic8259 final : public PortDevice {
  public:
    static constexpr std::uint16_t kCommand = 0;
    static constexpr std::uint16_t kData = 1;

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // IR0 to IR7 input pins, driven from outside.
    void setRequest(int level, bool high);
    // An IR pin wired to a device's output, read whenever the processor talks to the
    // controller (its registers, a poll, an acknowledge): the request must still be there then.
    void connectInput(int level, std::function<bool()> pin);
    // INT output pin.
    bool interruptPending() const { return highestRequest().has_value(); }
    // The processor's acknowledge cycle: the vector of the level taken into service, if any.
    std::optional<std::uint8_t> acknowledge();

    const PicState& state() const { return s_; }

  private:
    enum class Expect : std::uint8_t { none, icw2, icw3, icw4 };

    std::optional<int> highestRequest() const;
    std::optional<int> highestInService() const;
    int takeIntoService();  // -1 when nothing is requested
    void endOfInterrupt(int level, bool rotate);
    void writeCommand(std::uint8_t value);
    void writeData(std::uint8_t value);
    void updateRequests();
    void sampleInputs();

    PicState s_;
    std::uint8_t inputs_ = 0;     // IR pin levels
    std::uint8_t edgeArmed_ = 0;  // levels that have seen a rising edge since last acknowledge
    std::array<std::function<bool()>, 8> pins_;
    Expect expect_ = Expect::none;
    bool cascade_ = false;
    bool needIcw4_ = false;
};

}  // namespace devices
