#pragma once

#include <deque>
#include <string>

#include "machine/console_io.h"

namespace testing_support {

// A console whose standard input is a string and whose output is collected.
class FakeConsole : public machine::ConsoleIo {
  public:
    explicit FakeConsole(std::string input = {}, bool terminal = false)
        : input_(input.begin(), input.end()), terminal_(terminal) {}

    machine::WriteResult writeOut(std::span<const std::uint8_t> bytes) override {
        if (readerGone) return {0, "Broken pipe", true};
        if (failWrites) return {0, "No space left on device"};
        out.append(bytes.begin(), bytes.end());
        return {bytes.size(), {}};
    }
    machine::WriteResult writeErr(std::span<const std::uint8_t> bytes) override {
        err.append(bytes.begin(), bytes.end());
        return {bytes.size(), {}};
    }
    bool stdinIsTerminal() const override { return terminal_; }
    std::optional<std::uint8_t> readStdin() override {
        if (terminal_ || input_.empty()) return std::nullopt;
        auto b = static_cast<std::uint8_t>(input_.front());
        input_.pop_front();
        return b;
    }
    std::optional<machine::Key> terminalKey(std::chrono::milliseconds) override {
        if (terminal_ && !keys.empty()) {
            const machine::Key k = keys.front();
            keys.pop_front();
            return k;
        }
        if (!terminal_ || input_.empty()) return std::nullopt;
        auto b = static_cast<std::uint8_t>(input_.front());
        input_.pop_front();
        return b;
    }
    bool inputEnded() const override { return input_.empty() && keys.empty(); }

    std::string out, err;
    std::deque<machine::Key> keys;  // typed on the terminal ahead of the input string
    bool failWrites = false;
    bool readerGone = false;

  private:
    std::deque<char> input_;
    bool terminal_;
};

}  // namespace testing_support
