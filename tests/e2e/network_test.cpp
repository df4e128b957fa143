// Lines across the network with the real peers, each started here on loopback and ended
// here: ser2net serving a pty of pa1175sim with RFC 2217, pyserial's RFC 2217 client against
// pa1175sim --listen, ados against pa1175sim --listen, and a raw tcp:// line through socat.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

#include "plottest/texts.h"
#include "tests/e2e/judged_run.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/expected_texts.h"
#include "tests/support/temp_files.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::Background;
using testing_support::Child;
using testing_support::onBuiltInSimulator;
using testing_support::runBinary;
using testing_support::simPath;
using testing_support::slurp;
using testing_support::text;

namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSocat = "/usr/bin/socat";

// A loopback port nobody listens on now, for a peer that takes its port from its config.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Waits at most `ms` until something listens on the loopback `port`.
bool awaitListening(std::uint16_t port, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ser2net with a YAML config of the test's own, serving the pty of a pa1175sim --pty on a
// free loopback port with telnet(rfc2217).
struct Ser2net {
    testing_support::TempDir dir{"kit-ser2net"};
    std::unique_ptr<Background> sim;
    std::unique_ptr<Child> server;
    std::uint16_t port = freePort();

    explicit Ser2net(const std::vector<std::string>& simArgs) {
        sim = std::make_unique<Background>(simPath(), joined({"--pty"}, simArgs));
        const std::string pty = sim->readLine(5000);
        EXPECT_THAT(pty, testing::StartsWith("/dev/"));
        const std::string config = dir / "ser2net.yaml";
        std::ofstream(config) << "%YAML 1.1\n---\nconnection: &plotter\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                              << "  connector: serialdev," << pty << ",2400n81,local\n";
        server = std::make_unique<Child>(
            kSer2net, std::vector<std::string>{"-n", "-u", "-c", config, "-P", dir / "pid"},
            std::string{});
        EXPECT_TRUE(awaitListening(port, 5000)) << server->err() << server->out();
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port); }
    ~Ser2net() {
        server->signal(SIGTERM);
        server->wait(5000);
    }
};

#define REQUIRE_PEER(path, package) \
    if (::access(path, X_OK) != 0) GTEST_SKIP() << package " missing: run tools/deps.sh test"

// The full check, all drawing subtests in a row, through ser2net and straight to pa1175sim
// --listen at once (each takes some twenty seconds of line time at 2400 baud): the console
// bytes are the built-in simulator's, and nothing goes wrong on the way.
TEST(OverTheNetwork, TheFullCheckPassesThroughSer2netAndStraightToTheSimulator) {
    REQUIRE_PEER(kSer2net, "ser2net");
    const std::vector<std::string> plotter = {"--sim", "pen-speed=0"};
    const auto expected = onBuiltInSimulator(joined(plotter, {"plottest"}), "YEK");
    ASSERT_EQ(expected.status, 0);
    ASSERT_THAT(expected.out, HasSubstr(text(plottest::Msg::titleE)));

    Ser2net bridge(plotter);
    Background listening(simPath(), joined({"--listen", "rfc2217://127.0.0.1:0"}, plotter));
    const std::string direct = listening.readLine(5000);
    ASSERT_THAT(direct, testing::StartsWith("rfc2217://127.0.0.1:"));

    Child viaSer2net(adosPath(), {"--line", "1=" + bridge.url(), "plottest"}, "YEK");
    Child straight(adosPath(), {"--line", "1=" + direct, "plottest"}, "YEK");
    ASSERT_EQ(viaSer2net.wait(90000), 0) << viaSer2net.err();
    ASSERT_EQ(straight.wait(90000), 0) << straight.err();
    EXPECT_EQ(viaSer2net.out(), expected.out);
    EXPECT_EQ(straight.out(), expected.out);
    EXPECT_EQ(viaSer2net.err(), "");
    EXPECT_EQ(straight.err(), "");
    EXPECT_EQ(listening.stop(SIGTERM), 0);
}

