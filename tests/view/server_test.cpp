// The bench's HTTP server, loaded as the programs load it, serving a hub over loopback.
#include "view/server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "view/hub.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::connectTo;
using testing_support::readFrom;
using testing_support::Reply;
using testing_support::sendAll;
using testing_support::Stream;

class ServerTest : public testing::Test {
  protected:
    void SetUp() override {
        module_ = ::dlopen(VIEW_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        start_ = reinterpret_cast<view::StartFn>(::dlsym(module_, view::kStartSymbol));
        ASSERT_NE(start_, nullptr);
        std::string error;
        server_ = start(config(), error);
        ASSERT_NE(server_, nullptr) << error;
        const std::string url = server_->url();
        token_ = url.substr(url.find("token=") + 6);
        host_ = "127.0.0.1:" + std::to_string(server_->port());
    }
    void TearDown() override {
        hub_.end();
        server_.reset();
    }

    static view::ServerConfig config() {
        view::ServerConfig c;
        c.program = "ados";
        return c;
    }
    std::unique_ptr<view::Server> start(const view::ServerConfig& c, std::string& error) {
        return std::unique_ptr<view::Server>(start_(view::kAbi, c, hub_, error));
    }

    Reply request(const std::string& method, const std::string& target, const std::string& extra,
                  const std::string& body = "") {
        return testing_support::request(server_->port(), method, target, extra, body);
    }
    std::string own() const { return "Host: " + host_ + "\r\n"; }
    std::string withToken(const std::string& path) const {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
    }

    view::Hub hub_;
    void* module_ = nullptr;
    view::StartFn start_ = nullptr;
    std::unique_ptr<view::Server> server_;
    std::string token_, host_;
};

TEST_F(ServerTest, TheStartUpAddressCarriesALongRandomToken) {
    EXPECT_THAT(server_->url(),
                StartsWith("http://127.0.0.1:" + std::to_string(server_->port()) + "/?token="));
    EXPECT_EQ(token_.size(), 48u);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GT(server_->port(), 0) << "port 0 takes a free one";
}

TEST_F(ServerTest, EveryPathWantsTheTokenAndTheServersOwnHostAndOrigin) {
    struct Case {
        std::string what, method, target, headers;
        int status;
    };
    const std::string bearer = "Authorization: Bearer " + token_ + "\r\n";
    const std::vector<Case> cases = {
        {"the page with the token", "GET", withToken("/"), own(), 200},
        {"the page without", "GET", "/", own(), 403},
        {"a wrong token", "GET", "/?token=" + std::string(48, 'a'), own(), 403},
        {"a short token", "GET", "/?token=" + token_.substr(0, 10), own(), 403},
        {"the picture by bearer", "GET", "/drawing.svg", own() + bearer, 200},
        {"the picture without", "GET", "/drawing.svg", own(), 403},
        {"the panel without", "POST", "/panel", own(), 403},
        {"an unknown path without", "GET", "/etc/passwd", own(), 403},
        {"a rebound name", "GET", withToken("/"), "Host: evil.example:" + host_.substr(10) + "\r\n",
         403},
        {"no Host", "GET", withToken("/"), "", 403},
        {"another port", "GET", withToken("/"), "Host: 127.0.0.1:1\r\n", 403},
        {"localhost", "GET", withToken("/"),
         "Host: localhost:" + std::to_string(server_->port()) + "\r\n", 200},
        {"a cross-site post", "POST", withToken("/panel"),
         own() + "Origin: http://evil.example\r\n", 403},
        {"a null origin", "POST", withToken("/panel"), own() + "Origin: null\r\n", 403},
        {"the page's own post", "POST", withToken("/panel"),
         own() + "Origin: http://" + host_ + "\r\n", 400},  // empty action, but let in
    };
    for (const Case& c : cases) {
        const Reply r = request(c.method, c.target, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // A person who opens the page without the token learns how to get in.
        if (c.status == 403 && c.target.substr(0, c.target.find('?')) == "/" &&
            c.headers == own()) {
            EXPECT_THAT(r.body, HasSubstr("<html"));
            EXPECT_THAT(r.body, HasSubstr("?token="));
        } else if (c.status == 403) {
            EXPECT_THAT(r.body, testing::Not(HasSubstr("<html")));
        }
    }
    EXPECT_TRUE(hub_.takeAsked().empty());
}

// A watcher's token shows the bench and works nothing; the page's cookie lets a reload in.
TEST_F(ServerTest, AWatchersTokenWatchesAndTheCookieLetsAReloadIn) {
    const std::string watchUrl = server_->watchUrl();
    const std::string watch = watchUrl.substr(watchUrl.find("token=") + 6);
    ASSERT_EQ(watch.size(), 48u);
    ASSERT_NE(watch, token_);
    std::string typed;
    hub_.onTyped([&](std::string_view keys) {
        typed += keys;
        return true;
    });
    const std::string origin = "Origin: http://" + host_ + "\r\n";
    const struct Case {
        std::string what, method, target, headers, body;
        int status;
    } cases[] = {
        {"the page", "GET", "/?token=" + watch, own(), "", 200},
        {"the events", "GET", "/drawing.svg?token=" + watch, own(), "", 200},
        {"the panel", "POST", "/panel?token=" + watch, own() + origin, "manual", 403},
        {"a key", "POST", "/keys?token=" + watch, own() + origin, "Y", 403},
        {"a key with the token that acts", "POST", withToken("/keys"), own() + origin, "Y\r", 202},
        {"a key plottest does not read", "POST", withToken("/keys"), own() + origin, "\t", 400},
        {"the cookie", "GET", "/", own() + "Cookie: a=1; pa1175_bench=" + token_ + "\r\n", "", 200},
        {"a cookie of that name's tail", "GET", "/",
         own() + "Cookie: xpa1175_bench=" + token_ + "\r\n", "", 403},
        {"a watcher's cookie posting", "POST", "/keys",
         own() + origin + "Cookie: pa1175_bench=" + watch + "\r\n", "Y", 403},
    };
    for (const Case& c : cases) {
        const Reply r = request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    EXPECT_EQ(typed, "Y\r");
    EXPECT_TRUE(hub_.takeAsked().empty());
    // The page sets the cookie, out of scripts' and other sites' reach.
    const Reply page = request("GET", "/?token=" + watch, own());
    EXPECT_THAT(page.headers,
                HasSubstr("Set-Cookie: pa1175_bench=" + watch + "; HttpOnly; SameSite=Strict"));
    EXPECT_THAT(page.body, HasSubstr("bench.js?token=" + watch));
}

TEST_F(ServerTest, ThePageAndItsPartsAreServedWithTheirToken) {
    const Reply page = request("GET", withToken("/"), own());
    EXPECT_THAT(page.headers, HasSubstr("text/html"));
    EXPECT_THAT(page.body, HasSubstr("bench.js?token=" + token_));
    EXPECT_THAT(page.body, testing::Not(HasSubstr("@TOKEN@")));
    EXPECT_THAT(page.headers, HasSubstr("Referrer-Policy: no-referrer"));
    const Reply script = request("GET", withToken("/bench.js"), own());
    EXPECT_EQ(script.status, 200);
    EXPECT_THAT(script.body, HasSubstr("EventSource"));
    EXPECT_EQ(request("GET", withToken("/bench.css"), own()).status, 200);
}

TEST_F(ServerTest, BadRequestsGetAClearErrorAndChangeNothing) {
    const Reply unknown = request("GET", withToken("/nothing"), own());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_THAT(unknown.body, HasSubstr("/events"));
    const Reply action = request("POST", withToken("/panel"), own(), "self-destruct");
    EXPECT_EQ(action.status, 400);
    EXPECT_THAT(action.body, HasSubstr("manual, computer"));
    const Reply huge = request("POST", withToken("/panel"), own(), std::string(1 << 20, 'm'));
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(request("GET", withToken("/panel"), own()).status, 405);
    EXPECT_TRUE(hub_.takeAsked().empty());

    const Reply taken = request("POST", withToken("/panel"), own(), "manual\n");
    EXPECT_EQ(taken.status, 202) << taken.body;
    auto asked = hub_.takeAsked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].action, plotter::PanelAction::manual);
}

TEST_F(ServerTest, ThePictureIsTheHubs) {
    plotter::Drawing d;
    d.line(1, {0, 0}, {500, 700});
    hub_.drawing(d, {});
    const Reply r = request("GET", withToken("/drawing.svg"), own());
    EXPECT_THAT(r.headers, HasSubstr("image/svg+xml"));
    EXPECT_EQ(r.body, hub_.svg());
}

TEST_F(ServerTest, EventsStartWithASnapshotThenGoLiveAndResumeByLastEventId) {
    hub_.tally(0, 1);
    const std::string head = "GET " + withToken("/events") + " HTTP/1.1\r\n" + own();
    Stream s(server_->port(), head + "\r\n");
    ASSERT_TRUE(s.waitFor("\"type\":\"snapshot\"")) << s.got();
    EXPECT_THAT(s.got(), HasSubstr("text/event-stream"));
    hub_.tally(2, 2);
    ASSERT_TRUE(s.waitFor("\"cycles\":2")) << s.got();
    EXPECT_THAT(s.got(), HasSubstr("id: 2\ndata: {"));

    hub_.tally(3, 3);
    Stream resumed(server_->port(), head + "Last-Event-ID: 2\r\n\r\n");
    ASSERT_TRUE(resumed.waitFor("\"cycles\":3")) << resumed.got();
    EXPECT_THAT(resumed.got(), testing::Not(HasSubstr("snapshot")));
    EXPECT_THAT(resumed.got(), testing::Not(HasSubstr("\"cycles\":2")));
}

// A snapshot of megabytes goes out in its hundreds of shared parts, gathered, whole and in
// order, to a browser that takes it a few kilobytes at a time.
TEST_F(ServerTest, ABigSnapshotGoesOutWholeToASlowReader) {
    plotter::Drawing d;
    for (int i = 0; i < 20000; ++i) d.line(1 + i % 8, {i * 1.0, 0.5}, {i + 0.25, 1000.125});
    hub_.drawing(d, {});
    view::Cursor c = hub_.resume(std::nullopt);
    const std::string snapshot = hub_.read(c, 0ms);
    ASSERT_GT(snapshot.size(), 1u << 20);
    const int fd = connectTo(server_->port());
    sendAll(fd, "GET " + withToken("/events") + " HTTP/1.1\r\n" + own() + "\r\n");
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (auto head = std::string::npos;
         (head == std::string::npos || got.size() < head + 4 + snapshot.size()) &&
         std::chrono::steady_clock::now() < until;
         head = got.find("\r\n\r\n")) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        char buf[16384];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(100us);
    }
    ::close(fd);
    const auto body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << got.substr(0, 200);
    const std::string first = got.substr(body + 4, snapshot.size());
    EXPECT_EQ(first.size(), snapshot.size());
    EXPECT_TRUE(first == snapshot) << "the stream's snapshot differs from the hub's";
}

