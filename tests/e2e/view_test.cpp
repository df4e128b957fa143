// ados and pa1175sim with --view: the bench served by the real binaries.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/on_a_terminal.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_files.h"

namespace {

using namespace testing_support;
using testing::HasSubstr;

struct Bench {
    int port = 0;
    std::string token;
};

// The address the program printed on standard error, waiting for it 10 s at most.
Bench benchOf(const Child& child) {
    static const std::regex line(R"(the bench: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    for (int waited = 0; waited < 10000; waited += 10) {
        std::smatch m;
        const std::string err = child.err();
        if (std::regex_search(err, m, line)) return {std::stoi(m[1]), m[2]};
        usleep(10000);
    }
    ADD_FAILURE() << "no bench address; standard error: " << child.err();
    return {};
}

std::string host(const Bench& b) {
    return "Host: 127.0.0.1:" + std::to_string(b.port) + "\r\n";
}

TEST(View, TheSimulatorsBenchWantsItsTokenAndHostAndActsOnItsPanel) {
    Child sim(simPath(), {"--pty", "--view", "0"}, "", false);
    const Bench b = benchOf(sim);
    ASSERT_GT(b.port, 0);
    const std::string t = "?token=" + b.token;
    struct Case {
        std::string what, method, target, headers, body;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page", "GET", "/" + t, host(b), "", 200},
        {"no token", "GET", "/events", host(b), "", 403},
        {"a rebinding name", "GET", "/" + t,
         "Host: attacker.example:" + std::to_string(b.port) + "\r\n", "", 403},
        {"a cross-site post", "POST", "/panel" + t, host(b) + "Origin: http://attacker.example\r\n",
         "power-off", 403},
        {"an unknown path", "GET", "/admin" + t, host(b), "", 404},
        {"an unknown action", "POST", "/panel" + t, host(b), "launch", 400},
        {"a huge body", "POST", "/panel" + t, host(b), std::string(100000, 'x'), 413},
        {"the picture", "GET", "/drawing.svg" + t, host(b), "", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(request(b.port, c.method, c.target, c.headers, c.body).status, c.status)
            << c.what;
    EXPECT_THAT(sim.err(), testing::Not(HasSubstr("power off")));

    const Reply asked = request(b.port, "POST", "/panel",
                                host(b) + "Authorization: Bearer " + b.token + "\r\n", "manual");
    EXPECT_EQ(asked.status, 202) << asked.body;
    // As the Ctrl-T keys confirm it, on standard error.
    bool confirmed = false;
    for (int waited = 0; waited < 5000 && !confirmed; waited += 10) {
        confirmed = sim.err().find("manual, off line: it answers nothing") != std::string::npos;
        usleep(10000);
    }
    EXPECT_TRUE(confirmed) << sim.err();
    Stream events(b.port, "GET /events" + t + " HTTP/1.1\r\n" + host(b) + "\r\n");
    EXPECT_TRUE(events.waitFor("\"manual\":true")) << events.got();
    // The line as the simulator's status line tells it: port, frame, characters each way.
    EXPECT_TRUE(events.waitFor(" 0 characters in, 0 out")) << events.got();
    EXPECT_THAT(events.got(), HasSubstr(": 2400 baud 7N1, shows DSR on, CTS on, carrier on"));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(10000), 0);
}

// A block sent on a raw pty and the plotter's reply, up to its CR, waiting 2 s at most.
std::string exchangeOn(int fd, const std::string& block) {
    EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    std::string reply;
    pollfd p{fd, POLLIN, 0};
    while (reply.find('\r') == std::string::npos && ::poll(&p, 1, 2000) == 1) {
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    return reply;
}

// The operator puts in a fresh sheet from the page: the next stroke goes on a second sheet. A
// watcher's token may not.
TEST(View, ANewSheetFromThePageTakesTheNextStroke) {
    TempDir dir("view-new-sheet");
    Child sim(simPath(), {"--pty", "--view", "0", "--plot", dir / "p.svg"}, "", false);
    const Bench b = benchOf(sim);
    ASSERT_GT(b.port, 0);
    ASSERT_TRUE(sim.awaitOutput("\n", 5000));
    const std::string pty = sim.out().substr(0, sim.out().find('\n'));
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << pty;
    termios raw{};
    ASSERT_EQ(::tcgetattr(fd, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
    EXPECT_EQ(exchangeOn(fd, "\nSP1;MA100 100;DA500 100;\n"), "TTTT\r");

    std::smatch watch;
    const std::string err = sim.err();
    ASSERT_TRUE(std::regex_search(err, watch, std::regex("to watch only: \\S+token=([0-9a-f]+)")))
        << err;
    auto ask = [&](const std::string& token) {
        return request(b.port, "POST", "/panel?token=" + token, host(b), "new-sheet").status;
    };
    EXPECT_EQ(ask(watch[1]), 403);
    EXPECT_EQ(ask(b.token), 202);
    bool confirmed = false;
    for (int waited = 0; waited < 5000 && !confirmed; waited += 10) {
        confirmed =
            sim.err().find("a new sheet: what is drawn next goes on it") != std::string::npos;
        usleep(10000);
    }
    EXPECT_TRUE(confirmed) << sim.err();
    EXPECT_EQ(exchangeOn(fd, "\nMA300 300;DA300 900;\n"), "TTTT\r");
    ::close(fd);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(10000), 0) << sim.err();
    const std::string svg = slurp(dir / "p.svg");
    EXPECT_THAT(svg, HasSubstr("data-sheet=\"1\""));
    EXPECT_THAT(svg, HasSubstr("data-sheet=\"2\""));
    EXPECT_THAT(svg, testing::Not(HasSubstr("data-sheet=\"3\"")));
}

// Everything a session writes, but its report's command line (which names --view).
struct Outputs {
    std::string screen, trace, picture, log, wire;
    nlohmann::json report;
};

Outputs runSession(const std::string& keys, std::vector<std::string> extra, bool view) {
    TempDir dir("view-same");
    std::vector<std::string> args = {"--fast",        "--trace",     dir / "trace.txt",
                                     "--plot",        dir / "p.svg", "--log",
                                     dir / "log.txt", "--report",    dir / "report.json"};
    for (auto& e : extra) args.push_back(e == "WIRE" ? dir / "wire.txt" : e);
    if (view) args.insert(args.end(), {"--view", "0"});
    args.push_back("plottest");
    const RunResult r = runBinary(adosPath(), args, keys);
    Outputs o;
    o.screen = r.out;
    o.trace = slurp(dir / "trace.txt");
    o.picture = slurp(dir / "p.svg");
    o.log = slurp(dir / "log.txt");
    o.wire = extra.empty() ? "" : slurp(dir / "wire.txt");
    o.report = nlohmann::json::parse(slurp(dir / "report.json"));
    o.report.erase("command");
    return o;
}

TEST(View, ASessionIsTheSameWithAndWithoutTheView) {
    // Subtests 9 and A drawn, then 2 (a checksum refused), with and without the wire heard.
    const std::string keys = "Y9\rA\r2\rK";
    for (const auto& extra : {std::vector<std::string>{}, {"--wire", "WIRE"}}) {
        const Outputs plain = runSession(keys, extra, false),
                      viewed = runSession(keys, extra, true);
        EXPECT_EQ(plain.screen, viewed.screen);
        EXPECT_EQ(plain.trace, viewed.trace);
        EXPECT_EQ(plain.picture, viewed.picture);
        EXPECT_EQ(plain.log, viewed.log);
        EXPECT_EQ(plain.wire, viewed.wire);
        EXPECT_EQ(plain.report, viewed.report);
        EXPECT_THAT(plain.picture, HasSubstr("<polyline"));
    }
}

// Peak resident memory of a running process, in KiB.
long peakKib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Peak memory after `runs` runs of 250 cycles of subtest 9 in fast mode, while a browser that
// asked for the events never reads them.
long peakWithAStuckReader(int runs) {
    Child ados(adosPath(), {"--fast", "--view", "0", "plottest"}, "", false);
    const Bench b = benchOf(ados);
    const int fd = connectTo(b.port);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendAll(fd, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
    std::string keys;
    for (int i = 0; i < runs; ++i) keys += "N\r\r\r\r\r\rNYFA9";  // 250 cycles of 9
    ados.type(keys);
    // The session waits at the dialog once every cycle has run.
    long peak = -1;
    for (int waited = 0; waited < 60000; waited += 50) {
        if (ados.wait(0) != -1) break;
        std::ifstream stat("/proc/" + std::to_string(ados.pid()) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // Asleep with every tally printed: at the last prompt.
        const auto state = s.find(") ");
        const std::string out = ados.out();
        if (state != std::string::npos && s[state + 2] == 'S' &&
            std::count(out.begin(), out.end(), '=') >= 2 * runs * 250) {
            peak = peakKib(ados.pid());
            break;
        }
        usleep(50000);
    }
    EXPECT_GT(peak, 0) << "the session did not reach its last prompt: " << ados.err();
    ados.type("K");
    EXPECT_EQ(ados.wait(20000), 0) << ados.err();
    ::close(fd);
    return peak;
}

// The niceness of each thread of a process but its first.
std::vector<int> nicenessOfTheOtherThreads(int pid) {
    std::vector<int> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        if (task.path().filename() == std::to_string(pid)) continue;
        std::ifstream stat(task.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // After the name, fields 3 (the state) to 19 (the niceness).
        std::istringstream fields(s.substr(s.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19; ++i) fields >> field;
        out.push_back(std::stoi(field));
    }
    return out;
}

// Peak memory of a full check of 255 cycles in fast mode, at its last prompt: without --view,
// or with the bench served and `clients` browsers that connect, read 64 KB and close, over and
// over.
long peakOfAFullCheck(bool view, int clients) {
    std::vector<std::string> args = {"--fast"};
    if (view) args.insert(args.end(), {"--view", "0"});
    args.push_back("plottest");
    Child ados(adosPath(), args, "", false);
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::vector<std::thread> readers;
    if (view) {
        const Bench b = benchOf(ados);
        const std::string req = "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n";
        for (int i = 0; i < clients; ++i)
            readers.emplace_back([&, req, port = b.port] {
                while (!stop) {
                    const int fd = connectTo(port);
                    if (fd < 0) continue;
                    sendAll(fd, req);
                    readFrom(
                        fd, [](const std::string& s) { return s.size() >= 65536; }, 2s);
                    ::close(fd);
                    ++connections;
                }
            });
    }
    ados.type("N\r\r\r\r\r\rNYFF\r");
    long peak = -1;
    for (int waited = 0; waited < 60000 && peak < 0; waited += 20) {
        if (ados.wait(0) != -1) break;
        const std::string out = ados.out();
        if (std::count(out.begin(), out.end(), '=') >= 2 * 255 && out.ends_with("[Y]")) {
            peak = peakKib(ados.pid());
            break;
        }
        usleep(20000);
    }
    stop = true;
    for (auto& t : readers) t.join();
    if (view) {
        EXPECT_THAT(nicenessOfTheOtherThreads(ados.pid()), testing::Each(10))
            << "the server's threads yield to the session";
    }
    EXPECT_GT(peak, 0) << "the session did not reach its last prompt: " << ados.err();
    if (clients > 0) {
        EXPECT_GT(connections, clients) << "the readers came and went";
    }
    ados.type("K");
    EXPECT_EQ(ados.wait(20000), 0) << ados.err();
    return peak;
}

TEST(View, BrowsersThatKeepReconnectingCostBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer each thread's allocations weigh several times more";
#endif
    const long alone = peakOfAFullCheck(true, 0);
    const long reconnected = peakOfAFullCheck(true, 4);
    ASSERT_GT(alone, 0);
    ASSERT_GT(reconnected, 0);
    // The drawing is held once, as points, and each reader writes the text it sends: 0.6 to
    // 1.4 MiB more on two loaded cores, where the pool runs all its threads. The drawing held
    // as text once a snapshot was made took 2 to 3.5 MiB more; a thread each with its own
    // malloc arena 6 to 8 MiB more on 15 cores; a snapshot written whole each time it was
    // made, 17 MiB; each reader building its own, over a hundred.
    EXPECT_LT(reconnected - alone, 2 << 10) << "KiB more with the readers than without";
}

TEST(View, ABrowserThatNeverReadsCostsNoMemory) {
    // Under AddressSanitizer freed blocks wait in a quarantine, which would look like growth.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    const long after1000 = peakWithAStuckReader(4);
    const long after10000 = peakWithAStuckReader(40);
    ASSERT_GT(after1000, 0);
    ASSERT_GT(after10000, 0);
    // The allocator's arenas for the server's threads move the peak by a few MiB from run to
    // run; a cost per cycle would show as tens of MiB over these 9 000 cycles.
    EXPECT_LT(after10000 - after1000, 4096) << "KiB more for 10 000 cycles than for 1 000";
}

}  // namespace

TEST(View, WithoutItsServerModuleTheProgramSaysWhatToInstall) {
    TempDir dir("view-alone");
    const std::string copy = dir / "ados";
    std::filesystem::copy_file(adosPath(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const RunResult r = runBinary(copy, {"--fast", "--view", "0", "plottest"}, "K");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("pa1175view.so"));
    EXPECT_THAT(r.err, HasSubstr("make install"));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("the bench: http")));
}

// The programs carry their C++ runtime linked in; a module that brought one of its own would put
// a second allocator, exception runtime and thread library beside it in the process.
TEST(View, TheServerModuleBringsNoRuntimeOfItsOwn) {
    const std::string module =
        (std::filesystem::path(adosPath()).parent_path() / "pa1175view.so").string();
    FILE* ldd = ::popen(("ldd '" + module + "'").c_str(), "r");
    ASSERT_NE(ldd, nullptr);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof line, ldd)) listing += line;
    EXPECT_EQ(::pclose(ldd), 0) << listing;
    EXPECT_THAT(listing, HasSubstr("libc.so.6"));
    EXPECT_THAT(listing, testing::Not(HasSubstr("libstdc++")));
    EXPECT_THAT(listing, testing::Not(HasSubstr("libgcc_s")));
}

TEST(View, AShortOrForeignServerModuleIsRefusedWithAMessage) {
    TempDir dir("view-cut");
    const std::string copy = dir / "ados";
    std::filesystem::copy_file(adosPath(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string module =
        (std::filesystem::path(adosPath()).parent_path() / "pa1175view.so").string();
    struct Case {
        std::string what;
        std::function<void(const std::string&)> make;
        std::string says;
    };
    const std::vector<Case> cases = {
        // Within its code: what the header names to map lies past the end.
        {"cut in its code",
         [&](const std::string& to) {
             std::filesystem::copy_file(module, to);
             std::filesystem::resize_file(to, 65536);
         },
         "cut short"},
        {"cut past its header",
         [&](const std::string& to) {
             std::filesystem::copy_file(module, to);
             std::filesystem::resize_file(to, 4096);
         },
         "cut short"},
        {"garbage", [](const std::string& to) { std::ofstream(to) << std::string(8192, 'x'); },
         "no module"},
    };
    for (const Case& c : cases) {
        const std::string to = dir / "pa1175view.so";
        std::filesystem::remove(to);
        c.make(to);
        const RunResult r = runBinary(copy, {"--fast", "--view", "0", "plottest"}, "K");
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr("pa1175view.so")) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.says)) << c.what;
        EXPECT_THAT(r.err, HasSubstr("make install")) << c.what;
    }
}

// A connection that sends a header byte now and then, for as long as it is let.
class SlowClient {
  public:
    explicit SlowClient(int port) : fd_(connectTo(port)) {
        sendAll(fd_, "GET / HTTP/1.1\r\n");
        thread_ = std::thread([this] {
            while (!stop_) {
                sendAll(fd_, "X");
                for (int i = 0; i < 10 && !stop_; ++i) usleep(20000);
            }
        });
    }
    ~SlowClient() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(View, NoClientHoldsTheProgramsEnd) {
    struct Case {
        std::string what;
        std::string path;
        std::vector<std::string> args;
        int sig;
        int status;
    };
    const std::vector<Case> cases = {
        {"ados told to stop",
         adosPath(),
         {"--fast", "--view", "0", "plottest"},
         SIGTERM,
         128 + SIGTERM},
        {"ados at its time limit",
         adosPath(),
         {"--view", "0", "--max-time", "0.5", "plottest"},
         0,
         5},
        {"pa1175sim told to stop", simPath(), {"--pty", "--view", "0"}, SIGTERM, 0},
    };
    for (const Case& c : cases) {
        Child child(c.path, c.args, "", false);
        const Bench b = benchOf(child);
        ASSERT_GT(b.port, 0) << c.what;
        std::vector<std::unique_ptr<SlowClient>> slow;
        for (int i = 0; i < 20; ++i) slow.push_back(std::make_unique<SlowClient>(b.port));
        // A stream too, which the end lets send what is left.
        Stream events(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
        ASSERT_TRUE(events.waitFor("snapshot")) << c.what;
        if (c.sig) {
            child.signal(c.sig);
        } else {
            child.type("Y\r");  // the session starts, and its emulated time runs out
        }
        const auto asked = std::chrono::steady_clock::now();
        const int status = child.wait(8000);
        EXPECT_EQ(status, c.status) << c.what << ": " << child.err();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4)) << c.what;
    }
}

TEST(View, APortInUseIsRefused) {
    Child sim(simPath(), {"--pty", "--view", "0"}, "", false);
    const Bench b = benchOf(sim);
    ASSERT_GT(b.port, 0);
    const std::string port = std::to_string(b.port);
    const RunResult r = runBinary(adosPath(), {"--fast", "--view", port, "plottest"}, "K");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot listen at 127.0.0.1:" + port));
    EXPECT_THAT(r.err, HasSubstr("another program has that port: give another one, or 0 for any "
                                 "free port"));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("the bench: http")));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000), 0);
}

