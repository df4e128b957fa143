/*
 * Turns the text of a network line into addresses and sockets, and carries bytes over a connected
 * one. parseLineUrl() checks the text, resolve() finds the addresses, and startConnect() with
 * connectState() makes an outgoing connection without blocking longer than the caller allows. A
 * Connection then owns the socket. When reading or sending fails it closes itself and keeps the
 * reason, and later calls do nothing, so callers look at lost() instead of handling errors at each
 * call.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace net {

namespace {
constexpr std::string_view kRfc2217 = "rfc2217://", kTcp = "tcp://";
}  // namespace

std::string LineUrl::text() const {
    // An IPv6 host has colons of its own, so it is bracketed to set the port apart: ::1 with port
    // 5000 gives "[::1]:5000", which parseLineUrl() splits back into the same parts.
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(scheme == Scheme::rfc2217 ? kRfc2217 : kTcp) + shown + ":" +
           std::to_string(port);
}

// Looks at the prefix alone, in lower case; the rest may still be malformed, which parseLineUrl()
// finds out.
bool isLineUrl(const std::string& text) {
    return text.starts_with(kRfc2217) || text.starts_with(kTcp);
}

std::variant<LineUrl, std::string> parseLineUrl(const std::string& text, bool listening) {
    LineUrl url;
    std::string rest;
    const std::string form = listening ? "rfc2217://[HOST:]PORT or tcp://[HOST:]PORT"
                                       : "rfc2217://HOST:PORT or tcp://HOST:PORT";
    if (text.starts_with(kRfc2217)) {
        rest = text.substr(kRfc2217.size());
    } else if (text.starts_with(kTcp)) {
        url.scheme = LineUrl::Scheme::tcp;
        rest = text.substr(kTcp.size());
    } else {
        return text + ": give " + form;
    }
    std::string port = rest;
    // Splits at the last colon, so "[::1]:5000" gives "[::1]" and "5000"; the brackets then come
    // off.
    if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        url.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
            url.host = url.host.substr(1, url.host.size() - 2);
        // Refused when listening too, so an empty host further down can only mean that it was left
        // out.
        if (url.host.empty()) return text + ": the host before ':' is missing; give " + form;
    } else if (!listening) {
        return text + ": the port is missing; give " + form;
    }
    unsigned number = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    const unsigned lowest = listening ? 0 : 1;
    // from_chars() stops at the first character that is no digit, so "50x" is caught by the end
    // check; "-1" fails because the type is unsigned. The upper limit has to be tested before the
    // cast, which would turn 65536 into 0.
    if (port.empty() || ec != std::errc{} || p != port.data() + port.size() || number < lowest ||
        number > 65535)
        return text + ": the port must be a number from " + std::to_string(lowest) +
               " to 65535; give " + form;
    url.port = static_cast<std::uint16_t>(number);
    if (url.host.empty()) {
        url.host = "127.0.0.1";
        url.hostGiven = false;
    }
    return url;
}

std::variant<std::vector<Endpoint>, std::string> resolve(const LineUrl& url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return "cannot find the host " + url.host + " of " + url.text() + ": " +
               ::gai_strerror(rc) + "; check the name";
    std::vector<Endpoint> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        Endpoint e;
        // Copied because freeaddrinfo() releases the list; sockaddr_storage has room for an
        // address of any family.
        std::memcpy(&e.address, a->ai_addr, a->ai_addrlen);
        e.size = a->ai_addrlen;
        out.push_back(e);
    }
    ::freeaddrinfo(found);
    if (out.empty()) return "the host " + url.host + " of " + url.text() + " has no address";
    return out;
}

std::string endpointText(const Endpoint& e) {
    // The IPv6 length also fits any IPv4 address, and "?" remains if the conversion fails.
    char host[INET6_ADDRSTRLEN] = "?";
    if (e.address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&e.address);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&e.address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

Connection::Connection(int fd) : fd_(fd) {
    // Each character is worth sending at once: a serial line has no use for Nagle's delay.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
    // close() sets fd_ to -1, so a connection that already ended is not closed twice, which could
    // hit a descriptor opened since under the same number.
    if (fd_ >= 0) ::close(fd_);
}

void Connection::close(const std::string& why) {
    // Only the first call counts, so lost() keeps the original reason.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    out_.clear();
    lost_ = why;
}

bool Connection::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return false;
    // Room is measured before flushing: with 65500 bytes pending, 36 of 100 new ones are kept and
    // the result is false. True means buffered, not delivered.
    const std::size_t room = kMaxPending - std::min(kMaxPending, out_.size());
    const std::size_t taken = std::min(room, bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    flush();
    return taken == bytes.size();
}

void Connection::flush() {
    while (fd_ >= 0 && !out_.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(out_.begin(), out_.begin() + n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // What is left stays in order in out_ for the next flush.
            return;
        } else {
            return close(n < 0 ? std::strerror(errno) : "it took nothing");
        }
    }
}

void Connection::read(std::vector<std::uint8_t>& into, std::size_t max) {
    std::uint8_t buf[1024];
    for (std::size_t taken = 0; fd_ >= 0 && taken < max;) {
        // Never asks for more than is still allowed: a max of 1500 is read as up to 1024 and then
        // up to 476.
        const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, max - taken), MSG_DONTWAIT);
        if (n > 0) {
            into.insert(into.end(), buf, buf + n);
            taken += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // The length asked for is never 0, so 0 does mean end of file. Bytes appended before
            // it stay in `into`.
            return close("closed by the other side");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        } else {
            return close(std::strerror(errno));
        }
    }
}

int startConnect(const Endpoint& e) {
    const int fd = ::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A non-blocking connect normally reports EINPROGRESS; connectState() then tells how it ends.
    // The caller owns the socket returned.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.address), e.size) == 0 ||
        errno == EINPROGRESS)
        return fd;
    // close() may change errno, which the caller reads for the reason.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

Connecting connectState(int fd, int waitMs, std::string& why) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready == 0) return Connecting::waiting;
    // The socket turns writable when the attempt ends, whether well or badly; SO_ERROR tells
    // which. On failure the descriptor stays open and is the caller's to close.
    int error = 0;
    socklen_t size = sizeof error;
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return Connecting::made;
    why = std::strerror(error);
    return Connecting::failed;
}

}  // namespace net
