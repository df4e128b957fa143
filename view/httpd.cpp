// The bench's HTTP server: a module of its own, so that only a session with --view loads it. It
// serves the page and the Source's events, pictures and panel.
//
// One thread reads every connection (poll, no blocking read) until its request is whole, each
// request's whole time bounded; only then does a thread of a bounded pool take it. A slow or
// silent client holds a socket and a few bytes, never a thread, and never the program's end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/bind_advice.h"
#include "view/http_request.h"
#include "view/page.h"
#include "view/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using view::http::Request;
using view::http::RequestReader;

// Ten browsers with a stream each and their other requests; beyond the queue a request is
// answered 503 at once.
constexpr std::size_t kThreads = 24;
constexpr std::size_t kQueued = 32;
// A stream holds its thread; past this many the rest stay free for the other requests.
constexpr int kStreams = 16;
// Connections whose request is still coming; one more is answered 503 at once.
constexpr std::size_t kConnections = 2048;
constexpr int kBacklog = 1024;
constexpr std::size_t kMaxBody = 4096;  // a panel action is a word
// An answer's whole time to go out; a stream's each piece.
constexpr auto kAnswerTime = 10s;
constexpr auto kStall = 2s;  // a browser that takes nothing this long is dropped
// After an early refusal (413, 400) what the client still sends is read and dropped a while,
// so that closing does not reset the connection before the answer is read.
constexpr auto kLinger = 1s;
constexpr std::size_t kLingerBytes = 1 << 20;
// How long a stream waits for an event before it looks whether the server stops.
constexpr auto kReadSlice = 250ms;
// After this long without an event a stream sends a comment line, so proxies and browsers
// keep it.
constexpr auto kKeepAlive = 15s;
// After a write a stream that has caught up gathers events this long: the session then
// seldom finds a reader waiting to be woken (one wake a publish at most), a browser draws in
// batches anyway, and what is left when the session ends is short.
constexpr auto kGather = 250us;
// How long a stopping server lets the streams send what is left.
constexpr auto kDrain = 1s;
// How often a write that waits for the client looks whether the server stops.
constexpr auto kSlice = 50ms;

// The server's threads run below the session's priority: however many clients come and go,
// a machine short of cores gives the session its time first and the server what is left.
constexpr int kNiceness = 10;

void yieldToTheSession() {
    // Raising one's own niceness needs no privilege; a thread that cannot runs as it is.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
}

int millisUntil(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

struct Answer {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
    std::string headers;  // more header lines, each ending in CR LF
};

Answer text(int status, const std::string& body) {
    return {status, "text/plain; charset=utf-8", body + "\n", {}};
}

// The status line and headers; without a length the answer ends when the connection does.
std::string headOf(const Answer& a, bool withLength = true) {
    std::string h = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n" +
                    "Content-Type: " + a.type + "\r\n";
    if (withLength) h += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    h += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
         "X-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    return h + a.headers + "\r\n";
}

std::string wire(const Answer& a) {
    return headOf(a) + a.body;
}

// Sends what the socket takes now; the rest is dropped (for short refusals only).
void sendNow(int fd, const std::string& bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::optional<std::string> randomToken(std::string& error) {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        got = fd >= 0 && ::read(fd, bytes, sizeof bytes) == sizeof bytes ? sizeof bytes : 0;
        if (fd >= 0) ::close(fd);
    }
    if (got < sizeof bytes) {
        error = "no random numbers for the bench's token (getrandom and /dev/urandom failed)";
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool isIpLiteral(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A whole request and the connection it came on, for a thread of the pool.
struct Job {
    int fd;
    Request request;
};

// The threads that answer whole requests, started as requests need them, and a bounded queue
// before them. A request goes to the thread that went idle last: a client that reconnects over
// and over keeps to one or two threads, and so to their malloc arenas, instead of touching
// every thread (and arena) of the pool in turn.
class Pool {
  public:
    explicit Pool(std::function<void(Job&)> serve) : serve_(std::move(serve)) {}
    ~Pool() { stop(); }

    // False when the queue is full (or the pool stops): the caller answers 503.
    bool submit(Job job) {
        std::lock_guard lock(mutex_);
        if (stop_ || closing_ || jobs_.size() >= kQueued) return false;
        jobs_.push_back(std::move(job));
        ++busy_;
        if (!idle_.empty()) {
            Idle* last = idle_.back();
            idle_.pop_back();
            last->woken = true;
            last->ready.notify_one();
        } else if (threads_.size() < kThreads) {
            try {
                threads_.emplace_back([this] { work(); });  // with the caller's mask: no signal
            } catch (const std::system_error&) {
                // The host has no thread to spare: the threads running serve the queue, and
                // with none the caller answers 503.
                if (threads_.empty()) {
                    jobs_.pop_back();
                    --busy_;
                    return false;
                }
            }
        }
        return true;
    }
    // Jobs queued or being served.
    std::size_t busy() const {
        std::lock_guard lock(mutex_);
        return busy_;
    }
    void waitIdle(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, limit, [&] { return busy_ == 0; });
    }
    // The server stops: no job is taken any more, and each thread ends once the queue is
    // served, so that stop() finds them ended instead of waking them.
    void close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        wakeAll();
    }
    // Drops the jobs not begun and waits for the others, which end soon once the server stops.
    void stop() {
        std::deque<Job> left;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            left.swap(jobs_);
            wakeAll();
        }
        for (Job& j : left) ::close(j.fd);
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    // A thread waiting for a job, on the stack of idle ones.
    struct Idle {
        std::condition_variable ready;
        bool woken = false;
    };

    // With the lock held.
    void wakeAll() {
        for (Idle* i : idle_) {
            i->woken = true;
            i->ready.notify_one();
        }
        idle_.clear();
    }

    void work() {
        yieldToTheSession();
        Idle self;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty() && !stop_ && !closing_) {
                self.woken = false;
                idle_.push_back(&self);
                self.ready.wait(lock, [&] { return self.woken; });
            }
            if (stop_ || (jobs_.empty() && closing_)) return;
            if (jobs_.empty()) continue;  // another thread took it first
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            serve_(job);
            lock.lock();
            --busy_;
            done_.notify_all();
        }
    }

    std::function<void(Job&)> serve_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    std::vector<Idle*> idle_;  // the one that went idle last at the back
    std::size_t busy_ = 0;
    bool stop_ = false;
    bool closing_ = false;
};

