// The network line end and the port server over loopback: against each other, and against
// plain sockets standing for a raw port, a silent server and hostile clients.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "host/wall_clock.h"
#include "net/network_line.h"
#include "net/port_server.h"

namespace {

using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    for (auto x : b) a.push_back(x);
    return a;
}
namespace t = net::telnet;
namespace cp = net::comport;

net::LineUrl url(const std::string& text) {
    auto parsed = net::parseLineUrl(text, true);
    EXPECT_TRUE(std::holds_alternative<net::LineUrl>(parsed)) << std::get<std::string>(parsed);
    return std::get<net::LineUrl>(parsed);
}

// Polls `done` for at most `ms`, a millisecond apart.
bool within(int ms, const std::function<bool()>& done) {
    for (int i = 0; i < ms; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A listening socket on a free loopback port, standing for a server the test scripts.
struct PlainServer {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    explicit PlainServer(std::uint16_t at = 0) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(at);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~PlainServer() { ::close(fd); }
    int accept(int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 ? ::accept(fd, nullptr, nullptr) : -1;
    }
};

// What has arrived on `fd` within `ms`, until `enough` says it is enough.
Bytes readFor(int fd, int ms, const std::function<bool(const Bytes&)>& enough) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!enough(got) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

int connectTo(std::uint16_t port, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(rc == 0 || (!wait && errno == EINPROGRESS)) << std::strerror(errno);
    return fd;
}

std::unique_ptr<net::NetworkLine> openLine(const std::string& text, const devices::TimeSource& time,
                                           std::vector<std::string>& warnings) {
    auto opened =
        net::NetworkLine::open(std::get<net::LineUrl>(net::parseLineUrl(text, false)), time,
                               [&warnings](const std::string& w) { warnings.push_back(w); });
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

TEST(LineUrl, ParsesBothFormsAndSaysWhatIsWrong) {
    EXPECT_EQ(url("rfc2217://bench:3001"),
              (net::LineUrl{net::LineUrl::Scheme::rfc2217, "bench", 3001, true}));
    EXPECT_EQ(url("tcp://[::1]:7").text(), "tcp://[::1]:7");
    const auto loopback = url("tcp://0");
    EXPECT_EQ(loopback.host, "127.0.0.1");
    EXPECT_FALSE(loopback.hostGiven);
    for (const auto& [text, listening, why] :
         std::vector<std::tuple<std::string, bool, std::string>>{
             {"rfc2217://bench", false, "the port is missing"},
             {"tcp://bench:0", false, "the port must be a number from 1 to 65535"},
             {"tcp://:80", true, "the host before ':' is missing"},
             {"rfc2217://h:99999", true, "from 0 to 65535"},
             {"telnet://h:1", false, "give rfc2217://HOST:PORT or tcp://HOST:PORT"}}) {
        auto parsed = net::parseLineUrl(text, listening);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_THAT(std::get<std::string>(parsed), HasSubstr(why));
    }
}

// The server run by a thread of its own, as pa1175sim runs it: it echoes what arrives, and
// 'P' switches the plotter off.
struct ServedPort {
    host::WallClock clock;
    std::vector<std::string> warnings;
    std::unique_ptr<net::PortServer> server;
    std::atomic<bool> stop{false};
    std::atomic<bool> breakSeen{false};
    std::optional<devices::Frame> clientFrame;
    std::thread thread;

    explicit ServedPort(const std::string& at) {
        auto made = net::PortServer::listen(
            url(at), clock, [this](const std::string& w) { warnings.push_back(w); });
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<net::PortServer>>(made));
        server = std::move(std::get<0>(made));
        server->showModem({true, true, true, false});
        thread = std::thread([this] {
            while (!stop) {
                while (auto r = server->receive()) {
                    if (r->value == 'P') server->showModem({});
                    server->sendReceived(*r);
                }
                if (server->pollBreakDetected()) breakSeen = true;
                if (auto f = server->clientFrame()) clientFrame = f;
                pollfd p{server->fd(), POLLIN, 0};
                ::poll(&p, 1, 1);
            }
        });
    }
    ~ServedPort() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

TEST(NetworkLine, Rfc2217SettingsDataModemLinesAndBreakCrossToOurServer) {
    ServedPort port("rfc2217://127.0.0.1:0");
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto line = openLine(port.server->address(), clock, warnings);
    ASSERT_TRUE(line);
    const devices::Frame frame{9600, 8, devices::Parity::even, 2};
    line->setFrame(frame);
    EXPECT_EQ(line->frame(), frame);  // answered within the call
    EXPECT_TRUE(line->pollModemInputs().dsr);

    for (std::uint8_t b : {std::uint8_t{'a'}, std::uint8_t{0xFF}}) line->send(b);
    Bytes echoed;
    EXPECT_TRUE(within(2000, [&] {
        while (auto r = line->receive()) echoed.push_back(r->value);
        return echoed.size() >= 2;
    }));
    EXPECT_EQ(echoed, (Bytes{'a', 0xFF}));

    line->send('P');
    EXPECT_TRUE(within(2000, [&] { return !line->pollModemInputs().dsr; }));
    EXPECT_EQ(line->pollModemInputs(), devices::ModemInputs{});
    line->setBreak(true);
    EXPECT_TRUE(within(2000, [&] { return port.breakSeen.load(); }));
    port.finish();
    EXPECT_EQ(port.clientFrame, frame);
    EXPECT_THAT(warnings, testing::IsEmpty());
    ASSERT_EQ(port.warnings.size(), 1u);
    EXPECT_THAT(port.warnings[0], HasSubstr("a client connected from 127.0.0.1:"));
}

// The client's side of the conversation, byte for byte, with a server that agrees to
// COM-PORT and then answers nothing (as ser2net answers no SET-CONTROL for a pty): the
// settings, DTR and RTS raised, the masks and the purge go out, and the line goes on.
TEST(NetworkLine, SetsTheRemotePortUpAndGoesOnWithoutAnswers) {
    PlainServer plain;
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto line = openLine("rfc2217://127.0.0.1:" + std::to_string(plain.port), clock, warnings);
    ASSERT_TRUE(line);
    const int peer = plain.accept(2000);
    ASSERT_GE(peer, 0);
    const Bytes agree = {t::kIac,    t::kDo,  t::kComPort, t::kIac,   t::kWill,
                         t::kBinary, t::kIac, t::kDo,      t::kBinary};
    ASSERT_EQ(::send(peer, agree.data(), agree.size(), 0), static_cast<ssize_t>(agree.size()));
    const auto start = std::chrono::steady_clock::now();
    line->setFrame({2400, 7, devices::Parity::none, 1});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("did not answer the line setting 2400 baud 7N1"));

    auto sb = [](std::uint8_t code, const Bytes& value) {
        return Bytes{t::kIac, t::kSb, t::kComPort, code} + value + Bytes{t::kIac, t::kSe};
    };
    Bytes expected = {t::kIac,    t::kWill, t::kComPort, t::kIac,   t::kWill,
                      t::kBinary, t::kIac,  t::kDo,      t::kBinary};
    for (const Bytes& part :
         {sb(cp::kSetControl, {cp::kDtrOn}), sb(cp::kSetControl, {cp::kRtsOn}),
          sb(cp::kSetBaudrate, {0, 0, 9, 0x60}), sb(cp::kSetDatasize, {7}),
          sb(cp::kSetParity, {cp::kParityNone}), sb(cp::kSetStopsize, {cp::kStopOne}),
          sb(cp::kSetLinestateMask, {cp::line::kErrors}),
          sb(cp::kSetModemstateMask, {t::kIac, t::kIac}), sb(cp::kPurgeData, {cp::kPurgeBoth})})
        expected.insert(expected.end(), part.begin(), part.end());
    const Bytes got =
        readFor(peer, 2000, [&](const Bytes& b) { return b.size() >= expected.size(); });
    EXPECT_EQ(Bytes(got.begin(), got.begin() + std::min(got.size(), expected.size())), expected);

    // Modem lines told all off by a server that answered no DTR or RTS: a port without them
    // (ser2net's pty), which stands for a plotter switched on.
    const Bytes off = sb(107, {0});
    ASSERT_EQ(::send(peer, off.data(), off.size(), 0), static_cast<ssize_t>(off.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(line->pollModemInputs().dsr);

    // A line error told before a character marks that character; IAC doubled is one byte.
    const Bytes in = {t::kIac, t::kSb, t::kComPort, 106,     cp::line::kParity,
                      t::kIac, t::kSe, 'T',         t::kIac, t::kIac};
    ASSERT_EQ(::send(peer, in.data(), in.size(), 0), static_cast<ssize_t>(in.size()));
    std::vector<devices::Received> arrived;
    EXPECT_TRUE(within(2000, [&] {
        while (auto r = line->receive()) arrived.push_back(*r);
        return arrived.size() >= 2;
    }));
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_TRUE(arrived[0].parityError);
    EXPECT_EQ(arrived[0].value, 'T');
    EXPECT_FALSE(arrived[1].parityError);
    EXPECT_EQ(arrived[1].value, 0x7F);  // seven data bits
    ::close(peer);
}

// What the server answers it took is the line's frame, whatever was asked, and a warning says
// the two differ.
TEST(NetworkLine, TheFrameIsWhatTheServerAnswered) {
    PlainServer plain;
    std::thread server([&] {
        const int peer = plain.accept(2000);
        if (peer < 0) return;
        // Agrees, then answers each setting as a port that runs at 9600 baud whatever it is
        // asked (one byte of agreement and four settings: it waits for the stop size).
        const Bytes agree = {t::kIac, t::kDo, t::kComPort};
        ::send(peer, agree.data(), agree.size(), 0);
        readFor(peer, 2000, [](const Bytes& b) {
            const Bytes stop = {t::kIac, t::kSb, t::kComPort, cp::kSetStopsize};
            return std::search(b.begin(), b.end(), stop.begin(), stop.end()) != b.end();
        });
        Bytes answers;
        for (const Bytes& a : {Bytes{101, 0, 0, 0x25, 0x80}, Bytes{102, 7},
                               Bytes{103, cp::kParityNone}, Bytes{104, cp::kStopOne}})
            answers = answers + Bytes{t::kIac, t::kSb, t::kComPort} + a + Bytes{t::kIac, t::kSe};
        ::send(peer, answers.data(), answers.size(), 0);
        readFor(peer, 100, [](const Bytes&) { return false; });
        ::close(peer);
    });
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto line = openLine("rfc2217://127.0.0.1:" + std::to_string(plain.port), clock, warnings);
    ASSERT_TRUE(line);
    line->setFrame({2400, 7, devices::Parity::none, 1});
    EXPECT_EQ(line->frame(), (devices::Frame{9600, 7, devices::Parity::none, 1}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("set the remote port to 9600 baud 7N1, not 2400 baud 7N1 "
                                       "as asked; the line may garble what it carries"));
    server.join();
}

// A server that refuses COM-PORT is told once and not waited for: only bytes cross.
TEST(NetworkLine, AServerThatRefusesRfc2217CarriesBytesOnly) {
    PlainServer plain;
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto line = openLine("rfc2217://127.0.0.1:" + std::to_string(plain.port), clock, warnings);
    ASSERT_TRUE(line);
    const int peer = plain.accept(2000);
    ASSERT_GE(peer, 0);
    const Bytes refuse = {t::kIac, t::kDont, t::kComPort};
    ASSERT_EQ(::send(peer, refuse.data(), refuse.size(), 0), 3);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) line->setFrame({2400, 7, devices::Parity::none, 1});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("refused RFC 2217: only bytes cross"));
    line->send('\n');
    const Bytes got =
        readFor(peer, 2000, [](const Bytes& b) { return !b.empty() && b.back() == '\n'; });
    EXPECT_EQ(got.back(), '\n');
    ::close(peer);
}

// A raw port carries bytes only; a connection that drops is a dead line, told once, tried
// again, and told once more when it is back.
TEST(NetworkLine, ARawPortThatDropsIsTriedAgainUntilItIsBack) {
    auto plain = std::make_unique<PlainServer>();
    const std::uint16_t port = plain->port;
    host::WallClock clock;
    std::vector<std::string> warnings;
    const std::string at = "tcp://127.0.0.1:" + std::to_string(port);
    auto line = openLine(at, clock, warnings);
    ASSERT_TRUE(line);
    line->reopenWhenBack(20'000'000);
    int peer = plain->accept(2000);
    ASSERT_GE(peer, 0);
    line->setFrame({9600, 8, devices::Parity::none, 1});
    for (std::uint8_t b : {0x0A, 0xFF, 0x0A}) line->send(b);
    EXPECT_EQ(readFor(peer, 2000, [](const Bytes& b) { return b.size() >= 3; }),
              (Bytes{0x0A, 0xFF, 0x0A}));
    EXPECT_TRUE(line->pollModemInputs().dsr);

    plain.reset();  // nobody listens any more
    ::close(peer);
    EXPECT_TRUE(within(2000, [&] { return line->pollModemInputs() == devices::ModemInputs{}; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few tries refused
    EXPECT_TRUE(line->vanished());
    line->send('x');  // lost, as on a pulled cable

    plain = std::make_unique<PlainServer>(port);
    EXPECT_TRUE(within(2000, [&] { return line->pollModemInputs().dsr; }));
    peer = plain->accept(2000);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "TTTT\r", 5, 0), 5);
    std::string reply;
    EXPECT_TRUE(within(2000, [&] {
        while (auto r = line->receive()) reply += static_cast<char>(r->value);
        return reply.size() >= 5;
    }));
    EXPECT_EQ(reply, "TTTT\r");
    // Told back once it stays.
    EXPECT_TRUE(within(2000, [&] {
        line->pollModemInputs();
        return warnings.size() >= 2;
    }));
    ASSERT_EQ(warnings.size(), 2u) << testing::PrintToString(warnings);
    EXPECT_THAT(warnings[0], testing::StartsWith("the connection to " + at + " went away ("));
    EXPECT_THAT(warnings[0], HasSubstr("trying it again until it is back"));
    EXPECT_EQ(warnings[1], "the connection to " + at + " is back");
    ::close(peer);
}

// A server that takes each connection and drops it: after the first bytes it reads, or after
// its own first byte; until told to keep them.
class DroppingServer {
  public:
    enum class Drops { afterReading, afterSending };
    explicit DroppingServer(Drops how) : how_(how) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = server_.accept(5);
                if (fd < 0) continue;
                ++accepted_;
                if (keep_) {
                    kept_.push_back(fd);
                    continue;
                }
                if (how_ == Drops::afterSending) {
                    (void)::send(fd, "x", 1, MSG_NOSIGNAL);
                } else {
                    readFor(fd, 20, [](const Bytes& b) { return b.size() >= 11; });
                }
                ::close(fd);
            }
        });
    }
    ~DroppingServer() {
        stop_ = true;
        thread_.join();
        for (int fd : kept_) ::close(fd);
    }
    std::uint16_t port() const { return server_.port; }
    int accepted() const { return accepted_; }
    void keep() { keep_ = true; }

  private:
    PlainServer server_;
    Drops how_;
    std::atomic<bool> stop_{false}, keep_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> kept_;
    std::thread thread_;
};

