#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/serial_line.h"
#include "machine/bios_serial.h"
#include "machine/machine.h"

namespace app {

// What a channel of the PC leads to (ados --line N=WHAT).
struct ChannelSpec {
    enum class Kind { absent, none, sim, device };
    Kind kind = Kind::absent;
    std::string path;  // for a device
};

inline constexpr int kChannels = machine::BiosSerial::kChannels;
using ChannelSpecs = std::array<ChannelSpec, kChannels>;

// The defaults: channel 0 a port with nothing on it, channel 1 the plotter simulator.
ChannelSpecs defaultChannels();
// Parses "N=WHAT" into `specs`; gives an error text when it is malformed.
std::optional<std::string> parseLine(const std::string& value, ChannelSpecs& specs);

// The I/O base of each channel's adapter, as the BIOS data area lists it: even channels in
// page 03xxh, odd ones in page 02xxh, sixteen ports apart below the timer at 03F8h.
std::uint16_t adapterBase(int channel);

// The PC as this session builds it: the machine, its serial channels and what they lead to.
class Board {
  public:
    Board(machine::MachineConfig config, machine::ConsoleIo& console, const ChannelSpecs& channels);

    machine::Machine& machine() { return machine_; }
    machine::BiosSerial& bios() { return bios_; }
    // The line of a channel led to the simulator or to nothing; null otherwise.
    devices::SerialLine* line(int channel) {
        return lines_[static_cast<std::size_t>(channel)].get();
    }

  private:
    machine::Machine machine_;
    machine::BiosSerial bios_;
    std::array<std::unique_ptr<devices::SerialLine>, kChannels> lines_;
    std::array<std::unique_ptr<devices::UnconnectedEnd>, kChannels> unconnected_;
};

}  // namespace app
