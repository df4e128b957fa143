#pragma once

#include <termios.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "host/charset.h"
#include "machine/console_io.h"

namespace host {

// The PC's console on this computer's standard input, output and error. A terminal on
// standard input is put in raw mode for the console's lifetime and restored on every exit,
// signals included.
class Console : public machine::ConsoleIo {
  public:
    Console(Charset charset, int inFd = 0, int outFd = 1, int errFd = 2);
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    machine::WriteResult writeOut(std::span<const std::uint8_t> bytes) override;
    machine::WriteResult writeErr(std::span<const std::uint8_t> bytes) override;
    bool stdinIsTerminal() const override { return inIsTerminal_; }
    std::optional<std::uint8_t> readStdin() override;
    std::optional<std::uint8_t> terminalKey(std::chrono::milliseconds timeout) override;
    bool inputEnded() const override { return inputEnded_ && keys_.empty(); }

    // Puts the terminal back as it was; safe to call more than once.
    void restore();
    // Called when a signal cuts a wait or a write short; it may end the session by throwing.
    void setInterruptCheck(std::function<void()> check) { interruptCheck_ = std::move(check); }

  private:
    machine::WriteResult writeTo(int fd, bool utf8, bool terminal,
                                 std::span<const std::uint8_t> bytes);

    int inFd_, outFd_, errFd_;
    bool inIsTerminal_, outIsTerminal_, errIsTerminal_;
    bool outUtf8_, errUtf8_, inUtf8_;
    bool rawMode_ = false;
    termios saved_{};
    std::function<void()> interruptCheck_;
    bool inputEnded_ = false;
    Utf8KeyDecoder decoder_;
    std::deque<std::uint8_t> keys_;
    std::vector<std::uint8_t> stdinBuffer_;
    std::size_t stdinPos_ = 0;
};

// Whether a descriptor is a terminal that shows UTF-8, for Charset::automatic.
bool isUtf8Terminal(int fd);

}  // namespace host
