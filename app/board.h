#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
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

struct Recording;

// What a channel of the PC leads to (ados --line N=WHAT).
struct ChannelPlan {
    enum class Kind { absent, none, sim, device };
    Kind kind = Kind::absent;
    std::string path;  // for a device
    // A replay's recording, once read and checked (so it is read once).
    std::shared_ptr<const Recording> recording;
};

using machine::serial::kChannels;
using ChannelPlans = std::array<ChannelPlan, kChannels>;
// Who watches each channel's line, if anyone.
using LineWatchers = std::array<devices::LineWatcher*, kChannels>;

// The I/O base of each channel's adapter, as the BIOS data area lists it: even channels in
// page 03xxh, odd ones in page 02xxh, sixteen ports apart below the timer at 03F8h.
std::uint16_t adapterBase(int channel);

// Characters that crossed a channel's line each way so far.
struct LineTraffic {
    std::uint64_t fromPc = 0;
    std::uint64_t toPc = 0;
};

// A channel's line end outside the PC (a host serial device, say), as its opener made it.
struct ExternalLine {
    std::unique_ptr<devices::LineEnd> end;
    std::function<LineTraffic()> traffic;  // what the end has carried
};

// Opens the line end outside the PC that a channel's plan names (a device plan), on the
// board's clock: the end, or a text that says what failed and what to do.
using LineOpener = std::function<std::variant<ExternalLine, std::string>(
    int channel, const ChannelPlan& plan, const devices::TimeSource& clock)>;

// The PC as this session builds it: the machine, its serial channels and what they lead to,
// all made at once.
class Board {
  public:
    // A board whose plans name no serial device. A watched channel's chips and serial service
    // reach its line through a WatchedEnd.
    // `judges` are told what crosses each channel's end before `watchers` are.
    Board(machine::MachineConfig config, machine::ConsoleIo& console, const ChannelPlans& channels,
          const plotter::Settings& simulator = {}, const LineWatchers& watchers = {},
          const LineWatchers& judges = {});
    // Any board: the device channels' line ends come from `open`; the first that fails is the
    // answer instead of a board. `peerWatchers` are told what crosses the simulators' ends.
    static std::variant<std::unique_ptr<Board>, std::string> build(
        machine::MachineConfig config, machine::ConsoleIo& console, const ChannelPlans& channels,
        const plotter::Settings& simulator, const LineOpener& open,
        const LineWatchers& watchers = {}, const LineWatchers& judges = {},
        const LineWatchers& peerWatchers = {});
    ~Board();

    // The simulator on a channel led to it; null otherwise.
    plotter::Simulator* simulator(int channel) {
        return simulators_[static_cast<std::size_t>(channel)].get();
    }

    // The line end a channel leads to (simulator line, unconnected port, host device); null
    // for an absent channel.
    devices::LineEnd* lineEnd(int channel) { return ends_[static_cast<std::size_t>(channel)]; }

    machine::Machine& machine() { return machine_; }
    // The line of a channel led to the simulator or to nothing; null otherwise.
    devices::SerialLine* line(int channel) {
        return lines_[static_cast<std::size_t>(channel)].get();
    }

    // Characters that crossed a channel's line each way so far (simulator and device
    // channels).
    LineTraffic traffic(int channel) const;
    // A panel action at emulated time `at` on every simulator.
    void schedulePanel(devices::Nanos at, const plotter::PanelCommand& command);

  private:
    // The kit's adapter card of one channel: its 8251A and the registers beside it.
    struct Adapter {
        std::unique_ptr<devices::Usart8251> usart;
        std::unique_ptr<devices::AdapterRegisters> regs;
    };
    Board(machine::MachineConfig config, machine::ConsoleIo& console, const ChannelPlans& channels,
          const plotter::Settings& simulator, const LineWatchers& watchers,
          const LineWatchers& judges, const LineWatchers& peerWatchers, const LineOpener* open,
          std::optional<std::string>* failure);
    // Channel i's line to a simulator, its end watched by the counter and `also`, if given.
    void buildSimulator(std::size_t i, const plotter::Settings& simulator,
                        devices::LineWatcher* also);
    // Channel i's end as the BIOS gets it: behind the judge's and the watcher's taps, if given.
    void watchEnd(std::size_t i, devices::LineWatcher* judge, devices::LineWatcher* watcher);
    void wireAdapters();

    machine::Machine machine_;
    devices::Timer8253 timer_;
    devices::Pic8259 pic_;
    std::array<devices::LineEnd*, kChannels> ends_{};
    std::array<ExternalLine, kChannels> external_;
    // Between a simulator and its line, counting what passes.
    class Counter;
    std::array<std::unique_ptr<Counter>, kChannels> counters_;
    // The counter and whoever else watches the simulator's end (a recording).
    std::array<std::unique_ptr<devices::WatcherPairOf<Counter>>, kChannels> peerPairs_;
    std::array<std::unique_ptr<devices::WatchedPeer>, kChannels> peers_;
    std::array<Adapter, kChannels> adapters_;
    std::vector<std::unique_ptr<devices::TimerSideControl>> timerSides_;
    std::array<std::unique_ptr<devices::SerialLine>, kChannels> lines_;
    std::array<std::unique_ptr<plotter::Simulator>, kChannels> simulators_;
    std::array<std::unique_ptr<devices::UnconnectedEnd>, kChannels> unconnected_;
    std::array<std::unique_ptr<devices::WatcherPair>, kChannels> endPairs_;  // judge, watcher
    std::array<std::unique_ptr<devices::WatchedEnd>, kChannels> watched_;
};

}  // namespace app
