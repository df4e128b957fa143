#include "machine/keyboard.h"

#include <utility>

#include "machine/session_end.h"

namespace machine {

namespace {
constexpr std::uint8_t kCtrlC = 0x03;
// How long one host wait for a terminal key lasts before time and schedules are looked at.
constexpr std::chrono::milliseconds kTerminalSlice{50};
}  // namespace

Keyboard::Keyboard(ConsoleIo& console, Clock& clock) : console_(console), clock_(clock) {}

void Keyboard::schedule(devices::Nanos at, const std::string& keys) {
    scheduled_.emplace(at, keys);
}

void Keyboard::accept(Key key) {
    if (key == kCtrlC) throw SessionEnd(status::interrupted, "interrupted (Ctrl-C)", "Ctrl-C");
    buffer_.push_back(key);
}

void Keyboard::refresh() {
    if (console_.stdinIsTerminal()) {
        while (auto k = console_.terminalKey(std::chrono::milliseconds{0})) accept(*k);
    }
    while (!scheduled_.empty() && scheduled_.begin()->first <= clock_.now()) {
        for (char c : scheduled_.begin()->second) buffer_.push_back(static_cast<std::uint8_t>(c));
        scheduled_.erase(scheduled_.begin());
    }
}

std::optional<Key> Keyboard::take() {
    auto k = peek();
    if (k) buffer_.pop_front();
    return k;
}

Key Keyboard::wait(const std::string& waiter) {
    for (;;) {
        clock_.checkInterrupt();
        if (auto k = take()) return *k;
        const bool terminal = console_.stdinIsTerminal() && !console_.inputEnded();
        if (!terminal) {
            if (scheduled_.empty()) {
                throw SessionEnd(status::inputEnded, "keyboard input ended while " + waiter, {},
                                 true);
            }
            clock_.advanceTo(scheduled_.begin()->first);
            continue;
        }
        auto slice = kTerminalSlice;
        if (!scheduled_.empty() && clock_.mode() == ClockMode::fast) {
            clock_.advanceTo(scheduled_.begin()->first);
            slice = std::chrono::milliseconds{0};
        }
        if (auto k = console_.terminalKey(slice)) accept(*k);
        clock_.catchUpWithWall();
    }
}

std::uint8_t Keyboard::split(Key key) {
    const auto ch = static_cast<std::uint8_t>(key);
    if (ch == 0 && key != 0) scanLeft_ = static_cast<std::uint8_t>(key >> 8);
    return ch;
}

bool Keyboard::charWaiting() {
    return scanLeft_ || peek();
}

std::optional<std::uint8_t> Keyboard::takeChar() {
    if (auto scan = std::exchange(scanLeft_, std::nullopt)) return scan;
    if (auto k = take()) return split(*k);
    return std::nullopt;
}

std::uint8_t Keyboard::waitChar(const std::string& waiter) {
    if (auto scan = std::exchange(scanLeft_, std::nullopt)) return *scan;
    return split(wait(waiter));
}

}  // namespace machine
