#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recording.h"
#include "app/replay_end.h"
#include "devices/serial_line.h"
#include "devices/watched_end.h"

namespace app {

// pa1175sim's --record (the plotter's end of its line, kept as ados keeps a channel's) and
// --replay (a recording's plotter in the simulator's place, which then stands idle on a port
// that leads nowhere, so the panel's keys change nothing on the line).
class SimRecords {
  public:
    // Checks the recording to write and reads the one to replay; what is wrong instead.
    // `checked` is the replay's recording if it was read already.
    std::optional<std::string> open(const std::string& recordPath, const std::string& replayPath,
                                    std::shared_ptr<const Recording> checked = nullptr);
    bool replaying() const { return replay_ != nullptr; }
    // The recording replayed; null when none is.
    const Recording* replayed() const { return replay_.get(); }

    // The watcher for the plotter's end: `other` (the wire's), and the recording if asked for.
    devices::LineWatcher& plotterWatcher(devices::LineWatcher& other);
    // The header, once the port is open: what the line leads to and where.
    void start(const std::string& line, const std::string& port,
               const std::vector<std::string>& command);
    // The computer set its side of the line (a pty's client, a network client).
    void pcFrame(const devices::Frame& frame, devices::Nanos at);
    void panel(const plotter::PanelEvent& e);

    // Where the idle simulator of a replay answers: nowhere.
    devices::PeerPort& nowhere() { return nowhere_; }
    // The recording's plotter, answering through `port`; `diverged` hears where the computer
    // left it.
    devices::LinePeer& replayPeer(devices::PeerPort& port, ReplayPeer::Diverged diverged);
    devices::Nanos wakeAt() const;
    bool diverged() const { return peer_ && peer_->diverged(); }

    // Writes the rest of the recording; what failed, if anything.
    std::optional<std::string> close();

  private:
    std::unique_ptr<LineRecorder> recorder_;
    std::unique_ptr<devices::WatcherPair> pair_;
    std::shared_ptr<const Recording> replay_;
    std::unique_ptr<ReplayPeer> peer_;
    devices::NowherePort nowhere_;
};

}  // namespace app
