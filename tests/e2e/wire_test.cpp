// The line decoded (--wire), the screen log (--log) and the start-up lines (-v) of ados.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/support/temp_files.h"

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::adosPath;
using testing_support::runBinary;
using testing_support::slurp;
using testing_support::TempDir;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines of one kind: ">", "<" or "!".
std::vector<std::string> ofKind(const std::vector<std::string>& all, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& l : all) {
        const auto space = l.find(' ');
        if (l.compare(space + 1, kind.size() + 1, kind + " ") == 0) out.push_back(l);
    }
    return out;
}

TEST(Wire, OneFullCheckIsEightySixBlocksAndRepliesInTimeOrder) {
    TempDir dir("kit-wire");
    const std::string wire = dir / "w.txt";
    auto r = runBinary(adosPath(), {"--wire", wire, "plottest"}, "Y\rK");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto all = lines(slurp(wire));
    const auto blocks = ofKind(all, ">");
    const auto replies = ofKind(all, "<");
    EXPECT_EQ(blocks.size(), 86u);
    EXPECT_EQ(replies.size(), 86u);
    for (const auto& reply : replies)
        EXPECT_THAT(reply, testing::ContainsRegex("< \"TTTT\\\\r\", [0-9]+\\.[0-9]{3} s after "
                                                  "the block$"));
    for (const auto& block : blocks) EXPECT_THAT(block, HasSubstr("; plotter: good, panel 00"));
    double last = 0;
    for (const auto& line : all) {
        const double t = std::stod(line);
        EXPECT_GE(t, last) << line;
        last = t;
    }
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[1],
              "0.000 ! channel 1 (the plotter simulator) set up by INT 14h function 0 with A2h: "
              "2400 baud 7N1, status 60h");
    EXPECT_EQ(all[2], "0.088 > emptyBlock, subtest E: \"\\n\\n\"; plotter: good, panel 00");
    EXPECT_EQ(blocks[1],
              "0.207 > frameBlock, subtest 9: \"\\nMR0 0;SP1;DA8398 0#$ 5800#0 $#0 0;MR0 0;\\n\"; "
              "plotter: good, panel 00");
}

