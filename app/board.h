#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/adapter_regs.h"
#include "devices/pic8259.h"
#include "devices/serial_line.h"
#include "devices/timer8253.h"
#include "devices/usart8251.h"
#include "devices/watched_end.h"
#include "machine/bios_serial.h"
#include "machine/machine.h"
#include "plotter/settings.h"
#include "plotter/simulator.h"

namespace app {

// What a channel of the PC leads to (ados --line N=WHAT).
struct ChannelPlan {
    enum class Kind { absent, none, sim, device };
    Kind kind = Kind::absent;
    std::string path;  // for a device
};

inline constexpr int kChannels = machine::BiosSerial::kChannels;
using ChannelPlans = std::array<ChannelPlan, kChannels>;
// Who watches each channel's line, if anyone.
using LineWatchers = std::array<devices::LineWatcher*, kChannels>;

// The defaults: channel 0 a port with nothing on it, channel 1 the plotter simulator.
ChannelPlans defaultChannels();
// Parses "N=WHAT" into `plans`; gives an error text when it is malformed.
std::optional<std::string> parseLine(const std::string& value, ChannelPlans& plans);

// Two channels that lead to one device under two names (a link and its target, say), as a
// message that says so; none when every device channel has a device of its own.
std::optional<std::string> deviceNamedTwice(const ChannelPlans& plans);

// The I/O base of each channel's adapter, as the BIOS data area lists it: even channels in
// page 03xxh, odd ones in page 02xxh, sixteen ports apart below the timer at 03F8h.
std::uint16_t adapterBase(int channel);

// The PC as this session builds it: the machine, its serial channels and what they lead to.
class Board {
  public:
    // A watched channel's chips and serial service reach its line through a WatchedEnd.
    Board(machine::MachineConfig config, machine::ConsoleIo& console, const ChannelPlans& channels,
          const plotter::Settings& simulator = {}, const LineWatchers& watchers = {});
    ~Board();

    // The simulator on a channel led to it; null otherwise.
    plotter::Simulator* simulator(int channel) {
        return simulators_[static_cast<std::size_t>(channel)].get();
    }

    // The line end a channel leads to (simulator line, unconnected port, host device); null
    // for an absent channel.
    devices::LineEnd* lineEnd(int channel) { return ends_[static_cast<std::size_t>(channel)]; }
    // Leads a channel to a line end that the session opened (a host serial device).
    void connect(int channel, devices::LineEnd& end);

    machine::Machine& machine() { return machine_; }
    machine::BiosSerial& bios() { return bios_; }
    // The line of a channel led to the simulator or to nothing; null otherwise.
    devices::SerialLine* line(int channel) {
        return lines_[static_cast<std::size_t>(channel)].get();
    }

    // Characters that crossed a channel's line each way so far (simulator and device
    // channels).
    struct Traffic {
        std::uint64_t fromPc = 0;
        std::uint64_t toPc = 0;
    };
    Traffic traffic(int channel) const;
    // A panel action at emulated time `at` on every simulator.
    void schedulePanel(devices::Nanos at, const plotter::PanelCommand& command);

  private:
    // The kit's adapter card of one channel: its 8251A and the registers beside it.
    struct Adapter {
        std::unique_ptr<devices::Usart8251> usart;
        std::unique_ptr<devices::AdapterRegisters> regs;
    };
    void wireAdapters(const ChannelPlans& channels);

    machine::Machine machine_;
    machine::BiosSerial bios_;
    devices::Timer8253 timer_;
    devices::Pic8259 pic_;
    std::array<devices::LineEnd*, kChannels> ends_{};
    // A device channel's end, opened after the board is built: until connect() the chips
    // behind it see a port with nothing plugged in.
    class DeferredEnd;
    std::array<std::unique_ptr<DeferredEnd>, kChannels> deferred_;
    // Between a simulator and its line, counting what passes.
    class Tap;
    std::array<std::unique_ptr<Tap>, kChannels> taps_;
    std::array<Adapter, kChannels> adapters_;
    std::vector<std::unique_ptr<devices::TimerSideControl>> timerSides_;
    std::array<std::unique_ptr<devices::SerialLine>, kChannels> lines_;
    std::array<std::unique_ptr<plotter::Simulator>, kChannels> simulators_;
    std::array<std::unique_ptr<devices::UnconnectedEnd>, kChannels> unconnected_;
    std::array<std::unique_ptr<devices::WatchedEnd>, kChannels> watched_;
};

}  // namespace app
