#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devices/line_end.h"
#include "machine/clock.h"
#include "machine/poller.h"
#include "machine/regs.h"
#include "machine/serial_service.h"

namespace machine {

// What a serial channel of the PC has behind it.
enum class ChannelKind : std::uint8_t {
    absent,     // no hardware: every call answers 80h
    none,       // a port with nothing plugged in: no DSR or CTS, nothing arrives
    connected,  // a port wired to a line end
};

// The BIOS's own INT 14h service, functions 0 to 3, over each channel's line. It stands in
// for a PC serial port: a receive holding register with its error flags, which gather until
// the line status is read and are then cleared, and a transmitter whose holding and shift
// registers empty as the line takes the characters.
class BiosSerial {
  public:
    // One wait of functions 1 and 2, in status polls: half a second at 4.77 MHz.
    static constexpr std::uint32_t kWaitPolls = 79'500;

    BiosSerial(Clock& clock, Poller& poller);

    void setChannel(int channel, ChannelKind kind, devices::LineEnd* end = nullptr);
    void serve(Regs& r);

  private:
    struct Channel {
        ChannelKind kind = ChannelKind::absent;
        devices::LineEnd* end = nullptr;
        std::optional<std::uint8_t> held;
        std::uint8_t errors = 0;  // parity, framing and overrun since the last status answer
        std::uint8_t previousModem = 0;
        // The line as the last line status found it, when, and the line's change count then;
        // -1: to be looked at again. Until its promise runs out, with nothing changed on the
        // line but by this channel's own sends (whose times it knows), what a call asks
        // again reads the same line.
        devices::LineState seen;
        devices::Nanos seenAt = -1;
        devices::Nanos seenSteady = -1;  // its promise, when the look or a poll loop gave one
        std::uint64_t seenChanges = devices::LineEnd::kUncounted;
        devices::Nanos seenCharTime = 0;  // of this end's frame then
    };

    void initialise(Channel& c, std::uint8_t params);
    void pullReceived(Channel& c);
    // Whether the last look at the line still shows it at `now`. An end that does not count
    // its changes is looked at afresh in every call (serve).
    bool stillSeen(const Channel& c, devices::Nanos now) const {
        return c.seenAt >= 0 && (now == c.seenAt || (now < c.seenSteady && poller_.skips())) &&
               c.end->changeCount() == c.seenChanges;
    }
    // The line status; an answer to the caller clears the error flags it shows, a look
    // inside a wait leaves them.
    std::uint8_t status(Channel& c, bool answer);
    // Until when the look kept shows at `now` what it shows: the line's promise, and the
    // transmitter's and a break's next change.
    static devices::Nanos seenHolds(const Channel& c, devices::Nanos now);
    std::uint8_t modem(Channel& c, bool answer);
    // Function 1: waits for the transmitter, sends, answers the line status.
    void send(Channel& c, Regs& r);
    // The look lookAhead runs now: until when what it read holds, and when it last read.
    struct Look {
        devices::Nanos holds = devices::kNever;
        std::uint64_t lastRead = 0;
        bool promised = false;
    };
    // What the look kept says of the next look of a wait: nothing sure (it runs), or that it
    // finds it ready, or not yet and what it promises (the look filled in); either way having
    // spent what that look spends.
    enum class Foreseen : std::uint8_t { no, ready, waiting };
    // Polls until `ready` holds or the wait runs out; true when it held. `known(look)` says
    // what the kept look foresees of the next look.
    template <typename Ready, typename Known>
    bool waitFor(Ready ready, Known known);
    // The first `looks` looks of a wait, `step` clocks apart, run here: a look whose reads all
    // promise to hold stands for those after it until then.
    template <typename Ready, typename Known>
    bool lookAhead(Ready& ready, Known& known, std::uint64_t looks, std::uint64_t step);
    // What a look read holds until (for a poll loop, or for lookAhead).
    template <typename Until>
    void holds(Until&& until);

    Clock& clock_;
    Poller& poller_;  // the machine, for the waits
    Look* look_ = nullptr;
    const std::uint64_t stepPolls_;  // status polls between two looks of a wait
    const std::uint64_t waitLooks_;  // the looks of a whole wait
    std::array<Channel, serial::kChannels> channels_{};
};

}  // namespace machine
