#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/console_io.h"

namespace host {

// Turns the escape sequences a terminal sends for its arrow, function and editing keys into
// the PC's extended keys (00h and the scan code). Backspace (DEL or BS) becomes the PC's
// Backspace, BS with scan code 0Eh; every other byte passes as it came, as a key word with a
// zero high byte. A lone ESC stays ESC once a short wait shows that nothing
// follows it, the way terminal programs tell the Esc key from the start of a sequence.
class EscapeKeyDecoder {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kLoneEscWait{50};

    // Feeds one byte received at `now`; appends the keys it completes to `out`.
    void feed(std::uint8_t byte, Clock::time_point now, std::vector<machine::Key>& out);
    // Settles what waits for more once its wait is over at `now`.
    void expire(Clock::time_point now, std::vector<machine::Key>& out);
    // When the bytes held so far must be settled; none while nothing is held.
    std::optional<Clock::time_point> deadline() const;

  private:
    enum class State { idle, escape, csi, ss3, linuxF };
    void finish(std::uint8_t final, std::vector<machine::Key>& out);
    // A byte after ESC [: true when it belongs to the sequence.
    bool csiByte(std::uint8_t byte, std::vector<machine::Key>& out);

    State state_ = State::idle;
    std::string params_;  // parameter and intermediate bytes of a CSI sequence
    bool overlong_ = false;
    Clock::time_point since_{};
};

}  // namespace host
