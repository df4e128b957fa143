// A pause asked on the bench: the whole emulated PC, its simulated plotters and its replayed
// ones stand still, and the wall's time while they do counts for nothing.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/session.h"
#include "host/session_signals.h"
#include "machine/session_end.h"

namespace app {

namespace {

// How long a paused session waits between two looks at what it still heeds.
constexpr std::chrono::milliseconds kPausedLook{100};

std::string secondsText(devices::Nanos t) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f s", static_cast<double>(t) / 1e9);
    return s;
}

}  // namespace

std::optional<std::string> Session::pauseRefusal() const {
    if (config_.clockMode != machine::ClockMode::realtime)
        return "a fast session follows no clock, so there is nothing to stop; play it in real "
               "time (--realtime, or --replay-speed X for a replay) to pause it";
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan& plan = opt_.channels[static_cast<std::size_t>(ch)];
        if (plan.kind == ChannelPlan::Kind::device && !plan.path.starts_with(kReplayPrefix))
            return "channel " + std::to_string(ch) + " leads to " + plan.path +
                   ", a real line that keeps its own pace: stopping the PC would cut it short "
                   "in the middle of a block; a pause stops sessions of the simulator and "
                   "replays only";
    }
    return std::nullopt;
}

void Session::offerPause() {
    const std::optional<std::string> refusal = pauseRefusal();
    observers_.clockOffered(refusal.value_or(""));
    if (!refusal) pauseAsked_ = observers_.pauseAsked();
    if (!pauseAsked_) return;
    board_->machine().clock().setInterruptCheck([this] {
        endIfAsked();
        if (pauseAsked_->load(std::memory_order_relaxed)) holdWhilePaused();
    });
}

void Session::holdWhilePaused() {
    if (holding_) return;
    holding_ = true;
    struct Release {
        bool& on;
        ~Release() { on = false; }
    } release{holding_};
    machine::Clock& clock = board_->machine().clock();
    const devices::Nanos at = clock.now();
    const devices::Nanos wallAt = wall_.now();
    say("ados: paused from the bench at " + secondsText(at) + " of the session; resume there");
    observers_.clockPaused(true, at);
    while (pauseAsked_->load()) {
        endIfAsked();
        waitPaused();
    }
    clock.skipWall(wall_.now() - wallAt);
    say("ados: going on from " + secondsText(at) + ", as asked on the bench");
    observers_.clockPaused(false, at);
}

void Session::waitPaused() {
    if (console_->stdinIsTerminal() && !console_->inputEnded()) {
        // The terminal is read as while the PC waits for a key: the bench's clicks wake it.
        console_->waitPaused(kPausedLook);
        return;
    }
    std::vector<pollfd> fds;
    for (const int fd : observers_.wakeFds()) fds.push_back({fd, POLLIN, 0});
    if (const int fd = host::SessionSignals::wakeFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    const int ready =
        ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(kPausedLook.count()));
    if (ready > 0) observers_.woken();
    // What the bench asked meanwhile acts on the plotters as it stands.
    panel_->catchUp();
    operatorLines_->look();
}

}  // namespace app
