#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "devices/line_end.h"

namespace net {

// What a socket delivers at once, given out one character time apart as a receiver takes it
// off a wire. Holds a bounded amount: past it the newest character takes the place of the one
// before it, which is lost, and comes with the overrun flag, as in a UART's holding register.
class Receiver {
  public:
    static constexpr std::size_t kCapacity = 4096;

    // Queues `ch`; when it is due.
    devices::Nanos arrived(devices::Received ch, devices::Nanos now, devices::Nanos charTime) {
        if (queue_.size() >= kCapacity) {
            ch.overrun = true;
            queue_.back().ch = ch;
            return queue_.back().at;
        }
        const devices::Nanos at = last_ ? std::max(now, *last_ + charTime) : now;
        last_ = at;
        queue_.push_back({ch, at});
        return at;
    }
    std::optional<devices::Received> take(devices::Nanos now) {
        if (queue_.empty() || queue_.front().at > now) return std::nullopt;
        const devices::Received r = queue_.front().ch;
        queue_.pop_front();
        return r;
    }
    std::optional<devices::Nanos> nextAt() const {
        if (queue_.empty()) return std::nullopt;
        return queue_.front().at;
    }
    // When the line is free of what is queued: the end of the last character, or now.
    devices::Nanos freeAt(devices::Nanos now, devices::Nanos charTime) const {
        return last_ ? std::max(now, *last_ + charTime) : now;
    }
    std::size_t size() const { return queue_.size(); }
    void clear() { queue_.clear(); }

  private:
    struct Arrival {
        devices::Received ch;
        devices::Nanos at;
    };
    std::deque<Arrival> queue_;
    std::optional<devices::Nanos> last_;
};

}  // namespace net
