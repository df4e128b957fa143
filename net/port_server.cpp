/*
 * Serves one end of a serial line to one TCP client at a time, as raw bytes or as telnet with RFC
 * 2217 commands. Nothing runs by itself: receive, pollModemInputs and pollBreakDetected each call
 * look, which accepts clients and then pumps the socket. Commands from the client change frame_,
 * the masks and its DTR, RTS and break; its data goes to received_, to be taken as it falls due.
 * The other way, send, sendReceived, setBreak and showModem write to client_, and line or modem
 * notifications wait until agreed_ is set.
 */
#include "net/port_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "net/bind_advice.h"

namespace net {

namespace {

// Room for a crowd that connects at once; each is accepted and told the port is busy.
constexpr int kBacklog = 128;
constexpr std::size_t kReadPerLook = 1024;
const std::string kBusy = "the port is busy: another client is connected; try again later\r\n";
const std::string kSignature = "pa1175sim";

bool isLoopback(const Endpoint& e) {
    if (e.address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&e.address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&e.address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

}  // namespace

// Tries the resolved endpoints in order and keeps the first that binds, listens and tells its own
// address. When none does, the text returned carries the reason of the last one tried.
std::variant<std::unique_ptr<PortServer>, std::string> PortServer::listen(
    const LineUrl& url, const devices::TimeSource& time, Warn warn) {
    auto resolved = resolve(url);
    if (auto* error = std::get_if<std::string>(&resolved)) return *error;
    std::string why = "no address to listen at";
    for (const Endpoint& e : std::get<std::vector<Endpoint>>(resolved)) {
        const int fd = ::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        // Without this, a restart soon after a client was connected could fail with EADDRINUSE
        // while the old connection lingers in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The address is read back from the socket because a url with port 0 leaves the choice to
        // the system; only getsockname knows which port it became.
        Endpoint bound;
        bound.size = sizeof bound.address;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&e.address), e.size) != 0 ||
            ::listen(fd, kBacklog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound.address), &bound.size) != 0) {
            // errno is used before the close, which may overwrite it.
            why = std::strerror(errno) + bindAdvice(errno);
            ::close(fd);
            continue;
        }
        LineUrl taken = url;
        taken.port = ntohs(bound.address.ss_family == AF_INET
                               ? reinterpret_cast<const sockaddr_in*>(&bound.address)->sin_port
                               : reinterpret_cast<const sockaddr_in6*>(&bound.address)->sin6_port);
        std::string address = taken.text();
        if (!isLoopback(bound) && warn)
            warn("listening at " + address + ", open to every computer that reaches this one: " +
                 "whoever connects drives the simulator; leave out the host to listen on "
                 "loopback only");
        // warn is moved from only on this path, which leaves the loop; the endpoints that failed
        // before left it intact for the next try.
        return std::unique_ptr<PortServer>(
            new PortServer(fd, std::move(taken), std::move(address), time, std::move(warn)));
    }
    return "cannot listen at " + url.text() + ": " + why;
}

// Takes over the listening descriptor, which the destructor closes. The epoll set holds the
// listener from here on, and accept adds the client to it.
PortServer::PortServer(int listener, LineUrl url, std::string address,
                       const devices::TimeSource& time, Warn warn)
    : listener_(listener),
      events_(::epoll_create1(EPOLL_CLOEXEC)),
      url_(std::move(url)),
      address_(std::move(address)),
      time_(time),
      warn_(std::move(warn)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    ::epoll_ctl(events_, EPOLL_CTL_ADD, listener_, &ev);
}

PortServer::~PortServer() {
    client_.reset();
    ::close(listener_);
    // epoll_create1 gives -1 when it fails, and then there is nothing to close.
    if (events_ >= 0) ::close(events_);
}

// Accepting comes first so that a client taken now is also read in the same look.
void PortServer::look() {
    accept();
    pump();
}