TEST(View, AClickActsAtAPromptWhileThePipedKeysSayNothing) {
    // Keys from a pipe that stays open and sends nothing more after the first answer.
    Child ados(adosPath(), {"--fast", "--view", "0", "plottest"}, "", false);
    const Bench b = benchOf(ados);
    ASSERT_GT(b.port, 0);
    ados.type("Y");
    // At the subtest prompt, waiting for a key that does not come.
    for (int waited = 0; waited < 5000 && ados.out().find("(?/1/2") == std::string::npos;
         waited += 10)
        usleep(10000);
    const Reply r = request(b.port, "POST", "/panel?token=" + b.token, host(b), "manual");
    EXPECT_EQ(r.status, 202) << r.body;
    bool acted = false;
    for (int waited = 0; waited < 3000 && !acted; waited += 10) {
        acted = ados.err().find("manual, off line") != std::string::npos;
        if (!acted) usleep(10000);
    }
    EXPECT_TRUE(acted) << "the click waited for the next key: " << ados.err();
    ados.type("K");
    ados.endKeys();
    EXPECT_NE(ados.wait(10000), -1);
}

namespace {

// --view-token FILE: made once with mode 0600 and two tokens, the same address from run to
// run; a file others may read, or that holds no tokens, is refused and left as it was.
TEST(View, ATokenFileKeepsTheAddressFromRunToRun) {
    TempDir dir("kit-view-token");
    const std::string file = dir / "bench.token";
    auto run = [&] {
        Child ados(adosPath(), {"--view", "0", "--view-token", file, "--fast", "plottest"}, "K");
        const Bench b = benchOf(ados);
        EXPECT_EQ(ados.wait(10000), 0) << ados.err();
        EXPECT_THAT(ados.err(),
                    testing::ContainsRegex("to watch only: http://127\\.0\\.0\\.1:[0-9]+"
                                           "/\\?token=[0-9a-f]{48}\n"));
        return b.token;
    };
    const std::string first = run();
    ASSERT_EQ(first.size(), 48u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(run(), first);
    EXPECT_EQ(slurp(file).substr(0, 49), first + "\n");

    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    auto refused = runBinary(adosPath(), {"--view", "0", "--view-token", file, "plottest"}, "K");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("--view-token " + file +
                                       ": others than you may read it; "
                                       "chmod 600 " +
                                       file));
    const std::string other = dir / "notes.txt";
    { std::ofstream(other) << "my notes\n"; }
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    refused = runBinary(adosPath(), {"--view", "0", "--view-token", other, "plottest"}, "K");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("holds no bench tokens"));
    EXPECT_EQ(slurp(other), "my notes\n");
}

