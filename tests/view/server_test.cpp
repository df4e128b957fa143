// The bench's HTTP server, loaded as the programs load it, serving a hub over loopback.
#include "view/server.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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
        auto start = reinterpret_cast<view::StartFn>(::dlsym(module_, view::kStartSymbol));
        ASSERT_NE(start, nullptr);
        view::ServerConfig config;
        config.program = "ados";
        std::string error;
        server_.reset(start(view::kAbi, config, hub_, error));
        ASSERT_NE(server_, nullptr) << error;
        const std::string url = server_->url();
        token_ = url.substr(url.find("token=") + 6);
        host_ = "127.0.0.1:" + std::to_string(server_->port());
    }
    void TearDown() override {
        hub_.end();
        server_.reset();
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
        if (c.status == 403) {
            EXPECT_THAT(r.body, testing::Not(HasSubstr("<html")));
        }
    }
    EXPECT_TRUE(hub_.takeAsked().empty());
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

}  // namespace
