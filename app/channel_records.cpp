/*
 * Turns --record options into one recorder per channel and carries them through a session. open
 * fills recorders_ and peer_, which the other methods read, so it must come before the watchers
 * are asked for; start then writes the headers, and close finishes the recordings. A simulator
 * channel is recorded as the plotter's end, a device channel as the PC's.
 */
#include "app/channel_records.h"

#include "app/kit_version.h"
#include "app/lines.h"
#include "net/network_line.h"

namespace app {

std::optional<std::string> parseRecordPlan(const std::string& value, RecordPlan& out) {
    out = {};
    const auto eq = value.find('=');
    // Only a single digit before the first '=' names a channel: "2=rec.jsonl" gives channel 2 and
    // "rec.jsonl", while "12=rec.jsonl" is taken whole as a path. "2=" leaves an empty path and is
    // refused below.
    if (eq == 1 && value[0] >= '0' && value[0] <= '9') {
        out.channel = value[0] - '0';
        out.path = value.substr(2);
    } else {
        out.path = value;
    }
    if (out.path.empty())
        return "--record " + value +
               ": give the file to write, --record rec.jsonl or "
               "--record N=rec.jsonl for channel N";
    return std::nullopt;
}

std::string recordedLineKind(const ChannelPlan& plan) {
    switch (plan.kind) {
        case ChannelPlan::Kind::sim:
            return "sim";
        case ChannelPlan::Kind::device:
            // A replay is a device plan too, told apart by its path prefix before the path is
            // tried as a network address.
            if (plan.path.starts_with("replay:")) return "replay";
            return net::isLineUrl(plan.path) ? "network" : "device";
        case ChannelPlan::Kind::none:
            return "none";
        case ChannelPlan::Kind::absent:
            break;
    }
    return "absent";
}

// Stops at the first plan that fails and returns its message; recorders opened for earlier plans
// stay in place.
std::optional<std::string> ChannelRecords::open(const std::vector<RecordPlan>& plans,
                                                const ChannelPlans& channels) {
    for (const RecordPlan& given : plans) {
        // A copy, so that the channel found below can be filled in while the plan given stays as
        // it was.
        RecordPlan plan = given;
        const std::string option = "--record " + given.path;
        if (plan.channel < 0) {
            // Without N: the one channel that leads to a plotter.
            for (int ch = 0; ch < kChannels; ++ch) {
                const auto kind = channels[static_cast<std::size_t>(ch)].kind;
                if (kind != ChannelPlan::Kind::sim && kind != ChannelPlan::Kind::device) continue;
                // With plotters on channels 0 and 2, the search takes 0, then meets 2 and asks the
                // user to choose. Unconnected channels do not count, though one can be recorded by
                // naming it.
                if (plan.channel >= 0)
                    return option + ": channels " + std::to_string(plan.channel) + " and " +
                           std::to_string(ch) + " both lead to a plotter; say which: --record " +
                           std::to_string(ch) + "=" + given.path;
                plan.channel = ch;
            }
            if (plan.channel < 0)
                return option + ": no channel leads to a plotter; give --line N=sim or a device";
        }
        const auto i = static_cast<std::size_t>(plan.channel);
        if (channels[i].kind == ChannelPlan::Kind::absent)
            return option + ": channel " + std::to_string(plan.channel) +
                   " has no hardware; record a channel that --line leads somewhere";
        // Checked before the file is opened, so a repeated channel cannot replace its first
        // recorder.
        if (recorders_[i])
            return option + ": channel " + std::to_string(plan.channel) +
                   " is recorded twice; give each channel one --record";
        auto opened = LineRecorder::open(plan.path, "--record " + plan.path);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        recorders_[i] = std::move(std::get<0>(opened));
        peer_[i] = channels[i].kind == ChannelPlan::Kind::sim;
    }
    return std::nullopt;
}

bool ChannelRecords::any() const {
    for (const auto& r : recorders_)
        if (r) return true;
    return false;
}

// Gives what should watch the PC's end: the other watcher, the recorder or a pair that tells the
// other first. The pair belongs to this object, and a second call for the same channel destroys
// the earlier one.
devices::LineWatcher* ChannelRecords::pcWatcher(int ch, devices::LineWatcher* other) {
    const auto i = static_cast<std::size_t>(ch);
    if (!recorders_[i]) return other;
    if (!other) return &recorders_[i]->atPc();
    pairs_[i] = std::make_unique<devices::WatcherPair>(*other, recorders_[i]->atPc());
    return pairs_[i].get();
}

LineWatchers ChannelRecords::peerWatchers() {
    LineWatchers w{};
    // Only simulator channels have a plotter's end to listen at; the rest stay null.
    for (std::size_t i = 0; i < w.size(); ++i)
        if (recorders_[i] && peer_[i]) w[i] = &recorders_[i]->atPlotter();
    return w;
}

void ChannelRecords::start(const ChannelPlans& channels, const std::vector<std::string>& command) {
    // Lets close do its work; before this it returns true and leaves the recorders alone.
    started_ = true;
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        if (!recorders_[i]) continue;
        RecordingHeader h;
        h.kit = kKitVersion;
        h.channel = ch;
        h.line = recordedLineKind(channels[i]);
        h.end = peer_[i] ? "plotter" : "pc";
        h.plotter = leadsTo(channels[i]);
        h.command = command;
        recorders_[i]->start(h);
    }
}

void ChannelRecords::panel(int ch, const plotter::PanelEvent& e) {
    // Events of a channel without a recorder are dropped.
    if (auto& r = recorders_[static_cast<std::size_t>(ch)]) r->panel(e);
}

bool ChannelRecords::close(const std::function<void(const std::string&)>& say) {
    if (!started_) return true;
    bool ok = true;
    for (auto& r : recorders_) {
        if (!r) continue;
        // Asked for before the recorder is closed. A note is only told; it does not make the
        // result false.
        if (auto note = r->cutNote()) say("ados: " + *note);
        if (auto error = r->close()) {
            say("ados: " + *error);
            // Goes on after a failure, so the remaining recorders are still closed and their
            // errors told.
            ok = false;
        }
    }
    return ok;
}

}  // namespace app