class HttpServer final : public view::Server {
  public:
    HttpServer(const view::ServerConfig& config, view::Source& source, std::string token,
               std::string watchToken)
        : config_(config),
          source_(source),
          token_(std::move(token)),
          watchToken_(std::move(watchToken)),
          pool_([this](Job& job) { serve(job); }) {}

    ~HttpServer() override {
        finish();
        // The streams send what the session told last (its verdict), for a while at most,
        // and the accepting thread ends meanwhile (it takes no request any more).
        pool_.waitIdle(kDrain);
        if (loop_.joinable()) loop_.join();  // it closes every connection still coming in
        aborted_ = true;
        pool_.stop();
        if (listener_ >= 0) ::close(listener_);
        if (wake_ >= 0) ::close(wake_);
        if (spare_ >= 0) ::close(spare_);
    }

    void finish() override {
        if (stopping_.exchange(true)) return;
        { std::lock_guard lock(mutex_); }
        stopped_.notify_all();
        source_.release();
        pool_.close();
        if (loop_.joinable()) {
            const std::uint64_t one = 1;
            (void)::write(wake_, &one, sizeof one);
        }
    }

    bool start(std::string& error) {
        if (!listen(error)) return false;
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (wake_ < 0) {
            error = std::string("cannot start the bench's server: ") + std::strerror(errno);
            return false;
        }
        const std::string port = std::to_string(port_);
        for (const char* h : {"127.0.0.1", "localhost", "[::1]"}) hosts_.insert(h + (":" + port));
        hosts_.insert(hostPart(config_.host) + ":" + port);
        wildcard_ = config_.host == "0.0.0.0" || config_.host == "::";
        // The server's threads take no signal: the program's own thread does, so that the
        // signal cuts its wait short where it is looked at. The pool's threads start from the
        // loop's.
        sigset_t all, before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            loop_ = std::thread([this] { loop(); });
        } catch (const std::system_error& e) {
            error = std::string("cannot start the bench's server: ") + e.what() +
                    "; end some programs, or raise the limit on processes (ulimit -u) or on memory "
                    "(ulimit -v)";
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return loop_.joinable();
    }

    int port() const override { return port_; }
    std::string url() const override {
        const std::string host = wildcard_ ? "127.0.0.1" : hostPart(config_.host);
        return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
    }
    std::string watchUrl() const override {
        const std::string host = wildcard_ ? "127.0.0.1" : hostPart(config_.host);
        return "http://" + host + ":" + std::to_string(port_) + "/?token=" + watchToken_;
    }

