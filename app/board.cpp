#include "app/board.h"

#include <cassert>

#include "devices/adapter_bits.h"
#include "devices/i8259.h"
#include "machine/port_map.h"

namespace app {

namespace ports = machine::ports;

std::uint16_t adapterBase(int channel) {
    const int page = (channel % 2 == 0) ? ports::kPage3 : ports::kPage2;
    return static_cast<std::uint16_t>(page + 0xE0 - 0x10 * (channel / 2));
}

// What the plotter took in and sent on its line, withdrawn characters included.
class Board::Counter final : public devices::LineWatcher {
  public:
    void received(const devices::Received&, devices::Nanos) override { ++traffic.fromPc; }
    void sent(std::uint8_t, devices::Nanos, devices::Nanos) override { ++traffic.toPc; }
    LineTraffic traffic;
};

Board::~Board() = default;

void Board::schedulePanel(devices::Nanos at, const plotter::PanelCommand& command) {
    for (std::size_t i = 0; i < simulators_.size(); ++i) {
        if (!simulators_[i]) continue;
        simulators_[i]->schedule(at, command);
    }
}

LineTraffic Board::traffic(int channel) const {
    const auto i = static_cast<std::size_t>(channel);
    if (counters_[i]) return counters_[i]->traffic;
    if (external_[i].traffic) return external_[i].traffic();
    return {};
}

Board::Board(machine::MachineConfig config, machine::ConsoleIo& console,
             const ChannelPlans& channels, const plotter::Settings& simulator,
             const LineWatchers& watchers, const LineWatchers& judges)
    : Board(config, console, channels, simulator, watchers, judges, {}, nullptr, nullptr) {}

std::variant<std::unique_ptr<Board>, std::string> Board::build(
    machine::MachineConfig config, machine::ConsoleIo& console, const ChannelPlans& channels,
    const plotter::Settings& simulator, const LineOpener& open, const LineWatchers& watchers,
    const LineWatchers& judges, const LineWatchers& peerWatchers) {
    std::optional<std::string> failure;
    std::unique_ptr<Board> board(new Board(config, console, channels, simulator, watchers, judges,
                                           peerWatchers, &open, &failure));
    if (failure) return *failure;
    return board;
}

Board::Board(machine::MachineConfig config, machine::ConsoleIo& console,
             const ChannelPlans& channels, const plotter::Settings& simulator,
             const LineWatchers& watchers, const LineWatchers& judges,
             const LineWatchers& peerWatchers, const LineOpener* open,
             std::optional<std::string>* failure)
    : machine_(config, console), timer_(machine_.clock()) {
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        const ChannelPlan& plan = channels[i];
        const bool hardware = plan.kind != ChannelPlan::Kind::absent;
        machine_.memory().setWord(machine::Machine::kBiosDataSegment,
                                  static_cast<std::uint16_t>(2 * ch),
                                  hardware ? adapterBase(ch) : 0);
        switch (plan.kind) {
            case ChannelPlan::Kind::absent:
                machine_.bios().setChannel(ch, machine::ChannelKind::absent);
                break;
            case ChannelPlan::Kind::none:
                unconnected_[i] = std::make_unique<devices::UnconnectedEnd>(machine_.clock());
                ends_[i] = unconnected_[i].get();
                break;
            case ChannelPlan::Kind::sim:
                buildSimulator(i, simulator, peerWatchers[i]);
                break;
            case ChannelPlan::Kind::device: {
                assert(open && failure && "a device channel needs an opener");
                auto opened = (*open)(ch, plan, machine_.clock());
                if (auto* error = std::get_if<std::string>(&opened)) {
                    *failure = std::move(*error);
                    return;
                }
                external_[i] = std::move(std::get<0>(opened));
                ends_[i] = external_[i].end.get();
                break;
            }
        }
        if (ends_[i]) watchEnd(i, judges[i], watchers[i]);
    }
    wireAdapters();
}

void Board::watchEnd(std::size_t i, devices::LineWatcher* judge, devices::LineWatcher* watcher) {
    // One watched end for both: a second would add its calls to every poll of the line.
    devices::LineWatcher* both = judge ? judge : watcher;
    if (judge && watcher) {
        endPairs_[i] = std::make_unique<devices::WatcherPair>(*judge, *watcher);
        both = endPairs_[i].get();
    }
    if (both) {
        watched_[i] = std::make_unique<devices::WatchedEnd>(*ends_[i], *both, machine_.clock());
        ends_[i] = watched_[i].get();
    }
    machine_.bios().setChannel(static_cast<int>(i), machine::ChannelKind::connected, ends_[i]);
}