// The listener does not block, so accept4 fails at once when nobody waits, and that ends the loop.
// The bound on the count keeps a stream of newcomers from holding up the line's own work.
void PortServer::accept() {
    for (int i = 0; i < kAcceptsPerLook; ++i) {
        Endpoint peer;
        peer.size = sizeof peer.address;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer.address), &peer.size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (client_) {
            // Told in plain text, which a telnet client shows as it is.
            (void)::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            // Only the first client turned away is warned of; dropClient sets the count back to 0,
            // so the next connection may warn once again.
            if (busyTurnedAway_++ == 0 && warn_)
                warn_("a second client, from " + endpointText(peer) +
                      ", was told the port is busy and closed; so is any other while " +
                      clientName_ + " is connected");
            continue;
        }
        client_ = std::make_unique<Connection>(fd);
        clientName_ = endpointText(peer);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(events_, EPOLL_CTL_ADD, fd, &ev);
        // What belonged to the previous client must not leak into this one: its unread bytes, its
        // break, its masks. DTR and RTS start on, so a raw client, which has no way to set them,
        // still shows both. Line errors stay untold until the client sets a mask, while modem
        // changes are all told. frame_ is kept, as it is the port's own.
        agreed_ = false;
        paused_ = false;
        faultsTold_.clear();
        clientFrame_.reset();
        received_.clear();
        breakIn_ = false;
        dtr_ = rts_ = true;
        linestateMask_ = 0;
        modemstateMask_ = 0xFF;
        if (rfc2217()) client_->write(codec_.open());
        if (warn_) warn_("a client connected from " + clientName_);
    }
}

// The descriptor leaves the epoll set while it is still open, since a closed one cannot be removed
// by number. received_ is left alone: bytes that came before the loss can still be taken until
// another client is accepted.
void PortServer::dropClient() {
    if (client_ && client_->isOpen()) ::epoll_ctl(events_, EPOLL_CTL_DEL, client_->fd(), nullptr);
    client_.reset();
    breakIn_ = false;
    busyTurnedAway_ = 0;
}

// Each kind of fault is warned of once per connection, as accept clears the list; a refused option
// is no cause for a warning.
void PortServer::told(TelnetCodec::Fault f) {
    if (f == TelnetCodec::Fault::refusedOption || !warn_) return;
    if (std::find(faultsTold_.begin(), faultsTold_.end(), f) != faultsTold_.end()) return;
    faultsTold_.push_back(f);
    if (f == TelnetCodec::Fault::longSubnegotiation)
        warn_("the client at " + clientName_ + " sent a telnet subnegotiation longer than " +
              std::to_string(TelnetCodec::kMaxSubnegotiation) + " bytes; it was dropped");
    else
        warn_("the client at " + clientName_ +
              " sent a malformed or misplaced COM-PORT command; it was ignored");
}

// Gives the most bytes pump may read now: a room of 300 gives 300, a room above 1024 gives 1024,
// and no room gives 0 unless the connection failed. The inner min keeps the unsigned subtraction
// from wrapping should the receiver hold more than its capacity.
std::size_t PortServer::readable() {
    // While the line still has a receiver's worth to carry, what the client sends more waits
    // in the network, whose flow control holds the client back, and the client's socket is
    // not watched: a client that floods costs neither memory nor a host that never sleeps.
    // Only a connection that failed is read then, to be closed.
    const std::size_t room = Receiver::kCapacity - std::min(Receiver::kCapacity, received_.size());
    const bool full = room == 0;
    if (full) {
        // With no events asked for, poll still reports POLLERR and POLLHUP, and the timeout of 0
        // makes it return at once.
        pollfd p{client_->fd(), 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP))) return kReadPerLook;
    }
    // paused_ remembers what the epoll set was last told, so the system call is made only when the
    // receiver becomes full or has room again.
    if (full != paused_) {
        paused_ = full;
        epoll_event ev{};
        ev.events = full ? 0u : static_cast<std::uint32_t>(EPOLLIN);
        ev.data.fd = client_->fd();
        ::epoll_ctl(events_, EPOLL_CTL_MOD, client_->fd(), &ev);
    }
    return std::min(room, kReadPerLook);
}

void PortServer::pump() {
    if (!client_) return;
    client_->flush();
    std::vector<std::uint8_t> bytes;
    if (const std::size_t most = readable()) client_->read(bytes, most);
    const devices::Nanos now = time_.now();
    if (rfc2217()) {
        TelnetCodec::Decoded d;
        codec_.feed(bytes, d);
        if (!d.replies.empty()) client_->write(d.replies);
        for (auto f : d.faults) told(f);
        // Noticed before the commands are handled, so that a command read together with the
        // agreement already finds agreed_ set. The client gets the modem state once here without
        // asking.
        if (!agreed_ && codec_.comPortAgreed()) {
            agreed_ = true;
            notifyModem(0, true);
        }
        // Commands act before the data of the same read, so a new baud rate already sets the
        // character time of the bytes that came with it.
        for (const auto& c : d.commands) handle(c);
        for (auto b : d.data) received_.arrived({b}, now, frame_.charTime());
    } else {
        for (auto b : bytes) received_.arrived({b}, now, frame_.charTime());
    }
    // Checked last, so what was read just before the connection ended is already in received_.
    if (auto why = client_->lost()) {
        if (warn_)
            warn_("the client at " + clientName_ + " went away (" + *why +
                  "); waiting for the next one");
        dropClient();
    }
}

