#pragma once

#include <termios.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/charset.h"
#include "host/escape_keys.h"
#include "machine/console_io.h"

namespace host {

// The PC's console on this computer's standard input, output and error. A terminal on
// standard input is put in raw mode for the console's lifetime, a terminal on standard output
// loses its output processing (the PC's bytes go out as written), and both are restored on
// every exit, signals included.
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
    std::optional<machine::Key> terminalKey(std::chrono::milliseconds timeout) override;
    bool inputEnded() const override { return inputEnded_ && keys_.empty(); }

    // One message of ours (one or more lines, without the last line end) on standard error.
    // It starts on a fresh line when it shares the screen with the PC's output and the PC's
    // cursor is not at the start of a line. False when it could not be written whole.
    bool message(std::string_view text);
    // Ends the PC's last line on a shared screen, so what follows the session starts clean.
    void endLine();
    // How to choose the charset, when the locale does not say UTF-8 on a terminal.
    std::optional<std::string> charsetHint() const;

    // Keys from elsewhere (the bench's page) taken as if typed on standard input, in the
    // order they come beside it: a pipe the console reads with it. acceptTypedKeys makes it
    // (false when it could not); typeIn may then be called from any thread, and is false when
    // the keys could not be queued whole.
    bool acceptTypedKeys();
    bool typeIn(std::string_view keys);
    // While it waits for a key the console also watches `fd` (someone else's): when it is
    // readable it calls `woken` on its own thread, which must take what made it so, and waits
    // on. One at a time.
    void wakeOn(int fd, std::function<void()> woken) {
        wakeFd_ = fd;
        woken_ = std::move(woken);
    }
    // Shows `text` as the title of the terminal on standard error, the PC's screen untouched;
    // nothing when standard error is no terminal. clearTitle puts the earlier title back.
    void title(std::string_view text);
    void clearTitle();
    // Puts the terminal back as it was; safe to call more than once.
    void restore();
    // Called when a signal cuts a wait or a write short; it may end the session by throwing.
    void setInterruptCheck(std::function<void()> check) { interruptCheck_ = std::move(check); }

  private:
    machine::WriteResult writeTo(int fd, bool utf8, bool terminal, bool canStall,
                                 std::span<const std::uint8_t> bytes);
    bool writeRaw(int fd, std::string_view text);
    // Waits until `fd` is ready for `events` or a signal has come, looking at signals first;
    // `woken` is set once a signal has been seen and not acted on, after which it no longer
    // waits.
    void awaitReady(int fd, short events, bool& woken);
    // Waits for standard input or the typed-in keys; the descriptor that is readable.
    int awaitInput(bool& woken);
    void track(std::span<const std::uint8_t> bytes);
    std::string_view lineEnd() const;

    int inFd_, outFd_, errFd_;
    Charset charset_;
    bool inIsTerminal_, outIsTerminal_, errIsTerminal_;
    bool outUtf8_, errUtf8_, inUtf8_;
    bool sharedScreen_;               // standard output and error show in the same place
    bool outCanStall_, errCanStall_;  // a pipe or terminal, whose reader may hold a write
    bool rawMode_ = false;
    termios saved_{};
    bool outRaw_ = false;  // standard output, another terminal, without output processing
    std::optional<termios> savedOut_;
    std::function<void()> interruptCheck_;
    bool inputEnded_ = false;
    std::size_t column_ = 0;  // of the PC's cursor
    bool lineUsed_ = false;   // the PC wrote on its cursor's line (a CR does not clear it)
    bool titled_ = false;     // the terminal's own title is pushed, ours shows
    int typedRead_ = -1, typedWrite_ = -1;  // keys typed in from elsewhere
    int wakeFd_ = -1;                       // wakeOn's, not ours
    std::function<void()> woken_;
    EscapeKeyDecoder escapes_;
    Utf8KeyDecoder decoder_;
    std::deque<machine::Key> keys_;
    std::vector<std::uint8_t> stdinBuffer_;
    std::size_t stdinPos_ = 0;
};

// Whether a descriptor is a terminal that shows UTF-8, for Charset::automatic.
bool isUtf8Terminal(int fd);

}  // namespace host
