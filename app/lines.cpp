#include "app/lines.h"

#include "host/serial_device.h"
#include "net/network_line.h"

namespace app {

namespace {

// A quarter of a character time at 9600 baud: nothing that arrives waits long unseen, and a
// program polling the line in a tight loop costs the host little.
constexpr devices::Nanos kDeviceLook = 250'000;

// A serial device or a port across the network: looked at and tried again alike. `Line` is
// host::SerialDevice or net::NetworkLine, `where` its path or URL.
template <class Line, class Where>
std::variant<ExternalLine, std::string> openLooked(int ch, const Where& where,
                                                   const devices::TimeSource& clock,
                                                   const LineWarning& warn) {
    auto opened = Line::open(
        where, clock, [warn, ch, &clock](const std::string& w) { warn(ch, w, clock.now()); });
    if (auto* error = std::get_if<std::string>(&opened))
        return "channel " + std::to_string(ch) + ": " + *error;
    std::unique_ptr<Line> line = std::move(std::get<0>(opened));
    line->lookAtMostEvery(kDeviceLook);
    line->reopenWhenBack(kDeviceRetry);
    const Line* counted = line.get();
    return ExternalLine{std::move(line), [counted] {
                            return LineTraffic{counted->sent(), counted->received()};
                        }};
}

}  // namespace

std::string leadsTo(const ChannelPlan& plan) {
    switch (plan.kind) {
        case ChannelPlan::Kind::sim:
            return "the plotter simulator";
        case ChannelPlan::Kind::device:
            if (plan.path.starts_with(kReplayPrefix))
                return "the recording " + plan.path.substr(kReplayPrefix.size());
            if (plan.path.starts_with("tcp://"))
                return plan.path + " (raw TCP: only bytes cross, no line settings or modem lines)";
            return plan.path;
        case ChannelPlan::Kind::none:
            return "nothing";
        case ChannelPlan::Kind::absent:
            break;
    }
    return "no hardware";
}

LineOpener lineOpener(LineWarning warn, ReplayDiverged diverged, LineWarning told,
                      ReplayOpened opened) {
    return [warn = std::move(warn), diverged = std::move(diverged), told = std::move(told),
            replayed = std::move(opened)](
               int ch, const ChannelPlan& plan,
               const devices::TimeSource& clock) -> std::variant<ExternalLine, std::string> {
        if (plan.path.starts_with(kReplayPrefix)) {
            auto opened = ReplayLine::open(
                plan.path.substr(kReplayPrefix.size()), clock,
                [diverged, ch](const Divergence& d) {
                    if (diverged) diverged(ch, d);
                },
                [told, ch](const std::string& text, devices::Nanos at) {
                    if (told) told(ch, text, at);
                },
                plan.recording);
            if (auto* error = std::get_if<std::string>(&opened))
                return "channel " + std::to_string(ch) + ": " + *error;
            std::unique_ptr<ReplayLine> line = std::move(std::get<0>(opened));
            if (replayed) replayed(ch, *line);
            const ReplayLine* counted = line.get();
            return ExternalLine{std::move(line), [counted] {
                                    return LineTraffic{counted->sent(), counted->received()};
                                }};
        }
        if (net::isLineUrl(plan.path))
            return openLooked<net::NetworkLine>(
                ch, std::get<net::LineUrl>(net::parseLineUrl(plan.path, false)), clock, warn);
        return openLooked<host::SerialDevice>(ch, plan.path, clock, warn);
    };
}

}  // namespace app
