#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace machine {

// A key as INT 16h gives it: the character in the low byte; for a key without one (an arrow,
// a function key) 00h there and the key's scan code in the high byte.
using Key = std::uint16_t;
constexpr Key extendedKey(std::uint8_t scan) {
    return static_cast<Key>(scan << 8);
}

// What a write to the host reached: all bytes, or fewer and why.
struct WriteResult {
    std::size_t written = 0;
    std::string error;        // empty when every byte went out
    bool readerGone = false;  // the reader of a pipe went away
    bool ok() const { return error.empty(); }
};

// The PC's console and keyboard as this computer provides them.
class ConsoleIo {
  public:
    virtual ~ConsoleIo() = default;

    virtual WriteResult writeOut(std::span<const std::uint8_t> bytes) = 0;
    virtual WriteResult writeErr(std::span<const std::uint8_t> bytes) = 0;

    // When standard input is the terminal, DOS and the BIOS keyboard both read it.
    virtual bool stdinIsTerminal() const = 0;
    // Next byte of standard input, waiting for it; nothing once it has ended.
    virtual std::optional<std::uint8_t> readStdin() = 0;
    // A key typed on the terminal, waiting at most `timeout`; nothing if none came.
    virtual std::optional<Key> terminalKey(std::chrono::milliseconds timeout) = 0;
    // The terminal or standard input has closed: no key will ever come from it.
    virtual bool inputEnded() const = 0;
};

}  // namespace machine
