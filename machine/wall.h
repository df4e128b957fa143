#pragma once

#include "devices/time.h"

namespace machine {

// The host's own time as a real-time Clock needs it: read (monotonic, now()) and slept on.
// host::WallClock is this computer's; a test gives one that it moves itself. Called only
// where the clock really looks at the wall or waits, never per emulated step.
class Wall : public devices::TimeSource {
  public:
    virtual void sleepFor(devices::Nanos duration) = 0;

  protected:
    ~Wall() = default;
};

}  // namespace machine
