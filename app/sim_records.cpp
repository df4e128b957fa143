/*
 * Holds what pa1175sim needs to record its line and to replay an earlier recording, either, both
 * or neither. open() must come first, as the later calls go by what it set; without a recorder the
 * recording calls do nothing. The watcher and the peer handed out stay owned here, so this object
 * must outlive the line that uses them.
 */
#include "app/sim_records.h"

#include "app/kit_version.h"

namespace app {

std::optional<std::string> SimRecords::open(const std::string& recordPath,
                                            const std::string& replayPath,
                                            std::shared_ptr<const Recording> checked) {
    replay_ = std::move(checked);
    // A recording handed over already read is used as it is, and its path is not opened again.
    if (!replayPath.empty() && !replay_) {
        auto read = readRecording(replayPath);
        if (auto* error = std::get_if<std::string>(&read)) return *error;
        replay_ = std::make_shared<const Recording>(std::move(std::get<Recording>(read)));
    }
    if (!recordPath.empty()) {
        auto opened = LineRecorder::open(recordPath, "--record " + recordPath);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        recorder_ = std::move(std::get<0>(opened));
    }
    return std::nullopt;
}

// Without --record the caller's own watcher goes back untouched. A second call would replace the
// pair and leave the first reference dangling.
devices::LineWatcher& SimRecords::plotterWatcher(devices::LineWatcher& other) {
    if (!recorder_) return other;
    pair_ = std::make_unique<devices::WatcherPair>(other, recorder_->atPlotter());
    return *pair_;
}

void SimRecords::start(const std::string& line, const std::string& port,
                       const std::vector<std::string>& command) {
    if (!recorder_) return;
    RecordingHeader h;
    h.kit = kKitVersion;
    h.channel = 0;
    h.line = line;
    h.end = "plotter";
    h.plotter = replay_ ? "a replay served on " + port : "the plotter simulator on " + port;
    h.command = command;
    recorder_->start(h);
}

void SimRecords::pcFrame(const devices::Frame& frame, devices::Nanos at) {
    if (recorder_) recorder_->atPc().frameSet(frame, at);
}

void SimRecords::panel(const plotter::PanelEvent& e) {
    if (recorder_) recorder_->panel(e);
}

// Only for a replay: replay_ is dereferenced unchecked, so ask replaying() first.
devices::LinePeer& SimRecords::replayPeer(devices::PeerPort& port, ReplayPeer::Diverged diverged) {
    // The computer's frame is what its client set, or a pty's guess: the bytes tell.
    peer_ = std::make_unique<ReplayPeer>(*replay_, port, nullptr, std::move(diverged));
    return *peer_;
}

devices::Nanos SimRecords::wakeAt() const {
    return peer_ ? peer_->wakeAt() : devices::kNever;
}

std::optional<std::string> SimRecords::close() {
    if (!recorder_) return std::nullopt;
    if (auto error = recorder_->close()) return error;
    // A cut note is returned just as a write error is, so SimSession::finish ends with
    // kSimWriteFailed for either.
    return recorder_->cutNote();
}

}  // namespace app
