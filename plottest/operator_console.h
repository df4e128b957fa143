#pragma once

#include <cstdint>
#include <optional>

#include "machine/regs.h"

namespace machine {
class Platform;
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

// A console that the program reaches through its platform calls, from the image's segment.
class PlatformConsole : public OperatorConsole {
  public:
    PlatformConsole(machine::Platform& platform, std::uint16_t segment)
        : platform_(platform), segment_(segment) {}

  protected:
    // Registers for a call, with the data segment the program's own.
    machine::Regs regs() const;
    // Asks `interrupt` whether a key waits (function `waiting`, ZF set for none) and, if one
    // does, takes it (function `read`). With `keepAl` only AH is loaded, AL left as it stands.
    std::optional<std::uint8_t> takeKey(machine::Regs& r, std::uint8_t interrupt,
                                        std::uint8_t waiting, std::uint8_t read,
                                        bool keepAl = false);

    machine::Platform& platform_;
    std::uint16_t segment_;
};

// Standalone: DOS prints and reads with echo, the BIOS keyboard is polled.
class DosConsole final : public PlatformConsole {
  public:
    using PlatformConsole::PlatformConsole;
    void print(std::uint16_t message) override;
    std::uint8_t waitKey() override;
    std::optional<std::uint8_t> pollKey() override;
    std::uint8_t pauseKey() override { return waitKey(); }
};

// Under the test monitor: INT 82h prints, INT 80h reads keys.
class MonitorConsole final : public PlatformConsole {
  public:
    using PlatformConsole::PlatformConsole;
    void print(std::uint16_t message) override;
    std::uint8_t waitKey() override;
    std::optional<std::uint8_t> pollKey() override;
    // Function 2 alone, without asking whether a key waits.
    std::uint8_t pauseKey() override;
};

}  // namespace plottest