// A carriage that stops short, through ser2net: the paper is judged from the answers as on the
// built-in simulator, and the sheet a sound plotter draws marks the blocks not taken.
TEST(OverTheNetwork, AFaultyPlotterIsJudgedThroughSer2netAsOnTheBuiltInSimulator) {
    REQUIRE_PEER(kSer2net, "ser2net");
    const std::vector<std::string> plotter = {"--sim", "limit-x=4000"};
    const auto builtIn = testing_support::judgedRun(joined(plotter, {"plottest"}), "Y9K");
    ASSERT_EQ(builtIn.status, 7) << builtIn.err;
    Ser2net bridge(plotter);
    const auto real =
        testing_support::judgedRun({"--line", "1=" + bridge.url(), "plottest"}, "Y9K");
    EXPECT_EQ(real.status, builtIn.status) << real.err;
    EXPECT_EQ(real.out, builtIn.out);
    EXPECT_EQ(real.drawingLines(), builtIn.drawingLines());
    EXPECT_EQ(real.drawing(), builtIn.drawing());
    EXPECT_EQ(testing_support::marksOf(real.picture), testing_support::marksOf(builtIn.picture));
    EXPECT_EQ(real.report["divergences"]["count"], builtIn.drawing()["not_taken"].size());
}

// The speed that INT 14h function 0 sets crosses RFC 2217 and ser2net to the pty: a plotter
// at 9600 baud garbles with a test at 2400 as on the built-in simulator.
TEST(OverTheNetwork, ASpeedMismatchThroughSer2netFailsAsOnTheBuiltInSimulator) {
    REQUIRE_PEER(kSer2net, "ser2net");
    const std::vector<std::string> plotter = {"--sim", "line=9600,7N1", "--sim",
                                              "block-timeout-ms=100"};
    const std::vector<std::string> options = {"--cpu", "477", "plottest"};
    const auto expected = onBuiltInSimulator(joined(plotter, options), "Y9K");
    ASSERT_EQ(expected.status, 1);
    Ser2net bridge(plotter);
    Child ados(adosPath(), joined({"--line", "1=" + bridge.url()}, options), "Y9K");
    ASSERT_EQ(ados.wait(30000), 1) << ados.err();
    EXPECT_EQ(ados.out(), expected.out);
}

