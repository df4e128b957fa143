#include "net/network_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

namespace {

// As a host serial device: what one look reads; and a first connection's bounded wait.
constexpr std::size_t kReadPerLook = 1024;
constexpr int kConnectWaitMs = 3000;
// A connection tried again that is neither made nor refused by then is tried anew.
constexpr int kRetriesPerAttempt = 10;
// A connection made again is told back once it has stayed this many retry intervals; one
// that drops before then doubles the wait before the next attempt, up to the most.
constexpr int kStaysBack = 5;
constexpr int kMostBackOff = 25;

// The settings that await an answer, one bit each.
constexpr unsigned kBaud = 1, kData = 2, kParity = 4, kStop = 8;

std::uint8_t dataMask(const devices::Frame& f) {
    return static_cast<std::uint8_t>((1u << f.dataBits) - 1);
}

}  // namespace

std::variant<std::unique_ptr<NetworkLine>, std::string> NetworkLine::open(
    const LineUrl& url, const devices::TimeSource& time, Warn warn) {
    auto resolved = resolve(url);
    if (auto* error = std::get_if<std::string>(&resolved)) return *error;
    auto& endpoints = std::get<std::vector<Endpoint>>(resolved);
    std::string why = "no address answered";
    for (const Endpoint& e : endpoints) {
        const int fd = startConnect(e);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const Connecting state = connectState(fd, kConnectWaitMs, why);
        if (state == Connecting::made) {
            auto line = std::unique_ptr<NetworkLine>(
                new NetworkLine(url, std::move(endpoints), time, std::move(warn)));
            line->connected(fd);
            return line;
        }
        if (state == Connecting::waiting) why = "no answer within 3 s";
        ::close(fd);
    }
    return "cannot connect to " + url.text() + ": " + why +
           "; check that the server runs there and listens on that port";
}

NetworkLine::NetworkLine(LineUrl url, std::vector<Endpoint> endpoints,
                         const devices::TimeSource& time, Warn warn)
    : url_(std::move(url)), endpoints_(std::move(endpoints)), time_(time), warn_(std::move(warn)) {}

NetworkLine::~NetworkLine() {
    if (connecting_ >= 0) ::close(connecting_);
}

void NetworkLine::reopenWhenBack(devices::Nanos every) {
    assert(every > 0);
    retryEvery_ = every;
    backOff_ = every;
}

void NetworkLine::lookAtMostEvery(devices::Nanos interval) {
    assert(interval >= 0);
    lookInterval_ = interval;
}

void NetworkLine::connected(int fd) {
    connection_ = std::make_unique<Connection>(fd);
    faultsTold_.clear();
    modemTold_.reset();
    modemLines_ = false;
    breakSeen_ = false;
    nextFlags_ = {};
    awaiting_ = 0;
    unanswered_ = false;
    setUp_ = !rfc2217();
    if (rfc2217()) connection_->write(codec_.open());
}

void NetworkLine::command(std::uint8_t code, std::vector<std::uint8_t> value) {
    if (!connection_) return;
    std::vector<std::uint8_t> out;
    codec_.encode({code, std::move(value)}, out);
    connection_->write(out);
}

void NetworkLine::askFrame() {
    command(comport::kSetBaudrate, baudValue(asked_.baud));
    command(comport::kSetDatasize, {asked_.dataBits});
    command(comport::kSetParity, {parityValue(asked_.parity)});
    command(comport::kSetStopsize, {asked_.stopBits == 2 ? comport::kStopTwo : comport::kStopOne});
    awaiting_ = kBaud | kData | kParity | kStop;
}

void NetworkLine::setUp() {
    setUp_ = true;
    // DTR and RTS are raised as the line opens, as a local port raises them. A server whose
    // port has no modem lines (a pty behind it) does not answer; asked before the frame, the
    // answer, if any, is in by the time the frame's are.
    const auto [dtr, rts] = outputs_.value_or(std::pair{true, true});
    command(comport::kSetControl, {dtr ? comport::kDtrOn : comport::kDtrOff});
    command(comport::kSetControl, {rts ? comport::kRtsOn : comport::kRtsOff});
    askFrame();
    if (breakOn_) command(comport::kSetControl, {comport::kBreakOn});
    command(comport::kSetLinestateMask, {comport::line::kErrors});
    command(comport::kSetModemstateMask, {0xFF});
    // What an earlier user left in the remote port's queues is not for this session.
    command(comport::kPurgeData, {comport::kPurgeBoth});
}