TEST(NetworkLine, AServerThatKeepsDroppingIsTriedEverMoreSlowlyAndToldOfOnce) {
    struct StepClock final : devices::TimeSource {
        devices::Nanos read() const override { return t; }
        devices::Nanos t = 0;
    };
    constexpr devices::Nanos kMs = 1'000'000;
    for (const auto how :
         {DroppingServer::Drops::afterReading, DroppingServer::Drops::afterSending})
        for (const std::string scheme : {"rfc2217", "tcp"}) {
            const std::string what = scheme + (how == DroppingServer::Drops::afterReading
                                                   ? ", dropped after 11 bytes"
                                                   : ", dropped after its first byte");
            DroppingServer server(how);
            StepClock clock;
            std::vector<std::string> warnings;
            const std::string at = scheme + "://127.0.0.1:" + std::to_string(server.port());
            auto line = openLine(at, clock, warnings);
            ASSERT_TRUE(line) << what;
            line->reopenWhenBack(200 * kMs);
            // The session's time, a look every 5 ms.
            auto run = [&](int ms) {
                for (int i = 0; i < ms; i += 5) {
                    clock.t += 5 * kMs;
                    line->pollModemInputs();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            };
            run(5000);
            // Once every 0.2 s would be 25; doubling from there, 6 or so.
            EXPECT_LE(server.accepted(), 10) << what;
            EXPECT_GE(server.accepted(), 3) << what << ": still tried";
            ASSERT_EQ(warnings.size(), 1u) << what << testing::PrintToString(warnings);
            EXPECT_THAT(warnings[0], HasSubstr("went away")) << what;

            server.keep();
            run(7000);  // the longest wait, then a second that it stays
            ASSERT_EQ(warnings.size(), 2u) << what << testing::PrintToString(warnings);
            EXPECT_THAT(warnings[1], testing::StartsWith("the connection to " + at + " is back"))
                << what;
            EXPECT_TRUE(line->present()) << what;
        }
}

TEST(NetworkLine, NobodyListeningIsACleanRefusal) {
    PlainServer plain;
    const std::uint16_t port = plain.port;
    ::close(plain.fd);
    plain.fd = -1;
    host::WallClock clock;
    auto opened = net::NetworkLine::open(std::get<net::LineUrl>(net::parseLineUrl(
                                             "rfc2217://127.0.0.1:" + std::to_string(port), false)),
                                         clock, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_THAT(std::get<std::string>(opened),
                HasSubstr("cannot connect to rfc2217://127.0.0.1:" + std::to_string(port) +
                          ": Connection refused; check that the server runs there"));
}

// Hostile clients: a hundred at once beside the one served, a megabyte of subnegotiation, a
// client that never reads. Each look does a bounded amount, the first client is served
// throughout, and each fault is told once.
TEST(PortServer, HostileClientsCostABoundedAmountAndTheClientIsServed) {
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto made = net::PortServer::listen(url("tcp://0"), clock,
                                        [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<net::PortServer>>(made));
    net::PortServer& server = *std::get<0>(made);
    const auto port = url(server.address()).port;
    const int first = connectTo(port);
    EXPECT_TRUE(within(2000, [&] {
        server.receive();
        return server.hasClient();
    }));

    std::vector<int> others;
    for (int i = 0; i < 100; ++i) others.push_back(connectTo(port, false));
    for (int i = 0; i < 100; ++i) server.receive();  // a bounded number accepted each time
    for (int fd : others) {
        const Bytes told = readFor(fd, 2000, [](const Bytes& b) { return b.size() >= 10; });
        EXPECT_THAT(std::string(told.begin(), told.end()), HasSubstr("the port is busy"));
        ::close(fd);
    }
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[1], HasSubstr("was told the port is busy and closed"));

    ASSERT_EQ(::send(first, "ok", 2, 0), 2);
    std::string got;
    EXPECT_TRUE(within(2000, [&] {
        while (auto r = server.receive()) got += static_cast<char>(r->value);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, "ok");
    ::close(first);
    EXPECT_TRUE(within(2000, [&] {
        server.receive();
        return !server.hasClient();
    }));
    EXPECT_THAT(warnings.back(), HasSubstr("went away"));
}

// A peer that never reads: what waits for it stops at the bound, and writing never blocks.
TEST(Connection, WhatWaitsForAPeerThatNeverReadsIsBounded) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    net::Connection c(pair[0]);
    const Bytes chunk(64 * 1024, 'x');
    bool dropped = false;
    for (int i = 0; i < 64 && !dropped; ++i) dropped = !c.write(chunk);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(c.pending(), net::Connection::kMaxPending);
    EXPECT_TRUE(c.isOpen());
    ::close(pair[1]);
    c.flush();
    EXPECT_FALSE(c.isOpen());
    EXPECT_THAT(c.lost().value_or(""), HasSubstr("Broken pipe"));
}

TEST(PortServer, AMegabyteOfSubnegotiationIsToldOnceAndTheSessionGoesOn) {
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto made = net::PortServer::listen(url("rfc2217://0"), clock,
                                        [&](const std::string& w) { warnings.push_back(w); });
    net::PortServer& server = *std::get<0>(made);
    const int client = connectTo(url(server.address()).port);
    Bytes flood = {t::kIac, t::kWill, t::kComPort, t::kIac, t::kSb, t::kComPort, 0};
    flood.resize(flood.size() + (1 << 20), 'x');
    flood.insert(flood.end(), {t::kIac, t::kSe, 'o', 'k'});
    std::thread writer([&] { ::send(client, flood.data(), flood.size(), MSG_NOSIGNAL); });
    std::string got;
    EXPECT_TRUE(within(10000, [&] {
        while (auto r = server.receive()) got += static_cast<char>(r->value);
        return got.size() >= 2;
    }));
    writer.join();
    EXPECT_EQ(got, "ok");
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) {
                                return w.find("longer than 64 bytes") != std::string::npos;
                            }),
              1);
    ::close(client);
}

