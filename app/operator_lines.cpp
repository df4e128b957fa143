#include "app/operator_lines.h"

#include <cstdio>

#include "machine/serial_service.h"
#include "plottest/link.h"
#include "plottest/texts.h"

namespace app {

namespace {

namespace fn = machine::serial;

constexpr std::size_t kTailBytes = 256;

std::string seconds(devices::Nanos t, const char* format) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, static_cast<double>(t) / 1e9);
    return buf;
}

bool endsWith(const std::string& s, plottest::Msg m) {
    return s.ends_with(plottest::kTexts[static_cast<std::size_t>(m)]);
}

}  // namespace

OperatorLines::OperatorLines(Board& board, Say say, bool waits, bool hints)
    : board_(board), say_(std::move(say)), waits_(waits), hints_(hints) {}

void OperatorLines::serialCall(const machine::Regs& in, const machine::Regs& out) {
    if (!waits_ || in.dx >= kChannels) return;
    const int ch = in.dx;
    ReplyWait& w = replyWaits_[static_cast<std::size_t>(ch)];
    const devices::Nanos now = board_.machine().clock().now();
    switch (in.ah()) {
        case fn::kInitialise:
            waitEnded(ch, w, now);
            break;
        case fn::kSend:
            waitEnded(ch, w, now);
            w.lastCharacter = now;
            if (const plotter::Simulator* sim = board_.simulator(ch))
                w.offLine = sim->settings().manual || !sim->settings().power;
            break;
        case fn::kReceive:
            if (!(out.ah() & fn::line::kTimeout)) {
                if (w.told)
                    say_("ados: channel " + std::to_string(ch) + ": the reply came after " +
                         seconds(now - *w.since, "%.1f s"));
                w = {now, {}, 0, false};
                break;
            }
            // A plotter that is still drawing has not kept the PC waiting yet.
            if (const plotter::Simulator* sim = board_.simulator(ch);
                sim && sim->busyUntil() > now) {
                w.since.reset();
                w.emptyReceives = 0;
                w.lastCharacter = now;
                break;
            }
            if (!w.since) w.since = w.lastCharacter.value_or(now);
            ++w.emptyReceives;
            if (!w.told && now - *w.since >= kQuietWait) {
                w.told = true;
                std::string line = "ados: channel " + std::to_string(ch) + ": no reply for " +
                                   seconds(kQuietWait, "%.0f s");
                if (const std::string cause = silenceCause(ch); !cause.empty())
                    line += " (" + cause + ")";
                if (const auto end = givesUpAt(w); end && plottest_)
                    line += "; plottest gives up after about " + seconds(*end - *w.since, "%.0f s");
                say_(line);
            }
            break;
        default:
            break;
    }
}

std::optional<devices::Nanos> OperatorLines::givesUpAt(const ReplyWait& w) const {
    if (!w.since || w.emptyReceives == 0) return std::nullopt;
    // Each empty receive waits about as long as the one before it.
    const devices::Nanos now = board_.machine().clock().now();
    return *w.since + (now - *w.since) / w.emptyReceives * plottest::kReplyAttempts;
}

std::string OperatorLines::silenceCause(int channel) {
    if (const plotter::Simulator* sim = board_.simulator(channel)) {
        const plotter::Settings& s = sim->settings();
        if (!s.power) return "the simulated plotter is switched off: Ctrl-T n switches it on";
        if (s.manual) return "the simulated plotter is in manual: Ctrl-T c puts it on line";
        return "the simulated plotter is on line but has not answered";
    }
    devices::LineEnd* end = board_.lineEnd(channel);
    if (!end) return "";
    if (!end->pollModemInputs().dsr)
        return "the device shows no DSR: nothing is connected, or it is switched off";
    const LineTraffic t = board_.traffic(channel);
    if (t.fromPc > 0 && t.toPc == 0)
        return "bytes went out and nothing ever came back: check the cable, the plotter's "
               "speed and frame, and that it is on line";
    return "bytes went out and nothing came back";
}

void OperatorLines::panelActed(int channel) {
    if (!waits_ || channel < 0 || channel >= kChannels) return;
    ReplyWait& w = replyWaits_[static_cast<std::size_t>(channel)];
    const plotter::Simulator* sim = board_.simulator(channel);
    if (!sim || !w.since || !w.offLine || w.lostTold) return;
    const plotter::Settings& s = sim->settings();
    if (s.manual || !s.power) return;
    // Back on line, but the block went out while it took nothing: no reply will come.
    w.lostTold = true;
    const devices::Nanos now = board_.machine().clock().now();
    std::string line = "ados: channel " + std::to_string(channel) +
                       ": the block sent while the plotter was off line is lost; ";
    const auto end = givesUpAt(w);
    if (plottest_ && end && *end > now)
        line += "plottest waits about " + seconds(*end - now, "%.0f s") +
                " more before it gives up (K leaves, P starts the dialog again)";
    else
        line += plottest_ ? "plottest waits its whole reply time before it gives up"
                          : "the program waits for it until it gives up";
    say_(line);
}

void OperatorLines::waitEnded(int channel, ReplyWait& w, devices::Nanos now) {
    if (w.told)
        say_("ados: channel " + std::to_string(channel) + ": no reply in " +
             seconds(now - *w.since, "%.1f s") +
             (plottest_ ? "; plottest stopped waiting" : "; the wait ended"));
    w = {};
}

void OperatorLines::screen(std::span<const std::uint8_t> bytes) {
    // The program writes once it stopped waiting: the wait's end goes before what it writes.
    if (waits_ && !bytes.empty()) {
        const devices::Nanos now = board_.machine().clock().now();
        for (int ch = 0; ch < kChannels; ++ch)
            waitEnded(ch, replyWaits_[static_cast<std::size_t>(ch)], now);
    }
    if (!hints_ || bytes.empty()) return;
    screenTail_.append(bytes.begin(), bytes.end());
    if (screenTail_.size() > kTailBytes) screenTail_.erase(0, screenTail_.size() - kTailBytes);
    screenHinted_ = false;
}

void OperatorLines::look() {
    // Asked again and again with no service call between: the PC waits for a key, it does not
    // poll (a poll that finds a key looks twice).
    const std::uint64_t calls = board_.machine().serviceCalls();
    quietLooks_ = calls == callsAtLook_ ? quietLooks_ + 1 : 0;
    callsAtLook_ = calls;
    if (quietLooks_ < 2) return;
    const devices::Nanos now = board_.machine().clock().now();
    for (int ch = 0; ch < kChannels; ++ch)
        waitEnded(ch, replyWaits_[static_cast<std::size_t>(ch)], now);
    if (hints_ && !screenHinted_) hint();
}

void OperatorLines::hint() {
    screenHinted_ = true;
    using plottest::Msg;
    bool fullSpeed = false;
    for (int ch = 0; ch < kChannels; ++ch)
        if (const plotter::Simulator* sim = board_.simulator(ch))
            fullSpeed = fullSpeed || !sim->settings().lowSpeed;
    if (endsWith(screenTail_, Msg::manualStatePrompt))
        say_("ados: the plotter's panel: Ctrl-T m manual, c computer");
    else if (endsWith(screenTail_, Msg::lowSpeed) && fullSpeed)
        say_("ados: the plotter's panel: Ctrl-T l low speed");
}

void OperatorLines::finish() {
    const devices::Nanos now = board_.machine().clock().now();
    for (int ch = 0; ch < kChannels; ++ch)
        waitEnded(ch, replyWaits_[static_cast<std::size_t>(ch)], now);
}

}  // namespace app
