/*
 * Feeds a plotter simulator with a recording's bytes and panel actions, paced by what the live PC
 * sends. After start() has built the model, a byte from the PC waits in held_ until deliver()
 * matches it with the next recorded PC byte and hands over the recorded character. playUntil()
 * runs the model's wakes and the recorded panel actions in between. next_ is the shared place in
 * the recording; the first byte that does not match sets off_, which stops further playing.
 */
#include "app/replayed_plotter.h"

#include <algorithm>

#include "plotter/panel.h"

namespace app {

namespace {
using Kind = RecordedEvent::Kind;
using By = RecordedEvent::By;
}  // namespace

std::optional<std::string> recordedSettings(const std::vector<std::string>& command,
                                            plotter::Settings& into) {
    std::vector<std::string> settings;
    for (std::size_t i = 1; i < command.size(); ++i) {
        const std::string& a = command[i];
        if (a == "--sim" && i + 1 < command.size()) {
            settings.push_back(command[++i]);
        } else if (a.starts_with("--sim=")) {
            settings.push_back(a.substr(6));
        }
    }
    return into.applyAll(settings);
}

ReplayedPlotter::ReplayedPlotter(End watched) : watched_(watched) {}
ReplayedPlotter::~ReplayedPlotter() = default;

std::optional<std::string> ReplayedPlotter::start(const Recording& recording) {
    const RecordingHeader& h = recording.header;
    if (h.end != "plotter")
        return "it was made at the PC's end of " + h.plotter + ", whose sheet the kit never saw";
    if (!h.plotter.starts_with("the plotter simulator"))
        return "its plotter, " + h.plotter + ", was no simulator of the kit";
    plotter::Settings settings;
    if (auto error = recordedSettings(h.command, settings))
        return "the recorded simulator's settings no longer apply (" + *error + ")";
    // Reached only when the checks above have passed. A model_ that is set therefore implies that
    // rec_ is set too, and playUntil() tests model_ alone.
    rec_ = &recording;
    model_ = std::make_unique<plotter::Simulator>(port_, settings);
    // ados's built-in simulator started a sheet at each tally; pa1175sim's sees no tallies
    // and finds the check starting over itself, as pa1175sim replaying does.
    followsCycles_ = h.line == "sim" && watched_ == End::pc;
    if (followsCycles_) model_->followCycles();
    return std::nullopt;
}

void ReplayedPlotter::playUntil(Nanos until) {
    if (!model_) return;
    const auto& events = rec_->events;
    for (;;) {
        // The next recorded action of the panel, passing over what only the plotter did.
        while (next_ < events.size() && events[next_].kind != Kind::panel &&
               !(events[next_].by == By::pc && events[next_].kind == Kind::byte) &&
               events[next_].kind != Kind::cut)
            ++next_;
        // Stays empty at a PC byte or a cut, so panel actions recorded after the next PC byte wait
        // until that byte is delivered.
        std::optional<Nanos> panelAt;
        if (next_ < events.size() && events[next_].kind == Kind::panel)
            panelAt = events[next_].t + shift_;
        const Nanos wake = model_->wakeAt();
        // On a tie the model's wake goes before the panel action.
        if (wake != devices::kNever && wake <= until && (!panelAt || wake <= *panelAt)) {
            model_->onWake(wake);
            continue;
        }
        if (!panelAt || *panelAt > until) return;
        plotter::PanelCommand command;
        if (!plotter::parsePanelCommand(events[next_].text, command) &&
            command.action != plotter::PanelAction::plot)
            model_->act(command, *panelAt);
        ++next_;
    }
}

void ReplayedPlotter::deliver() {
    if (!held_ || off_) return;
    const Held h = *held_;
    held_.reset();
    const auto& events = rec_->events;
    // Wakes and panel actions due by the arrival must reach the model before the byte does, still
    // timed by the shift of the byte before.
    playUntil(h.arrives);
    while (next_ < events.size() &&
           !(events[next_].by == By::pc && events[next_].kind == Kind::byte))
        ++next_;
    if (next_ >= events.size() || events[next_].ch.value != h.value) {
        off_ = true;  // the replay diverged there: the recorded plotter drew no more
        return;
    }
    const RecordedEvent& e = events[next_++];
    // A byte recorded at 1000 and arriving at 1500 gives 500, so a panel action recorded at 1200
    // then plays at 1700.
    shift_ = h.arrives - e.t;
    model_->onReceive(e.ch, h.arrives);
}

void ReplayedPlotter::cycleEnded() {
    if (model_ && followsCycles_) model_->cycleEnded();
}

void ReplayedPlotter::received(const devices::Received& ch, Nanos at) {
    if (!model_ || watched_ != End::plotter) return;
    deliver();
    held_ = Held{ch.value, at};
    deliver();
}

void ReplayedPlotter::sent(std::uint8_t value, Nanos, Nanos leavesAt) {
    if (!model_ || watched_ != End::pc) return;
    deliver();
    // Not delivered yet: until it has arrived, replaced() may still swap its value. There is room
    // for one byte, hence the deliver() above.
    held_ = Held{value, leavesAt};
}

void ReplayedPlotter::replaced(std::uint8_t value, Nanos, Nanos leavesAt) {
    if (held_ && watched_ == End::pc) *held_ = Held{value, leavesAt};
}

void ReplayedPlotter::advance(Nanos now) {
    if (!model_ || off_) return;
    if (held_ && held_->arrives <= now) deliver();
    // deliver() may just have set off_, so it is tested again.
    if (!off_) playUntil(now);
}

}  // namespace app