TEST_F(ServerTest, TenBrowsersAtOnceEachGetEveryEvent) {
    const std::string req = "GET " + withToken("/events") + " HTTP/1.1\r\n" + own() + "\r\n";
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < 10; ++i) {
        streams.push_back(std::make_unique<Stream>(server_->port(), req));
        ASSERT_TRUE(streams.back()->waitFor("snapshot")) << i;
    }
    for (int i = 0; i < 50; ++i) hub_.wire("line " + std::to_string(i));
    for (auto& s : streams) EXPECT_TRUE(s->waitFor("\"line 49\""));
    EXPECT_EQ(request("GET", withToken("/"), own()).status, 200) << "and the page still answers";
}

TEST_F(ServerTest, AFloodOfConnectionsIsTurnedAwayAndTheServerGoesOn) {
    std::vector<int> fds;
    const std::string req = "GET " + withToken("/events") + " HTTP/1.1\r\n" + own() + "\r\n";
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(server_->port());
        if (fd < 0) continue;
        sendAll(fd, req);
        fds.push_back(fd);
    }
    int served = 0, refused = 0;
    for (int fd : fds) {
        const std::string got = readFrom(
            fd, [](const std::string& s) { return s.find("\n\n") != std::string::npos; }, 3s);
        if (got.find(" 503 ") != std::string::npos) ++refused;
        if (got.find("snapshot") != std::string::npos) ++served;
    }
    EXPECT_GT(refused, 0) << "a bounded number of streams";
    EXPECT_GE(served, 10);
    EXPECT_EQ(served + refused, static_cast<int>(fds.size())) << "none left unanswered";
    for (int fd : fds) ::close(fd);
    Reply r;
    for (int tries = 0; tries < 50 && r.status != 200; ++tries) {
        r = request("GET", withToken("/"), own());
        if (r.status != 200) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(r.status, 200);
}

