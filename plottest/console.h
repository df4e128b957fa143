#pragma once

#include <cstdint>
#include <optional>

namespace machine {
class Machine;
}

namespace plottest {

// The operator's console as plottest reaches it: the texts it shows and the keys it reads.
// Run alone it goes through DOS and the BIOS keyboard; under the test monitor through the
// monitor's INT 82h and INT 80h.
class OperatorConsole {
  public:
    virtual ~OperatorConsole() = default;
    // Shows the counted text at `message` in the image.
    virtual void show(std::uint16_t message) = 0;
    // Waits for a key.
    virtual std::uint8_t waitKey() = 0;
    // Takes a key at once, waiting if none is there (the error pause).
    virtual std::uint8_t takeKey() = 0;
    // A key if one is waiting; none otherwise.
    virtual std::optional<std::uint8_t> pollKey() = 0;
};

class DosConsole final : public OperatorConsole {
  public:
    DosConsole(machine::Machine& machine, std::uint16_t segment) : m_(machine), seg_(segment) {}
    void show(std::uint16_t message) override;
    std::uint8_t waitKey() override { return takeKey(); }
    std::uint8_t takeKey() override;
    std::optional<std::uint8_t> pollKey() override;

  private:
    machine::Machine& m_;
    std::uint16_t seg_;
};

class MonitorConsole final : public OperatorConsole {
  public:
    MonitorConsole(machine::Machine& machine, std::uint16_t segment) : m_(machine), seg_(segment) {}
    void show(std::uint16_t message) override;
    std::uint8_t waitKey() override;
    std::uint8_t takeKey() override;
    std::optional<std::uint8_t> pollKey() override;

  private:
    bool keyWaiting();
    machine::Machine& m_;
    std::uint16_t seg_;
};

}  // namespace plottest