// A client that sends far more than the line carries is held back by the network's flow
// control once the line holds a receiver's worth: nothing is lost, nothing piles up.
TEST(PortServer, AFloodingClientIsHeldBackAndNothingIsLost) {
    host::WallClock clock;
    auto made = net::PortServer::listen(url("tcp://0"), clock, {});
    net::PortServer& server = *std::get<0>(made);
    server.setFrame({1'000'000, 8, devices::Parity::none, 1});  // ten microseconds a character
    const int client = connectTo(url(server.address()).port);
    Bytes flood(4 * net::Receiver::kCapacity);
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] { ::send(client, flood.data(), flood.size(), MSG_NOSIGNAL); });
    Bytes got;
    bool overrun = false;
    EXPECT_TRUE(within(10000, [&] {
        while (auto r = server.receive()) {
            got.push_back(r->value);
            overrun = overrun || r->overrun;
        }
        return got.size() >= flood.size();
    }));
    writer.join();
    EXPECT_FALSE(overrun);
    EXPECT_EQ(got, flood);
    ::close(client);
}

TEST(PortServer, AHostOtherThanLoopbackIsWarnedOf) {
    host::WallClock clock;
    std::vector<std::string> warnings;
    auto made = net::PortServer::listen(url("tcp://0.0.0.0:0"), clock,
                                        [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<net::PortServer>>(made));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("open to every computer that reaches this one"));
    auto taken = net::PortServer::listen(url(std::get<0>(made)->address()), clock, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(taken));
    EXPECT_THAT(std::get<std::string>(taken), HasSubstr("Address already in use"));
}

}  // namespace