// Connections that opened and sent part of a request head, and then nothing more.
std::vector<int> slowClients(int port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        if (fd < 0) break;
        sendAll(fd, "GET / HTTP/1.1\r\nHo");
        fds.push_back(fd);
    }
    return fds;
}

TEST_F(ServerTest, SlowClientsHoldNeitherTheOthersNorTheStop) {
    auto slow = slowClients(server_->port(), 200);
    ASSERT_EQ(slow.size(), 200u);
    for (int round = 0; round < 3; ++round) {
        // A byte more from each, as a slow client keeps its connection alive.
        for (int fd : slow) sendAll(fd, "s");
        const auto asked = std::chrono::steady_clock::now();
        const Reply r = request("GET", withToken("/"), own());
        EXPECT_EQ(r.status, 200) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "round " << round;
    }
    const auto stop = std::chrono::steady_clock::now();
    server_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 1500ms) << "the stop waits for none";
    for (int fd : slow) {
        EXPECT_EQ(readFrom(
                      fd, [](const std::string&) { return false; }, 1s),
                  "")
            << "a client that sent no whole request is closed unanswered";
        ::close(fd);
    }
}

TEST_F(ServerTest, ARequestHasABoundedWholeTimeToCome) {
    view::ServerConfig c = config();
    c.requestTime = 300ms;
    std::string error;
    auto quick = start(c, error);
    ASSERT_NE(quick, nullptr) << error;
    const int fd = connectTo(quick->port());
    const auto began = std::chrono::steady_clock::now();
    // A byte every 50 ms: each read is quick, the request never whole.
    std::string got;
    for (int i = 0; i < 40 && got.empty(); ++i) {
        sendAll(fd, "G");
        got = readFrom(
            fd, [](const std::string& s) { return !s.empty(); }, 50ms);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_THAT(got, StartsWith("HTTP/1.1 408 "));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1500ms);
    ::close(fd);
}

