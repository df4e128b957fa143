#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include "devices/time.h"
#include "machine/cost.h"
#include "machine/wall.h"

namespace machine {

enum class ClockMode { fast, realtime };

// The one virtual clock of the machine. Fast mode just advances; real-time mode sleeps
// whenever emulated time runs ahead of the wall clock, so waits last as long as on a real PC,
// and catches up when the host was held up well behind it. The wall is given (host::WallClock
// in the programs), needed in real-time mode only, and must outlive the clock.
class Clock final : public devices::TimeSource {
  public:
    explicit Clock(double mhz = 4.77, ClockMode mode = ClockMode::fast, Wall* wall = nullptr);

    // Every port access and service call spends: kept inline.
    void spend(std::uint64_t clocks) {
        cycles_ += clocks;
        now_ = clocksToNanos(cycles_) + offset_;
        if (now_ >= limit_) [[unlikely]]
            expire();
        if (mode_ == ClockMode::realtime) pace();
    }
    // Moves emulated time forward to `t` (never back).
    void advanceTo(devices::Nanos t);
    // Real-time mode: after the host waited (for a key), emulated time catches up with it.
    void catchUpWithWall();
    // Real-time mode: the wall clock counts from now on, so that the host's setting up before
    // the run does not count as time the PC ran.
    void startWall();
    // Real-time mode: emulated time runs `times` as fast as the wall, and steadily: when the
    // host cannot keep the pace the PC runs as fast as it can, its time never jumping ahead,
    // so a replay's recorded delays keep their relation to the PC's own waits.
    void setSpeed(double times);
    // Real-time mode: the PC stood still for `held` of the wall's time (a pause): the wall
    // counts on from where it stood, so emulated time neither jumps nor races to make it good,
    // and a sleep the pause cut into sleeps what it had left.
    void skipWall(devices::Nanos held);

    // Called at every wait and between slices of a sleep; it may end the session by throwing
    // (a signal came). Given the words it acts on (nonzero once it would), it is called only
    // while one of them is set: a wait then costs a load or two, not a call.
    void setInterruptCheck(std::function<void()> check,
                           std::array<const volatile int*, 2> askedBy = {}) {
        interruptCheck_ = std::move(check);
        askedBy_ = askedBy;
        gated_ = askedBy[0] != nullptr;
    }
    void checkInterrupt() const {
        if (gated_ && !*askedBy_[0] && !(askedBy_[1] && *askedBy_[1])) [[likely]]
            return;
        if (interruptCheck_) interruptCheck_();
    }

    // Emulated time may not pass `limit`: reaching it ends the session (status::timeLimit,
    // with no message: the session's caller words it from the limit it set).
    void setLimit(devices::Nanos limit) { limit_ = limit; }
    devices::Nanos limit() const { return limit_; }

    devices::Nanos now() const { return now_; }
    double mhz() const { return mhz_; }
    ClockMode mode() const { return mode_; }
    // Exactly clocks * 1000 / mhz in doubles, truncated; a division costs more than the rest
    // of a spend, so a fixed-point product with the rate stands for it wherever neither its
    // error (below 2^-21 ns) nor the division's rounding (below 2^-9 ns while the time is
    // below 2^45 ns) can reach a whole nanosecond: its fraction keeps 2^-8 off one.
    devices::Nanos clocksToNanos(std::uint64_t clocks) const {
        if (clocks < fixedBelow_) [[likely]] {
            const unsigned __int128 part = static_cast<unsigned __int128>(clocks) * rateFraction_;
            const auto fraction = static_cast<std::uint64_t>(part);
            if (fraction - kFractionMargin <= ~std::uint64_t{0} - 2 * kFractionMargin + 1)
                return static_cast<devices::Nanos>(clocks * rateWhole_ +
                                                   static_cast<std::uint64_t>(part >> 64));
        }
        return static_cast<devices::Nanos>(static_cast<double>(clocks) * 1000.0 / mhz_);
    }
    // Processor clocks counted since the start, and the time the clock shows at a count of
    // them with nothing else moving it.
    std::uint64_t cycles() const { return cycles_; }
    devices::Nanos timeAtCycles(std::uint64_t cycles) const {
        return clocksToNanos(cycles) + offset_;
    }
    // Time added beyond the counted clocks (advanceTo, catching up with the wall).
    devices::Nanos shift() const { return offset_; }
    // For a poll loop whose turn began at `start` and took `cost` clocks, reading what holds
    // until `holds` `lastRead` clocks in: how many of the next `left` turns, each the same,
    // read before `holds` and end before the limit (the turn that reaches it runs for real).
    std::uint64_t copiesBefore(std::uint64_t start, std::uint64_t cost, std::uint64_t lastRead,
                               devices::Nanos holds, std::uint64_t left) const;

  private:
    void setUpFixedRate();
    void pace();
    [[noreturn]] void expire() const;
    devices::Nanos sinceWallStart() const {
        return speed_ == 1.0 ? wall_->now() - wallStart_
                             : static_cast<devices::Nanos>(
                                   static_cast<double>(wall_->now() - wallStart_) * speed_);
    }
    devices::Nanos wallFor(devices::Nanos emulated) const {
        return static_cast<devices::Nanos>(static_cast<double>(emulated) / speed_);
    }

    double mhz_;
    // 1000 / mhz in fixed point, truncated: its whole part and 64 bits of fraction. Counts
    // from fixedBelow_ on (all of them below 0.5 MHz) take the division.
    static constexpr std::uint64_t kFractionMargin = std::uint64_t{1} << 56;
    std::uint64_t rateWhole_ = 0;
    std::uint64_t rateFraction_ = 0;
    std::uint64_t fixedBelow_ = 0;
    double clocksPerNano_;  // for estimates only
    ClockMode mode_;
    std::uint64_t cycles_ = 0;
    devices::Nanos offset_ = 0;  // time added by advanceTo beyond counted cycles
    devices::Nanos now_ = 0;
    devices::Nanos nextLook_ = 0;  // real time: when pace() next reads the wall clock
    devices::Nanos limit_ = std::numeric_limits<devices::Nanos>::max();
    Wall* wall_;
    devices::Nanos wallStart_ = 0;  // the wall's time when emulated time was 0
    double speed_ = 1.0;            // emulated time per wall time
    bool steady_ = false;           // a held-up host moves the wall's start, not emulated time
    std::function<void()> interruptCheck_;
    std::array<const volatile int*, 2> askedBy_{};
    bool gated_ = false;
};

}  // namespace machine