void PortServer::answer(std::uint8_t code, std::vector<std::uint8_t> value) {
    if (!client_) return;
    std::vector<std::uint8_t> out;
    codec_.encode({code, std::move(value)}, out);
    client_->write(out);
}

void PortServer::handle(const ComPortCommand& c) {
    namespace cp = comport;
    const std::uint8_t v = c.value.empty() ? 0 : c.value[0];
    switch (c.command) {
        case cp::kSignature:
            // An empty signature asks for ours; one with text is the client telling its own and
            // needs no answer.
            if (c.value.empty()) answer(c.command, {kSignature.begin(), kSignature.end()});
            break;
        case cp::kSetBaudrate:
        case cp::kSetDatasize:
        case cp::kSetParity:
        case cp::kSetStopsize:
            setFrame(c.command, c.value, v);
            break;
        case cp::kSetControl:
            answer(c.command, {control(v)});
            break;
        case cp::kNotifyModemstate:  // from a client: asks for the state now
            notifyModem(0, true);
            break;
        case cp::kSetLinestateMask:
            linestateMask_ = v;
            answer(c.command, {v});
            break;
        case cp::kSetModemstateMask:
            modemstateMask_ = v;
            answer(c.command, {v});
            notifyModem(0, true);
            break;
        case cp::kPurgeData:
            // The directions are the client's: what it would receive is what waits here to be
            // written, and what it has to send is what lies in received_. Dropping comes before
            // the answer, which would otherwise be dropped too.
            if (v == cp::kPurgeReceived || v == cp::kPurgeBoth) client_->dropPending();
            if (v == cp::kPurgeToSend || v == cp::kPurgeBoth) received_.clear();
            answer(c.command, {v});
            break;
        default:
            break;  // flow control suspend and resume, a line state request
    }
}

// clientFrame_ changes only when a value is accepted. Asked for 9 data bits while frame_ has 7,
// the port keeps 7, answers 7 and leaves clientFrame_ as it was.
void PortServer::setFrame(std::uint8_t command, const std::vector<std::uint8_t>& value,
                          std::uint8_t v) {
    namespace cp = comport;
    // Each setting is answered with what the port took: the value asked if it can be, what it
    // had if not (or if 0 asked for it).
    auto took = [&] { clientFrame_ = frame_; };
    switch (command) {
        case cp::kSetBaudrate:
            if (auto baud = baudFrom(value)) {
                frame_.baud = *baud;
                took();
            }
            return answer(command, baudValue(frame_.baud));
        case cp::kSetDatasize:
            if (v >= 5 && v <= 8) {
                frame_.dataBits = v;
                took();
            }
            return answer(command, {frame_.dataBits});
        case cp::kSetParity:
            if (auto parity = parityFrom(v)) {
                frame_.parity = *parity;
                took();
            }
            return answer(command, {parityValue(frame_.parity)});
        // Only the stop size gets here, since handle passes on just four commands.
        default:
            if (v == cp::kStopOne || v == cp::kStopTwo) {
                frame_.stopBits = v;
                took();
            }
            return answer(command, {frame_.stopBits == 2 ? cp::kStopTwo : cp::kStopOne});
    }
}

// Sets first and reports after: kDtrOff clears dtr_ and is echoed by the last line, and a later
// kAskDtr is answered with kDtrOff. The range tests rely on the order of the codes, with flow
// control settings lowest and inbound flow highest.
std::uint8_t PortServer::control(std::uint8_t v) {
    namespace cp = comport;
    if (v == cp::kBreakOn || v == cp::kBreakOff) breakIn_ = v == cp::kBreakOn;
    if (v == cp::kDtrOn || v == cp::kDtrOff) dtr_ = v == cp::kDtrOn;
    if (v == cp::kRtsOn || v == cp::kRtsOff) rts_ = v == cp::kRtsOn;
    // No flow control here, whatever is asked.
    if (v <= cp::kHardwareFlowControl) return cp::kNoFlowControl;
    if (v == cp::kAskBreak) return breakIn_ ? cp::kBreakOn : cp::kBreakOff;
    if (v == cp::kAskDtr) return dtr_ ? cp::kDtrOn : cp::kDtrOff;
    if (v == cp::kAskRts) return rts_ ? cp::kRtsOn : cp::kRtsOff;
    if (v >= cp::kAskInboundFlow) return cp::kNoInboundFlowControl;
    return v;
}

