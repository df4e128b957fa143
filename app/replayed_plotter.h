#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/recording.h"
#include "devices/watched_end.h"
#include "plotter/simulator.h"

namespace app {

// The sheet of a replay whose recording was made at a simulator (ados's built-in one or
// pa1175sim's): a simulator set as the recorded one was (its --sim settings, from the
// recorded command) takes what the recorded plotter took (each byte the PC sends, with the
// line errors the recording holds on it, when it arrives) and what its panel did, at the
// recorded times; its answers go nowhere. So it draws what the recorded plotter drew, stroke
// for stroke, for as long as the PC sends what was recorded. It watches the PC's end.
class ReplayedPlotter final : public devices::LineWatcher {
  public:
    using Nanos = devices::Nanos;
    ReplayedPlotter();
    ~ReplayedPlotter() override;
    ReplayedPlotter(const ReplayedPlotter&) = delete;
    ReplayedPlotter& operator=(const ReplayedPlotter&) = delete;

    // The recording the line plays (it must outlive this). Nothing is drawn for a recording
    // made elsewhere (a real plotter's, at the PC's end) or whose settings no longer apply;
    // why not, instead.
    std::optional<std::string> start(const Recording& recording);
    // The simulator that draws; null before start() took a recording.
    plotter::Simulator* model() { return model_.get(); }

    void sent(std::uint8_t value, Nanos at, Nanos leavesAt) override;
    void replaced(std::uint8_t value, Nanos at, Nanos leavesAt) override;
    // Plays what came due by `now`.
    void advance(Nanos now);

    static constexpr const char* kTitle = "PA1175: the sheet the recorded plotter drew";

  private:
    class NullPort;
    struct Held {
        std::uint8_t value;
        Nanos arrives;
    };
    void deliver();
    // The recording's panel actions due by `until` (in the session's time), and the model's
    // own wakes, in order.
    void playUntil(Nanos until);

    const Recording* rec_ = nullptr;
    std::unique_ptr<NullPort> port_;
    std::unique_ptr<plotter::Simulator> model_;
    std::size_t next_ = 0;  // the recording's next event
    Nanos shift_ = 0;       // the session's time less the recording's, at the last byte
    std::optional<Held> held_;
    bool off_ = false;  // the PC left the recording: nothing more is drawn
};

// The --sim settings of a recorded command line (ados's or pa1175sim's), applied to the
// defaults; what is wrong instead.
std::optional<std::string> recordedSettings(const std::vector<std::string>& command,
                                            plotter::Settings& into);

}  // namespace app
