#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/time.h"

namespace machine {

// The --trace log. Each line starts with the emulated time in seconds. A line that repeats
// is written once, when the run ends: "T TEXT (N times, last at T2)". A group of up to
// kMaxGroup lines that repeats right after itself is written once, then "T2 (last P lines
// N times, first at T)". What comes out depends only on the lines fed, not on how they were
// fed.
class TraceLog {
  public:
    static constexpr std::size_t kMaxGroup = 8;
    // Times of the lines of a repeat: `round` 0 is the first repeat, `line` its index.
    using RepeatTime = std::function<devices::Nanos(std::uint64_t round, std::size_t line)>;

    explicit TraceLog(std::ostream& out) : out_(out) {}
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;
    // Lines of a run still being counted stay unwritten until flush().

    void line(devices::Nanos at, std::string_view text);
    // `lines`, the last lines fed, again `times` times over: the same output as feeding them
    // one by one, for far less work once the repeat is recognised.
    void repeat(std::span<const std::string> lines, std::uint64_t times, const RepeatTime& at);
    // Writes out what is held back; lines after it never fold with those before.
    void flush();

  private:
    struct Pending {
        devices::Nanos at;
        std::string text;
    };
    static std::string stamp(devices::Nanos at);
    void write(devices::Nanos at, std::string_view text);
    void writeHeld();
    void addPartial(devices::Nanos at, std::string_view text);
    // The line fed `back` lines ago (1 the last), of the last kMaxGroup.
    const Pending& recent(std::size_t back) const { return recent_[(fed_ - back) % kMaxGroup]; }
    std::size_t remembered() const { return fed_ < kMaxGroup ? fed_ : kMaxGroup; }
    void endRun();

    std::ostream& out_;
    // The last kMaxGroup lines fed, a ring; the slots keep their storage.
    std::array<Pending, kMaxGroup> recent_;
    std::uint64_t fed_ = 0;
    std::optional<Pending> held_;     // the last line, unwritten until the next shows a run
    std::size_t period_ = 0;          // length of the repeating group; 0 outside a run
    std::uint64_t matched_ = 0;       // lines that repeated the group so far
    bool headHeld_ = false;           // a run of one line: its first line was held, not written
    devices::Nanos headAt_ = 0;       // a run's first line (one line) or first group's start
    devices::Nanos lastRoundAt_ = 0;  // time of the line that completed the last repeat
    std::vector<Pending> partial_;    // lines of a repeat not yet complete: the first ones
    std::size_t partialSize_ = 0;
};

}  // namespace machine
