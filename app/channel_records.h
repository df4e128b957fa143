#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/board.h"
#include "app/recording.h"

namespace app {

// --record [N=]FILE: which channel's line goes to which file.
struct RecordPlan {
    int channel = -1;  // -1: the one channel that leads somewhere
    std::string path;
};

// Parses one --record value; an error text when it is malformed.
std::optional<std::string> parseRecordPlan(const std::string& value, RecordPlan& out);

// The recordings of an ados session, one file per channel asked for. Open before the board is
// built (the files are checked then; nothing is written before start), the watchers go to the
// board, the headers once it is built.
class ChannelRecords {
  public:
    // Checks the plans against the channels and opens every file; what is wrong instead.
    std::optional<std::string> open(const std::vector<RecordPlan>& plans,
                                    const ChannelPlans& channels);
    bool any() const;
    // The watcher for a channel's PC end, told alongside `other` (the wire's tap) if given.
    devices::LineWatcher* pcWatcher(int ch, devices::LineWatcher* other);
    // The watchers for the simulators' ends.
    LineWatchers peerWatchers();
    // The headers, once the board is built.
    void start(const ChannelPlans& channels, const std::vector<std::string>& command);
    void panel(int ch, const plotter::PanelEvent& e);
    // Closes every file; tells `say` what failed or was cut. False if a write failed.
    bool close(const std::function<void(const std::string&)>& say);

  private:
    std::array<std::unique_ptr<LineRecorder>, kChannels> recorders_;
    std::array<std::unique_ptr<devices::WatcherPair>, kChannels> pairs_;
    std::array<bool, kChannels> peer_{};
    bool started_ = false;
};

// How a recording names what a channel leads to: "sim", "device", "network", "replay".
std::string recordedLineKind(const ChannelPlan& plan);

}  // namespace app
