#include "app/board.h"

#include <sys/stat.h>

#include <cassert>
#include <charconv>

namespace app {

ChannelPlans defaultChannels() {
    ChannelPlans plans{};
    plans[0].kind = ChannelPlan::Kind::none;
    plans[1].kind = ChannelPlan::Kind::sim;
    return plans;
}

std::optional<std::string> parseLine(const std::string& value, ChannelPlans& plans) {
    const auto eq = value.find('=');
    int n = -1;
    if (eq != std::string::npos) {
        auto [p, ec] = std::from_chars(value.data(), value.data() + eq, n);
        if (ec != std::errc{} || p != value.data() + eq) n = -1;
    }
    if (n < 0 || n >= kChannels)
        return "--line " + value +
               ": expected N=WHAT with N from 0 to 9, for instance --line 1=sim";
    const std::string what = value.substr(eq + 1);
    ChannelPlan& plan = plans[static_cast<std::size_t>(n)];
    plan.path.clear();
    if (what == "sim") {
        plan.kind = ChannelPlan::Kind::sim;
    } else if (what == "none") {
        plan.kind = ChannelPlan::Kind::none;
    } else if (what == "absent") {
        plan.kind = ChannelPlan::Kind::absent;
    } else if (struct stat st{}; what.find('/') != std::string::npos ||
                                 (!what.empty() && ::stat(what.c_str(), &st) == 0)) {
        plan.kind = ChannelPlan::Kind::device;
        plan.path = what;
    } else {
        return "--line " + value +
               ": WHAT must be sim, none, absent or the path of a serial device (" + what +
               " does not exist here)";
    }
    return std::nullopt;
}

std::optional<std::string> deviceNamedTwice(const ChannelPlans& plans) {
    struct Seen {
        int channel;
        bool there;
        dev_t dev;
        ino_t ino;
    };
    std::vector<Seen> seen;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan& plan = plans[static_cast<std::size_t>(ch)];
        if (plan.kind != ChannelPlan::Kind::device) continue;
        struct stat st {};
        // A path that is not there is reported when it fails to open; only its name counts.
        const bool there = ::stat(plan.path.c_str(), &st) == 0;
        for (const Seen& s : seen) {
            const ChannelPlan& other = plans[static_cast<std::size_t>(s.channel)];
            const bool same = other.path == plan.path ||
                              (there && s.there && s.dev == st.st_dev && s.ino == st.st_ino);
            if (!same) continue;
            std::string text = "channels " + std::to_string(s.channel) + " and " +
                               std::to_string(ch) + " both lead to " + plan.path;
            if (other.path != plan.path)
                text += " (" + other.path + " is the same device under another name)";
            return text +
                   "; the same device was named twice: give each channel a device of "
                   "its own";
        }
        seen.push_back({ch, there, st.st_dev, st.st_ino});
    }
    return std::nullopt;
}

std::uint16_t adapterBase(int channel) {
    const int page = (channel % 2 == 0) ? 0x300 : 0x200;
    return static_cast<std::uint16_t>(page + 0xE0 - 0x10 * (channel / 2));
}

namespace {
constexpr int kIrqPage2 = 3;
constexpr int kIrqPage3 = 4;
}  // namespace

class Board::DeferredEnd final : public devices::LineEnd {
  public:
    explicit DeferredEnd(const devices::TimeSource& time) : nothing_(time), target_(&nothing_) {}
    void connect(devices::LineEnd& end) { target_ = &end; }

    void setFrame(const devices::Frame& f) override { target_->setFrame(f); }
    devices::Frame frame() const override { return target_->frame(); }
    void send(std::uint8_t v) override {
        ++traffic.fromPc;
        target_->send(v);
    }
    void sendFrom(std::uint8_t v, devices::Nanos at) override {
        ++traffic.fromPc;
        target_->sendFrom(v, at);
    }
    bool replaceQueued(std::uint8_t v) override { return target_->replaceQueued(v); }
    devices::Nanos transmitDoneAt() const override { return target_->transmitDoneAt(); }
    std::optional<devices::Received> receive() override {
        auto r = target_->receive();
        if (r) ++traffic.toPc;
        return r;
    }
    void setBreak(bool on) override { target_->setBreak(on); }
    bool breakDetected() const override { return target_->breakDetected(); }
    devices::Nanos breakSince() const override { return target_->breakSince(); }
    void setOutputs(bool dtr, bool rts) override { target_->setOutputs(dtr, rts); }
    devices::ModemInputs modemInputs() const override { return target_->modemInputs(); }
    devices::LineState state() const override { return target_->state(); }
    devices::Nanos steadyUntil() const override { return target_->steadyUntil(); }