TEST_F(ServerTest, ManySilentConnectionsAreHeldAndOneMoreIsStillServedOrRefusedAtOnce) {
    // Connections that never send a byte cost a socket each, not a thread.
    std::vector<int> idle;
    for (int i = 0; i < 150; ++i)
        if (const int fd = connectTo(server_->port()); fd >= 0) idle.push_back(fd);
    EXPECT_EQ(request("GET", withToken("/bench.css"), own()).status, 200);
    // Streams past the limit are refused at once, and say when to come back.
    const std::string req = "GET " + withToken("/events") + " HTTP/1.1\r\n" + own() + "\r\n";
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < 17; ++i) streams.push_back(std::make_unique<Stream>(server_->port(), req));
    int refused = 0;
    for (auto& s : streams) {
        s->waitFor("\n\n");
        if (s->got().find(" 503 ") != std::string::npos) {
            ++refused;
            EXPECT_THAT(s->got(), HasSubstr("Retry-After: 1"));
        }
    }
    EXPECT_EQ(refused, 1);
    for (int fd : idle) ::close(fd);
}

TEST_F(ServerTest, BodiesAreBoundedHoweverFramedAndNeverEchoed) {
    struct Case {
        std::string what, headers, body;
        int status;
    };
    auto chunked = [](const std::vector<std::string>& parts) {
        std::string b;
        for (const auto& p : parts) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", p.size());
            b += size + p + "\r\n";
        }
        return b + "0\r\n\r\n";
    };
    const std::string te = "Transfer-Encoding: chunked\r\n";
    const std::string marker = "MARKER-" + std::string(20, 'x');
    const std::vector<Case> cases = {
        {"a chunked action", te, chunked({"man", "ual"}), 202},
        {"a chunked body past 4 KiB", te, chunked({std::string(3000, 'm'), std::string(3000, 'm')}),
         413},
        {"one chunk past 4 KiB", te, chunked({std::string(5000, 'm')}), 413},
        {"a malformed chunk size", te, "zz\r\n" + marker + "\r\n0\r\n\r\n", 400},
        {"a chunk longer than it says", te, "3\r\n" + marker + "\r\n0\r\n\r\n", 400},
        {"another coding", "Transfer-Encoding: gzip\r\n", marker, 501},
        {"both framings", te + "Content-Length: 6\r\n", "manual", 400},
        {"two lengths", "Content-Length: 6\r\nContent-Length: 6\r\n", "manual", 400},
        {"a length that is no number", "Content-Length: 6x\r\n", "manual", 400},
        {"two hosts", "Host: evil.example\r\n", "manual", 400},
        {"two origins",
         "Origin: http://127.0.0.1:" + std::to_string(server_->port()) +
             "\r\nOrigin: http://evil.example\r\n",
         "manual", 400},
        {"an empty origin", "Origin: \r\n", "manual", 403},
        {"a header past 8 KiB", "X-Pad: " + std::string(9000, 'p') + "\r\n", "manual", 431},
    };
    for (const Case& c : cases) {
        const int fd = connectTo(server_->port());
        const std::string length = c.headers.find("Transfer-Encoding") == std::string::npos &&
                                           c.headers.find("Content-Length") == std::string::npos
                                       ? "Content-Length: " + std::to_string(c.body.size()) + "\r\n"
                                       : "";
        sendAll(fd, "POST " + withToken("/panel") + " HTTP/1.1\r\n" + own() + c.headers + length +
                        "\r\n" + c.body);
        const std::string got = readFrom(
            fd, [](const std::string&) { return false; }, 3s);
        ::close(fd);
        EXPECT_THAT(got, StartsWith("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.what;
        EXPECT_THAT(got, testing::Not(HasSubstr("MARKER"))) << c.what;
        EXPECT_THAT(got, testing::Not(HasSubstr("mmmm"))) << c.what;
    }
    const auto asked = hub_.takeAsked();
    EXPECT_EQ(asked.size(), 1u) << "the chunked action alone";
}

TEST_F(ServerTest, AnEndlessChunkedBodyIsRefusedAtOnceAndCostsNoMemory) {
    const int fd = connectTo(server_->port());
    sendAll(fd, "POST " + withToken("/panel") + " HTTP/1.1\r\n" + own() +
                    "Transfer-Encoding: chunked\r\n\r\n");
    // Chunks that never end, 8 KiB of them so far.
    const std::string chunk = "400\r\n" + std::string(1024, 'm') + "\r\n";
    for (int i = 0; i < 8; ++i) sendAll(fd, chunk);
    const std::string got = readFrom(
        fd, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 1s);
    EXPECT_THAT(got, StartsWith("HTTP/1.1 413 ")) << "answered once past 4 KiB, not at the end";
    // What the client still sends is read and dropped, then the connection is closed.
    for (int i = 0; i < 2048; ++i) sendAll(fd, chunk);
    ::close(fd);

    const int big = connectTo(server_->port());
    sendAll(big, "POST " + withToken("/panel") + " HTTP/1.1\r\n" + own() +
                     "Content-Length: 1000000000000\r\n\r\n");
    EXPECT_THAT(readFrom(
                    big, [](const std::string& s) { return !s.empty(); }, 1s),
                StartsWith("HTTP/1.1 413 "))
        << "a length too long is refused before any body";
    ::close(big);
}

TEST_F(ServerTest, AFullPanelQueueSaysWhenToAskAgain) {
    for (std::size_t i = 0; i < view::Hub::Limits{}.asked; ++i)
        ASSERT_EQ(request("POST", withToken("/panel"), own(), "computer").status, 202);
    const Reply full = request("POST", withToken("/panel"), own(), "computer");
    EXPECT_EQ(full.status, 429) << full.body;
    EXPECT_THAT(full.headers, HasSubstr("Retry-After: 1"));
    hub_.takeAsked();
    EXPECT_EQ(request("POST", withToken("/panel"), own(), "computer").status, 202);
}

TEST_F(ServerTest, APortInUseIsRefusedAsTheNetworkListenerRefusesIt) {
    view::ServerConfig c = config();
    c.port = server_->port();
    std::string error;
    EXPECT_EQ(start(c, error), nullptr) << "two listeners would split the connections";
    EXPECT_THAT(error, HasSubstr("cannot listen at 127.0.0.1:" + std::to_string(c.port)));
    EXPECT_THAT(error, HasSubstr("another program has that port: give another one, or 0 for "
                                 "any free port"));
    EXPECT_EQ(request("GET", withToken("/"), own()).status, 200) << "the first goes on";
}

}  // namespace
