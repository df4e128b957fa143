#include "machine/clock.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "machine/session_end.h"

namespace machine {

namespace {
// Sleep only when this far ahead: shorter sleeps cost more than they gain.
constexpr devices::Nanos kPaceSlack = 1'000'000;
// This far behind, the host was held up (a read of standard input that blocked): emulated
// time catches up instead of racing through the program's waits to make the time good.
constexpr devices::Nanos kHeldUp = 50'000'000;
// Emulated time between two looks at the wall clock: a look costs more than a poll turn.
constexpr devices::Nanos kLookStep = 100'000;
// The longest sleep between two looks for a signal.
constexpr devices::Nanos kSleepSlice = 50'000'000;
}  // namespace

Clock::Clock(double mhz, ClockMode mode, Wall* wall)
    : TimeSource(now_), mhz_(mhz), clocksPerNano_(mhz / 1000.0), mode_(mode), wall_(wall) {
    assert(mhz > 0);
    assert(wall || mode == ClockMode::fast);
    if (mode_ == ClockMode::realtime) wallStart_ = wall_->now();
    setUpFixedRate();
}

void Clock::setUpFixedRate() {
    // mhz is exactly whole * 2^exponent: 1000 / mhz * 2^64 = (1000 << (64 - exponent)) / whole.
    int binary = 0;
    const double fraction = std::frexp(mhz_, &binary);
    const auto whole = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int up = 64 - (binary - 53);
    if (whole == 0 || up > 117) return;  // 1000 << up must fit
    using Wide = unsigned __int128;
    const Wide rate = (Wide{1000} << up) / whole;
    if (rate == 0) return;
    rateWhole_ = static_cast<std::uint64_t>(rate >> 64);
    rateFraction_ = static_cast<std::uint64_t>(rate);
    // Below 2^43 clocks * 1000 is exact in a double; below 2^45 ns its rounding is small.
    fixedBelow_ =
        static_cast<std::uint64_t>(std::min<Wide>((Wide{1} << 109) / rate, Wide{1} << 43));
}

void Clock::advanceTo(devices::Nanos t) {
    if (t <= now_) return;
    if (t >= limit_) {
        offset_ += limit_ - now_;
        now_ = limit_;
        expire();
    }
    offset_ += t - now_;
    now_ = t;
    if (mode_ == ClockMode::realtime) pace();
}

void Clock::expire() const {
    throw SessionEnd(status::timeLimit, "");
}

void Clock::catchUpWithWall() {
    if (mode_ != ClockMode::realtime) return;
    const devices::Nanos wall = sinceWallStart();
    if (wall > now_) advanceTo(wall);
}

void Clock::startWall() {
    if (mode_ != ClockMode::realtime) return;
    wallStart_ = wall_->now() - wallFor(now_);
    nextLook_ = now_;
}

void Clock::setSpeed(double times) {
    assert(times > 0);
    const devices::Nanos at = mode_ == ClockMode::realtime ? sinceWallStart() : 0;
    speed_ = times;
    steady_ = true;
    if (mode_ == ClockMode::realtime) wallStart_ = wall_->now() - wallFor(at);
}

void Clock::skipWall(devices::Nanos held) {
    if (mode_ != ClockMode::realtime || held <= 0) return;
    wallStart_ += held;
}

std::uint64_t Clock::copiesBefore(std::uint64_t start, std::uint64_t cost, std::uint64_t lastRead,
                                  devices::Nanos holds, std::uint64_t left) const {
    const devices::Nanos limit = limit_;
    if (left == 0 || (holds == devices::kNever && limit == devices::kNever)) return left;
    const std::uint64_t next = start + cost;
    auto fits = [&](std::uint64_t n) {  // the n-th further turn
        return timeAtCycles(next + (n - 1) * cost + lastRead) < holds &&
               (limit == devices::kNever || timeAtCycles(next + n * cost) < limit);
    };
    // The count the clock's rate gives, then a step or two to where fits() turns: the same
    // answer as a search, without one.
    if (cost == 0) return fits(1) ? left : 0;
    // A promise that outlasts them all (a poll loop's few turns): no estimate needed.
    if (fits(left)) return left;
    const double perTurn = 1.0 / static_cast<double>(cost);
    auto turnsBefore = [&](devices::Nanos t, std::uint64_t into) -> double {
        if (t == devices::kNever) return static_cast<double>(left);
        const double cycles = static_cast<double>(t - offset_) * clocksPerNano_;
        return (cycles - static_cast<double>(next + into)) * perTurn;
    };
    const double estimate = std::min(
        {turnsBefore(holds, lastRead) + 1, turnsBefore(limit, 0), static_cast<double>(left)});
    std::uint64_t n = estimate < 1 ? 1 : static_cast<std::uint64_t>(estimate);
    bool fit = fits(n);
    while (n > 1 && !fit) fit = fits(--n);
    if (!fit) return 0;
    while (n < left && fits(n + 1)) ++n;
    return n;
}

void Clock::pace() {
    if (now_ < nextLook_) return;
    nextLook_ = now_ + kLookStep;
    const devices::Nanos wall = sinceWallStart();
    if (wallFor(now_ - wall) > kPaceSlack) {
        for (devices::Nanos left = wallFor(now_ - wall); left > 0; left -= kSleepSlice) {
            wall_->sleepFor(std::min(left, kSleepSlice));
            checkInterrupt();
        }
    } else if (steady_ && wallFor(wall - now_) > kHeldUp) {
        wallStart_ = wall_->now() - wallFor(now_);
    } else if (!steady_ && wall - now_ > kHeldUp) {
        offset_ += std::min(wall, limit_) - now_;
        now_ = std::min(wall, limit_);
        if (now_ >= limit_) expire();
    }
}

}  // namespace machine