    Traffic traffic;

  private:
    devices::UnconnectedEnd nothing_;
    devices::LineEnd* target_;
};

class Board::Tap final : public devices::LinePeer, public devices::PeerPort {
  public:
    explicit Tap(devices::PeerPort& port) : port_(port) {}
    void attach(devices::LinePeer& peer) { peer_ = &peer; }

    void onReceive(const devices::Received& ch, devices::Nanos at) override {
        ++traffic.fromPc;
        peer_->onReceive(ch, at);
    }
    void onBreak(bool on, devices::Nanos at) override { peer_->onBreak(on, at); }
    std::optional<devices::Nanos> wakeAt() const override { return peer_->wakeAt(); }
    void onWake(devices::Nanos at) override { peer_->onWake(at); }

    void setFrame(const devices::Frame& frame) override { port_.setFrame(frame); }
    void setOutputs(bool dtr, bool rts) override { port_.setOutputs(dtr, rts); }
    void setCarrierAndRing(bool carrier, bool ring) override {
        port_.setCarrierAndRing(carrier, ring);
    }
    void sendAt(std::uint8_t value, devices::Nanos at, bool parityError, bool framingError,
                bool overrun) override {
        ++traffic.toPc;
        port_.sendAt(value, at, parityError, framingError, overrun);
    }
    void setBreakAt(bool on, devices::Nanos at) override { port_.setBreakAt(on, at); }
    devices::Nanos transmitDoneAt() const override { return port_.transmitDoneAt(); }
    void withdraw(devices::Nanos at) override { port_.withdraw(at); }

    Traffic traffic;  // what the plotter took in and sent, withdrawn characters included

  private:
    devices::PeerPort& port_;
    devices::LinePeer* peer_ = nullptr;
};

Board::~Board() = default;

void Board::schedulePanel(devices::Nanos at, const plotter::PanelCommand& command) {
    for (std::size_t i = 0; i < simulators_.size(); ++i) {
        if (!simulators_[i]) continue;
        simulators_[i]->schedule(at, command);
        lines_[i]->peerChanged();
    }
}

Board::Traffic Board::traffic(int channel) const {
    const auto i = static_cast<std::size_t>(channel);
    if (taps_[i]) return taps_[i]->traffic;
    if (deferred_[i]) return deferred_[i]->traffic;
    return {};
}

Board::Board(machine::MachineConfig config, machine::ConsoleIo& console,
             const ChannelPlans& channels, const plotter::Settings& simulator,
             const LineWatchers& watchers)
    : machine_(config, console), bios_(machine_), timer_(machine_.clock()) {
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        const ChannelPlan& plan = channels[i];
        const bool hardware = plan.kind != ChannelPlan::Kind::absent;
        machine_.memory().setWord(machine::Machine::kBiosDataSegment,
                                  static_cast<std::uint16_t>(2 * ch),
                                  hardware ? adapterBase(ch) : 0);
        switch (plan.kind) {
            case ChannelPlan::Kind::absent:
                bios_.setChannel(ch, machine::ChannelKind::absent);
                break;
            case ChannelPlan::Kind::none:
                unconnected_[i] = std::make_unique<devices::UnconnectedEnd>(machine_.clock());
                ends_[i] = unconnected_[i].get();
                break;
            case ChannelPlan::Kind::sim:
                lines_[i] = std::make_unique<devices::SerialLine>(machine_.clock());
                taps_[i] = std::make_unique<Tap>(lines_[i]->end(devices::SerialLine::Side::b));
                simulators_[i] = std::make_unique<plotter::Simulator>(*taps_[i], simulator);
                taps_[i]->attach(*simulators_[i]);
                lines_[i]->attach(devices::SerialLine::Side::b, *taps_[i]);
                ends_[i] = &lines_[i]->end(devices::SerialLine::Side::a);
                break;
            case ChannelPlan::Kind::device:
                // Opened by the session, which connects it; until then nothing is plugged in.
                deferred_[i] = std::make_unique<DeferredEnd>(machine_.clock());
                ends_[i] = deferred_[i].get();
                break;
        }
        if (ends_[i] && watchers[i]) {
            watched_[i] =
                std::make_unique<devices::WatchedEnd>(*ends_[i], *watchers[i], machine_.clock());
            ends_[i] = watched_[i].get();
        }
        if (ends_[i]) bios_.setChannel(ch, machine::ChannelKind::connected, ends_[i]);
    }
    machine_.setSerialService([this](machine::Regs& r) { bios_.serve(r); });
    wireAdapters(channels);
}

