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
// for stroke, for as long as the PC sends what was recorded. It watches the PC's end (ados:
// each byte arrives when it has left) or the plotter's (pa1175sim: as the plotter takes it).
class ReplayedPlotter final : public devices::LineWatcher {
  public:
    using Nanos = devices::Nanos;
    enum class End : std::uint8_t { pc, plotter };
    explicit ReplayedPlotter(End watched = End::pc);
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
    void received(const devices::Received& ch, Nanos at) override;
    // The PC's tally: the next sheet, where the recorded plotter took its sheets from the
    // tallies too (ados's built-in one; pa1175sim's finds the check starting over itself).
    void cycleEnded();
    // Plays what came due by `now`.
    void advance(Nanos now);

    // The page knows the sheet by this title (view/page/bench.js).
    static constexpr const char* kTitle = "PA1175: the sheet the recorded plotter drew";

  private:
    struct Held {
        std::uint8_t value;
        Nanos arrives;
    };
    void deliver();
    // The recording's panel actions due by `until` (in the session's time), and the model's
    // own wakes, in order.
    void playUntil(Nanos until);

    End watched_;
    bool followsCycles_ = false;
    const Recording* rec_ = nullptr;
    devices::NowherePort port_;  // the model answers nobody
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