// The monitor only looks: the screen and the status are those of a run without it, through
// the BIOS and through the driver's chips alike.
// Watching the wire runs every poll turn for real (the serial calls are heard one by one):
// what the programs see, to the last port access and answer in the trace, is the same.
TEST(Wire, WatchingChangesNothingTheProgramsSee) {
    TempDir dir("kit-wire");
    const std::vector<std::string> faults = {"--sim", "fault-rate=30"};
    // The plotter switched off and on in the middle of a block: the driver's modem status
    // answers carry the change once, then the same lines.
    const std::vector<std::string> power = {"--sim",          "pen-speed=0", "--panel",
                                            "3000:power-off", "--panel",     "3500:power-on"};
    const struct {
        std::vector<std::string> sim, programs;
    } cases[] = {
        {faults, {"plottest"}},
        {faults, {"int14drv", "plottest"}},
        {power, {"int14drv", "plottest"}},
        {power, {"plottest"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> plain = c.sim;
        plain.insert(plain.end(), c.programs.begin(), c.programs.end());
        std::vector<std::string> watched = {"--wire", dir / "w.txt", "--log",      dir / "l.txt",
                                            "-v",     "--trace",     dir / "b.txt"};
        watched.insert(watched.end(), plain.begin(), plain.end());
        plain.insert(plain.begin(), {"--trace", dir / "a.txt"});
        const auto a = runBinary(adosPath(), plain, "Y\rK");
        const auto b = runBinary(adosPath(), watched, "Y\rK");
        const std::string what = c.sim[1] + " " + c.programs[0];
        EXPECT_EQ(b.status, a.status) << what;
        EXPECT_EQ(b.out, a.out) << what;
        const std::string traced = slurp(dir / "a.txt");
        EXPECT_TRUE(traced == slurp(dir / "b.txt")) << what << ": the traces differ";
        EXPECT_THAT(traced, HasSubstr("INT14")) << what;
        if (c.sim == faults) {
            EXPECT_THAT(a.out, testing::Not(HasSubstr("=000,"))) << "the faults show";
        }
        EXPECT_FALSE(ofKind(lines(slurp(dir / "w.txt")), ">").empty()) << what;
    }
}

TEST(Wire, ForcedRepliesShowWithThePlottersOwnVerdict) {
    auto r =
        runBinary(adosPath(), {"--wire", "-", "--sim", "replies=RRRR,RRRR", "plottest"}, "Y\rK");
    const auto replies = ofKind(lines(r.err), "<");
    ASSERT_GE(replies.size(), 3u);
    for (int i : {0, 1})
        EXPECT_THAT(replies[i], HasSubstr("< \"RRRR\\r\", 0.009 s after the block; the plotter "
                                          "found the block good, panel 00"));
    EXPECT_THAT(replies[2], HasSubstr("< \"TTTT\\r\""));
}

TEST(Wire, ACutBlockAndARefusedSendSaySo) {
    // The plotter's break outlasts the reply: the next send is refused with the break bit.
    auto r = runBinary(
        adosPath(),
        {"--wire", "-", "--sim", "line-error=break@5", "--sim", "break-ms=3000", "plottest"},
        "Y\rK");
    const auto all = lines(r.err);
    EXPECT_THAT(all, testing::Contains("0.115 ! break from the plotter"));
    EXPECT_THAT(
        all, testing::Contains("0.719 > block, cut short after 1 byte (the send of 0Ah failed with "
                               "status 30h): \"\\n\"; plotter: good, panel 00"));
    auto silent = runBinary(adosPath(), {"--wire", "-", "--sim", "dsr=off", "plottest"}, "Y\rK");
    EXPECT_THAT(lines(silent.err),
                testing::Contains("0.588 ! channel 1: the send of 0Ah failed with status E0h"));
}

TEST(Log, IsTheScreenAsUtf8TextWithAdosMessagesOnLinesOfTheirOwn) {
    TempDir dir("kit-wire");
    const std::string log = dir / "l.txt";
    // Input ends at the prompt after the tally: ados says so, and the log has it.
    auto r = runBinary(adosPath(), {"--log", log, "plottest"}, "Y\r");
    EXPECT_EQ(r.status, 3);
    const std::string text = slurp(log);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_THAT(text, HasSubstr("\nТЕСТ РА1175 ЗАВЕРШЕН. ОШИБОК=000, ЦИКЛОВ=001\n"));
    EXPECT_THAT(text, HasSubstr("\nСТАНДАРТНЫЙ РЕЖИМ ВЫПОЛНЕНИЯ?(?/Y/N):[Y]\nados: keyboard input "
                                "ended while plottest waited for a key"));
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_THAT(r.err, StartsWith("ados: keyboard input ended"));
}

TEST(StartupLines, SayWhereEachChannelLeadsAndHowFunctionZeroSetsIt) {
    auto r = runBinary(adosPath(), {"-v", "--line", "3=none", "plottest"}, "Y\rK");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "ados: channel 0 leads to nothing\n"
              "ados: channel 1 leads to the plotter simulator, set to 2400 baud 7N1\n"
              "ados: channel 3 leads to nothing\n"
              "ados: channel 1 set to 2400 baud 7N1 by INT 14h function 0\n"
              "ados: pass: subtest E (full check), 1 cycle, no error counted\n");
    auto quiet = runBinary(adosPath(), {"plottest"}, "Y\rK");
    EXPECT_EQ(quiet.err, "") << "standard error is no terminal here";
    // A silent plotter's wait is one of them.
    auto silent = runBinary(adosPath(), {"--sim", "silent-after=0", "plottest"}, "Y9\rK");
    EXPECT_EQ(silent.status, 1);
    // Only the block it left unanswered, as the answers tell it.
    EXPECT_EQ(silent.err,
              "ados: plotter 1 gave no readable answer to 1 of 1 blocks; --plot FILE.svg shows "
              "where\n");
    // A panel that does not start as usual is named at the start.
    const auto manual = runBinary(adosPath(), {"-v", "--sim", "state=manual", "plottest"}, "K");
    EXPECT_THAT(manual.err, HasSubstr("ados: channel 1 leads to the plotter simulator, set to "
                                      "2400 baud 7N1; its panel: in manual (it answers nothing; "
                                      "Ctrl-T c)\n"));
    silent = runBinary(adosPath(), {"-v", "--sim", "silent-after=0", "plottest"}, "Y9\rK");
    EXPECT_THAT(silent.err,
                HasSubstr("\nados: channel 1: no reply for 5 s (the simulated plotter is on "
                          "line but has not answered); plottest gives up"));
}

// A panel action is a line event in its place on the wire, and its confirmation is one of
// ados's messages in the log.
TEST(Wire, APanelActionShowsAsALineEventAndItsConfirmationIsLogged) {
    TempDir dir("kit-wire");
    const std::string wire = dir / "w.txt", log = dir / "l.txt";
    auto r = runBinary(
        adosPath(), {"--panel", "3000:manual", "--wire", wire, "--log", log, "plottest"}, "Y3\rK");
    EXPECT_EQ(r.status, 1);  // subtest 3 counted the silent plotter
    const std::string confirmed = "ados: plotter 1, 3.000 s: manual, off line: it answers nothing";
    EXPECT_EQ(r.err, confirmed + "\n");
    const auto all = lines(slurp(wire));
    const auto at = std::find(all.begin(), all.end(), "3.000 ! front panel: manual");
    ASSERT_NE(at, all.end());
    ASSERT_TRUE(at != all.begin() && at + 1 != all.end());
    EXPECT_EQ(at[-1], "2.963 < \"TTTT\\r\", 0.009 s after the block");
    EXPECT_EQ(at[1], "3.066 > emptyBlock, subtest 3: \"\\n\\n\"; plotter: no answer");
    EXPECT_THAT(slurp(log), HasSubstr("\n" + confirmed + "\n"));
}

// With a second plotter line every wire line names its channel after its kind.
TEST(Wire, WithTwoPlotterLinesEachLineNamesItsChannel) {
    TempDir dir("kit-wire");
    const std::string wire = dir / "w.txt";
    auto r = runBinary(adosPath(),
                       {"--line", "2=sim", "--panel", "3000:manual", "--wire", wire, "plottest"},
                       "Y3\rK");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto all = lines(slurp(wire));
    const auto at = std::find(all.begin(), all.end(), "3.000 ! [ch 1] front panel: manual");
    ASSERT_NE(at, all.end());
    ASSERT_TRUE(at != all.begin() && at + 1 != all.end());
    EXPECT_EQ(at[-1], "2.963 < [ch 1] \"TTTT\\r\", 0.009 s after the block");
    EXPECT_EQ(at[1], "3.066 > [ch 1] emptyBlock, subtest 3: \"\\n\\n\"; plotter: no answer");
    for (const auto& line : all) EXPECT_THAT(line, testing::ContainsRegex("^[0-9.]+ [<>!] \\[ch "));
}

TEST(Wire, UnwritableFilesAreUsageErrors) {
    for (const char* option : {"--wire", "--log"}) {
        auto r = runBinary(adosPath(), {option, "/nonexistent/dir/f.txt", "endbanner"});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_THAT(r.err, HasSubstr("cannot write")) << option;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

namespace {

// The logs are written as the session goes: `tail -f` of the wire file shows the blocks of a
// real-time run as they are sent, the screen log has the banner, and SIGKILL leaves both whole
// up to their last line.
TEST(LiveLogs, TailFollowsTheWireAndAKillLeavesWholeLines) {
    TempDir dir("kit-live");
    const std::string wire = dir / "w.txt", log = dir / "l.txt";
    testing_support::Child ados(
        adosPath(), {"--realtime", "--wire", wire, "--log", log, "plottest"}, "Y\r", false);
    testing_support::Background tail("/usr/bin/tail", {"-F", "-n", "+1", wire});
    bool sawBlock = false;
    for (int lines = 0; lines < 20 && !sawBlock; ++lines) {
        const std::string line = tail.readLine(5000);
        ASSERT_FALSE(line.empty()) << "tail saw nothing of " << wire;
        sawBlock = line.find("> frameBlock, subtest 9") != std::string::npos;
    }
    EXPECT_TRUE(sawBlock);
    EXPECT_EQ(ados.wait(0), -1) << "the session still runs";
    EXPECT_THAT(slurp(log), HasSubstr("*****TECT PA1175 (BEPC. 1.0)*****"));
    ados.signal(SIGKILL);
    EXPECT_EQ(ados.wait(5000), 128 + SIGKILL);
    for (const auto& file : {wire, log}) EXPECT_TRUE(slurp(file).ends_with("\n")) << file;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"l.txt", "w.txt"}));
}

}  // namespace