void Board::connect(int channel, devices::LineEnd& end) {
    const auto i = static_cast<std::size_t>(channel);
    assert(deferred_[i] && "only a device channel is connected later");
    deferred_[i]->connect(end);
}

void Board::wireAdapters(const ChannelPlans& channels) {
    machine::PortBus& bus = machine_.ports();
    bus.claim(0x20, 2, pic_);
    bus.claim(0x3F8, 4, timer_);
    std::array<bool, 0x100> page3Control{};  // low bytes of page-3 adapter control registers
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        if (!ends_[i]) continue;
        const std::uint16_t base = adapterBase(ch);
        Adapter& a = adapters_[i];
        a.usart = std::make_unique<devices::Usart8251>(*ends_[i], machine_.clock());
        a.regs = std::make_unique<devices::AdapterRegisters>(*ends_[i]);
        bus.claim(base, 2, *a.usart);
        bus.claim(static_cast<std::uint16_t>(base + 2), 6, *a.regs);
        const bool page3 = (base >> 8) == 3;
        if (page3) page3Control[(base + 4) & 0xFF] = true;
        devices::Usart8251* usart = a.usart.get();
        a.regs->connectUsartReset([usart](bool asserted) {
            if (asserted) usart->reset();
        });
        timer_.connectOutput(page3 ? 0 : 1, [usart](double hz, devices::Nanos from) {
            usart->setClockRate(hz, from);
        });
    }
    // Each card's interrupt line is its 8251A's RxRDY or TxRDY pin, the cards of one page
    // sharing a request line as on a PC: page 3 on IR4, page 2 on IR3.
    for (int level : {kIrqPage2, kIrqPage3}) {
        pic_.connectInput(level, [this, level] {
            bool request = false;
            for (int ch = 0; ch < kChannels; ++ch) {
                devices::Usart8251* u = adapters_[static_cast<std::size_t>(ch)].usart.get();
                const bool page3 = (adapterBase(ch) >> 8) == 3;
                if (u && (page3 ? kIrqPage3 : kIrqPage2) == level)
                    request = u->rxReadyPin() || u->txReadyPin() || request;
            }
            return request;
        });
    }
    // What a PC BIOS leaves after start-up: edge triggered, vectors at 08h, 8086 mode, and
    // only the timer and the keyboard unmasked.
    pic_.write(devices::Pic8259::kCommand, 0x13);
    pic_.write(devices::Pic8259::kData, 0x08);
    pic_.write(devices::Pic8259::kData, 0x09);
    pic_.write(devices::Pic8259::kData, 0xFC);
    // A page-2 channel's timer-side register sits in page 3, on a page-3 card if one is there.
    for (int ch = 1; ch < kChannels; ch += 2) {
        if (!ends_[static_cast<std::size_t>(ch)]) continue;
        const auto low = static_cast<std::uint8_t>(adapterBase(ch) + 4);
        if (page3Control[low]) continue;
        timerSides_.push_back(std::make_unique<devices::TimerSideControl>());
        bus.claim(static_cast<std::uint16_t>(0x300 | low), 1, *timerSides_.back());
    }
    (void)channels;
}

}  // namespace app