// A plotter on a pty (pa1175sim stands in for a real one, its carriage stopping short): the
// bench shows the sheet a sound plotter draws, says so, marks the block not taken and lists
// the divergence; the panel it cannot see is not offered.
TEST(View, ARealLinesBenchShowsTheExpectedSheetAndTheDivergences) {
    Background plotter(simPath(), {"--pty", "--sim", "limit-x=4000"});
    const std::string path = plotter.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    Child ados(adosPath(), {"--view", "0", "--line", "1=" + path, "plottest"}, "Y9", false);
    const Bench b = benchOf(ados);
    ASSERT_GT(b.port, 0);
    Stream events(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
    EXPECT_TRUE(events.waitFor("block 2, subtest 9: plotter: A, a sound plotter: T"))
        << events.got();
    EXPECT_THAT(events.got(), HasSubstr("\"title\":\"PA1175: the sheet a sound plotter draws "
                                        "from these blocks\""));
    EXPECT_TRUE(events.waitFor("\"answer\":\"A\",\"block\":2,\"code\":-1")) << events.got();
    EXPECT_THAT(events.got(), HasSubstr("(a real plotter): 2400 baud 7N1"));
    // A new reader, once the snapshot the first one had is stale, starts from one that holds
    // them too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Stream later(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
    EXPECT_TRUE(later.waitFor("\"divergence_count\":1")) << later.got();
    EXPECT_THAT(later.got(), HasSubstr("\"divergences\":[\"block 2, subtest 9: plotter: A"));
    EXPECT_THAT(later.got(), HasSubstr("\"expected\":{\"note\":\"What the computer asked"));
    ados.type("K");
    ados.endKeys();
    EXPECT_EQ(ados.wait(10000), 0) << ados.err();
    EXPECT_EQ(plotter.stop(SIGTERM), 0);
}

}  // namespace

