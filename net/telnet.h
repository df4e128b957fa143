#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devices/line_end.h"

namespace net {

// The telnet bytes (RFC 854) and options (RFC 856 BINARY, RFC 858 SGA, RFC 2217 COM-PORT).
namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                              kSb = 250, kSe = 240;
inline constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
}  // namespace telnet

// The COM-PORT-OPTION commands as a client sends them; a server answers with the same code
// plus kServerOffset.
namespace comport {
inline constexpr std::uint8_t kSignature = 0, kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3,
                              kSetStopsize = 4, kSetControl = 5, kNotifyLinestate = 6,
                              kNotifyModemstate = 7, kFlowSuspend = 8, kFlowResume = 9,
                              kSetLinestateMask = 10, kSetModemstateMask = 11, kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY and SET-STOPSIZE values; 0 in any setting asks for the current one.
inline constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
inline constexpr std::uint8_t kStopOne = 1, kStopTwo = 2;
// SET-CONTROL values: 0 to 3 outbound flow control (0 asks for it), then asks and settings of
// BREAK, DTR and RTS, then inbound flow control from 13 (13 asks for it).
inline constexpr std::uint8_t kNoFlowControl = 1, kHardwareFlowControl = 3, kAskBreak = 4,
                              kBreakOn = 5, kBreakOff = 6, kAskDtr = 7, kDtrOn = 8, kDtrOff = 9,
                              kAskRts = 10, kRtsOn = 11, kRtsOff = 12, kAskInboundFlow = 13,
                              kNoInboundFlowControl = 14;
// PURGE-DATA values: the access server's receive buffer (what waits for the client), its
// transmit buffer (what the client sent, not yet on the line), or both.
inline constexpr std::uint8_t kPurgeReceived = 1, kPurgeToSend = 2, kPurgeBoth = 3;

// NOTIFY-LINESTATE bits (a UART's line status register).
namespace line {
inline constexpr std::uint8_t kBreak = 0x10, kFraming = 0x08, kParity = 0x04, kOverrun = 0x02;
inline constexpr std::uint8_t kErrors = kBreak | kFraming | kParity | kOverrun;
}  // namespace line
// NOTIFY-MODEMSTATE bits (a UART's modem status register): states high, changes low.
namespace modem {
inline constexpr std::uint8_t kCarrier = 0x80, kRing = 0x40, kDsr = 0x20, kCts = 0x10;
inline constexpr std::uint8_t kStates = 0xF0;
}  // namespace modem

std::uint8_t modemState(const devices::ModemInputs& in);
devices::ModemInputs modemInputs(std::uint8_t state);
}  // namespace comport

// One COM-PORT-OPTION subnegotiation, its command as the client numbers it.
struct ComPortCommand {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> value;
    bool operator==(const ComPortCommand&) const = default;
};

// A telnet connection's bytes, one side of it: splits what arrives into data and COM-PORT
// commands, answers option negotiation (BINARY, SGA and COM-PORT are agreed, every other
// option refused), and frames what goes out. Pure: it never touches a socket. Whatever the
// peer sends, it keeps a bounded amount: an over-long subnegotiation is dropped and said so.
class TelnetCodec {
  public:
    enum class Role { client, server };
    // What a peer did wrong, each told once per connection by whoever shows it.
    enum class Fault : std::uint8_t {
        longSubnegotiation,  // past kMaxSubnegotiation: dropped
        strayCommand,        // a COM-PORT command meant for the other side, or malformed
        refusedOption,       // an option we do not do, asked for: refused
    };
    static constexpr std::size_t kMaxSubnegotiation = 64;

    struct Decoded {
        std::vector<std::uint8_t> data;
        std::vector<ComPortCommand> commands;
        std::vector<std::uint8_t> replies;  // to go out to the peer as they are
        std::vector<Fault> faults;
    };

    explicit TelnetCodec(Role role) : role_(role) {}

    // What this side asks for as the connection opens (BINARY both ways; a client also offers
    // COM-PORT). Starts the codec afresh, as for a new connection.
    std::vector<std::uint8_t> open();
    void feed(std::span<const std::uint8_t> in, Decoded& out);

    // Data bytes, IAC doubled.
    static void encodeData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
    // A COM-PORT command from this side (the server's code for a server).
    void encode(const ComPortCommand& c, std::vector<std::uint8_t>& out) const;

    // The peer agreed to COM-PORT (either way round).
    bool comPortAgreed() const;
    // A client's offer of COM-PORT was refused: the server does not do RFC 2217.
    bool comPortRefused() const {
        return role_ == Role::client && us_[telnet::kComPort] == Side::no;
    }

  private:
    enum class State : std::uint8_t { data, iac, negotiate, sb, sbIac };
    enum class Side : std::uint8_t { no, yes, asked };
    void negotiate(std::uint8_t verb, std::uint8_t option, Decoded& out);
    void endSubnegotiation(Decoded& out);
    static bool agrees(std::uint8_t option);

    Role role_;
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sb_;
    bool sbTooLong_ = false;
    std::array<Side, 256> us_{};   // options this side performs (WILL)
    std::array<Side, 256> him_{};  // options the peer performs
    // Refused once each way; a peer that asks again gets no more answers.
    std::bitset<256> refusedHim_, refusedUs_;
};

// The frame that RFC 2217 settings describe, and back. Values a Frame cannot hold (mark or
// space parity, 1.5 stop bits, sizes outside 5 to 8, speed 0) give none.
std::optional<devices::Parity> parityFrom(std::uint8_t value);
std::uint8_t parityValue(devices::Parity p);
std::vector<std::uint8_t> baudValue(std::uint32_t baud);
std::optional<std::uint32_t> baudFrom(std::span<const std::uint8_t> value);

}  // namespace net
