#pragma once

#include <chrono>

#include "devices/time.h"

namespace host {

// This computer's monotonic clock, counted from construction.
class WallClock final : public devices::TimeSource {
  public:
    WallClock() : start_(std::chrono::steady_clock::now()) {}
    devices::Nanos read() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace host
