// The bench's HTTP server: a module of its own, so that only a session with --view loads the
// HTTP library. It serves the page and the Source's events, pictures and panel.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "view/page.h"
#include "view/server.h"

namespace {

using namespace std::chrono_literals;
using Handled = httplib::Server::HandlerResponse;

// Ten browsers with a stream each and their other requests; beyond the queue a connection is
// answered 503 at once.
constexpr std::size_t kThreads = 24;
constexpr std::size_t kQueued = 32;
// A stream holds its thread; past this many the rest stay free for the other requests.
constexpr int kStreams = 16;
constexpr std::size_t kMaxBody = 4096;  // a panel action is a word
// How long a stream waits for an event before it looks whether the server stops.
constexpr auto kReadSlice = 250ms;
// After this long without an event a stream sends a comment line, so proxies and browsers
// keep it.
constexpr auto kKeepAlive = 15s;
// After a write a stream that has caught up gathers events this long: the session then
// seldom finds a reader waiting to be woken, and a browser draws in batches anyway.
constexpr auto kGather = 1ms;
// How long a stopping server lets the streams send what is left.
constexpr auto kDrain = 1s;

thread_local bool tRefusing = false;

// The threads that serve connections, started as connections need them, and a bounded queue
// before them. A connection beyond it is still answered (503), on the accepting thread, so no
// socket is dropped unanswered.
class BoundedPool final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (jobs_.size() < kQueued) {
                jobs_.push_back(std::move(fn));
                if (idle_ < jobs_.size() && threads_.size() < kThreads) {
                    // It blocks no signal the program takes: the accepting thread blocks all.
                    threads_.emplace_back([this] { work(); });
                } else {
                    ready_.notify_one();
                }
                return;
            }
        }
        tRefusing = true;
        fn();
        tRefusing = false;
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_all();
        // No thread starts any more: enqueue runs only on the accepting thread, which has ended.
        for (auto& t : threads_) t.join();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> fn = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;  // threads waiting for a job
    bool stop_ = false;
};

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

void text(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body + "\n", "text/plain; charset=utf-8");
}

class HttpServer final : public view::Server {
  public:
    HttpServer(const view::ServerConfig& config, view::Source& source, std::string token)
        : config_(config), source_(source), token_(std::move(token)) {}

