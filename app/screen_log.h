#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "machine/console_io.h"

namespace app {

// The PC's screen as a person reads it: UTF-8 text, one LF at each line end, and each of
// ados's own messages on a line of its own. CR moves back to the start of the line; text
// written over a line that holds something starts a new line, so nothing is lost. Control
// bytes other than TAB show as visible symbols, as on a UTF-8 terminal.
class ScreenLog {
  public:
    // Takes finished text, line ends included.
    using Write = std::function<void(const std::string& text)>;
    explicit ScreenLog(Write write) : write_(std::move(write)) {}

    void screen(std::span<const std::uint8_t> bytes);
    void message(std::string_view text);
    // Ends a line left open.
    void finish();
    // `open` is told the line being written (rendered, without a line end) at tellOpen when it
    // changed since: what a person sees while the PC waits at a prompt.
    void onOpen(Write open) { open_ = std::move(open); }
    void tellOpen();

  private:
    void endLine();

    Write write_;
    Write open_;
    std::string line_;  // the line being written, as the PC's bytes
    std::string told_;  // ... as tellOpen last told it
    bool returned_ = false;
};

// The console with everything it shows also going to a screen log, or to whoever else reads
// the screen.
class LoggedConsole final : public machine::ConsoleIo {
  public:
    using Shown = std::function<void(std::span<const std::uint8_t> bytes)>;
    // `looked`, when given, is called whenever the PC looks for a key.
    LoggedConsole(machine::ConsoleIo& inner, Shown shown, std::function<void()> looked = {})
        : inner_(inner), shown_(std::move(shown)), looked_(std::move(looked)) {}
    LoggedConsole(machine::ConsoleIo& inner, ScreenLog& log)
        : LoggedConsole(inner, [&log](std::span<const std::uint8_t> b) { log.screen(b); }) {}

    machine::WriteResult writeOut(std::span<const std::uint8_t> bytes) override {
        shown_(bytes);
        return inner_.writeOut(bytes);
    }
    machine::WriteResult writeErr(std::span<const std::uint8_t> bytes) override {
        shown_(bytes);
        return inner_.writeErr(bytes);
    }
    bool stdinIsTerminal() const override { return inner_.stdinIsTerminal(); }
    std::optional<std::uint8_t> readStdin() override {
        if (looked_) looked_();
        return inner_.readStdin();
    }
    std::optional<machine::Key> terminalKey(std::chrono::milliseconds timeout) override {
        if (looked_) looked_();
        return inner_.terminalKey(timeout);
    }
    bool inputEnded() const override { return inner_.inputEnded(); }

  private:
    machine::ConsoleIo& inner_;
    Shown shown_;
    std::function<void()> looked_;
};

}  // namespace app