void Board::buildSimulator(std::size_t i, const plotter::Settings& simulator,
                           devices::LineWatcher* also) {
    lines_[i] = std::make_unique<devices::SerialLine>(machine_.clock());
    counters_[i] = std::make_unique<Counter>();
    devices::LineWatcher* peerWatcher = counters_[i].get();
    if (also) {
        peerPairs_[i] = std::make_unique<devices::WatcherPairOf<Counter>>(*counters_[i], *also);
        peerWatcher = peerPairs_[i].get();
    }
    peers_[i] = std::make_unique<devices::WatchedPeer>(lines_[i]->end(devices::SerialLine::Side::b),
                                                       *peerWatcher, &machine_.clock());
    simulators_[i] = std::make_unique<plotter::Simulator>(*peers_[i], simulator);
    peers_[i]->attach(*simulators_[i]);
    lines_[i]->attach(devices::SerialLine::Side::b, *peers_[i]);
    ends_[i] = &lines_[i]->end(devices::SerialLine::Side::a);
}

void Board::wireAdapters() {
    machine::PortBus& bus = machine_.ports();
    bus.claim(ports::kPic, ports::kPicPorts, pic_);
    bus.claim(ports::kTimer, ports::kTimerPorts, timer_);
    std::array<bool, 0x100> page3Control{};  // low bytes of page-3 adapter control registers
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        if (!ends_[i]) continue;
        const std::uint16_t base = adapterBase(ch);
        Adapter& a = adapters_[i];
        a.usart = std::make_unique<devices::Usart8251>(*ends_[i], machine_.clock());
        a.regs = std::make_unique<devices::AdapterRegisters>(*ends_[i], machine_.clock());
        // What holds stands for reads not made only while the machine skips polls: turn by
        // turn, every read asks the line (what the skipping test compares against).
        const bool skips = static_cast<const machine::Poller&>(machine_).skips();
        a.usart->keepLooks(skips);
        a.regs->keepLooks(skips);
        bus.claim(base, 2, *a.usart);
        bus.claim(static_cast<std::uint16_t>(base + 2), 6, *a.regs);
        const auto control = static_cast<std::uint16_t>(base + devices::adapter::kControl);
        if (ports::inPage3(base)) page3Control[control & 0xFF] = true;
        devices::Usart8251* usart = a.usart.get();
        a.regs->connectUsartReset([usart](bool asserted) {
            if (asserted) usart->reset();
        });
        timer_.connectOutput(ports::timerCounter(base), [usart](double hz, devices::Nanos from) {
            usart->setClockRate(hz, from);
        });
    }
    // Each card's interrupt line is its 8251A's RxRDY or TxRDY pin, the cards of one page
    // sharing a request line as on a PC: page 3 on IR4, page 2 on IR3.
    for (int level : {ports::irqLine(ports::kPage2), ports::irqLine(ports::kPage3)}) {
        pic_.connectInput(level, [this, level] {
            bool request = false;
            for (int ch = 0; ch < kChannels; ++ch) {
                devices::Usart8251* u = adapters_[static_cast<std::size_t>(ch)].usart.get();
                if (u && ports::irqLine(adapterBase(ch)) == level)
                    request = u->rxReadyPin() || u->txReadyPin() || request;
            }
            return request;
        });
    }
    // What a PC BIOS leaves after start-up: edge triggered, vectors at 08h, 8086 mode, and
    // only the timer and the keyboard unmasked.
    namespace pic = devices::i8259;
    pic_.write(devices::Pic8259::kCommand,
               pic::icw1::kIcw1 | pic::icw1::kSingle | pic::icw1::kIcw4Needed);
    pic_.write(devices::Pic8259::kData, ports::kPicVectorBase);
    pic_.write(devices::Pic8259::kData, pic::icw4::kBuffered | pic::icw4::k8086);
    pic_.write(devices::Pic8259::kData, ports::kPicBiosMask);
    // A page-2 channel's timer-side register sits in page 3, on a page-3 card if one is there.
    for (int ch = 1; ch < kChannels; ch += 2) {
        if (!ends_[static_cast<std::size_t>(ch)]) continue;
        const std::uint16_t side = ports::timerSide(
            static_cast<std::uint16_t>(adapterBase(ch) + devices::adapter::kControl));
        if (page3Control[side & 0xFF]) continue;
        timerSides_.push_back(std::make_unique<devices::TimerSideControl>());
        bus.claim(side, 1, *timerSides_.back());
    }
}

}  // namespace app
