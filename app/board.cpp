#include "app/board.h"

#include <charconv>

namespace app {

ChannelSpecs defaultChannels() {
    ChannelSpecs specs{};
    specs[0].kind = ChannelSpec::Kind::none;
    specs[1].kind = ChannelSpec::Kind::sim;
    return specs;
}

std::optional<std::string> parseLine(const std::string& value, ChannelSpecs& specs) {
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
    ChannelSpec& spec = specs[static_cast<std::size_t>(n)];
    spec.path.clear();
    if (what == "sim") {
        spec.kind = ChannelSpec::Kind::sim;
    } else if (what == "none") {
        spec.kind = ChannelSpec::Kind::none;
    } else if (what == "absent") {
        spec.kind = ChannelSpec::Kind::absent;
    } else if (what.find('/') != std::string::npos) {
        spec.kind = ChannelSpec::Kind::device;
        spec.path = what;
    } else {
        return "--line " + value +
               ": WHAT must be sim, none, absent or the path of a serial device";
    }
    return std::nullopt;
}

std::uint16_t adapterBase(int channel) {
    const int page = (channel % 2 == 0) ? 0x300 : 0x200;
    return static_cast<std::uint16_t>(page + 0xE0 - 0x10 * (channel / 2));
}

Board::Board(machine::MachineConfig config, machine::ConsoleIo& console,
             const ChannelSpecs& channels)
    : machine_(config, console), bios_(machine_) {
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        const ChannelSpec& spec = channels[i];
        const bool hardware = spec.kind != ChannelSpec::Kind::absent;
        machine_.memory().setWord(machine::Machine::kBiosDataSegment,
                                  static_cast<std::uint16_t>(2 * ch),
                                  hardware ? adapterBase(ch) : 0);
        switch (spec.kind) {
            case ChannelSpec::Kind::absent:
                bios_.setChannel(ch, machine::ChannelKind::absent);
                break;
            case ChannelSpec::Kind::none:
                unconnected_[i] = std::make_unique<devices::UnconnectedEnd>(machine_.clock());
                bios_.setChannel(ch, machine::ChannelKind::connected, unconnected_[i].get());
                break;
            case ChannelSpec::Kind::sim:
                lines_[i] = std::make_unique<devices::SerialLine>(machine_.clock());
                bios_.setChannel(ch, machine::ChannelKind::connected,
                                 &lines_[i]->end(devices::SerialLine::Side::a));
                break;
            case ChannelSpec::Kind::device:
                // Host devices are opened by the session and wired in once they exist.
                bios_.setChannel(ch, machine::ChannelKind::none);
                break;
        }
    }
    machine_.setSerialService([this](machine::Regs& r) { bios_.serve(r); });
}

}  // namespace app
