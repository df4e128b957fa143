// What ados and pa1175sim do when things go wrong around them: files that are not theirs,
// full disks, screens that go away, signals, devices that flood the line, bad numbers.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plottest/texts.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/expected_texts.h"
#include "tests/support/pty.h"
#include "tests/support/temp_files.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::Background;
using testing_support::Child;
using testing_support::runBinary;
using testing_support::simPath;
using testing_support::text;

namespace {

using testing_support::put;
using testing_support::slurp;
using testing_support::TempDir;

namespace fs = std::filesystem;

std::size_t residentKb(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

// Starts ados with standard input, output and error on the given descriptors of the test's
// own, -1 for one left closed. The pid, or -1.
pid_t startAdos(const std::vector<std::string>& args, int in, int out, int err) {
    const std::string path = adosPath();
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int given[3] = {in, out, err};
        for (int fd = 0; fd < 3; ++fd)
            if (given[fd] < 0)
                ::close(fd);
            else if (::dup2(given[fd], fd) < 0)
                ::_exit(127);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        ::execv(path.c_str(), cargs.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status of `pid` within `ms` (128 + N for a signal N), or -1 after killing it.
int endWithin(pid_t pid, int ms) {
    int child = pid, status = -1;
    testing_support::reapWithin(child, status, ms);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return status;
}

// A pipe holding `keys`, its writing end closed: the reading end.
int keysPipe(const std::string& keys) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const ssize_t n = ::write(fds[1], keys.data(), keys.size());
    (void)n;
    ::close(fds[1]);
    return fds[0];
}

// A pipe whose reader takes nothing and that holds all it can: a write to its writing end
// waits. Gives {reading end, writing end}.
std::pair<int, int> fullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fds[1], "x", 1) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    return {fds[0], fds[1]};
}

// Waits at most `ms` until `sig` no longer waits for `pid`: its handler took it.
bool taken(pid_t pid, int sig, int ms) {
    for (int waited = 0; waited <= ms; waited += 5) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        bool waiting = false;
        for (std::string line; std::getline(f, line);)
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
                waiting |= (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        if (!waiting) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits at most `ms` for `needle` to be in the file `path` `times` times.
bool awaitInFile(const std::string& path, const std::string& needle, int times, int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
        const std::string all = slurp(path);
        int seen = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++seen;
        if (seen >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The screen that cannot be written ends the session: a full disk with a message and status
// 6, a pipe whose reader left quietly with 141, at once rather than after the whole run.
TEST(Screen, AFailedWriteEndsTheSession) {
    const auto full = runBinary(adosPath(), {"plottest"}, "Y\rK", "/dev/full");
    EXPECT_EQ(full.status, 6);
    EXPECT_THAT(full.err, HasSubstr("the PC's screen could not be written to standard output "
                                    "(No space left on device)"));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(fds[1], 1);
        ::dup2(devNull, 2);
        ::close(fds[0]);
        ::signal(SIGPIPE, SIG_DFL);
        const std::string ados = adosPath();
        // Without a way out, a session that wrote on would take all 256 cycles.
        ::execl(ados.c_str(), ados.c_str(), "--type", "0:Y\\r", "plottest",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 141);
}

// A standard stream that was closed when ados started is no pipe of ours in disguise: a closed
// screen fails its first write (status 6), a closed keyboard is input that ended (status 3),
// each at once.
TEST(Screen, AClosedStandardStreamEndsTheSessionAtOnce) {
    TempDir dir("kit-reliability");
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int keys = keysPipe("Y\rK");
    EXPECT_EQ(endWithin(startAdos({"plottest"}, keys, -1, err), 10000), 6);
    EXPECT_THAT(slurp(dir / "err.txt"),
                HasSubstr("the PC's screen could not be written to standard output"));
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(endWithin(startAdos({"plottest"}, -1, out, err), 10000), 3);
    EXPECT_THAT(slurp(dir / "out.txt"), HasSubstr(text(plottest::Msg::standardModePrompt)));
    EXPECT_THAT(slurp(dir / "err.txt"), HasSubstr("keyboard input ended"));
    for (int fd : {err, keys, out}) ::close(fd);
}

// The wire on a standard error that takes nothing is lost: status 6, not a quiet success.
TEST(Screen, AWireOnAFullStandardErrorEndsWithStatusSix) {
    const int keys = keysPipe("Y\rK");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(endWithin(startAdos({"--wire", "-", "plottest"}, keys, null, full), 10000), 6);
    for (int fd : {keys, null, full}) ::close(fd);
}

// --plot, --trace and --image-out write regular files only, through a symlink to its target,
// never over a device, FIFO or read-only file, and check their folders before anything runs.
TEST(OutputFiles, OnlyRegularFilesAreWrittenAndEveryPathIsCheckedFirst) {
    TempDir dir("kit-reliability");
    // Names in .svg, the one suffix --plot takes besides .png.
    ASSERT_EQ(::mkfifo((dir / "fifo.svg").c_str(), 0644), 0);
    put(dir / "readonly.svg", "keep", 0444);
    std::vector<std::pair<std::string, std::string>> targets = {
        {"fifo.svg", "it is a FIFO"},
        {"readonly.svg", "the file is read-only"},
        {"missing/out.svg", "does not exist"},
    };
    if (::mknod((dir / "null.svg").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        targets.push_back({"null.svg", "it is a character device"});
    for (const char* option : {"--plot", "--trace", "--image-out"}) {
        for (const auto& [name, why] : targets) {
            const auto r = runBinary(adosPath(), {option, dir / name, "plottest"}, "Y\r4K");
            EXPECT_EQ(r.status, 2) << option << ' ' << name;
            EXPECT_THAT(r.err, HasSubstr(dir / name)) << option;
            EXPECT_THAT(r.err, HasSubstr(why)) << option;
            EXPECT_EQ(r.out, "") << option << ": the session must not start";
        }
    }
    EXPECT_EQ(slurp(dir / "readonly.svg"), "keep");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.svg"));
    if (fs::exists(dir / "null.svg")) {
        EXPECT_TRUE(fs::is_character_file(dir / "null.svg"));
    }

    put(dir / "drawn.svg", "old");
    fs::create_symlink("drawn.svg", dir / "link.svg");
    const auto linked = runBinary(adosPath(), {"--plot", dir / "link.svg", "plottest"}, "Y\r4K");
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
    EXPECT_TRUE(slurp(dir / "drawn.svg").ends_with("</svg>\n"));

    // No plottest, no image: the file there is left alone, and ados says so.
    put(dir / "keep.bin", "mine");
    const auto noImage = runBinary(adosPath(), {"--image-out", dir / "keep.bin", "endbanner"});
    EXPECT_EQ(noImage.status, 0);
    EXPECT_THAT(noImage.err, HasSubstr("no plottest image was loaded, so none was written"));
    EXPECT_EQ(slurp(dir / "keep.bin"), "mine");
    std::vector<std::string> names = {"drawn.svg", "fifo.svg", "keep.bin", "link.svg",
                                      "readonly.svg"};
    if (fs::exists(dir / "null.svg")) names.insert(names.begin() + 4, "null.svg");
    EXPECT_EQ(dir.names(), names);  // and no temporary file left anywhere
}

// Two outputs on one file would lose one of them: refused before the session starts, whether
// the names are the same, differ in spelling, or are a link and its target.
TEST(OutputFiles, TwoOutputsOnOneFileAreRefused) {
    TempDir dir("kit-reliability");
    put(dir / "X", "mine");
    fs::create_symlink("X", dir / "L");
    fs::create_symlink("N", dir / "M");  // a link to a name not yet there
    const std::string x = dir / "X";
    const struct {
        std::string binary;
        std::vector<std::string> args;
        std::string first, second;  // the options named
    } cases[] = {
        {adosPath(),
         {"--report", dir / "X.svg", "--plot", dir / "X.svg", "plottest"},
         "--plot",
         "--report"},
        {adosPath(), {"--trace", x, "--wire", x, "plottest"}, "--trace", "--wire"},
        {adosPath(), {"--wire", x, "--log", dir.path + "/./X", "plottest"}, "--wire", "--log"},
        {adosPath(), {"--wire", x, "--log", dir / "L", "plottest"}, "--wire", "--log"},
        {adosPath(),
         {"--report", dir / "M", "--image-out", dir / "N", "plottest"},
         "--report",
         "--image-out"},
        {simPath(),
         {"--plot", dir / "X.svg", "--wire", dir / "X.svg", "--pty"},
         "--plot",
         "--wire"},
    };
    for (const auto& c : cases) {
        const auto r = runBinary(c.binary, c.args, "Y\rK");
        EXPECT_EQ(r.status, 2) << c.args[0] << ' ' << c.args[1];
        EXPECT_THAT(r.err, testing::MatchesRegex(".*: " + c.first + " .* and " + c.second +
                                                 " .* both lead to one file, so one of them "
                                                 "would be lost; give each output a file of "
                                                 "its own\n"));
        EXPECT_EQ(r.out, "") << "the session must not start";
    }
    EXPECT_EQ(slurp(x), "mine");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"L", "M", "X"}));
    // Two files of their own are taken.
    const auto both =
        runBinary(adosPath(), {"--wire", dir / "w.txt", "--log", dir / "l.txt", "endbanner"});
    EXPECT_EQ(both.status, 0) << both.err;
}

// Standard output or error redirected to a file is an output as well: a named output on that
// file would interleave with it.
TEST(OutputFiles, AnOutputOnTheFileOfARedirectedStandardStreamIsRefused) {
    TempDir dir("kit-reliability");
    const std::string x = dir / "X";
    const std::string ados = adosPath(), sim = simPath();
    const struct {
        std::string command;  // for sh -c
        std::string output, stream;
    } cases[] = {
        {ados + " --plot - --log " + x + " plottest >" + x, "--log " + x, "standard output"},
        {ados + " --wire - --log " + x + " plottest 2>" + x + " >/dev/null", "--log " + x,
         "standard error"},
        {ados + " --trace " + dir.path + "/./X plottest >" + x, "--trace " + dir.path + "/./X",
         "standard output"},
        {ados + " --report " + x + " plottest 2>&1 >" + x, "--report " + x, "standard output"},
        {sim + " --pty --plot " + x + " 2>" + x, "--plot " + x, "standard error"},
    };
    for (const auto& c : cases) {
        fs::remove(x);
        const auto r = runBinary("/bin/sh", {"-c", c.command}, "Y\rK");
        EXPECT_EQ(r.status, 2) << c.command;
        const std::string said = r.out + r.err + slurp(x);
        EXPECT_THAT(said,
                    HasSubstr(c.output + " is the file that " + c.stream + " is redirected to"))
            << c.command;
        EXPECT_THAT(slurp(x), testing::Not(HasSubstr("<svg"))) << c.command;
    }
    // Both streams on one file is what 2>&1 asks for; an output of its own beside them is taken.
    const auto both = runBinary(
        "/bin/sh", {"-c", ados + " --log " + dir.path + "/l.txt endbanner >" + x + " 2>&1"});
    EXPECT_EQ(both.status, 0) << slurp(x);
}

// A file that cannot be written whole (here past the file size limit, as on a full disk) is
// not left half written: the old one stays, the others are written, and the status says so.
TEST(OutputFiles, AFileThatCannotBeWrittenWholeLeavesTheOldOneAndStatusSix) {
    TempDir dir("kit-reliability");
    put(dir / "trace.txt", "old trace");
    put(dir / "p.svg", "old picture");
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto run = [&](rlim_t bytes, const std::vector<std::string>& args) {
        rlimit limit = old;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        auto r = runBinary(adosPath(), args, "Y\r4K");
        ::setrlimit(RLIMIT_FSIZE, &old);
        return r;
    };
    // A document: the picture is written whole or not at all.
    auto r = run(8 << 10, {"--plot", dir / "p.svg", "plottest"});
    EXPECT_EQ(r.status, 6);
    EXPECT_THAT(r.err, HasSubstr("cannot write the picture " + (dir / "p.svg") +
                                 ": File too large; the file was not written"));
    EXPECT_EQ(slurp(dir / "p.svg"), "old picture");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.svg", "trace.txt"}));

    // A log: the trace is written as it goes, and keeps every whole line before the limit.
    r = run(1 << 20, {"--trace", dir / "trace.txt", "--plot", dir / "p.svg", "--report",
                      dir / "r.json", "int14drv", "plottest"});
    EXPECT_EQ(r.status, 6);
    EXPECT_THAT(r.err, HasSubstr("cannot write the trace file " + (dir / "trace.txt") +
                                 ": File too large; the lines before the failure are kept"));
    const std::string trace = slurp(dir / "trace.txt");
    EXPECT_GT(trace.size(), 1u << 19);
    EXPECT_LE(trace.size(), 1u << 20);
    EXPECT_TRUE(trace.starts_with("0.0")) << trace.substr(0, 40);
    EXPECT_TRUE(trace.ends_with("\n"));
    EXPECT_TRUE(slurp(dir / "p.svg").ends_with("</svg>\n"));
    EXPECT_THAT(slurp(dir / "r.json"), HasSubstr("\"status\":6,"));  // as the session ends
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.svg", "r.json", "trace.txt"}));
}

// Each signal that ends a session writes its files whole, says in one line why it ended,
// puts the serial device back as it was found (settings and exclusive hold) and ends with
// 128 + the signal's number. Standard input is a pipe here, so SIGINT is a signal too.
TEST(Signals, EndTheSessionInOrder) {
    Background sim(simPath(), {"--pty"});
    const std::string path = sim.readLine(5000);
    ASSERT_FALSE(path.empty());
    const int probe = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(probe, &before), 0);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
        TempDir dir("kit-reliability");
        Child ados(adosPath(),
                   {"--line", "0=sim", "--line", "1=" + path, "--plot", dir / "p.svg", "--trace",
                    dir / "t.txt", "plottest"},
                   "", false);
        ASSERT_TRUE(ados.awaitOutput(text(plottest::Msg::standardModePrompt), 30000)) << ados.err();
        int exclusive = 0;
        ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        ados.signal(sig);
        EXPECT_EQ(ados.wait(30000), 128 + sig) << sig;
        EXPECT_EQ(ados.err(),
                  std::string("ados: the session ended on SIG") + sigabbrev_np(sig) + "\n");
        EXPECT_TRUE(slurp(dir / "p.svg").ends_with("</svg>\n")) << sig;
        EXPECT_TRUE(fs::exists(dir / "t.txt")) << sig;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.svg", "t.txt"}));
        termios after{};
        ASSERT_EQ(::tcgetattr(probe, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag) << sig;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << sig;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << sig;
        ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << sig;
    }
    ::close(probe);
}

// A signal that comes as ados starts, before it has done anything (held back here until it
// installs its handlers), still ends the session in order: its report says so.
TEST(Signals, OneThatComesAtStartUpEndsTheSessionInOrder) {
    TempDir dir("kit-reliability");
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    const int keys = keysPipe("Y\rK");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = startAdos({"--report", dir / "r.json", "plottest"}, keys, null, null);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::kill(pid, SIGTERM);
    int ws = 0;
    int child = pid, status = -1;
    for (int waited = 0; waited < 10000 && child > 0; waited += 10) {
        if (::waitpid(pid, &ws, WNOHANG) == pid)
            child = -1;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ws, 0);
    }
    ASSERT_TRUE(WIFEXITED(ws)) << "ended by the signal's default action";
    status = WEXITSTATUS(ws);
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_THAT(slurp(dir / "r.json"), HasSubstr("\"status\":143,\"end\":\"signal\""));
    for (int fd : {keys, null}) ::close(fd);
}

// The report is written last, with the status the process ends with: a signal while the
// session's end waits to tell the person something is in it, and so is a file that failed.
TEST(Signals, TheReportHoldsTheStatusThatTheSessionEndsWith) {
    TempDir dir("kit-reliability");
    const auto [reader, writer] = fullPipe();
    const int keys = keysPipe("Y\rK");
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Errors counted (status 1); --stats then waits for the full standard error.
    const pid_t pid =
        startAdos({"--stats", "--sim", "replies=RRRR", "--report", dir / "r.json", "plottest"},
                  keys, out, writer);
    // The program has left (K at the second dialog); then the end waits.
    EXPECT_TRUE(
        awaitInFile(dir / "out.txt", text(plottest::Msg::standardModePrompt) + "K", 1, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir / "r.json")) << "the report came before the end was known";
    ::kill(pid, SIGHUP);
    std::thread drain([fd = reader] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
    ::close(writer);
    EXPECT_EQ(endWithin(pid, 10000), 128 + SIGHUP);
    drain.join();
    EXPECT_THAT(slurp(dir / "r.json"), HasSubstr("\"status\":129,\"end\":\"signal\""));
    for (int fd : {reader, keys, out}) ::close(fd);
}

// Signals that come as the report appears, while the bench's server stops: the process ends
// with the status the report holds, whether they came before it was settled or after.
TEST(Signals, AsTheReportAppearsTheReportAndTheExitAgree) {
    for (int run = 0; run < 10; ++run) {
        TempDir dir("kit-reliability");
        const int keys = keysPipe("Y\rK");
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const std::string report = dir / "r.json";
        const pid_t pid =
            startAdos({"--fast", "--view", "0", "--report", report, "plottest"}, keys, null, null);
        for (int waited = 0; waited < 20000 && !fs::exists(report); ++waited) ::usleep(500);
        for (int i = 0; i < 1 + run % 3; ++i) ::kill(pid, SIGHUP);
        const int status = endWithin(pid, 10000);
        const std::string held = slurp(report);
        const auto at = held.find("\"status\":");
        ASSERT_NE(at, std::string::npos) << held;
        EXPECT_EQ(status, std::stoi(held.substr(at + 9))) << "run " << run << ": " << held;
        for (int fd : {keys, null}) ::close(fd);
    }
}

// A second signal while the session ends (here while it waits to say why on a standard error
// that takes nothing) cuts that wait short, but the report and the picture are written whole.
TEST(Signals, ASecondOneWhileTheSessionEndsStillGetsTheReportAndThePicture) {
    TempDir dir("kit-reliability");
    const auto [reader, writer] = fullPipe();
    int keys[2];
    ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
    ASSERT_EQ(::write(keys[1], "Y\r", 2), 2);  // a full check, then the dialog waits
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = startAdos({"--report", dir / "r.json", "--plot", dir / "p.svg", "plottest"},
                                keys[0], out, writer);
    EXPECT_TRUE(awaitInFile(dir / "out.txt", text(plottest::Msg::standardModePrompt), 2, 10000));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(taken(pid, SIGTERM, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it waits to say why
    ::kill(pid, SIGINT);
    EXPECT_EQ(endWithin(pid, 10000), 128 + SIGTERM);
    EXPECT_THAT(slurp(dir / "r.json"), HasSubstr("\"status\":143,\"end\":\"signal\""));
    EXPECT_TRUE(slurp(dir / "p.svg").ends_with("</svg>\n"));
    for (int fd : {reader, writer, keys[0], keys[1], out}) ::close(fd);
}

// A screen whose reader stalls holds ados in a write; a signal still ends the session at once.
TEST(Signals, EndTheSessionWhileTheScreensReaderStalls) {
    TempDir dir("kit-reliability");
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const std::string err = dir / "err.txt";
    const std::string path = adosPath();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(127);
        ::execl(path.c_str(), path.c_str(), "plottest", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(::write(in[1], "Y3\r", 3), 3);  // subtest 3 fills screens while it runs
    // Stalled: bytes wait in the pipe and no more come for a while.
    int queued = 0, stillFor = 0;
    for (int waited = 0; waited < 30000 && stillFor < 300; waited += 10) {
        int now = 0;
        ::ioctl(out[0], FIONREAD, &now);
        stillFor = now > 0 && now == queued ? stillFor + 10 : 0;
        queued = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(stillFor, 300) << "ados never stalled on its screen's pipe";
    ::kill(pid, SIGTERM);
    int child = pid, status = -1;
    testing_support::reapWithin(child, status, 30000);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(status, 128 + SIGTERM) << (child > 0 ? "ados did not end" : "");
    EXPECT_EQ(slurp(err), "ados: the session ended on SIGTERM\n");
    ::close(in[1]);
    ::close(out[0]);
}

// pa1175sim ends on the same signals, its picture written each time (also on a hang-up).
TEST(Signals, EndTheSimulatorWithItsPicture) {
    for (int sig : {SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        TempDir dir("kit-reliability");
        Background sim(simPath(), {"--pty", "--plot", dir / "p.svg"});
        ASSERT_FALSE(sim.readLine(5000).empty());
        EXPECT_EQ(sim.stop(sig), 0) << sig;
        EXPECT_TRUE(slurp(dir / "p.svg").ends_with("</svg>\n")) << sig;
    }
}

// Pours bytes into `fd` as fast as it takes them for `seconds`; gives how many it took.
std::size_t flood(int fd, double seconds) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'T');
    std::size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1);
        }
    }
    return sent;
}

// A device that floods the line costs neither memory nor the session: ados goes on at the
// line's pace and still ends on a signal; pa1175sim likewise.
TEST(Flood, MemoryStaysFlatAndTheSessionGoesOn) {
    testing_support::TestPty pty;
    ASSERT_TRUE(pty.ok());
    pty.closeSlave();
    const int master = pty.master();
    // Subtest 3 exchanges blocks while anything answers, so ados reads the line all the time.
    Child ados(adosPath(), {"--line", "1=" + pty.name(), "plottest"}, "Y", false);
    ASSERT_TRUE(ados.awaitOutput(text(plottest::Msg::subtestPrompt), 5000)) << ados.err();
    ados.type("3\r");
    flood(master, 0.3);
    const std::size_t early = residentKb(ados.pid());
    const std::size_t sent = flood(master, 1.0);
    const std::size_t late = residentKb(ados.pid());
    EXPECT_GT(sent, 128u << 10);  // well past any buffer on the way
    EXPECT_LT(late, early + 2048) << "grew from " << early << " kB to " << late << " kB";
    ados.signal(SIGTERM);
    EXPECT_EQ(ados.wait(5000), 128 + SIGTERM);
    pty.closeMaster();

    Background sim(simPath(), {"--pty"});
    const std::string path = sim.readLine(5000);
    ASSERT_FALSE(path.empty());
    const int peer = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    termios raw{};
    ::tcgetattr(peer, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(peer, TCSANOW, &raw);
    flood(peer, 0.3);
    std::ifstream pidOf("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    int simPid = 0;
    pidOf >> simPid;
    ASSERT_GT(simPid, 0);
    const std::size_t simEarly = residentKb(simPid);
    EXPECT_GT(flood(peer, 1.0), 128u << 10);
    const std::size_t simLate = residentKb(simPid);
    EXPECT_LT(simLate, simEarly + 2048) << "grew from " << simEarly << " kB to " << simLate;
    ::close(peer);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// The session's own terminal is refused as a line, and left as it was.
TEST(OwnTerminal, IsRefusedAsASerialLine) {
    testing_support::TestPty pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
    int pid = testing_support::startOnTerminal(
        adosPath(), {"--line", "1=" + pty.name(), "plottest"}, pty.master(), pty.slave());
    ASSERT_GT(pid, 0);
    int status = -1;
    testing_support::reapWithin(pid, status, 30000);
    const bool ended = pid < 0;
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const std::string shown = pty.drain(50, 50);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 2);
    EXPECT_THAT(shown, HasSubstr("is the terminal this session runs on"));
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// As DOS, a program that does not fit below 640 KB is refused: here the 300-odd copy of the
// resident driver.
TEST(Loader, AProgramThatDoesNotFitInConventionalMemoryIsRefused) {
    std::vector<std::string> args(400, "int14drv");
    const auto r = runBinary(adosPath(), args);
    EXPECT_EQ(r.status, 4);
    EXPECT_THAT(r.err, HasSubstr("int14drv does not fit in conventional memory (DOS error 8, "
                                 "insufficient memory)"));
}

}  // namespace
