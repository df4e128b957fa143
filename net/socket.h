#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace net {

// Where a line leads across the network: rfc2217://HOST:PORT or tcp://HOST:PORT.
struct LineUrl {
    enum class Scheme { rfc2217, tcp };
    Scheme scheme = Scheme::rfc2217;
    std::string host;
    std::uint16_t port = 0;
    bool hostGiven = true;  // a listening URL without one listens on loopback

    std::string text() const;
    bool operator==(const LineUrl&) const = default;
};

// Whether `text` is meant as a network URL (its scheme is one of ours).
bool isLineUrl(const std::string& text);
// Parses a URL, or says what is wrong with it. `listening` allows leaving out the host
// (loopback then) and port 0 (any free port).
std::variant<LineUrl, std::string> parseLineUrl(const std::string& text, bool listening);

struct Endpoint {
    sockaddr_storage address{};
    socklen_t size = 0;
};
// The addresses a host name stands for, or why there are none.
std::variant<std::vector<Endpoint>, std::string> resolve(const LineUrl& url);
// "127.0.0.1:5000", "[::1]:5000".
std::string endpointText(const Endpoint& e);

// A connected TCP socket, non-blocking. What the peer will not take waits in a bounded
// buffer; past it bytes are lost, so a peer that never reads costs neither memory nor a hang.
class Connection {
  public:
    static constexpr std::size_t kMaxPending = 64 * 1024;

    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Why the connection ended; none while it is open.
    const std::optional<std::string>& lost() const { return lost_; }

    // Queues `bytes` and sends what the peer takes; false when some did not fit.
    bool write(std::span<const std::uint8_t> bytes);
    void flush();
    std::size_t pending() const { return out_.size(); }
    void dropPending() { out_.clear(); }
    // Appends at most `max` bytes that have arrived; ends the connection on end of file or an
    // error.
    void read(std::vector<std::uint8_t>& into, std::size_t max);
    void close(const std::string& why);

  private:
    int fd_;
    std::vector<std::uint8_t> out_;
    std::optional<std::string> lost_;
};

// Starts a non-blocking connection to `e`; the socket, or -1 with errno set.
int startConnect(const Endpoint& e);
// Whether a connection started is made: yes, not yet (after waiting at most `waitMs`), or the
// reason it failed.
enum class Connecting { made, waiting, failed };
Connecting connectState(int fd, int waitMs, std::string& why);

}  // namespace net
