#include "devices/serial_line.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace devices {

namespace {

// The parity bit that makes the count of ones come out as the parity asks.
bool parityBit(std::uint8_t data, Parity parity) {
    const bool oddOnes = (std::popcount(data) & 1) != 0;
    return parity == Parity::even ? oddOnes : !oddOnes;
}

// Both ends alike (a second stop bit is never checked): every sample hits its own bit.
bool sameSampling(const Frame& sender, const Frame& receiver) {
    return sender.baud == receiver.baud && sender.dataBits == receiver.dataBits &&
           sender.parity == receiver.parity;
}

std::uint8_t dataOf(std::uint8_t value, const Frame& sender) {
    return static_cast<std::uint8_t>(value & ((1u << sender.dataBits) - 1));
}

[[maybe_unused]] bool validFrame(const Frame& f) {
    return f.baud > 0 && f.dataBits >= 5 && f.dataBits <= 8 && (f.stopBits == 1 || f.stopBits == 2);
}

// The character a receiver set to `receiver` assembles after its start bit, `sample(j)` being
// the level it reads in the middle of its bit `j`.
template <typename Sample>
Received assemble(const Frame& receiver, Sample sample) {
    std::uint8_t got = 0;
    for (int j = 0; j < receiver.dataBits; ++j) {
        if (sample(1 + j)) got = static_cast<std::uint8_t>(got | (1u << j));
    }
    int next = 1 + receiver.dataBits;
    Received r{got, false, false};
    if (receiver.parity != Parity::none)
        r.parityError = sample(next++) != parityBit(got, receiver.parity);
    r.framingError = !sample(next);
    return r;
}

}  // namespace

std::optional<Received> resample(std::uint8_t value, const Frame& sender, const Frame& receiver) {
    assert(validFrame(sender) && validFrame(receiver));
    const std::uint8_t data = dataOf(value, sender);
    if (sameSampling(sender, receiver)) return Received{data, false, false};
    // Level of the sender's bit `i` (0 is the start bit); the line idles at mark after it.
    auto senderBit = [&](std::int64_t i) {
        if (i == 0) return false;
        std::int64_t k = i - 1;
        if (k < sender.dataBits) return ((data >> k) & 1) != 0;
        k -= sender.dataBits;
        if (sender.parity != Parity::none && k == 0) return parityBit(data, sender.parity);
        return true;
    };
    // The middle of the receiver's bit `j` after a start edge at the sender's bit `edge`.
    std::int64_t edge = 0;
    auto sample = [&](int j) {
        return senderBit(edge + (2 * j + 1) * std::int64_t{sender.baud} /
                                    (2 * std::int64_t{receiver.baud}));
    };
    // A start bit that samples as mark is a false start: the receiver hunts for the next
    // falling edge of this character.
    const std::int64_t bits = sender.bitsPerChar();
    while (sample(0)) {
        do {
            ++edge;
        } while (edge < bits && !(senderBit(edge - 1) && !senderBit(edge)));
        if (edge >= bits) return std::nullopt;
    }
    return assemble(receiver, sample);
}

