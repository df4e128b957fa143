// plottest over real kernel ptys: pa1175sim on one side, ados --line 1=PATH on the other, the
// console bytes compared with the same run on the built-in simulator.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "plottest/texts.h"
#include "tests/e2e/judged_run.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/session_helpers.h"
#include "tests/support/expected_texts.h"
#include "tests/support/pty.h"
#include "tests/support/temp_files.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::Background;
using testing_support::Child;
using testing_support::onBuiltInSimulator;
using testing_support::runBinary;
using testing_support::simPath;
using testing_support::slurp;
using testing_support::stats;
using testing_support::tally;
using testing_support::text;

namespace {

// Waits at most `ms` until some program holds the device `path` (its lock is taken).
bool awaitHeld(const std::string& path, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            if (held) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct LineRun {
    std::string keys;
    std::vector<std::string> programs;
};

void PrintTo(const LineRun& run, std::ostream* os) {
    *os << "keys " << run.keys << ", programs";
    for (const auto& p : run.programs) *os << ' ' << p;
}

std::string runName(const testing::TestParamInfo<LineRun>& info) {
    std::string name = "Keys" + info.param.keys;
    for (const auto& p : info.param.programs) name += "_" + p;
    return name;
}

class OverAPty : public testing::TestWithParam<LineRun> {};

// Subtest 9 draws (the longest run here), 4 has a command refused, the last through int14drv
// and the emulated 8251A; real time, as by default with a device, at the standard 2400 baud.
TEST_P(OverAPty, PlottestShowsWhatItShowsOnTheBuiltInSimulator) {
    const LineRun& run = GetParam();
    const auto expected = onBuiltInSimulator(run.programs, run.keys);
    ASSERT_EQ(expected.status, 0);
    ASSERT_THAT(expected.out, HasSubstr(text(plottest::Msg::banner)));

    Background sim(simPath(), {"--pty"});
    const std::string path = sim.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    std::vector<std::string> args = {"--line", "1=" + path, "--stats"};
    args.insert(args.end(), run.programs.begin(), run.programs.end());
    Child ados(adosPath(), args, run.keys);
    ASSERT_EQ(ados.wait(30000), 0) << ados.err();
    EXPECT_EQ(ados.out(), expected.out);
    // Real time by default with a device: a wait lasts on the host what it lasts on the PC.
    const auto [emulated, host] = stats(ados.err());
    EXPECT_GE(host, emulated - 0.01);
    EXPECT_THAT(ados.err(), testing::StartsWith("emulated "));  // nothing else to report
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Subtests, OverAPty,
                         testing::Values(LineRun{"Y9K", {"plottest"}}, LineRun{"Y4K", {"plottest"}},
                                         LineRun{"Y4K", {"int14drv", "plottest"}}),
                         runName);

TEST(OverSocat, PlottestRunsThroughAPtyPairAndTheSimulatorWaitsWhenItGoesAway) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat missing: run tools/deps.sh";
    const std::string dir = testing::TempDir() + "kit-socat-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string a = dir + "/A", b = dir + "/B";
    Child socat("/usr/bin/socat",
                {"-d", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, {});
    struct stat st {};
    for (int i = 0; i < 500 && (::stat(a.c_str(), &st) != 0 || ::stat(b.c_str(), &st) != 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Child sim(simPath(), {a}, {});
    ASSERT_TRUE(awaitHeld(a, 5000)) << sim.err() << socat.err();

    const std::vector<std::string> options = {"--cpu", "47.7", "plottest"};
    const auto expected = onBuiltInSimulator(options, "Y4K");
    std::vector<std::string> args = {"--line", "1=" + b};
    args.insert(args.end(), options.begin(), options.end());
    Child ados(adosPath(), args, "Y4K");
    ASSERT_EQ(ados.wait(30000), 0) << ados.err();
    EXPECT_EQ(ados.out(), expected.out);
    EXPECT_EQ(ados.err(), "");

    // The pair goes away under the simulator: it says so and waits for it, as ados does, until
    // a signal ends it.
    socat.signal(SIGTERM);
    EXPECT_EQ(socat.wait(5000), 128 + SIGTERM) << socat.err();  // its own way to end on it
    for (int waited = 0; waited < 5000 && sim.err().find("went away") == std::string::npos;
         waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_THAT(sim.err(), HasSubstr("went away ("));
    EXPECT_THAT(sim.err(), HasSubstr("); trying it again until it is back"));
    EXPECT_EQ(sim.wait(300), -1) << "it waits";
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000), 0);
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::rmdir(dir.c_str());
}

// The pair goes away between two runs and comes back (socat started again): ados and the
// simulator each say both in a line each and open their path again with the line's settings,
// and the second run passes as the first did.
TEST(OverSocat, APairThatGoesAwayAndComesBackIsOpenedAgainAndTheNextRunPasses) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat missing: run tools/deps.sh";
    const std::string dir = testing::TempDir() + "kit-socat-back-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string a = dir + "/A", b = dir + "/B";
    auto pair = [&] {
        auto socat = std::make_unique<Child>(
            "/usr/bin/socat",
            std::vector<std::string>{"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b},
            std::string{});
        struct stat st {};
        for (int i = 0; i < 500 && (::stat(a.c_str(), &st) != 0 || ::stat(b.c_str(), &st) != 0);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return socat;
    };
    auto socat = pair();
    auto sim = std::make_unique<Child>(simPath(), std::vector<std::string>{a}, std::string{});
    ASSERT_TRUE(awaitHeld(a, 5000)) << sim->err();

    Child ados(adosPath(), {"--line", "1=" + b, "--cpu", "47.7", "plottest"}, "Y4", false);
    const std::string firstRun = tally(0, 1) + text(plottest::Msg::banner);
    ASSERT_TRUE(ados.awaitOutput(firstRun, 10000)) << ados.out() << ados.err();

    socat->signal(SIGTERM);
    EXPECT_EQ(socat->wait(5000), 128 + SIGTERM);
    socat = pair();
    ASSERT_TRUE(awaitHeld(a, 5000)) << sim->err();
    EXPECT_EQ(sim->wait(0), -1) << sim->err();

    ados.type("Y4K");
    ados.endKeys();
    ASSERT_EQ(ados.wait(20000), 0) << ados.err();
    // One line each: why it went away (hang-up or end of file, as the pty tells it), then back.
    const std::string err = ados.err();
    EXPECT_TRUE(err.starts_with("ados: the serial device " + b + " went away (")) << err;
    EXPECT_THAT(err, HasSubstr("); trying it again until it is back: check the device and its "
                               "cable\nados: the serial device " +
                               b + " is back; opened again at 2400 baud 7N1\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    // Byte for byte the two runs on the built-in simulator: no error in either.
    const auto expected = onBuiltInSimulator({"--cpu", "47.7", "plottest"}, "Y4Y4K");
    EXPECT_EQ(ados.out(), expected.out);
    EXPECT_THAT(sim->err(), HasSubstr("pa1175sim: the serial device " + a +
                                      " is back; opened "
                                      "again at 2400 baud 7N1"));
    socat->signal(SIGTERM);
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::rmdir(dir.c_str());
}

// The simulator ends in the middle of subtest 9: ados says on standard error that the device
// went away, and plottest reports the dead line as a line fault (the send refused with the
// timeout status, or the plotter not answering), counts it and goes on to its tally. A fast
// processor keeps the waits short: real time, each wait sleeping, still bounded.
TEST(DeadLine, ADeviceThatVanishesMidRunIsALineFault) {
    const std::vector<std::string> options = {"--cpu", "477", "plottest"};
    const auto reference = onBuiltInSimulator(options, "Y9K");
    ASSERT_EQ(reference.status, 1);  // even the built-in plotter draws longer than these waits
    Background sim(simPath(), {"--pty"});
    const std::string path = sim.readLine(5000);
    ASSERT_FALSE(path.empty());
    const std::string wire = testing::TempDir() + "kit-deadwire-" + std::to_string(::getpid());
    std::vector<std::string> args = {"--line", "1=" + path, "--wire", wire};
    args.insert(args.end(), options.begin(), options.end());
    Child ados(adosPath(), args, "Y9K");
    ASSERT_TRUE(ados.awaitOutput(text(plottest::Msg::title9), 5000)) << ados.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim.stop(SIGKILL), 128 + SIGKILL);

    ASSERT_EQ(ados.wait(20000), 1) << ados.err();
    EXPECT_THAT(ados.err(), HasSubstr("the serial device " + path + " went away"));
    EXPECT_THAT(slurp(wire), HasSubstr(" ! the serial device " + path + " went away"));
    std::remove(wire.c_str());
    const std::string out = ados.out();
    const std::string refused = testing_support::lineFault(plottest::Msg::outputError, 0xE0);
    const std::string silent = text(plottest::Msg::noAnswer);
    const auto fault = std::min(out.find(refused), out.find(silent));
    ASSERT_NE(fault, std::string::npos) << out;
    // Up to the fault, what the built-in simulator gave; after it, one error in the tally.
    EXPECT_EQ(out.substr(0, fault), reference.out.substr(0, fault));
    const std::string end =
        tally(1, 1) + text(plottest::Msg::banner) + text(plottest::Msg::standardModePrompt) + "K";
    EXPECT_TRUE(out.ends_with((out.find(refused) == fault ? refused : silent) + end)) << out;
}

// A device is held by one program at a time: a second ados or a pa1175sim on it is refused
// with a clear message and status 2, and the first goes on undisturbed.
TEST(DeviceInUse, ASecondProgramOnTheSameDeviceIsRefused) {
    Background sim(simPath(), {"--pty"});
    const std::string path = sim.readLine(5000);
    ASSERT_FALSE(path.empty());
    Child first(adosPath(), {"--line", "1=" + path, "plottest"}, {}, false);
    ASSERT_TRUE(first.awaitOutput(text(plottest::Msg::standardModePrompt), 5000)) << first.err();
    for (const auto& [binary, args] :
         {std::pair{adosPath(), std::vector<std::string>{"--line", "1=" + path, "plottest"}},
          std::pair{simPath(), std::vector<std::string>{path}}}) {
        const auto second = runBinary(binary, args);
        EXPECT_EQ(second.status, 2) << binary;
        EXPECT_THAT(second.err, HasSubstr("the serial device " + path + " is in use"));
        EXPECT_EQ(second.out, "");
    }
    first.endKeys();
    EXPECT_EQ(first.wait(5000), 3);

    const auto twice =
        runBinary(adosPath(), {"--line", "0=" + path, "--line", "1=" + path, "plottest"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_THAT(twice.err, HasSubstr("channels 0 and 1 both lead to " + path));
    // The same device under another name (a link to it) is caught as well, as what it is.
    const std::string link = testing::TempDir() + "kit-link-" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    const auto linked =
        runBinary(adosPath(), {"--line", "1=" + link, "--line", "2=" + path, "plottest"});
    ::unlink(link.c_str());
    EXPECT_EQ(linked.status, 2);
    EXPECT_EQ(linked.err, "ados: channels 1 and 2 both lead to " + path + " (" + link +
                              " is the same device under another name); the same device was "
                              "named twice: give each channel a device of its own\n");

    const auto missing = runBinary(adosPath(), {"--line", "1=/dev/no-such-tty", "plottest"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot open the serial device /dev/no-such-tty"));
}

// --realtime and --fast override the default of each kind of line.
TEST(ClockMode, RealtimeAndFastOverrideTheDefault) {
    // The subtest is chosen a while after its prompt: real time follows the wall clock
    // through that wait as well, a pipe holding up the host instead of the PC's own waits.
    Child paced(adosPath(), {"--realtime", "--stats", "plottest"}, "Y", false);
    ASSERT_TRUE(paced.awaitOutput(text(plottest::Msg::subtestPrompt), 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    paced.type("4K");
    paced.endKeys();
    ASSERT_EQ(paced.wait(30000), 0);
    const auto [emulated, host] = stats(paced.err());
    EXPECT_GE(host, emulated - 0.01);
    // The held keys' half second is in (a fast run takes 0.25 s), however long a loaded host
    // took beyond it.
    EXPECT_GE(emulated, 0.5);

    // Nobody serves this pty: in fast mode the waits for it pass at once, and ados says so.
    testing_support::TestPty pty;
    pty.closeSlave();
    Child fast(adosPath(), {"--fast", "--stats", "--line", "1=" + pty.name(), "plottest"}, "Y4K");
    ASSERT_EQ(fast.wait(30000), 1) << fast.err();  // the silent line counted an error
    pty.closeMaster();
    EXPECT_THAT(fast.out(), HasSubstr(text(plottest::Msg::noAnswer) + tally(1, 1)));
    EXPECT_THAT(fast.err(), HasSubstr("--fast with a serial device"));
    const auto [waited, spent] = stats(fast.err());
    EXPECT_GT(waited, 4 * spent);
}

// With a terminal as standard input, ados puts it in raw mode for the run and back as it was
// at the end, also when a signal ends it. (What a wait there costs: bench/realtime.sh.)
TEST(TerminalInput, IsRawForTheRunAndRestoredAfterItOnEveryEnd) {
    Background sim(simPath(), {"--pty"});
    const std::string path = sim.readLine(5000);
    ASSERT_FALSE(path.empty());
    const std::string prompt = text(plottest::Msg::standardModePrompt).substr(2);
    for (const bool bySignal : {false, true}) {
        testing_support::TestPty pty;
        ASSERT_TRUE(pty.ok());
        const int master = pty.master(), slave = pty.slave();
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        int pid = testing_support::startOnTerminal(
            adosPath(), {"--charset", "iso-8859-5", "--line", "1=" + path, "plottest"}, master,
            slave);
        ASSERT_GT(pid, 0);
        std::string shown;
        pty.readUntil(shown, [&](const std::string& s) { return s.find(prompt) != s.npos; });
        EXPECT_THAT(shown, HasSubstr(prompt));
        termios during{};
        ASSERT_EQ(::tcgetattr(slave, &during), 0);
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
        if (bySignal) {
            ::kill(pid, SIGTERM);
        } else {
            ASSERT_TRUE(pty.type("K"));
        }
        int status = -1;  // as long as it still runs
        testing_support::reapWithin(pid, status, 5000);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(status, bySignal ? 128 + SIGTERM : 0);
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
}

}  // namespace

namespace {

// A pty carries the speed that ados sets there: a plotter at 9600 baud and a test at the
// standard 2400 garble each other as on the built-in simulator, and the simulator's wire shows
// what it made of the line.
TEST(OverAPtyWithOtherSettings, ASpeedMismatchGarblesAsOnTheBuiltInSimulator) {
    const std::vector<std::string> options = {"--cpu", "477", "plottest"};
    // A short block timeout: the plotter gives up on the garbled block before ados ends.
    const std::vector<std::string> plotter = {"--sim", "line=9600,7N1", "--sim",
                                              "block-timeout-ms=100"};
    std::vector<std::string> builtIn = plotter;
    builtIn.insert(builtIn.end(), options.begin(), options.end());
    const auto expected = onBuiltInSimulator(builtIn, "Y9K");
    ASSERT_THAT(expected.out, HasSubstr("=001,"));

    const std::string wire = testing::TempDir() + "kit-simwire-" + std::to_string(::getpid());
    std::vector<std::string> simArgs = {"--pty", "--wire", wire};
    simArgs.insert(simArgs.end(), plotter.begin(), plotter.end());
    Background sim(simPath(), simArgs);
    const std::string path = sim.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    std::vector<std::string> args = {"--line", "1=" + path};
    args.insert(args.end(), options.begin(), options.end());
    Child ados(adosPath(), args, "Y9K");
    ASSERT_EQ(ados.wait(30000), expected.status) << ados.err();
    EXPECT_EQ(ados.out(), expected.out);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    const std::string seen = slurp(wire);
    std::remove(wire.c_str());
    EXPECT_THAT(seen, HasSubstr(" ! the computer set its side of the pty to 2400 baud, 1 stop bit: "
                                "taken as 2400 baud 7N1 (a pty keeps no data bits or parity)\n"));
    EXPECT_THAT(seen, HasSubstr("plotter: damaged, panel 06\n")) << seen;
}

}  // namespace

namespace {

using testing_support::JudgedRun;
using testing_support::judgedRun;
using testing_support::marksOf;
using testing_support::strokesOf;

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A plotter fault, set alike on the built-in simulator and on a pa1175sim behind a pty.
struct PlotterFault {
    std::string name;
    std::string keys;
    std::vector<std::string> plotter;  // --sim and --panel settings of both
    int status;                        // with --strict-drawing
    bool drawsSoundly;                 // what it draws is what a sound plotter draws
    std::uint64_t divergences;         // answers of the drawing subtests unlike a sound one's
};

void PrintTo(const PlotterFault& f, std::ostream* os) {
    *os << f.name;
}

// The panel acts while the frame is drawn (2.8 s at this pen speed), whenever ados started
// after pa1175sim, whose clock the far panel follows.
const std::vector<std::string> kSlowFrame = {"--sim", "pen-speed=10000"};
// A fast PC gives up on a silent plotter after 5 s rather than 80: the frame's reply still
// comes in time.
const std::vector<std::string> kFastPc = {"--cpu", "100", "plottest"};

const PlotterFault kFaults[] = {
    {"Clean", "Y9K", {}, 0, true, 0},
    {"CarriageStopsShort", "Y9K", {"--sim", "limit-x=4000"}, 7, false, 1},
    {"RepliesAAndR",
     "YCK",
     {"--sim", "replies=TTTT,AAAA,RRRR", "--sim", "pen-speed=0"},
     7,
     true,
     2},
    {"ParityErrorInAReply", "Y9K", {"--sim", "line-error=parity@7"}, 7, true, 1},
    {"CutReply", "Y9K", {"--sim", "replies=TTTT,cut:TT"}, 1, true, 1},
    {"ManualDuringTheFrame", "YEK", joined(kSlowFrame, {"--panel", "1500:manual"}), 1, true, 1},
    {"PowerOffAndOnDuringTheFrame", "YEK",
     joined(kSlowFrame, {"--panel", "1500:power-off", "--panel", "2000:power-on"}), 1, true, 1},
};

class AFaultyPlotterOverAPty : public testing::TestWithParam<PlotterFault> {};

// The paper is judged from the plotter's answers: the same verdict, end lines and drawing
// object on a pty as on the built-in simulator; the far plotter draws what the built-in one
// draws, and the expected sheet marks the blocks not taken where the built-in picture does.
// What differs, on purpose: only the real line has a sound plotter's model, so only it tells
// divergences; the built-in plotter's panel codes and line error flags are not seen on a pty
// (JudgedRun::drawing leaves them out).
TEST_P(AFaultyPlotterOverAPty, IsJudgedAsTheBuiltInOneIs) {
    const PlotterFault& f = GetParam();
    const JudgedRun builtIn =
        judgedRun(joined(joined({"--line", "1=sim"}, f.plotter), kFastPc), f.keys);
    ASSERT_EQ(builtIn.status, f.status) << builtIn.err;

    testing_support::TempDir dir{"kit-far"};
    Background sim(simPath(), joined({"--pty", "--plot", dir / "far.svg"}, f.plotter));
    const std::string path = sim.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    const JudgedRun real = judgedRun(joined({"--line", "1=" + path}, kFastPc), f.keys);
    EXPECT_EQ(sim.stop(SIGTERM), 0);

    EXPECT_EQ(real.status, builtIn.status) << real.err;
    EXPECT_EQ(real.out, builtIn.out);
    EXPECT_EQ(real.drawingLines(), builtIn.drawingLines()) << real.err;
    EXPECT_EQ(real.drawing(), builtIn.drawing());
    EXPECT_EQ(strokesOf(testing_support::slurpFile(dir / "far.svg")), strokesOf(builtIn.picture));
    EXPECT_EQ(marksOf(real.picture), marksOf(builtIn.picture));
    EXPECT_THAT(real.picture, HasSubstr("<title>PA1175: the sheet a sound plotter draws from "
                                        "these blocks</title>"));
    if (f.drawsSoundly) {
        EXPECT_EQ(strokesOf(real.picture), strokesOf(builtIn.picture));
    }

    EXPECT_EQ(real.report["divergences"]["count"], f.divergences) << real.report["divergences"];
    EXPECT_EQ(real.lines("otherwise than a sound plotter").size(), f.divergences ? 1u : 0u);
    EXPECT_TRUE(builtIn.report["divergences"].is_null());
    EXPECT_TRUE(builtIn.lines("sound plotter").empty());
}

std::string faultName(const testing::TestParamInfo<PlotterFault>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, AFaultyPlotterOverAPty, testing::ValuesIn(kFaults), faultName);

// A carriage that stops short, told block by block: the wire and the report say what the
// plotter answered beside what a sound plotter answers, with the panel codes named.
TEST(AFaultyPlotterOverAPty, TellsEachDivergenceOnTheWireAndInTheReport) {
    Background sim(simPath(), {"--pty", "--sim", "limit-x=4000"});
    const std::string path = sim.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    const JudgedRun real = judgedRun({"--line", "1=" + path, "plottest"}, "Y9K");
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_THAT(real.wire,
                testing::ContainsRegex("< \"AAAA\\\\r\", [0-9.]+ s after the block; plotter: A, a "
                                       "sound plotter: T\n"));
    EXPECT_THAT(real.err, HasSubstr("ados: plotter 1 answered 1 block otherwise than a sound "
                                    "plotter (1 A for T); the report's divergences list them\n"));
    const auto& d = real.report["divergences"];
    ASSERT_EQ(d["listed"].size(), 1u) << d;
    EXPECT_EQ(d["listed"][0],
              nlohmann::json::parse(R"({"block":2,"subtest":"9","cycle":1,"real":"A",
                  "received":"AAAA\\r","expected":"T","expected_panel_code":"00",
                  "expected_panel":"none","real_panel_codes":"0A to 10, command errors"})"));
    EXPECT_EQ(d["panel_codes"]["0E"], "carriage on a limit switch");
    EXPECT_EQ(d["panel_codes"]["03"], "line error, parity check");
}

// A plotter that never answers, reached over a pty: the wait names what ados can know of a
// device line (bytes went out, nothing came back), where the built-in one names its panel.
TEST(ASilentPlotterOverAPty, TheWaitSaysBytesWentOutAndNothingCameBack) {
    const std::vector<std::string> plotter = {"--sim", "state=manual"};
    // A faster PC gives up after about 8 s, past the 5 s notice.
    const std::vector<std::string> options = {"-v", "--cpu", "47.7", "plottest"};
    const auto builtIn = onBuiltInSimulator(joined(plotter, options), "Y4K");
    EXPECT_THAT(builtIn.err, HasSubstr("ados: channel 1: no reply for 5 s (the simulated plotter "
                                       "is in manual: Ctrl-T c puts it on line)"));
    Background sim(simPath(), joined({"--pty"}, plotter));
    const std::string path = sim.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    Child ados(adosPath(), joined({"--line", "1=" + path}, options), "Y4K");
    ASSERT_EQ(ados.wait(60000), builtIn.status) << ados.err();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_EQ(ados.out(), builtIn.out);
    EXPECT_THAT(ados.err(),
                HasSubstr("ados: channel 1: no reply for 5 s (bytes went out and nothing ever "
                          "came back: check the cable, the plotter's speed and frame, and that it "
                          "is on line); plottest gives up after about 8 s\n"));
}

// A clean full check: the sheet a sound plotter draws from what ados sent over the pty is,
// stroke for stroke, what the far plotter drew and what the built-in one draws.
TEST(ASoundPlotterOverAPty, DrawsTheExpectedSheetOfAFullCheck) {
    const std::vector<std::string> plotter = {"--sim", "pen-speed=0"};
    const JudgedRun builtIn =
        judgedRun(joined(joined({"--line", "1=sim"}, plotter), {"plottest"}), "YEK");
    ASSERT_EQ(builtIn.status, 0) << builtIn.err;
    testing_support::TempDir dir{"kit-far"};
    Background sim(simPath(), joined({"--pty", "--plot", dir / "far.svg"}, plotter));
    const std::string path = sim.readLine(5000);
    ASSERT_THAT(path, testing::StartsWith("/dev/"));
    const JudgedRun real = judgedRun({"--line", "1=" + path, "plottest"}, "YEK", 90000);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.err, "");
    const auto sheet = strokesOf(real.picture);
    EXPECT_GT(sheet.size(), 100u);
    EXPECT_EQ(sheet, strokesOf(testing_support::slurpFile(dir / "far.svg")));
    EXPECT_EQ(sheet, strokesOf(builtIn.picture));
    EXPECT_EQ(real.drawing(), builtIn.drawing());
    EXPECT_EQ(real.report["divergences"]["count"], 0);
}

}  // namespace
