#pragma once

#include <cstdint>
#include <optional>

namespace machine {
class Machine;
}

namespace plottest {

// The platform calls behind the operator console: what shows a text and what reads a key.
class OperatorConsole {
  public:
    virtual ~OperatorConsole() = default;
    // Prints the counted message whose length byte lies at `message` in the image.
    virtual void print(std::uint16_t message) = 0;
    // Waits for a key and takes it, as readKeys and waitEnter read.
    virtual std::uint8_t waitKey() = 0;
    // Takes a key if one is waiting, never waits.
    virtual std::optional<std::uint8_t> pollKey() = 0;
    // The error pause's one key.
    virtual std::uint8_t pauseKey() = 0;
};

// Standalone: DOS prints and reads with echo, the BIOS keyboard is polled.
class DosConsole final : public OperatorConsole {
  public:
    DosConsole(machine::Machine& machine, std::uint16_t segment)
        : machine_(machine), segment_(segment) {}
    void print(std::uint16_t message) override;
    std::uint8_t waitKey() override;
    std::optional<std::uint8_t> pollKey() override;
    std::uint8_t pauseKey() override;

  private:
    machine::Machine& machine_;
    std::uint16_t segment_;
};

// Under the test monitor: INT 82h prints, INT 80h reads keys.
class MonitorConsole final : public OperatorConsole {
  public:
    MonitorConsole(machine::Machine& machine, std::uint16_t segment)
        : machine_(machine), segment_(segment) {}
    void print(std::uint16_t message) override;
    std::uint8_t waitKey() override;
    std::optional<std::uint8_t> pollKey() override;
    std::uint8_t pauseKey() override;

  private:
    machine::Machine& machine_;
    std::uint16_t segment_;
};

}  // namespace plottest