namespace {

// Where a full check stands, on the page: at each moment a subtest starts, the progress event
// names it, its blocks and the cycle, in the order the full check runs them; the verdict ends.
TEST(View, TheProgressNamesEachSubtestOfAFullCheckAsItStarts) {
    Child ados(adosPath(), {"--view", "0", "--fast", "plottest"}, "", false);
    const Bench b = benchOf(ados);
    ASSERT_GT(b.port, 0);
    Stream events(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
    ASSERT_TRUE(events.waitFor("snapshot"));
    ados.type("Y\r");
    // The end's progress may come in a batch after the tally's.
    ASSERT_TRUE(events.waitFor("no subtest running; the last run was subtest E")) << events.got();
    const char* moments[] = {
        "subtest 9 (frame) of the full check: block 0 of 2; cycle 1 of 1",
        "subtest A (repeatability) of the full check: block 0 of 66; cycle 1 of 1",
        "subtest B (matrix) of the full check: block 0 of 8; cycle 1 of 1",
        "subtest C (circular interpolation) of the full check: block 0 of 3; cycle 1 of 1",
        "subtest D (text) of the full check: block 0 of 7; cycle 1 of 1",
        "no subtest running; the last run was subtest E (full check), 1 cycle",
    };
    std::size_t at = 0;
    for (const char* m : moments) {
        const std::size_t found = events.got().find(m, at);
        ASSERT_NE(found, std::string::npos) << m << "\n" << events.got().substr(at, 2000);
        at = found;
    }
    ados.type("K");
    EXPECT_TRUE(events.waitFor("\"type\":\"verdict\"")) << events.got();
    EXPECT_EQ(ados.wait(10000), 0) << ados.err();
}

}  // namespace

namespace {

// Waits `ms` at most for `needle` on the child's standard error.
bool awaitErr(const Child& child, const std::string& needle, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (child.err().find(needle) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// A replay played at ten times the recorded pace, paused from the page for a second: nothing
// moves while it stands, a watcher may not pause it, and once it goes on the session is the
// one played at once, byte for byte (the wall's time while it stood counts for nothing). A
// signal still ends a paused session.
TEST(View, APauseOnThePageStopsAReplaysClock) {
    TempDir dir("view-pause");
    const std::string replay =
        "1=replay:" + std::string(KIT_SOURCE_DIR "/tests/recordings/clean-full-check.jsonl");
    auto files = [&](const std::string& tag) {
        return std::vector<std::string>{
            "--trace", dir / (tag + ".trace"), "--wire", dir / (tag + ".wire"), "--line", replay,
            "plottest"};
    };
    std::vector<std::string> paced = {"--replay-speed", "10", "--view", "0"};
    for (const auto& a : files("paused")) paced.push_back(a);
    Child ados(adosPath(), paced, "Y\rK");
    const Bench b = benchOf(ados);
    ASSERT_GT(b.port, 0);
    std::smatch watch;
    const std::string started = ados.err();
    ASSERT_TRUE(
        std::regex_search(started, watch, std::regex("to watch only: \\S+token=([0-9a-f]+)")));
    auto ask = [&](const std::string& token, const std::string& action) {
        return request(b.port, "POST", "/panel?token=" + token, host(b), action);
    };
    ASSERT_TRUE(ados.awaitOutput("\n", 5000));  // plottest has begun
    EXPECT_EQ(ask(watch[1], "pause").status, 403);
    EXPECT_EQ(ask(b.token, "pause").status, 202);
    ASSERT_TRUE(awaitErr(ados, "ados: paused from the bench at ", 3000)) << ados.err();
    {
        Stream events(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
        EXPECT_TRUE(events.waitFor("\"pausable\":true,\"paused\":true")) << events.got();
        // The recorded simulator's sheet, drawn again, is what the page shows.
        EXPECT_TRUE(events.waitFor("the sheet the recorded plotter drew")) << events.got();
    }
    const std::string before = ados.out();
    usleep(1000000);
    EXPECT_EQ(ados.out(), before) << "the PC ran on while paused";
    EXPECT_EQ(ask(b.token, "resume").status, 202);
    {
        Stream events(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
        EXPECT_TRUE(events.waitFor("\"points\":[0,0,8398,0,8398,5800,0,5800,0,0]")) << events.got();
    }
    EXPECT_EQ(ados.wait(20000), 0) << ados.err();
    EXPECT_THAT(ados.err(), HasSubstr("ados: going on from "));

    std::vector<std::string> once = {"--fast"};
    for (const auto& a : files("once")) once.push_back(a);
    const RunResult fast = runBinary(adosPath(), once, "Y\rK");
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(ados.out(), fast.out);
    EXPECT_EQ(slurp(dir / "paused.trace"), slurp(dir / "once.trace"));
    EXPECT_EQ(slurp(dir / "paused.wire"), slurp(dir / "once.wire"));

    Child ended(adosPath(), paced, "Y\rK");
    const Bench e = benchOf(ended);
    ASSERT_GT(e.port, 0);
    ASSERT_TRUE(ended.awaitOutput("\n", 5000));
    EXPECT_EQ(request(e.port, "POST", "/panel?token=" + e.token,
                      "Host: 127.0.0.1:" + std::to_string(e.port) + "\r\n", "pause")
                  .status,
              202);
    ASSERT_TRUE(awaitErr(ended, "ados: paused from the bench at ", 3000)) << ended.err();
    ended.signal(SIGTERM);
    EXPECT_EQ(ended.wait(2000), 128 + SIGTERM) << ended.err();
}

// Where nothing can stand still, a pause is refused with why, and the page offers none: a fast
// session (no clock to stop), pa1175sim (the computer on its line keeps its own pace) and a
// session on a device (pa1175sim on a pty stands in for a real plotter: it keeps its pace).
TEST(View, APauseIsRefusedWhereNoClockCanStandStill) {
    Background plotter(simPath(), {"--pty"});
    const std::string pty = plotter.readLine(5000);
    ASSERT_FALSE(pty.empty());
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {"fast",
         adosPath(),
         {"--fast", "--view", "0", "plottest"},
         "a fast session follows no clock"},
        {"pa1175sim", simPath(), {"--pty", "--view", "0"}, "keeps its own pace"},
        {"a device",
         adosPath(),
         {"--view", "0", "--line", "1=" + pty, "plottest"},
         "channel 1 leads to /dev/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(c.program, c.args, "", false);
        const Bench b = benchOf(child);
        ASSERT_GT(b.port, 0);
        // Asked before the session has said whether it may pause: again in a moment.
        Reply r = request(b.port, "POST", "/panel?token=" + b.token, host(b), "pause");
        for (int tries = 0; tries < 100 && r.status == 429; ++tries) {
            usleep(20000);
            r = request(b.port, "POST", "/panel?token=" + b.token, host(b), "pause");
        }
        EXPECT_EQ(r.status, 400);
        EXPECT_THAT(r.body, HasSubstr(c.why));
        Stream events(b.port, "GET /events?token=" + b.token + " HTTP/1.1\r\n" + host(b) + "\r\n");
        EXPECT_TRUE(events.waitFor("\"pausable\":false")) << events.got();
        child.signal(SIGTERM);
        EXPECT_NE(child.wait(5000), -1);
    }
}

}  // namespace

namespace {

// At a terminal a paused session still hears the panel's keys: Ctrl-T s says where the check
// stands, and Ctrl-T q ends it there, as Ctrl-C would.
TEST(View, APausedSessionAtATerminalStillQuitsOnCtrlTQ) {
    const std::string replay =
        "1=replay:" + std::string(KIT_SOURCE_DIR "/tests/recordings/clean-full-check.jsonl");
    OnATerminal ados(adosPath(),
                     {"--replay-speed", "10", "--view", "0", "--line", replay, "plottest"});
    ASSERT_TRUE(ados.awaitErr("to watch only: ")) << ados.err();
    std::smatch m;
    const std::string err = ados.err();
    ASSERT_TRUE(std::regex_search(
        err, m, std::regex(R"(the bench: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")));
    const Bench b{std::stoi(m[1]), m[2]};
    ados.type("Y\r");
    ASSERT_TRUE(ados.awaitOut("\n")) << ados.out();
    Reply r = request(b.port, "POST", "/panel?token=" + b.token, host(b), "pause");
    for (int tries = 0; tries < 100 && r.status == 429; ++tries) {
        usleep(20000);
        r = request(b.port, "POST", "/panel?token=" + b.token, host(b), "pause");
    }
    ASSERT_EQ(r.status, 202) << r.body;
    ASSERT_TRUE(ados.awaitErr("ados: paused from the bench at ")) << ados.err();
    ados.type("\x14s");
    EXPECT_TRUE(ados.awaitErr("characters out")) << ados.err();
    ados.type("\x14q");
    EXPECT_EQ(ados.wait(3000), 130) << ados.err();
    EXPECT_THAT(ados.err(), HasSubstr("quit (Ctrl-T q)"));
    EXPECT_THAT(ados.err(), testing::Not(HasSubstr("going on from")));
}

}  // namespace