  private:
    // A connection whose request is still coming, or that is being let go after a refusal.
    struct Incoming {
        int fd;
        Clock::time_point until;
        RequestReader reader{{8192, kMaxBody}};
        bool lingering = false;
        std::size_t dropped = 0;
    };

    static std::string hostPart(const std::string& host) {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    }

    // One socket on the address asked, never shared with another program (no SO_REUSEPORT):
    // a port in use is refused.
    bool listen(std::string& error) {
        const std::string where = hostPart(config_.host) + ":" + std::to_string(config_.port);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(config_.port);
        if (const int rc = ::getaddrinfo(config_.host.c_str(), port.c_str(), &hints, &found);
            rc != 0) {
            error = "cannot listen at " + where + ": " + ::gai_strerror(rc) +
                    "; give an address of this computer";
            return false;
        }
        std::string why = "no address to listen at";
        for (const addrinfo* a = found; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                why = std::strerror(errno);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_storage bound{};
            socklen_t size = sizeof bound;
            if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
                why = std::strerror(errno) + net::bindAdvice(errno);
                ::close(fd);
                continue;
            }
            listener_ = fd;
            port_ = ntohs(bound.ss_family == AF_INET
                              ? reinterpret_cast<const sockaddr_in*>(&bound)->sin_port
                              : reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
            break;
        }
        ::freeaddrinfo(found);
        if (listener_ < 0) {
            error = "cannot listen at " + where + ": " + why;
            return false;
        }
        return true;
    }

    // The accepting thread: takes connections and reads their requests, never blocking.
    void loop() {
        yieldToTheSession();
        std::vector<Incoming> incoming;
        std::vector<pollfd> fds;
        while (!stopping_) {
            fds.clear();
            fds.push_back({wake_, POLLIN, 0});
            fds.push_back({listener_, POLLIN, 0});
            // Until the next request's deadline; with none coming, until something happens.
            std::optional<Clock::time_point> next;
            for (const Incoming& c : incoming) {
                fds.push_back({c.fd, POLLIN, 0});
                next = std::min(next.value_or(c.until), c.until);
            }
            const int timeout = next ? millisUntil(*next) : -1;
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            if (stopping_) break;
            const auto now = Clock::now();
            std::vector<Incoming> kept;
            kept.reserve(incoming.size() + 1);
            for (std::size_t i = 0; i < incoming.size(); ++i) {
                Incoming& c = incoming[i];
                const short got = fds[i + 2].revents;
                if (got && !readSome(c)) continue;
                if (c.fd < 0) continue;  // handed on
                if (now >= c.until) {
                    if (!c.lingering)
                        sendNow(c.fd, wire(text(408,
                                                "the request took too long to come; send "
                                                "it whole")));
                    ::close(c.fd);
                    continue;
                }
                kept.push_back(std::move(c));
            }
            incoming.swap(kept);
            if (fds[1].revents) accept(incoming);
        }
        for (Incoming& c : incoming) ::close(c.fd);
        // Here, while the streams drain, rather than in the destructor that waits for them.
        ::close(std::exchange(listener_, -1));
    }

