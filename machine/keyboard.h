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
#include "machine/keyboard_service.h"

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
    // Inline: a caller that tests it at once keeps the key in a register, not in an optional
    // it reads back from memory (a key poll comes with every byte plottest sends).
    std::optional<Key> peek() {
        refresh();
        if (buffer_.empty()) return std::nullopt;
        return buffer_.front();
    }
    std::optional<Key> take();
    // Waits for a key: for the terminal, or by advancing time to the next scheduled key.
    // Ends the session (status 3) when no key can ever come; `waiter` names who waited.
    Key wait(const std::string& waiter);

    // The same keys one character at a time, as DOS reads them: a key without a character
    // comes as 00h and then its scan code.
    bool charWaiting();
    std::optional<std::uint8_t> takeChar();
    std::uint8_t waitChar(const std::string& waiter);

  private:
    void accept(Key key);
    std::uint8_t split(Key key);

    ConsoleIo& console_;
    Clock& clock_;
    std::deque<Key> buffer_;
    // By time; keys for the same time in the order they were given.
    std::multimap<devices::Nanos, std::string> scheduled_;
    std::optional<std::uint8_t> scanLeft_;  // second half of an extended key read as chars
};

}  // namespace machine
