#include "net/telnet.h"

#include <algorithm>
#include <utility>

namespace net {

namespace comport {

std::uint8_t modemState(const devices::ModemInputs& in) {
    return static_cast<std::uint8_t>((in.carrier ? modem::kCarrier : 0) |
                                     (in.ring ? modem::kRing : 0) | (in.dsr ? modem::kDsr : 0) |
                                     (in.cts ? modem::kCts : 0));
}

devices::ModemInputs modemInputs(std::uint8_t state) {
    return {(state & modem::kDsr) != 0, (state & modem::kCts) != 0, (state & modem::kCarrier) != 0,
            (state & modem::kRing) != 0};
}

}  // namespace comport

using namespace telnet;

namespace {
void fault(TelnetCodec::Decoded& out, TelnetCodec::Fault f) {
    if (std::find(out.faults.begin(), out.faults.end(), f) == out.faults.end())
        out.faults.push_back(f);
}
}  // namespace

bool TelnetCodec::agrees(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

std::vector<std::uint8_t> TelnetCodec::open() {
    state_ = State::data;
    sb_.clear();
    sbTooLong_ = false;
    us_.fill(Side::no);
    him_.fill(Side::no);
    refusedHim_.reset();
    refusedUs_.reset();
    std::vector<std::uint8_t> out;
    auto ask = [&](std::uint8_t verb, std::uint8_t option) {
        (verb == kWill ? us_ : him_)[option] = Side::asked;
        out.insert(out.end(), {kIac, verb, option});
    };
    if (role_ == Role::client) ask(kWill, kComPort);
    ask(kWill, kBinary);
    ask(kDo, kBinary);
    return out;
}

bool TelnetCodec::comPortAgreed() const {
    return us_[kComPort] == Side::yes || him_[kComPort] == Side::yes;
}

void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option, Decoded& out) {
    // RFC 1143's rule: answer only what changes an option's state, so that no loop starts.
    const bool peerSide = verb == kWill || verb == kWont;
    Side& side = peerSide ? him_[option] : us_[option];
    const std::uint8_t yes = peerSide ? kDo : kWill;
    const std::uint8_t no = peerSide ? kDont : kWont;
    auto reply = [&](std::uint8_t v) { out.replies.insert(out.replies.end(), {kIac, v, option}); };
    if (verb == kWill || verb == kDo) {
        if (side == Side::yes) return;
        if (side == Side::asked || agrees(option)) {
            if (side == Side::no) reply(yes);
            side = Side::yes;
            return;
        }
        auto& refused = peerSide ? refusedHim_ : refusedUs_;
        if (refused[option]) return;
        refused[option] = true;
        reply(no);
        return fault(out, Fault::refusedOption);
    }
    if (side == Side::yes) reply(no);
    side = Side::no;
}

void TelnetCodec::endSubnegotiation(Decoded& out) {
    if (sbTooLong_ || sb_.empty() || sb_[0] != kComPort) return;  // dropped, or not ours
    const bool fromServer = role_ == Role::client;
    if (sb_.size() < 2) return fault(out, Fault::strayCommand);
    const std::uint8_t code = sb_[1];
    const int command = fromServer ? code - comport::kServerOffset : code;
    if (command < comport::kSignature || command > comport::kPurgeData)
        return fault(out, Fault::strayCommand);
    out.commands.push_back({static_cast<std::uint8_t>(command),
                            std::vector<std::uint8_t>(sb_.begin() + 2, sb_.end())});
}

void TelnetCodec::feed(std::span<const std::uint8_t> in, Decoded& out) {
    auto keep = [&](std::uint8_t b) {
        if (sb_.size() < kMaxSubnegotiation) return sb_.push_back(b);
        if (!std::exchange(sbTooLong_, true)) fault(out, Fault::longSubnegotiation);
    };
    for (const std::uint8_t b : in) {
        switch (state_) {
            case State::data:
                if (b == kIac) {
                    state_ = State::iac;
                } else {
                    out.data.push_back(b);
                }
                break;
            case State::sbIac:
                if (b == kIac) {
                    keep(b);
                    state_ = State::sb;
                    break;
                }
                if (b == kSe) {
                    endSubnegotiation(out);
                    state_ = State::data;
                    break;
                }
                // IAC and a command inside a subnegotiation: it was never ended. Drop it and
                // take the command as a command.
                fault(out, Fault::strayCommand);
                [[fallthrough]];
            case State::iac:
                state_ = State::data;
                if (b == kIac) {
                    out.data.push_back(b);
                } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                    verb_ = b;
                    state_ = State::negotiate;
                } else if (b == kSb) {
                    sb_.clear();
                    sbTooLong_ = false;
                    state_ = State::sb;
                }
                // Any other command (NOP, GA, a stray SE, ...) means nothing on a serial line.
                break;
            case State::negotiate:
                negotiate(verb_, b, out);
                state_ = State::data;
                break;
            case State::sb:
                if (b == kIac) {
                    state_ = State::sbIac;
                } else {
                    keep(b);
                }
                break;
        }
    }
}

void TelnetCodec::encodeData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : data) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
}

void TelnetCodec::encode(const ComPortCommand& c, std::vector<std::uint8_t>& out) const {
    const auto code =
        static_cast<std::uint8_t>(c.command + (role_ == Role::server ? comport::kServerOffset : 0));
    out.insert(out.end(), {kIac, kSb, kComPort, code});
    encodeData(c.value, out);
    out.insert(out.end(), {kIac, kSe});
}

std::optional<devices::Parity> parityFrom(std::uint8_t value) {
    switch (value) {
        case comport::kParityNone:
            return devices::Parity::none;
        case comport::kParityOdd:
            return devices::Parity::odd;
        case comport::kParityEven:
            return devices::Parity::even;
        default:
            return std::nullopt;
    }
}

std::uint8_t parityValue(devices::Parity p) {
    switch (p) {
        case devices::Parity::odd:
            return comport::kParityOdd;
        case devices::Parity::even:
            return comport::kParityEven;
        case devices::Parity::none:
            break;
    }
    return comport::kParityNone;
}

std::vector<std::uint8_t> baudValue(std::uint32_t baud) {
    return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
}

std::optional<std::uint32_t> baudFrom(std::span<const std::uint8_t> value) {
    if (value.size() != 4) return std::nullopt;
    const std::uint32_t baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                               (std::uint32_t{value[2]} << 8) | value[3];
    if (baud == 0) return std::nullopt;
    return baud;
}

}  // namespace net