void NetworkLine::setFrame(const devices::Frame& f) {
    // A program sets the line up before it uses it: the time to notice that the connection
    // dropped while nobody looked, and that it is back.
    asked_ = f;
    frame_ = f;
    const bool wasSetUp = setUp_;
    pump();
    if (!connection_ && retryEvery_ > 0) retry();
    // A server that refused RFC 2217, or never answered a setting, is not waited for again.
    if (!connection_ || !rfc2217()) return;
    if (codec_.comPortRefused()) return noAnswer(f);
    if (wasSetUp && setUp_) askFrame();  // else setting up asks for it
    if (unanswered_) return;             // not waited for again until a whole frame is answered
    // The answers come within a round trip; the program's call waits for them, bounded, so
    // that what the line shows is what the remote port took.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::nanoseconds(kAnswerWait);
    for (;;) {
        pump();
        if (!connection_ || (setUp_ && awaiting_ == 0) || codec_.comPortRefused()) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{connection_->fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    if (connection_ && (!setUp_ || awaiting_ != 0)) noAnswer(f);
}

void NetworkLine::noAnswer(const devices::Frame& f) {
    unanswered_ = true;
    if (frameWarned_ || !warn_) return;
    frameWarned_ = true;
    if (codec_.comPortRefused())
        warn_("the server at " + url_.text() +
              " refused RFC 2217: only bytes cross, and the remote port keeps its own "
              "settings; give tcp:// for such a port");
    else
        warn_("the server at " + url_.text() + " did not answer the line setting " +
              devices::frameText(f) + " within 0.5 s; going on as if the remote port took it");
}

void NetworkLine::answered(const ComPortCommand& c) {
    const std::uint8_t first = c.value.empty() ? 0 : c.value[0];
    const unsigned before = awaiting_;
    switch (c.command) {
        case comport::kSetBaudrate:
            if (auto baud = baudFrom(c.value)) frame_.baud = *baud;
            awaiting_ &= ~kBaud;
            break;
        case comport::kSetDatasize:
            if (first >= 5 && first <= 8) frame_.dataBits = first;
            awaiting_ &= ~kData;
            break;
        case comport::kSetParity:
            if (auto parity = parityFrom(first)) frame_.parity = *parity;
            awaiting_ &= ~kParity;
            break;
        case comport::kSetStopsize:
            if (first == comport::kStopOne || first == comport::kStopTwo) frame_.stopBits = first;
            awaiting_ &= ~kStop;
            break;
        case comport::kNotifyLinestate:
            // The break follows what arrived before it: it shows once that is on the line.
            breakSeen_ = (first & comport::line::kBreak) != 0;
            breakFrom_ = received_.freeAt(time_.now(), frame_.charTime());
            breakEndsAt_.reset();
            nextFlags_.parityError |= (first & comport::line::kParity) != 0;
            nextFlags_.framingError |= (first & comport::line::kFraming) != 0;
            nextFlags_.overrun |= (first & comport::line::kOverrun) != 0;
            break;
        case comport::kSetControl:
            if (first >= comport::kDtrOn && first <= comport::kRtsOff) modemLines_ = true;
            break;
        case comport::kNotifyModemstate:
            if (!c.value.empty()) modemTold_ = comport::modemInputs(first);
            break;
        default:
            break;  // the answer to PURGE-DATA, the signature, flow control
    }
    if (before != 0 && awaiting_ == 0) unanswered_ = false;
    if (before != 0 && awaiting_ == 0 && frame_ != asked_ && !frameWarned_ && warn_) {
        frameWarned_ = true;
        warn_("the server at " + url_.text() + " set the remote port to " +
              devices::frameText(frame_) + ", not " + devices::frameText(asked_) +
              " as asked; the line may garble what it carries");
    }
}

void NetworkLine::told(TelnetCodec::Fault f) {
    if (f == TelnetCodec::Fault::refusedOption || !warn_) return;  // telnet servers ask for more
    if (std::find(faultsTold_.begin(), faultsTold_.end(), f) != faultsTold_.end()) return;
    faultsTold_.push_back(f);
    if (f == TelnetCodec::Fault::longSubnegotiation)
        warn_("the server at " + url_.text() + " sent a telnet subnegotiation longer than " +
              std::to_string(TelnetCodec::kMaxSubnegotiation) + " bytes; it was dropped");
    else
        warn_("the server at " + url_.text() +
              " sent a malformed or misplaced COM-PORT command; it was ignored");
}

void NetworkLine::pump() {
    if (!connection_) return;
    connection_->flush();
    std::vector<std::uint8_t> bytes;
    connection_->read(bytes, kReadPerLook);
    if (rfc2217()) {
        TelnetCodec::Decoded d;
        codec_.feed(bytes, d);
        if (!d.replies.empty()) connection_->write(d.replies);
        for (auto f : d.faults) told(f);
        for (const auto& c : d.commands) answered(c);
        for (auto b : d.data) arrived(b);
        if (!setUp_ && codec_.comPortAgreed()) setUp();
    } else {
        for (auto b : bytes) arrived(b);
    }
    if (connection_->lost()) return lostIt();
    toldBackOnceItStays();
}

void NetworkLine::toldBackOnceItStays() {
    if (!backSince_ || time_.now() - *backSince_ < kStaysBack * retryEvery_) return;
    backSince_.reset();
    backOff_ = retryEvery_;
    if (warn_)
        warn_("the connection to " + url_.text() + " is back" +
              (rfc2217() ? "; set again to " + devices::frameText(asked_) : ""));
}

void NetworkLine::lostIt() {
    const std::string why = connection_->lost().value_or("it ended");
    connection_.reset();
    modemTold_.reset();
    breakSeen_ = false;
    breakEndsAt_.reset();
    // A server that takes the connection and drops it again is not told of twice, nor tried
    // faster than once an interval, and ever more slowly while it keeps doing so.
    const bool stayed = !backSince_;
    backSince_.reset();
    backOff_ = stayed ? retryEvery_ : std::min(2 * backOff_, kMostBackOff * retryEvery_);
    // It may be back already: after a connection that stayed, the next look tries at once.
    const devices::Nanos now = time_.now();
    nextTry_ = lastTry_ ? std::max(now, *lastTry_ + backOff_) : now;
    if (!stayed || !warn_) return;
    if (retryEvery_ > 0) {
        warn_("the connection to " + url_.text() + " went away (" + why +
              "); trying it again until it is back: check the server and the network");
    } else {
        warn_("the connection to " + url_.text() + " went away (" + why +
              "); the line is dead from now on: check the server and the network, then start "
              "again");
    }
}

void NetworkLine::retry() {
    const devices::Nanos now = time_.now();
    if (connecting_ >= 0) {
        std::string why;
        const Connecting state = connectState(connecting_, 0, why);
        if (state == Connecting::waiting && now < *nextTry_ + kRetriesPerAttempt * retryEvery_)
            return;
        if (state != Connecting::made) {
            ::close(connecting_);
            connecting_ = -1;
            return;
        }
        connected(std::exchange(connecting_, -1));
        nextTry_.reset();
        backSince_ = now;
        return;
    }
    if (nextTry_ && now < *nextTry_) return;
    lastTry_ = now;
    nextTry_ = now + backOff_;
    connecting_ = startConnect(endpoints_[nextEndpoint_++ % endpoints_.size()]);
    if (connecting_ >= 0) retry();  // refused at once on this machine, or made
}

void NetworkLine::look() {
    if (!connection_ && retryEvery_ > 0) retry();
    if (connection_ && lookInterval_ > 0) {
        const devices::Nanos now = time_.now();
        if (lastLook_ && now - *lastLook_ < lookInterval_) return;
        lastLook_ = now;
    }
    pump();
}

void NetworkLine::arrived(std::uint8_t value) {
    devices::Received ch = std::exchange(nextFlags_, {});
    ch.value = value & dataMask(frame_);
    const devices::Nanos at = received_.arrived(ch, time_.now(), frame_.charTime());
    // A break the server told lasts until the next character is on the line.
    if (breakSeen_ && !breakEndsAt_) breakEndsAt_ = at;
}

std::optional<devices::Received> NetworkLine::receive() {
    look();
    auto r = received_.take(time_.now());
    if (r) ++taken_;
    return r;
}

void NetworkLine::send(std::uint8_t value) {
    ++sent_;
    if (!connection_) return;
    const std::uint8_t byte = value & dataMask(frame_);
    std::vector<std::uint8_t> out;
    if (rfc2217()) {
        TelnetCodec::encodeData(std::span(&byte, 1), out);
    } else {
        out.push_back(byte);
    }
    connection_->write(out);
    lastSendDone_ = std::max(lastSendDone_, time_.now()) + frame_.charTime();
    if (connection_->lost()) lostIt();
}

devices::Nanos NetworkLine::pollTransmitDoneAt() {
    if (!connection_) return lastSendDone_;
    connection_->flush();
    // While the server takes nothing, the transmitter is not ready either.
    if (connection_->pending() > 0)
        return std::max(lastSendDone_, time_.now() + 2 * frame_.charTime());
    return lastSendDone_;
}

void NetworkLine::setBreak(bool on) {
    // Every command to a UART restates the break; the server hears only a change.
    if (on == breakOn_) return;
    breakOn_ = on;
    if (setUp_ && rfc2217())
        command(comport::kSetControl, {on ? comport::kBreakOn : comport::kBreakOff});
}

bool NetworkLine::pollBreakDetected() {
    look();
    const devices::Nanos now = time_.now();
    if (breakEndsAt_ && *breakEndsAt_ <= now) {
        breakSeen_ = false;
        breakEndsAt_.reset();
    }
    return breakSeen_ && breakFrom_ <= now;
}

void NetworkLine::setOutputs(bool dtr, bool rts) {
    if (outputs_ == std::pair{dtr, rts}) return;
    outputs_ = {dtr, rts};
    if (!setUp_ || !rfc2217()) return;
    command(comport::kSetControl, {dtr ? comport::kDtrOn : comport::kDtrOff});
    command(comport::kSetControl, {rts ? comport::kRtsOn : comport::kRtsOff});
}

devices::ModemInputs NetworkLine::pollModemInputs() {
    look();
    if (!connection_) return {};
    // Until the server tells its modem lines, and where it has none (a raw port, a port that
    // answers no DTR or RTS: ser2net's pty, whose lines it tells as all off), an open
    // connection stands for a plotter that is switched on, as a local pty does.
    if (modemTold_ && modemLines_) return *modemTold_;
    return {true, true, true, false};
}

}  // namespace net