// pyserial's RFC 2217 client sets the simulator's line: at the plotter's 2400 baud an empty
// block gets TTTT CR, at 9600 the simulator garbles as on a wire.
TEST(OverTheNetwork, PyserialsRfc2217ClientSetsTheSimulatorsLine) {
    REQUIRE_PEER(kPython, "python3");
    if (runBinary(kPython, {"-c", "import serial.rfc2217"}).status != 0)
        GTEST_SKIP() << "python3-serial missing: run tools/deps.sh test";
    Background sim(simPath(), {"--listen", "rfc2217://127.0.0.1:0"});
    const std::string url = sim.readLine(5000);
    ASSERT_THAT(url, testing::StartsWith("rfc2217://127.0.0.1:"));
    const std::string script =
        "import sys, serial\n"
        "port = serial.serial_for_url(sys.argv[1], baudrate=int(sys.argv[2]), bytesize=7,\n"
        "                             parity='N', stopbits=1, timeout=2)\n"
        "port.write(b'\\n\\n')\n"
        "print(port.read(5).hex(' '), port.dsr, port.cts, port.cd)\n"
        "port.close()\n";
    const auto at2400 = runBinary(kPython, {"-c", script, url, "2400"});
    EXPECT_EQ(at2400.status, 0) << at2400.err;
    EXPECT_EQ(at2400.out, "54 54 54 54 0d True True True\n");
    const auto at9600 = runBinary(kPython, {"-c", script, url, "9600"});
    EXPECT_EQ(at9600.status, 0) << at9600.err;
    EXPECT_THAT(at9600.out, testing::Not(testing::StartsWith("54 54 54 54 0d")));
    EXPECT_THAT(at9600.out, testing::EndsWith(" True True True\n"));
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// The simulator's power switch drops DSR, CTS and carrier in NOTIFY-MODEMSTATE: ados's wire
// shows them off, and plottest finds a line fault, as with a local device. A fast processor
// keeps its waits for the silent plotter short.
TEST(OverTheNetwork, APowerOffOnTheSimulatorsPanelShowsOnTheWireAsDsrOff) {
    testing_support::TempDir dir("kit-netwire");
    Background sim(simPath(), {"--listen", "rfc2217://127.0.0.1:0", "--panel", "1000:power-off"});
    const std::string url = sim.readLine(5000);
    ASSERT_THAT(url, testing::StartsWith("rfc2217://127.0.0.1:"));
    const std::string wire = dir / "wire.txt";
    // Two runs: the power goes off in the first, and the second's first block finds it off.
    Child ados(adosPath(), {"--cpu", "477", "--line", "1=" + url, "--wire", wire, "plottest"},
               "Y9Y9K");
    ASSERT_EQ(ados.wait(30000), 1) << ados.err();
    const std::string seen = slurp(wire);
    EXPECT_THAT(seen, HasSubstr("modem lines from the plotter: DSR on, CTS on, carrier on"));
    EXPECT_THAT(seen, HasSubstr("modem lines from the plotter: DSR off, CTS off, carrier off"))
        << seen;
    EXPECT_THAT(ados.out(), HasSubstr(text(plottest::Msg::title9)));
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// A URL that cannot be one, or a port where nobody listens, is refused before the session
// starts, with status 2 and what to do.
TEST(OverTheNetwork, BadUrlsAndAbsentServersAreRefusedWithStatusTwo) {
    const std::uint16_t port = freePort();
    const std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(port);
    for (const auto& [binary, args, message] :
         std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
             {adosPath(),
              {"--line", "1=tcp://127.0.0.1", "plottest"},
              "ados: --line 1=tcp://127.0.0.1: the port is missing; give rfc2217://HOST:PORT or "
              "tcp://HOST:PORT\n"},
             {adosPath(),
              {"--line", "1=" + nobody, "plottest"},
              "ados: channel 1: cannot connect to " + nobody +
                  ": Connection refused; check that the server runs there and listens on that "
                  "port\n"},
             {simPath(),
              {"--listen", "rfc2217://127.0.0.1:x"},
              "pa1175sim: --listen rfc2217://127.0.0.1:x: the port must be a number from 0 to "
              "65535; give rfc2217://[HOST:]PORT or tcp://[HOST:]PORT\n"}}) {
        const auto run = runBinary(binary, args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }
}

// The simulator's line errors cross RFC 2217 as NOTIFY-LINESTATE before the character they
// spoil, and a break as a break: plottest reports each as it does on the built-in simulator.
class LineErrorsOverTheNetwork : public testing::TestWithParam<std::string> {};

TEST_P(LineErrorsOverTheNetwork, ShowAsOnTheBuiltInSimulator) {
    const std::vector<std::string> plotter = {"--sim", "line-error=" + GetParam()};
    // At the standard processor speed: its waits leave a loaded host time to answer.
    const std::vector<std::string> options = {"plottest"};
    const auto expected = onBuiltInSimulator(joined(plotter, options), "Y4K");
    ASSERT_EQ(expected.status, 1);
    Background sim(simPath(), joined({"--listen", "rfc2217://127.0.0.1:0"}, plotter));
    const std::string url = sim.readLine(5000);
    ASSERT_THAT(url, testing::StartsWith("rfc2217://127.0.0.1:"));
    Child ados(adosPath(), joined({"--line", "1=" + url}, options), "Y4K");
    ASSERT_EQ(ados.wait(30000), 1) << ados.err();
    EXPECT_EQ(ados.out(), expected.out);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineErrorsOverTheNetwork,
                         testing::Values("parity@2", "framing@3", "overrun@2", "break@2"),
                         [](const auto& info) {
                             return info.param.substr(0, info.param.find('@'));
                         });

// A raw tcp:// line carries bytes only, and the start-up line says so: socat makes a pty,
// which pa1175sim serves, and then listens on loopback for the line that leads to it.
TEST(OverTheNetwork, ARawTcpLineThroughSocatCarriesThePlottersBlocks) {
    REQUIRE_PEER(kSocat, "socat");
    testing_support::TempDir dir("kit-nettcp");
    const std::string pty = dir / "plotter";
    const std::uint16_t port = freePort();
    Child socat(kSocat,
                {"-d", "-d", "pty,raw,echo=0,link=" + pty,
                 "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"},
                {});
    for (int i = 0; i < 250 && socat.err().find("listening on") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_THAT(socat.err(), HasSubstr("listening on"));
    Child sim(simPath(), {pty}, {});
    // It holds the pty once it says what it serves.
    for (int i = 0; i < 500 && sim.err().find("pa1175sim: serving ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_THAT(sim.err(), HasSubstr("pa1175sim: serving " + pty));

    const std::vector<std::string> options = {"plottest"};
    const auto expected = onBuiltInSimulator(options, "Y4K");
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    Child ados(adosPath(), joined({"-v", "--line", "1=" + url}, options), "Y4K");
    ASSERT_EQ(ados.wait(30000), 0) << ados.err() << sim.err();
    EXPECT_EQ(ados.out(), expected.out);
    EXPECT_THAT(ados.err(),
                HasSubstr("ados: channel 1 leads to " + url +
                          " (raw TCP: only bytes cross, no line settings or modem lines)\n"));
    socat.signal(SIGTERM);
    EXPECT_EQ(socat.wait(5000), 128 + SIGTERM);
    // Its pty went with socat: it waits for it to come back until a signal ends it.
    EXPECT_EQ(sim.wait(300), -1);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000), 0);
}

}  // namespace