    void accept(std::vector<Incoming>& incoming) {
        for (int i = 0; i < 64; ++i) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
                // Out of descriptors: the spare one makes room to answer and close.
                ::close(spare_);
                fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) refuseBusy(fd);
                spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                return;
            }
            if (fd < 0) return;
            if (incoming.size() >= kConnections) {
                refuseBusy(fd);
                continue;
            }
            incoming.push_back({fd, Clock::now() + config_.requestTime});
        }
    }

    static void refuseBusy(int fd) {
        char sink[4096];
        (void)::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        sendNow(fd, wire(busyAnswer()));
        ::close(fd);
    }

    static Answer busyAnswer() {
        Answer a = text(503, "the bench has too many connections at once; close some and retry");
        a.headers = "Retry-After: 1\r\n";
        return a;
    }

    // Reads what came; false when the connection is done with (closed or handed on).
    bool readSome(Incoming& c) {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n <= 0) {
            ::close(c.fd);
            return false;
        }
        if (c.lingering) {
            c.dropped += static_cast<std::size_t>(n);
            if (c.dropped < kLingerBytes) return true;
            ::close(c.fd);
            return false;
        }
        switch (c.reader.feed({buf, static_cast<std::size_t>(n)})) {
            case RequestReader::State::more:
                return true;
            case RequestReader::State::failed:
                // Never the request's own bytes: only what was wrong.
                refuseEarly(c, text(c.reader.status(),
                                    "the bench cannot take this request: " + c.reader.why()));
                return true;
            case RequestReader::State::done:
                break;
        }
        const int fd = std::exchange(c.fd, -1);
        if (!pool_.submit({fd, c.reader.take()})) {
            c.fd = fd;
            refuseEarly(c, busyAnswer());
            return true;
        }
        return true;
    }

    static void refuseEarly(Incoming& c, const Answer& a) {
        sendNow(c.fd, wire(a));
        ::shutdown(c.fd, SHUT_WR);
        c.lingering = true;
        c.until = Clock::now() + kLinger;
    }

    // After a send that took nothing (`n`): false when its error is final or `until` has
    // passed; otherwise waits a slice at most for room.
    static bool roomAgain(int fd, ssize_t n, Clock::time_point until) {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= until) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, std::min<int>(millisUntil(until), static_cast<int>(kSlice.count())));
        return true;
    }

    // Writes all of `bytes` by `until`; false when the client does not take them in time, has
    // gone, or the server stops.
    bool sendAll(int fd, std::string_view bytes, Clock::time_point until) {
        while (!bytes.empty()) {
            if (aborted_) return false;
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (!roomAgain(fd, n, until)) return false;
        }
        return true;
    }

    // Writes a piece of a stream, its shared parts and then its text, gathered a few dozen
    // parts to a call; false when the client takes nothing for kStall, has gone, or the server
    // stops.
    bool sendPiece(int fd, const view::Piece& piece) {
        constexpr std::size_t kGathered = 64;
        std::vector<std::string_view> parts;
        parts.reserve(piece.shared.size() + 1);
        for (const auto& part : piece.shared)
            if (!part->empty()) parts.emplace_back(*part);
        if (!piece.text.empty()) parts.emplace_back(piece.text);
        auto until = Clock::now() + kStall;
        for (std::size_t next = 0; next < parts.size();) {
            if (aborted_) return false;
            iovec iov[kGathered];
            std::size_t count = 0;
            for (; count < kGathered && next + count < parts.size(); ++count)
                iov[count] = {const_cast<char*>(parts[next + count].data()),
                              parts[next + count].size()};
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = count;
            const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                until = Clock::now() + kStall;
                for (auto sent = static_cast<std::size_t>(n); sent > 0;) {
                    const std::size_t step = std::min(sent, parts[next].size());
                    parts[next].remove_prefix(step);
                    sent -= step;
                    if (parts[next].empty()) ++next;
                }
                continue;
            }
            if (!roomAgain(fd, n, until)) return false;
        }
        return true;
    }

    // A client that closed its end (or reset it) is done with; what else it sends is dropped.
    static bool clientGone(int fd) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        char sink[512];
        return ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0;
    }

    // On a thread of the pool.
    void serve(Job& job) {
        const Request& req = job.request;
        Role role = Role::watch;
        if (auto refused = admit(req, role)) {
            finish(job.fd, *refused);
        } else if (req.path == "/events" && req.method == "GET") {
            stream(job.fd, req);
            ::close(job.fd);
        } else {
            finish(job.fd, route(req, role));
        }
    }

    void finish(int fd, const Answer& a) {
        sendAll(fd, wire(a), Clock::now() + kAnswerTime);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    bool hostAllowed(const std::string& host) const {
        if (hosts_.count(host)) return true;
        // Bound to every address, any address of this computer may be asked for; a name
        // could be a stranger's pointing here (DNS rebinding), an address cannot.
        if (!wildcard_) return false;
        const auto colon = host.rfind(':');
        return colon != std::string::npos && host.substr(colon + 1) == std::to_string(port_) &&
               isIpLiteral(host.substr(0, colon));
    }

    enum class Role { watch, act };

    // The 403 a person sees: how to get in.
    Answer noEntry(const Request& req, const std::string& why) const {
        if (req.path != "/") return text(403, why);
        const std::string p = config_.program;
        return {403,
                "text/html; charset=utf-8",
                "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>PA1175 "
                "bench: no entry</title></head><body style=\"font: 16px sans-serif; margin: 2em\">"
                "<h1>The bench needs its token</h1><p>" +
                    why + ".</p><p>Open the address that <code>" + p +
                    "</code> printed when it started: it ends in <code>?token=</code> and the "
                    "token. The first address works the panel and types on the PC; the "
                    "watcher's address only shows the bench. A session started with "
                    "<code>--view-token FILE</code> keeps its tokens in that file (the first "
                    "line acts, the second watches), so a bookmark works from one run to the "
                    "next.</p><p>Once in, this browser keeps the token in a cookie and a reload "
                    "finds its way.</p></body></html>\n",
                {}};
    }

    // The token a request carries: ?token=, Authorization: Bearer, or the page's cookie.
    static std::string tokenOf(const Request& req, bool& fromQuery) {
        fromQuery = false;
        std::string given = req.param("token");
        if (!given.empty()) {
            fromQuery = true;
            return given;
        }
        const std::string* auth = req.header("authorization");
        if (auth && auth->rfind("Bearer ", 0) == 0) return auth->substr(7);
        if (const std::string* cookie = req.header("cookie")) {
            const std::string name = std::string(kCookie) + "=";
            for (std::size_t at = cookie->find(name); at != std::string::npos;
                 at = cookie->find(name, at + 1)) {
                if (at != 0 && (*cookie)[at - 1] != ' ' && (*cookie)[at - 1] != ';') continue;
                const std::size_t from = at + name.size();
                return cookie->substr(from, cookie->find(';', from) - from);
            }
        }
        return {};
    }

    std::optional<Answer> admit(const Request& req, Role& role) const {
        const std::string* host = req.header("host");
        if (!host || !hostAllowed(*host))
            return text(403,
                        "the Host header names another server than this bench; open the address "
                        "that " +
                            config_.program + " printed");
        if (const std::string* origin = req.header("origin")) {
            const std::string scheme = "http://";
            if (origin->rfind(scheme, 0) != 0 || !hostAllowed(origin->substr(scheme.size())))
                return text(403, "a page of another site may not use this bench");
        }
        bool fromQuery = false;
        const std::string given = tokenOf(req, fromQuery);
        if (!given.empty() && sameSecret(given, token_)) {
            role = Role::act;
        } else if (!given.empty() && sameSecret(given, watchToken_)) {
            role = Role::watch;
        } else {
            return noEntry(req, "no valid token: add ?token=... from the address that " +
                                    config_.program +
                                    " printed, or send Authorization: Bearer TOKEN");
        }
        const bool acts = req.method == "POST";
        if (acts && role == Role::watch)
            return text(403, "this token only watches the bench; the address " + config_.program +
                                 " printed first works the panel and types on the PC");
        return std::nullopt;
    }

    Answer page(const char* body, const char* type, Role role) const {
        std::string s = body;
        const std::string& token = role == Role::act ? token_ : watchToken_;
        for (std::size_t at; (at = s.find("@TOKEN@")) != std::string::npos;)
            s.replace(at, 7, token);
        for (std::size_t at; (at = s.find("@ROLE@")) != std::string::npos;)
            s.replace(at, 6, role == Role::act ? "act" : "watch");
        Answer a{200, type, std::move(s), {}};
        // A reload or a bookmark without ?token= gets in with the cookie; no other site's
        // page sends it, and no script reads it.
        a.headers = "Set-Cookie: " + std::string(kCookie) + "=" + token +
                    "; HttpOnly; SameSite=Strict; Path=/\r\n";
        return a;
    }

    Answer route(const Request& req, Role role) {
        struct Path {
            const char* path;
            const char* method;
        };
        static constexpr Path kPaths[] = {{"/", "GET"},          {"/bench.js", "GET"},
                                          {"/bench.css", "GET"}, {"/drawing.svg", "GET"},
                                          {"/events", "GET"},    {"/panel", "POST"},
                                          {"/keys", "POST"}};
        const Path* known = nullptr;
        for (const Path& p : kPaths)
            if (req.path == p.path) known = &p;
        if (!known)
            return text(404, "no such page: " + std::string(req.path.substr(0, 200)) +
                                 "; the bench serves /, /events, /drawing.svg, POST /panel and "
                                 "POST /keys");
        if (req.method != known->method) {
            if (req.path == "/panel")
                return text(405,
                            "POST /panel with an action word as the body (curl -d manual ...)");
            return text(405, std::string(known->path) + " is asked for with " + known->method);
        }
        if (req.path == "/") return page(view::page::kHtml, "text/html; charset=utf-8", role);
        if (req.path == "/bench.js")
            return page(view::page::kScript, "text/javascript; charset=utf-8", role);
        if (req.path == "/bench.css")
            return page(view::page::kStyle, "text/css; charset=utf-8", role);
        if (req.path == "/drawing.svg") return {200, "image/svg+xml", source_.svg(), {}};
        if (req.path == "/keys") return keys(req.body);
        return panel(req.body);
    }

    Answer keys(const std::string& typed) {
        if (auto refused = source_.type(typed)) {
            if (refused->kind != view::Refusal::Kind::busy) return text(400, refused->why);
            Answer a = text(429, refused->why);
            a.headers = "Retry-After: 1\r\n";
            return a;
        }
        return text(202, "typed");
    }

    Answer panel(std::string action) {
        while (!action.empty() && std::isspace(static_cast<unsigned char>(action.back())))
            action.pop_back();
        if (auto refused = source_.ask(action)) {
            if (refused->kind != view::Refusal::Kind::busy) return text(400, refused->why);
            Answer a = text(429, refused->why);
            a.headers = "Retry-After: 1\r\n";
            return a;
        }
        return text(202, action + ": asked; the panel acts at the session's next look");
    }

    void stream(int fd, const Request& req) {
        {
            std::lock_guard lock(mutex_);
            if (streams_ >= kStreams) {
                Answer a = text(503, "the bench serves " + std::to_string(kStreams) +
                                         " event streams at once; close a page and retry");
                a.headers = "Retry-After: 1\r\n";
                sendAll(fd, wire(a), Clock::now() + kAnswerTime);
                return;
            }
            ++streams_;
        }
        std::optional<std::uint64_t> last;
        if (const std::string* id = req.header("last-event-id");
            id && !id->empty() && id->size() < 20 &&
            id->find_first_not_of("0123456789") == std::string::npos)
            last = std::stoull(*id);
        view::Cursor cursor = source_.resume(last);
        // A snapshot goes out in pieces, one after the other: none waits for the client's
        // acknowledgement of the one before.
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // No length: the stream ends with the connection.
        bool open =
            sendAll(fd, headOf({200, "text/event-stream", {}, {}}, false), Clock::now() + kStall);
        auto quiet = Clock::now();
        while (open) {
            view::Piece out = source_.take(cursor, kReadSlice);
            if (out.empty()) {
                // Stopping, reads no longer wait: nothing came means nothing is left.
                if (stopping_ || clientGone(fd)) break;
                if (Clock::now() - quiet < kKeepAlive) continue;
                out.text = ": still here\n\n";
            }
            quiet = Clock::now();
            open = sendPiece(fd, out);
            cursor.spare = std::move(out.text);
            // A reader that is behind takes the rest at once, or the ring would pass it.
            if (!open || cursor.behind) continue;
            if (clientGone(fd)) break;
            // Gathering ends with the server, so the verdict goes out at once.
            std::unique_lock lock(mutex_);
            stopped_.wait_for(lock, kGather, [&] { return stopping_.load(); });
        }
        ::shutdown(fd, SHUT_WR);
        std::lock_guard lock(mutex_);
        --streams_;
    }

    view::ServerConfig config_;
    view::Source& source_;
    std::string token_, watchToken_;
    static constexpr const char* kCookie = "pa1175_bench";
    int listener_ = -1;
    int wake_ = -1;
    int spare_ = -1;  // a descriptor kept free to answer when all others are taken
    int port_ = -1;
    std::set<std::string> hosts_;
    bool wildcard_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> aborted_{false};  // the drain is over: writes give up
    std::mutex mutex_;
    std::condition_variable stopped_;
    int streams_ = 0;
    Pool pool_;
    std::thread loop_;
};

}  // namespace

extern "C" view::Server* pa1175_view_start(int abi, const view::ServerConfig& config,
                                           view::Source& source, std::string& error) {
    if (abi != view::kAbi) {
        error =
            "the bench module was built for another version of the program; install "
            "both from one build";
        return nullptr;
    }
    std::optional<std::string> token = config.token, watch = config.watchToken;
    if (token->empty()) token = randomToken(error);
    if (!token) return nullptr;
    if (watch->empty()) watch = randomToken(error);
    if (!watch) return nullptr;
    if (*watch == *token) {
        error = "the bench's two tokens are the same; one must act and the other watch";
        return nullptr;
    }
    // Each thread that allocates would get an arena of its own, and each arena keeps what its
    // thread freed (a few hundred KiB per stream's batches): however many threads the pool
    // runs, they share one beside the session's. Before the pool's first thread starts.
    ::mallopt(M_ARENA_MAX, 2);
    // Nothing thrown here reaches the program: it is told as `error`.
    try {
        auto server = std::make_unique<HttpServer>(config, source, *token, *watch);
        if (!server->start(error)) return nullptr;
        return server.release();
    } catch (const std::exception& e) {
        error = std::string("cannot start the bench's server: ") + e.what();
        return nullptr;
    }
}
