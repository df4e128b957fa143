#pragma once

// Plain HTTP over loopback for the tests of the bench's server: one request a connection, an
// open event stream, every wait bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

using namespace std::chrono_literals;

inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `enough` says so, the peer closes, or `limit` passes.
inline std::string readFrom(int fd, const std::function<bool(const std::string&)>& enough,
                            std::chrono::milliseconds limit = 5s) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!enough(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

inline void sendAll(int fd, const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

struct Reply {
    int status = 0;
    std::string headers, body;
};

// One request and its whole answer (the server closes each connection); `extra` are header
// lines, each ending in CRLF.
inline Reply request(int port, const std::string& method, const std::string& target,
                     const std::string& extra, const std::string& body = "") {
    Reply r;
    const int fd = connectTo(port);
    if (fd < 0) return r;
    std::string req = method + " " + target + " HTTP/1.1\r\n" + extra + "Connection: close\r\n";
    if (!body.empty() || method == "POST")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    sendAll(fd, req + "\r\n" + body);
    const std::string got = readFrom(fd, [](const std::string&) { return false; });
    ::close(fd);
    if (got.size() > 12) r.status = std::stoi(got.substr(9, 3));
    const auto split = got.find("\r\n\r\n");
    r.headers = got.substr(0, split);
    if (split != std::string::npos) r.body = got.substr(split + 4);
    return r;
}

// An open stream of events: its raw text as it comes.
class Stream {
  public:
    Stream(int port, const std::string& request) : fd_(connectTo(port)) { sendAll(fd_, request); }
    ~Stream() { ::close(fd_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // Waits until `text` has come, 5 s at most.
    bool waitFor(const std::string& text) {
        got_ += readFrom(fd_, [&](const std::string& more) {
            return (got_ + more).find(text) != std::string::npos;
        });
        return got_.find(text) != std::string::npos;
    }
    const std::string& got() const { return got_; }

  private:
    int fd_;
    std::string got_;
};

}  // namespace testing_support
