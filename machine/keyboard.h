#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/time.h"
#include "machine/clock.h"
#include "machine/console_io.h"

namespace machine {

// A key scheduled to be pressed at an emulated time (ados --type).
struct ScheduledKeys {
    devices::Nanos at = 0;
    std::string keys;
};

// The BIOS keyboard: its buffer is fed by the terminal (when standard input is one) and by
// the keys scheduled on the emulated clock.
class Keyboard {
  public:
    Keyboard(ConsoleIo& console, Clock& clock);

    void schedule(devices::Nanos at, const std::string& keys);

    // Takes in whatever has been typed or has come due by now; never waits.
    void refresh();
    std::optional<std::uint8_t> peek();
    std::optional<std::uint8_t> take();
    // Waits for a key: for the terminal, or by advancing time to the next scheduled key.
    // Ends the session (status 3) when no key can ever come; `waiter` names who waited.
    std::uint8_t wait(const std::string& waiter);

  private:
    void accept(std::uint8_t key);

    ConsoleIo& console_;
    Clock& clock_;
    std::deque<std::uint8_t> buffer_;
    // By time; keys for the same time in the order they were given.
    std::multimap<devices::Nanos, std::string> scheduled_;
};

}  // namespace machine
