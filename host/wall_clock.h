#pragma once

#include <chrono>
#include <thread>

#include "machine/wall.h"

namespace host {

// This computer's monotonic clock, counted from construction, and its sleep.
class WallClock final : public machine::Wall {
  public:
    WallClock() : start_(std::chrono::steady_clock::now()) {}
    devices::Nanos read() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }
    void sleepFor(devices::Nanos duration) override {
        std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace host
