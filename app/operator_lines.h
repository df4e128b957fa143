#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/board.h"
#include "machine/regs.h"

namespace app {

// What ados tells the person at the terminal beside the PC's screen, so that a wait never
// looks like a hang: a reply that keeps the PC waiting, and the panel keys that a prompt asks
// the operator to work.
class OperatorLines {
  public:
    using Say = std::function<void(const std::string&)>;
    static constexpr devices::Nanos kQuietWait = 5'000'000'000;

    // `waits`: tell the waits for a reply; `hints`: name the panel keys at a prompt (the
    // operator can type them).
    OperatorLines(Board& board, Say say, bool waits, bool hints);

    // Every INT 14h call, as it returns.
    void serialCall(const machine::Regs& in, const machine::Regs& out);
    // What the PC wrote on its screen.
    void screen(std::span<const std::uint8_t> bytes);
    // The PC looked for a typed key.
    void look();
    // Whether plottest is the program that runs, so the lines can name it.
    void plottestRuns(bool runs) { plottest_ = runs; }
    // The session is over: a wait that was told ends with it.
    void finish();
    // An action on the panel of channel `channel`'s plotter, just carried out.
    void panelActed(int channel);

    // What ados knows of why channel `channel` answers nothing, in a few words; empty when it
    // knows nothing more than that nothing came.
    std::string silenceCause(int channel);

  private:
    struct ReplyWait {
        std::optional<devices::Nanos> lastCharacter;  // the last one either way
        std::optional<devices::Nanos> since;          // waiting for a reply from then on
        int emptyReceives = 0;
        bool told = false;
        bool offLine = false;  // the plotter took nothing when the block went out
        bool lostTold = false;
    };
    void waitEnded(int channel, ReplyWait& w, devices::Nanos now);
    void hint();
    // When plottest gives up the wait of `w`, as its receives so far go; none before one.
    std::optional<devices::Nanos> givesUpAt(const ReplyWait& w) const;

    Board& board_;
    Say say_;
    bool waits_, hints_;
    bool plottest_ = false;
    std::array<ReplyWait, kChannels> replyWaits_{};
    // The end of the screen, enough to hold the longest prompt.
    std::string screenTail_;
    bool screenHinted_ = false;  // the prompt now at the end of the screen had its hint
    std::uint64_t callsAtLook_ = 0;
    int quietLooks_ = 0;
};

}  // namespace app
