#include "app/panel_console.h"

#include <cstdio>

#include "machine/session_end.h"

namespace app {

std::optional<machine::Key> PanelConsole::terminalKey(std::chrono::milliseconds timeout) {
    onLook_();
    if (!held_.empty()) {
        const machine::Key k = held_.front();
        held_.pop_front();
        return k;
    }
    for (;;) {
        const auto k = inner_.terminalKey(timeout);
        if (!k) return std::nullopt;
        const PanelKeys::Result r = keys_.feed(*k);
        if (r.kind == PanelKeys::Result::Kind::key) return r.key;
        if (r.kind != PanelKeys::Result::Kind::none) onPanel_(r);
        // The action's key may follow at once; wait no longer for it than asked.
        timeout = std::chrono::milliseconds{0};
    }
}

void PanelConsole::waitPaused(std::chrono::milliseconds timeout) {
    if (held_.size() >= kHeldKeys) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    onLook_();
    for (;;) {
        const auto k = inner_.terminalKey(timeout);
        if (!k) return;
        const PanelKeys::Result r = keys_.feed(*k);
        if (r.kind == PanelKeys::Result::Kind::key) {
            held_.push_back(r.key);
            return;
        }
        if (r.kind != PanelKeys::Result::Kind::none) onPanel_(r);
        timeout = std::chrono::milliseconds{0};
    }
}

std::vector<std::string> lineStatus(Board& board, const ChannelPlans& plans) {
    std::vector<std::string> lines;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan& plan = plans[static_cast<std::size_t>(ch)];
        if (plan.kind != ChannelPlan::Kind::sim && plan.kind != ChannelPlan::Kind::device) continue;
        devices::LineEnd* end = board.lineEnd(ch);
        const LineTraffic t = board.traffic(ch);
        std::string line = "channel " + std::to_string(ch) + " (" +
                           (plan.kind == ChannelPlan::Kind::sim ? "simulator" : plan.path) +
                           "): " + devices::frameText(end->frame()) + ", " +
                           modemText(end->pollModemInputs()) + "; " + std::to_string(t.fromPc) +
                           " characters out, " + std::to_string(t.toPc) + " in";
        if (const plotter::Simulator* sim = board.simulator(ch))
            line += "; panel: " + Panel::stateText(*sim);
        lines.push_back(line);
    }
    if (lines.empty()) lines.push_back("no channel leads to the simulator or a device");
    return lines;
}

void addPlotters(Panel& panel, Board& board) {
    for (int ch = 0; ch < kChannels; ++ch) {
        if (plotter::Simulator* sim = board.simulator(ch))
            panel.add("plotter " + std::to_string(ch), *sim, *board.line(ch));
    }
}

devices::Connection connectPanelKeys(PanelConsole& console, Panel& panel, Board& board,
                                     const ChannelPlans& plans,
                                     std::function<std::string()> where) {
    return console.onPanel([&panel, &board, &plans, where](const PanelKeys::Result& r) {
        using Kind = PanelKeys::Result::Kind;
        if (r.kind == Kind::command) {
            panel.act(r.command);
        } else if (r.kind == Kind::help) {
            panel.sayHelp(true);
        } else if (r.kind == Kind::status) {
            if (where) panel.say(where());
            for (const auto& line : lineStatus(board, plans)) panel.say(line);
        } else if (r.kind == Kind::quit) {
            // The operator's end, as Ctrl-C is.
            throw machine::SessionEnd(machine::status::interrupted, "quit (Ctrl-T q)", "Ctrl-T q");
        } else if (r.kind == Kind::unknown) {
            panel.sayUnknownKey(r.key);
        }
    });
}

}  // namespace app