    ~HttpServer() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        source_.release();
        // The streams send what the session told last (its verdict), for a while at most.
        {
            std::unique_lock lock(mutex_);
            drained_.wait_for(lock, kDrain, [&] { return streams_ == 0; });
        }
        // stop() misses a server that has not begun to listen yet: ask until it has ended.
        if (thread_.joinable()) {
            std::unique_lock lock(mutex_);
            for (int i = 0; i < 1000 && !listenEnded_; ++i) {
                server_.stop();
                stopped_.wait_for(lock, 2ms, [&] { return listenEnded_; });
            }
            lock.unlock();
            thread_.join();
        }
    }

    bool start(std::string& error) {
        server_.new_task_queue = [] { return new BoundedPool; };
        server_.set_payload_max_length(kMaxBody);
        server_.set_read_timeout(2s);
        // A browser that takes nothing for this long is dropped (it comes back to a snapshot).
        server_.set_write_timeout(2s);
        // One request a connection: an idle one never holds a thread.
        server_.set_keep_alive_max_count(1);
        server_.set_pre_routing_handler([this](const httplib::Request& req,
                                               httplib::Response& res) { return admit(req, res); });
        routes();
        if (config_.port == 0) {
            port_ = server_.bind_to_any_port(config_.host);
        } else if (server_.bind_to_port(config_.host, config_.port)) {
            port_ = config_.port;
        }
        if (port_ <= 0) {
            error = "cannot listen on " + config_.host + " port " + std::to_string(config_.port) +
                    ": " + std::strerror(errno) + "; choose another port, or 0 for a free one";
            return false;
        }
        const std::string port = std::to_string(port_);
        for (const char* h : {"127.0.0.1", "localhost", "[::1]"}) hosts_.insert(h + (":" + port));
        hosts_.insert(hostPart(config_.host) + ":" + port);
        wildcard_ = config_.host == "0.0.0.0" || config_.host == "::";
        // The server's threads take no signal: the program's own thread does, so that the
        // signal cuts its wait short, where it is looked at.
        sigset_t all, before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        // Connections wait in the socket's backlog until it listens.
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            std::lock_guard lock(mutex_);
            listenEnded_ = true;
            stopped_.notify_all();
        });
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return true;
    }

    int port() const override { return port_; }
    std::string url() const override {
        const std::string host = wildcard_ ? "127.0.0.1" : hostPart(config_.host);
        return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
    }

  private:
    static std::string hostPart(const std::string& host) {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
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

    Handled admit(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (tRefusing) {
            res.set_header("Connection", "close");
            text(res, 503, "the bench has too many connections at once; close some and retry");
            return Handled::Handled;
        }
        if (!hostAllowed(req.get_header_value("Host"))) {
            text(res, 403,
                 "the Host header names another server than this bench; open the address "
                 "that " +
                     config_.program + " printed");
            return Handled::Handled;
        }
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            const std::string scheme = "http://";
            if (origin.rfind(scheme, 0) != 0 || !hostAllowed(origin.substr(scheme.size()))) {
                text(res, 403, "a page of another site may not use this bench");
                return Handled::Handled;
            }
        }
        std::string given = req.get_param_value("token");
        const std::string auth = req.get_header_value("Authorization");
        if (given.empty() && auth.rfind("Bearer ", 0) == 0) given = auth.substr(7);
        if (given.empty() || !sameSecret(given, token_)) {
            text(res, 403,
                 "no valid token: add ?token=... from the address that " + config_.program +
                     " printed, or send Authorization: Bearer TOKEN");
            return Handled::Handled;
        }
        return Handled::Unhandled;
    }

    void routes() {
        auto page = [this](const char* body, const char* type) {
            return [this, body, type](const httplib::Request&, httplib::Response& res) {
                std::string s = body;
                for (std::size_t at; (at = s.find("@TOKEN@")) != std::string::npos;)
                    s.replace(at, 7, token_);
                res.set_content(s, type);
            };
        };
        server_.Get("/", page(view::page::kHtml, "text/html; charset=utf-8"));
        server_.Get("/bench.js", page(view::page::kScript, "text/javascript; charset=utf-8"));
        server_.Get("/bench.css", page(view::page::kStyle, "text/css; charset=utf-8"));
        server_.Get("/drawing.svg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(source_.svg(), "image/svg+xml");
        });
        server_.Post("/panel", [this](const httplib::Request& req, httplib::Response& res) {
            std::string action = req.body;
            while (!action.empty() && std::isspace(static_cast<unsigned char>(action.back())))
                action.pop_back();
            if (auto error = source_.ask(action)) return text(res, 400, *error);
            text(res, 202, action + ": asked; the panel acts at the session's next look");
        });
        server_.Get("/panel", [](const httplib::Request&, httplib::Response& res) {
            text(res, 405, "POST /panel with an action word as the body (curl -d manual ...)");
        });
        server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<std::uint64_t> last;
            const std::string id = req.get_header_value("Last-Event-ID");
            if (!id.empty() && id.size() < 20 &&
                id.find_first_not_of("0123456789") == std::string::npos)
                last = std::stoull(id);
            stream(res, source_.resume(last));
        });
        server_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return;
            if (res.status == 404)
                text(res, 404,
                     "no such page: " + req.path +
                         "; the bench serves /, /events, /drawing.svg and POST /panel");
            else if (res.status == 413)
                text(res, 413, "the request's body is too long: a panel action is one word");
            else
                text(res, res.status, "the bench cannot serve this request");
        });
    }

    void stream(httplib::Response& res, view::Cursor start) {
        auto cursor = std::make_shared<view::Cursor>(start);
        auto quiet = std::make_shared<std::chrono::steady_clock::time_point>(
            std::chrono::steady_clock::now());
        {
            std::lock_guard lock(mutex_);
            if (streams_ >= kStreams) {
                res.set_header("Connection", "close");
                return text(res, 503,
                            "the bench serves " + std::to_string(kStreams) +
                                " event streams at once; close a page and retry");
            }
            ++streams_;
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor, quiet](std::size_t, httplib::DataSink& sink) {
                std::string out = source_.read(*cursor, kReadSlice);
                if (out.empty()) {
                    // Stopping, reads no longer wait: nothing came means nothing is left.
                    if (stopping_) {
                        sink.done();
                        return true;
                    }
                    if (std::chrono::steady_clock::now() - *quiet < kKeepAlive) return true;
                    out = ": still here\n\n";
                }
                *quiet = std::chrono::steady_clock::now();
                if (!sink.write(out.data(), out.size())) return false;
                // A reader that is behind takes the rest at once, or the ring would pass it.
                if (cursor->behind) return true;
                // Gathering ends with the server, so the verdict goes out at once.
                std::unique_lock lock(mutex_);
                stopped_.wait_for(lock, kGather, [&] { return stopping_.load(); });
                return true;
            },
            [this](bool) {
                std::lock_guard lock(mutex_);
                --streams_;
                drained_.notify_all();
            });
    }

    view::ServerConfig config_;
    view::Source& source_;
    std::string token_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::set<std::string> hosts_;
    bool wildcard_ = false;
    std::atomic<bool> stopping_{false};
    bool listenEnded_ = false;  // listen_after_bind() has returned: the thread is ending
    std::mutex mutex_;
    std::condition_variable drained_;
    std::condition_variable stopped_;
    int streams_ = 0;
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
    auto token = randomToken(error);
    if (!token) return nullptr;
    auto server = std::make_unique<HttpServer>(config, source, *token);
    if (!server->start(error)) return nullptr;
    return server.release();
}