// `changes` holds the bits of the lines that just changed, and the client's mask applies to them
// and to the levels alike. With `always`, even a value masked down to 0 is sent, as an answer to a
// request.
void PortServer::notifyModem(std::uint8_t changes, bool always) {
    if (!client_ || !rfc2217() || !agreed_) return;
    const auto value =
        static_cast<std::uint8_t>((comport::modemState(modem_) | changes) & modemstateMask_);
    // A change is told only if the mask lets some of it through; a request is always answered.
    if (value == 0 && !always) return;
    answer(comport::kNotifyModemstate, {value});
}

// The changes are worked out before modem_ is overwritten. Carrier and DSR changing together give
// 0x08 | 0x02 = 0x0A; ring counts only when it ends. modem_ is kept up to date without a client
// too, so the next one is told the present state.
void PortServer::showModem(const devices::ModemInputs& lines) {
    if (lines == modem_) return;
    const auto changes = static_cast<std::uint8_t>(
        (lines.carrier != modem_.carrier ? 0x08 : 0) | (modem_.ring && !lines.ring ? 0x04 : 0) |
        (lines.dsr != modem_.dsr ? 0x02 : 0) | (lines.cts != modem_.cts ? 0x01 : 0));
    modem_ = lines;
    notifyModem(changes, false);
}

// Our DTR and RTS become modem inputs at the client's end, as through a crossed cable; carrier and
// ring stay as showModem last had them.
void PortServer::setOutputs(bool dtr, bool rts) {
    showModem({dtr, rts, modem_.carrier, modem_.ring});
}

// With no client both lines read as off, whatever dtr_ and rts_ still hold.
devices::ModemInputs PortServer::pollModemInputs() {
    look();
    return {client_ && dtr_, client_ && rts_, false, false};
}

// The client is not told of this, and clientFrame_ still holds what it last set itself.
void PortServer::setFrame(const devices::Frame& frame) {
    frame_ = frame;
}

void PortServer::send(std::uint8_t value) {
    if (!client_) return;
    std::vector<std::uint8_t> out;
    if (rfc2217()) {
        TelnetCodec::encodeData(std::span(&value, 1), out);
    } else {
        out.push_back(value);
    }
    client_->write(out);
    // Characters queue behind one another: with a character time of 1 ms, two sent at 10 ms are
    // done at 11 and 12 ms. After a pause the count starts from now instead.
    lastSendDone_ = std::max(lastSendDone_, time_.now()) + frame_.charTime();
}

void PortServer::sendReceived(const devices::Received& ch) {
    namespace line = comport::line;
    // What a receiver made of a break is told as the break, once, and sent as nothing.
    if (ch.lineBreak) {
        // The exchange stands first so that inBreak_ is set even when the client is not told;
        // further break characters then find it true and stay silent.
        if (!std::exchange(inBreak_, true) && agreed_ && (linestateMask_ & line::kBreak))
            answer(comport::kNotifyLinestate, {line::kBreak});
        return;
    }
    inBreak_ = false;
    const auto errors = static_cast<std::uint8_t>(((ch.parityError ? line::kParity : 0) |
                                                   (ch.framingError ? line::kFraming : 0) |
                                                   (ch.overrun ? line::kOverrun : 0)) &
                                                  linestateMask_);
    // Errors go ahead of the byte they belong to, as NetworkLine at the other end holds them for
    // the next character.
    if (errors && agreed_) answer(comport::kNotifyLinestate, {errors});
    send(ch.value);
}

// The time follows from the frame's pace alone; the flush gives bytes the network has not yet
// taken another chance.
devices::Nanos PortServer::pollTransmitDoneAt() {
    if (client_) client_->flush();
    return lastSendDone_;
}

std::optional<devices::Received> PortServer::receive() {
    look();
    return received_.take(time_.now());
}

// Only the start of a break is notified. Its end is just remembered, so that the next start counts
// as a change.
void PortServer::setBreak(bool on) {
    if (on == breakOut_) return;
    breakOut_ = on;
    if (on && agreed_ && (linestateMask_ & comport::line::kBreak))
        answer(comport::kNotifyLinestate, {comport::line::kBreak});
}

// Gives the level the client last set, not an event: it stays true until the client ends the break
// or is dropped.
bool PortServer::pollBreakDetected() {
    look();
    return breakIn_;
}

}  // namespace net