std::optional<Received> resampleLow(Nanos low, const Frame& receiver) {
    assert(validFrame(receiver));
    // Bit j is sampled in its middle, (j + 1/2) bit times after the falling edge.
    auto sample = [&](int j) {
        return (2 * j + 1) * Nanos{1'000'000'000} / (2 * Nanos{receiver.baud}) >= low;
    };
    if (sample(0)) return std::nullopt;
    Received r = assemble(receiver, sample);
    r.lineBreak = true;
    return r;
}

SerialLine::SerialLine(const TimeSource& time)
    : time_(time), a_(*this, Side::a), b_(*this, Side::b) {}

void SerialLine::attach(Side side, LinePeer& peer) {
    assert(peer_ == nullptr);
    peer_ = &peer;
    peerSide_ = side;
    stir();
}

void SerialLine::detach() {
    peer_ = nullptr;
    stir();
}

Nanos SerialLine::nextDue() const {
    Nanos due = kOpen;
    for (const Direction* d : {&toA_, &toB_})
        if (!d->chars.empty()) due = std::min(due, d->chars.front().arrival);
    if (peer_ != nullptr) {
        const Direction& in = peerSide_ == Side::a ? toA_ : toB_;
        if (!in.edges.empty()) due = std::min(due, in.edges.front().at);
        due = std::min(due, peer_->wakeAt());
    }
    return due;
}

Nanos SerialLine::steadyFor(Side side) const {
    Nanos t;
    const Nanos delay = peer_ != nullptr && side != peerSide_ ? peer_->answerDelay() : 0;
    if (delay == 0) {
        // A line left quiet by its last catch-up knows its next event already.
        t = quietUntil_ != kStirred && !delivering_ ? quietUntil_ : nextDue();
    } else {
        // What reaches the peer shows at this end no sooner than its answer: only its
        // wake-ups and what travels toward this end come due as they are.
        const Direction& in = toward(peerSide_);
        Nanos heard = kOpen;
        if (!in.chars.empty()) heard = in.chars.front().arrival;
        if (!in.edges.empty()) heard = std::min(heard, in.edges.front().at);
        t = heard < kOpen - delay ? heard + delay : kOpen;
        const Direction& out = toward(side);
        if (!out.chars.empty()) t = std::min(t, out.chars.front().arrival);
        t = std::min(t, peer_->wakeAt());
    }
    const Nanos now = time_.now();
    for (const BreakSpan& b : toward(side).breaks) {
        if (b.from > now) t = std::min(t, b.from);
        if (b.until > now) t = std::min(t, b.until);
    }
    return t;
}

void SerialLine::catchUpNow(Side side) {
    if (peer_ != nullptr && side == peerSide_) return;  // the peer calling in
    const Nanos now = time_.now();
    catchUp();
    // Take what has arrived with the frame set now, before a call may change it.
    Direction& in = toward(side);
    while (!in.chars.empty() && in.chars.front().arrival <= now) {
        const InFlight c = in.chars.front();
        in.chars.pop_front();
        if (!c.lineBreak && lostInBreak(in, c)) continue;
        Received r;
        if (take(in, c, end(side).frame_, r)) in.arrived.push_back(r);
    }
    pruneBreaks(in, now);
    if (!delivering_) quietUntil_ = nextDue();
}

void SerialLine::catchUp() {
    if (peer_ == nullptr || delivering_) return;
    const Nanos now = time_.now();
    if (now < quietUntil_) return;
    delivering_ = true;
    Direction& in = toward(peerSide_);
    // Every turn consumes one character, one edge or one wake-up that moves forward.
    std::optional<Nanos> lastWake;
    for (;;) {
        Nanos wakeAtTime = peer_->wakeAt();
        const bool wakes = wakeAtTime != kNever;
        // A wake-up that does not move on would spin; it is a bug in the peer.
        assert(!wakes || !lastWake || wakeAtTime > *lastWake);
        const bool wake = wakes && wakeAtTime <= now && !(lastWake && wakeAtTime <= *lastWake);
        if (!wake) wakeAtTime = kOpen;
        const bool edgeDue = !in.edges.empty() && in.edges.front().at <= now;
        const bool charDue = !in.chars.empty() && in.chars.front().arrival <= now;
        if (!edgeDue && !charDue && !wake) break;
        const Nanos edgeAt = edgeDue ? in.edges.front().at : kOpen;
        const Nanos charAt = charDue ? in.chars.front().arrival : kOpen;
        if (edgeDue && edgeAt <= charAt && edgeAt <= wakeAtTime) {
            const BreakEdge e = in.edges.front();
            in.edges.pop_front();
            peer_->onBreak(e.on, e.at);
        } else if (charDue && charAt <= wakeAtTime) {
            const InFlight c = in.chars.front();
            in.chars.pop_front();
            // The peer hears the break as its edges, not as a character.
            if (c.lineBreak || lostInBreak(in, c)) continue;
            Received r;
            if (take(in, c, end(peerSide_).frame(), r)) peer_->onReceive(r, c.arrival);
        } else {
            lastWake = wakeAtTime;
            peer_->onWake(wakeAtTime);
        }
    }
    pruneBreaks(in, now);
    delivering_ = false;
}

bool SerialLine::take(const Direction& d, const InFlight& c, const Frame& receiver,
                      Received& got) const {
    std::optional<Received> r;
    if (c.lineBreak) {
        for (const BreakSpan& b : d.breaks) {
            if (b.from == c.start) {
                r = resampleLow(b.until - b.from, receiver);
                break;
            }
        }
    } else if (sameSampling(c.frame, receiver)) {
        // Written field by field, not through an optional: every character comes this way.
        got.value = dataOf(c.value, c.frame);
        got.parityError = c.parityError;
        got.framingError = c.framingError;
        got.overrun = c.overrun;
        got.lineBreak = false;
        return true;
    } else {
        r = resample(c.value, c.frame, receiver);
        if (r) {
            r->parityError = r->parityError || c.parityError;
            r->framingError = r->framingError || c.framingError;
            r->overrun = c.overrun;
        }
    }
    if (r) got = *r;
    return r.has_value();
}

void SerialLine::send(Side from, std::uint8_t value, Nanos at, bool parityError, bool framingError,
                      bool overrun) {
    const End& sender = from == Side::a ? a_ : b_;
    Direction& d = toward(from == Side::a ? Side::b : Side::a);
    const Nanos start = std::max(at, d.transmitterFreeAt);
    const Nanos arrival = start + sender.frame_.charTime();
    d.transmitterFreeAt = arrival;
    d.chars.push_back({start, arrival, value, sender.frame_, parityError, framingError, overrun});
    ++changes_;
    // Characters of a direction arrive in order: the new one can only bring the next
    // event forward, to its own arrival.
    quietUntil_ = std::min(quietUntil_, arrival);
}

void SerialLine::setBreak(Side from, bool on, Nanos at) {
    Direction& d = toward(from == Side::a ? Side::b : Side::a);
    // Edges of one direction keep their order, whoever sets them.
    at = std::max(at, d.lastEdgeAt);
    const bool held = !d.breaks.empty() && d.breaks.back().until == kOpen;
    if (on == held) return;  // the line stays as it is: nothing new falls due
    stir();
    d.lastEdgeAt = at;
    if (on) {
        d.breaks.push_back({at, kOpen});
        // The receiver clocks in what the falling edge starts, one of its characters long.
        const Frame& receiver = (from == Side::a ? b_ : a_).frame_;
        InFlight edge{at, at + receiver.charTime(), 0, receiver};
        edge.lineBreak = true;
        const auto later =
            std::upper_bound(d.chars.begin(), d.chars.end(), edge.arrival,
                             [](Nanos arrival, const InFlight& c) { return arrival < c.arrival; });
        d.chars.insert(later, edge);
    } else {
        d.breaks.back().until = at;
    }
    d.edges.push_back({at, on});
}

void SerialLine::withdraw(Side from, Nanos at) {
    stir();
    Direction& d = toward(from == Side::a ? Side::b : Side::a);
    while (!d.chars.empty() && d.chars.back().start >= at) d.chars.pop_back();
    d.transmitterFreeAt =
        d.chars.empty() ? std::min(d.transmitterFreeAt, at) : d.chars.back().arrival;
    while (!d.breaks.empty() && d.breaks.back().from >= at) d.breaks.pop_back();
    if (!d.breaks.empty() && d.breaks.back().until > at) d.breaks.back().until = at;
    while (!d.edges.empty() && d.edges.back().at >= at) d.edges.pop_back();
    if (!d.breaks.empty() && d.breaks.back().until == at && (d.edges.empty() || d.edges.back().on))
        d.edges.push_back({at, false});
    d.lastEdgeAt = std::min(d.lastEdgeAt, at);
}

const SerialLine::BreakSpan* SerialLine::breakHeld(const Direction& d, Nanos at) const {
    for (const BreakSpan& b : d.breaks) {
        if (b.from <= at && at < b.until) return &b;
    }
    return nullptr;
}

bool SerialLine::lostInBreak(const Direction& d, const InFlight& c) const {
    if (d.breaks.empty()) return false;  // the common case, asked for every character
    return std::any_of(d.breaks.begin(), d.breaks.end(), [&c](const BreakSpan& b) {
        return c.start < b.until && b.from < c.arrival;
    });
}

void SerialLine::pruneBreaks(Direction& d, Nanos now) {
    if (d.breaks.empty() && d.edges.empty()) return;
    // A break over before now and before the oldest character in flight can hit nothing more.
    Nanos horizon = now;
    for (const InFlight& c : d.chars) horizon = std::min(horizon, c.start);
    while (!d.breaks.empty() && d.breaks.front().until <= horizon) d.breaks.pop_front();
    // Edges only matter to a peer on the receiving side.
    if (peer_ == nullptr || &d != &toward(peerSide_)) d.edges.clear();
}

void SerialLine::End::setFrame(const Frame& frame) {
    assert(validFrame(frame));
    line_->catchUpFor(side_);
    if (frame == frame_) return;
    frame_ = frame;
    line_->stir();
}

Frame SerialLine::End::frame() const {
    return frame_;
}

void SerialLine::End::send(std::uint8_t value) {
    line_->catchUpFor(side_);
    line_->send(side_, value, line_->time_.now(), false, false, false);
}

void SerialLine::End::sendFrom(std::uint8_t value, Nanos at) {
    line_->catchUpFor(side_);
    line_->send(side_, value, std::max(at, line_->time_.now()), false, false, false);
}

bool SerialLine::End::replaceQueued(std::uint8_t value) {
    line_->catchUpFor(side_);
    auto& chars = line_->toward(side_ == Side::a ? Side::b : Side::a).chars;
    if (chars.empty() || chars.back().lineBreak || chars.back().start <= line_->time_.now())
        return false;
    chars.back().value = value;
    ++line_->changes_;
    return true;
}

void SerialLine::End::sendAt(std::uint8_t value, Nanos at, bool parityError, bool framingError,
                             bool overrun) {
    line_->send(side_, value, at, parityError, framingError, overrun);
}

Nanos SerialLine::End::sentUntil() const {
    return line_->toward(side_ == Side::a ? Side::b : Side::a).transmitterFreeAt;
}

Nanos SerialLine::End::pollTransmitDoneAt() {
    line_->catchUpFor(side_);
    const Side far = side_ == Side::a ? Side::b : Side::a;
    return line_->toward(far).transmitterFreeAt;
}

std::optional<Received> SerialLine::End::receive() {
    line_->catchUpFor(side_);
    auto& arrived = line_->toward(side_).arrived;
    if (arrived.empty()) return std::nullopt;
    const Received r = arrived.front();
    arrived.pop_front();
    return r;
}

bool SerialLine::End::pollArrived() {
    line_->catchUpFor(side_);
    return !line_->toward(side_).arrived.empty();
}

void SerialLine::End::setBreak(bool on) {
    line_->catchUpFor(side_);
    line_->setBreak(side_, on, line_->time_.now());
}

void SerialLine::End::setBreakAt(bool on, Nanos at) {
    line_->setBreak(side_, on, at);
}

void SerialLine::End::wakeChanged() {
    line_->stir();
}

void SerialLine::End::withdraw(Nanos at) {
    line_->withdraw(side_, at);
}

bool SerialLine::End::pollBreakDetected() {
    line_->catchUpFor(side_);
    return line_->breakHeld(line_->toward(side_), line_->time_.now()) != nullptr;
}

Nanos SerialLine::End::pollBreakSince() {
    line_->catchUpFor(side_);
    const BreakSpan* b = line_->breakHeld(line_->toward(side_), line_->time_.now());
    return b ? b->from : 0;
}

void SerialLine::End::setOutputs(bool dtr, bool rts) {
    line_->catchUpFor(side_);
    if (dtr == dtr_ && rts == rts_) return;
    dtr_ = dtr;
    rts_ = rts;
    line_->stir();
}

void SerialLine::End::setCarrierAndRing(bool carrier, bool ring) {
    line_->catchUpFor(side_);
    if (carrier == carrier_ && ring == ring_) return;
    carrier_ = carrier;
    ring_ = ring;
    line_->stir();
}

ModemInputs SerialLine::End::pollModemInputs() {
    line_->catchUpFor(side_);
    const End& far = line_->other(side_);
    return {far.dtr_, far.rts_, far.carrier_, far.ring_};
}

LineState SerialLine::End::pollState() {
    line_->catchUpFor(side_);
    const Side far = side_ == Side::a ? Side::b : Side::a;
    const End& other = line_->other(side_);
    const BreakSpan* held = line_->breakHeld(line_->toward(side_), line_->time_.now());
    return {line_->toward(far).transmitterFreeAt,
            held != nullptr,
            held ? held->from : 0,
            {other.dtr_, other.rts_, other.carrier_, other.ring_},
            line_->steadyFor(side_)};
}

Nanos SerialLine::End::pollSteadyUntil() {
    line_->catchUpFor(side_);
    return line_->steadyFor(side_);
}

void UnconnectedEnd::sendFrom(std::uint8_t, Nanos at) {
    ++changes_;
    lastStartsAt_ = std::max({time_.now(), at, transmitterFreeAt_});
    transmitterFreeAt_ = lastStartsAt_ + frame_.charTime();
}

}  // namespace devices
