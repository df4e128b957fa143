// Recording a session's line and playing it back as the plotter: the same session again, byte
// for byte, and the first step a PC takes off the recorded path, placed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/support/temp_files.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing_support::adosPath;
using testing_support::Background;
using testing_support::put;
using testing_support::runBinary;
using testing_support::RunResult;
using testing_support::simPath;
using testing_support::slurp;
using testing_support::TempDir;

// What a session leaves: its run and its files.
struct Outputs {
    RunResult run;
    std::string trace, wire, picture;
    json report;
};

Outputs session(const TempDir& dir, const std::string& tag, std::vector<std::string> args,
                const std::string& keys, const std::string& pace = "--fast") {
    std::vector<std::string> all = {pace,
                                    "--trace",
                                    dir / (tag + ".trace"),
                                    "--wire",
                                    dir / (tag + ".wire"),
                                    "--report",
                                    dir / (tag + ".json"),
                                    "--plot",
                                    dir / (tag + ".svg")};
    all.insert(all.end(), args.begin(), args.end());
    Outputs o;
    o.run = runBinary(adosPath(), all, keys);
    o.trace = slurp(dir / (tag + ".trace"));
    o.wire = slurp(dir / (tag + ".wire"));
    o.picture = slurp(dir / (tag + ".svg"));
    const std::string report = slurp(dir / (tag + ".json"));
    if (!report.empty()) o.report = json::parse(report);
    return o;
}

// The wire without the verdicts on each block (a simulator's, or the wire's own judgement of a
// device's answers) and with the channel's far end unnamed.
std::string unnamedWire(const std::string& wire) {
    std::string s = std::regex_replace(wire, std::regex("; (the plotter |plotter: )[^\n]*"), "");
    s = std::regex_replace(s, std::regex("[0-9.]+ ! plotter: [^\n]*\n"), "");
    s = std::regex_replace(s, std::regex("\\((the plotter simulator|the recording [^)]*)\\)"),
                           "(far end)");
    return s;
}

// The report's verdict: the cycles, errors, status and end, not the command, the drawing or
// an error's block and panel code (which only a simulator judges).
json verdictOf(const json& report) {
    json v;
    for (const char* key : {"cycles", "errors", "verdict", "status", "end"})
        if (report.contains(key)) v[key] = report[key];
    if (v.contains("cycles"))
        for (auto& cycle : v["cycles"])
            for (auto& error : cycle["counted"]) {
                error.erase("block");
                error.erase("panel_code");
            }
    return v;
}

// Runs `args` on the simulator with --record, then the same programs and keys on the
// recording, and expects the same session.
struct RoundTrip {
    const char* name;
    std::vector<std::string> sim;   // options of the recorded session only
    std::vector<std::string> both;  // options and programs of both
    std::string keys;
};

TEST(RecordAndReplay, TheReplayedSessionIsTheRecordedOne) {
    const std::string cycles64 = "N\r\r\r\r\rNNY409K";  // 64 cycles of subtest 9
    const RoundTrip cases[] = {
        {"clean full check", {}, {"plottest"}, "Y\rK"},
        {"parity error", {"--sim", "line-error=parity@3"}, {"plottest"}, "Y\rK"},
        {"framing error", {"--sim", "line-error=framing@8"}, {"plottest"}, "Y\rK"},
        {"overrun", {"--sim", "line-error=overrun@7"}, {"plottest"}, "Y\rK"},
        {"break", {"--sim", "line-error=break@2"}, {"plottest"}, "Y\rK"},
        {"power off and on mid-block",
         {"--panel", "250:power-off", "--panel", "900:power-on"},
         {"plottest"},
         "Y\rK"},
        {"through int14drv", {"--sim", "replies=RRRR"}, {"int14drv", "plottest"}, "Y\rK"},
        {"under the monitor", {"--sim", "replies=RRRR,RRRR"}, {"--monitor", "plottest"}, "SYRQ"},
        {"64 cycles", {}, {"plottest"}, cycles64},
    };
    TempDir dir("replay");
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> recorded = {"--record", dir / "rec.jsonl"};
        recorded.insert(recorded.end(), c.sim.begin(), c.sim.end());
        recorded.insert(recorded.end(), c.both.begin(), c.both.end());
        const Outputs a = session(dir, "a", recorded, c.keys);
        std::vector<std::string> replayed = {"--line", "1=replay:" + (dir / "rec.jsonl")};
        replayed.insert(replayed.end(), c.both.begin(), c.both.end());
        const Outputs b = session(dir, "b", replayed, c.keys);
        EXPECT_EQ(b.run.status, a.run.status) << b.run.err;
        EXPECT_EQ(b.run.out, a.run.out);
        EXPECT_EQ(b.trace, a.trace);
        EXPECT_EQ(unnamedWire(b.wire), unnamedWire(a.wire));
        EXPECT_EQ(verdictOf(b.report), verdictOf(a.report));
        // Judged as the recorded session was: by the answers, no sound plotter's model.
        EXPECT_EQ(b.report["divergences"], a.report["divergences"]);
        EXPECT_FALSE(b.report.contains("replay"));
        // The recorded simulator's sheet, drawn again from what it took and its panel did.
        EXPECT_THAT(a.picture, HasSubstr("</svg>"));
        EXPECT_EQ(b.picture, a.picture);
    }
}

// A PC that leaves the recorded path: said where, on standard error, on the wire and in the
// report, and the session ends with status 8; the plotter never answers past it.
struct Divergent {
    const char* name;
    std::vector<std::string> recorded, replayed;  // options and programs
    std::string recordedKeys, replayedKeys;
    const char* where;  // the place in the message
};

TEST(RecordAndReplay, ADivergenceIsFoundAndPlaced) {
    const Divergent cases[] = {
        {"another checksum setting",
         {"plottest"},
         {"--sim", "checksum=on", "plottest"},
         "Y\rK",
         "N\r\r\r\r\rYNN\rK",
         "subtest 9, block 2 (frameBlock), byte 42: the recording holds 0Ah (LF), the PC sent 37h "
         "'7'"},
        {"another speed",
         {"plottest"},
         {"plottest"},
         "Y\rK",
         "N\r4\r\r\rNNN\rK",
         "block 1 (emptyBlock), byte 1: the recording holds the PC's line at 2400 baud 7N1, "
         "the PC sent 18h at 1200 baud 7N1"},
        {"another subtest",
         {"plottest"},
         {"plottest"},
         "Y\rK",
         "YA\rK",
         "subtest 9, block 2 (frameBlock), byte 2: the recording holds 4Dh 'M', the PC sent 53h "
         "'S'"},
        {"a key pressed earlier",
         {"plottest"},
         {"--type", "300:P", "plottest"},
         "Y\rY\rK",
         "Y\rY\rK",
         "subtest 9, block 2 (frameBlock), byte 28: the recording holds 30h '0', the PC sent 0Ah "
         "(LF)"},
        {"int14drv against a BIOS recording",
         {"plottest"},
         {"int14drv", "plottest"},
         "Y\rK",
         "Y\rK",
         "subtest E, block 1 (emptyBlock), byte 1: the recording holds DTR/RTS changes off/off, "
         "on/on before 0Ah (LF), "
         "the PC sent DTR/RTS changes off/off, on/on, on/off before 0Ah (LF)"},
    };
    TempDir dir("replay");
    for (const Divergent& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> recorded = {"--record", dir / "rec.jsonl"};
        recorded.insert(recorded.end(), c.recorded.begin(), c.recorded.end());
        const Outputs a = session(dir, "a", recorded, c.recordedKeys);
        ASSERT_NE(a.run.status, 8) << a.run.err;
        std::vector<std::string> replayed = {"--line", "1=replay:" + (dir / "rec.jsonl")};
        replayed.insert(replayed.end(), c.replayed.begin(), c.replayed.end());
        const Outputs b = session(dir, "b", replayed, c.replayedKeys);
        EXPECT_EQ(b.run.status, 8) << b.run.err;
        EXPECT_THAT(b.run.err, HasSubstr("ados: channel 1: the replay diverged at "));
        EXPECT_THAT(b.run.err, HasSubstr(c.where));
        EXPECT_THAT(b.wire, HasSubstr(c.where));
        ASSERT_TRUE(b.report.contains("replay")) << b.report.dump();
        EXPECT_EQ(b.report["end"], "replay diverged");
        EXPECT_EQ(b.report["replay"]["channel"], 1);
        EXPECT_THAT(c.where, HasSubstr(b.report["replay"]["recorded"].get<std::string>()));
        EXPECT_THAT(c.where, HasSubstr(b.report["replay"]["sent"].get<std::string>()));
    }
}

// A recording that cannot be replayed is refused before the session: status 2, a message that
// says what is wrong, and no file written.
TEST(RecordAndReplay, BadRecordingsAreRefusedBeforeTheSession) {
    const std::string header =
        R"({"format":"pa1175-line-recording","version":1,"kit":"1.0","channel":1,)"
        R"("line":"sim","end":"plotter","plotter":"x","command":["ados"]})"
        "\n";
    const std::string byte = R"({"t":5,"ev":"byte","by":"pc","value":"0A"})";
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"truncated in the middle of a line", header + byte.substr(0, 20),
         "ends in the middle of a line"},
        {"not the format", "hello\n", "is not a line recording"},
        {"a newer version",
         R"({"format":"pa1175-line-recording","version":7,"kit":"3.0","end":"pc"})"
         "\n",
         "of format version 7 (kit 3.0); this kit reads versions 1 to 2"},
        {"an event out of time order", header + byte + "\n" + R"({"t":1,"ev":"back"})" + "\n",
         "line 3, is earlier than the event before it"},
        {"a huge line", header + std::string(100000, 'x') + "\n", "is longer than any event"},
        {"an empty file", "", "is empty"},
    };
    TempDir dir("replay");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(dir / "rec.jsonl", c.text);
        const RunResult r = runBinary(
            adosPath(),
            {"--fast", "--line", "1=replay:" + (dir / "rec.jsonl"), "--report", dir / "r.json",
             "--wire", dir / "w.txt", "--record", "0=" + (dir / "again.jsonl"), "plottest"},
            "Y\rK");
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("ados: the recording " + (dir / "rec.jsonl")));
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"rec.jsonl"});
    }
}

// The checks of every output file, and a recording replayed is no place for another.
TEST(RecordAndReplay, RecordFilesAreCheckedAsEveryOutput) {
    TempDir dir("replay");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"one file for two outputs",
         {"--record", dir / "x", "--wire", dir / "x", "plottest"},
         "both lead to one file"},
        {"a device", {"--record", "/dev/null", "plottest"}, "/dev/null"},
        {"onto the recording replayed",
         {"--line", "1=replay:" + (dir / "rec.jsonl"), "--record", dir / "rec.jsonl", "plottest"},
         "both lead to one file"},
        {"no channel to record",
         {"--line", "1=none", "--record", dir / "x", "plottest"},
         "no channel leads to a plotter"},
        {"two channels, none named",
         {"--line", "0=sim", "--record", dir / "x", "plottest"},
         "say which: --record 1="},
    };
    ASSERT_EQ(
        runBinary(adosPath(), {"--fast", "--record", dir / "rec.jsonl", "plottest"}, "YK").status,
        0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runBinary(adosPath(), c.args, "Y\rK");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"rec.jsonl"});
}

// pa1175sim on a pty stands in for a real plotter here. Both ends of one real-time session
// (subtest 9, two blocks) are recorded: each replayed in fast mode gives the session's screen.
// The simulator's end draws its sheet again, the same as pa1175sim's picture; the PC's end of
// a device never saw the plotter's sheet, so its replay draws the sound plotter's, as the
// session itself did.
TEST(RecordAndReplay, BothEndsOfAPtySessionReplayAsIt) {
    TempDir dir("replay");
    Background sim(simPath(),
                   {"--pty", "--record", dir / "plotter.jsonl", "--plot", dir / "plotter.svg"});
    const std::string pty = sim.readLine(5000);
    ASSERT_FALSE(pty.empty());
    const RunResult real = runBinary(
        adosPath(),
        {"--line", "1=" + pty, "--record", dir / "pc.jsonl", "--plot", dir / "pc.svg", "plottest"},
        "Y9\rK");
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_THAT(slurp(dir / "plotter.svg"), HasSubstr("<polyline"));
    EXPECT_THAT(slurp(dir / "pc.svg"), HasSubstr("the sheet a sound plotter draws"));
    for (const char* end : {"plotter", "pc"}) {
        SCOPED_TRACE(end);
        const std::string file = dir / (std::string(end) + ".jsonl");
        const RunResult replayed = runBinary(
            adosPath(),
            {"--fast", "--line", "1=replay:" + file, "--plot", dir / "again.svg", "plottest"},
            "Y9\rK");
        EXPECT_EQ(replayed.status, 0) << replayed.err;
        EXPECT_EQ(replayed.out, real.out);
        EXPECT_EQ(slurp(dir / "again.svg"), slurp(dir / (std::string(end) + ".svg")));
    }
    EXPECT_THAT(runBinary(adosPath(),
                          {"--fast", "--line", "1=replay:" + (dir / "pc.jsonl"), "--plot",
                           dir / "again.svg", "plottest"},
                          "Y9\rK")
                    .err,
                HasSubstr("ados: --plot: channel 1's recording is not drawn again: it was made at "
                          "the PC's end of " +
                          pty + ", whose sheet the kit never saw"));
    EXPECT_THAT(slurp(dir / "plotter.jsonl"), HasSubstr(R"("line":"pty","plotter":"the plotter )"
                                                        R"(simulator on /dev/pts/)"));
    EXPECT_THAT(slurp(dir / "pc.jsonl"), HasSubstr(R"("end":"pc","format")"));
}

// pa1175sim --replay serves a recording to whatever opens its pty: the recorded session again,
// its picture the recorded simulator's sheet (two cycles, a sheet each, told by the check
// starting over where the recorded one had the tallies), and where the computer leaves it,
// status 3 and where.
TEST(RecordAndReplay, Pa1175simServesARecording) {
    TempDir dir("replay");
    const std::string twoCycles = "N\r\r\r\r\rNNY029K";
    const RunResult recorded = runBinary(
        adosPath(),
        {"--fast", "--record", dir / "rec.jsonl", "--plot", dir / "recorded.svg", "plottest"},
        twoCycles);
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_THAT(slurp(dir / "recorded.svg"), HasSubstr("data-sheet=\"2\""));
    {
        Background sim(simPath(),
                       {"--pty", "--replay", dir / "rec.jsonl", "--plot", dir / "served.svg"});
        const std::string pty = sim.readLine(5000);
        ASSERT_FALSE(pty.empty());
        const RunResult served =
            runBinary(adosPath(), {"--line", "1=" + pty, "plottest"}, twoCycles);
        EXPECT_EQ(served.status, 0) << served.err;
        EXPECT_EQ(served.out, recorded.out);
        EXPECT_EQ(sim.stop(SIGTERM), 0);
        EXPECT_EQ(slurp(dir / "served.svg"), slurp(dir / "recorded.svg"));
    }
    Background sim(simPath(), {"--pty", "--replay", dir / "rec.jsonl", "--wire", dir / "w.txt"});
    const std::string pty = sim.readLine(5000);
    ASSERT_FALSE(pty.empty());
    // Subtest A instead of 9; the PC then waits for answers that never come.
    runBinary(adosPath(), {"--line", "1=" + pty, "--max-time", "1", "plottest"}, "YA\rK");
    EXPECT_EQ(sim.stop(SIGTERM), 3);
    EXPECT_THAT(slurp(dir / "w.txt"),
                HasSubstr("block 2 (frameBlock), byte 2: the recording holds 4Dh 'M', the PC "
                          "sent 53h 'S'; the simulator ends (status 3)"));
}

// The recordings kept under tests/recordings (pa1175sim on a pty with a fault, made by
// tests/recordings/make.sh): plottest must still send what they hold, so a change in what the
// kit sends to a plotter shows here as a divergence.
TEST(RecordAndReplay, TheKeptRecordingsStillReplay) {
    const struct {
        const char* file;
        const char* keys;
        int status;
        const char* shows;  // on the screen: what the recorded fault made of the check
    } cases[] = {
        {"clean-full-check", "Y\rK", 0, "=000,"},
        {"parity-error", "Y9\rK", 1, "=TTUT"},       // the reply as received, its U spoiled
        {"power-off-mid-block", "Y9\rK", 1, "=E0"},  // the output error's line status
        {"speed-mismatch", "Y9\rK", 1, "=002,"},     // two mismatches tallied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path =
            std::string(KIT_SOURCE_DIR "/tests/recordings/") + c.file + ".jsonl";
        const RunResult r =
            runBinary(adosPath(), {"--fast", "--line", "1=replay:" + path, "plottest"}, c.keys);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, ::testing::Not(HasSubstr("diverged")));
        EXPECT_THAT(r.out, HasSubstr(c.shows));
    }
}

// Played faster in real time, a recording's session is the one played at once: the PC's time
// keeps its relation to the recorded delays however fast the wall runs.
TEST(RecordAndReplay, AFasterReplayIsTheSameSession) {
    TempDir dir("replay");
    for (const char* file : {"clean-full-check", "power-off-mid-block"}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> args = {
            "--line",
            "1=replay:" + std::string(KIT_SOURCE_DIR "/tests/recordings/") + file + ".jsonl",
            "plottest"};
        const std::string keys = file == std::string("clean-full-check") ? "Y\rK" : "Y9\rK";
        const Outputs once = session(dir, "once", args, keys);
        std::vector<std::string> faster = {"--replay-speed", "1000"};
        faster.insert(faster.end(), args.begin(), args.end());
        const Outputs paced = session(dir, "paced", faster, keys, "--realtime");
        EXPECT_EQ(paced.run.status, once.run.status) << paced.run.err;
        EXPECT_EQ(paced.run.out, once.run.out);
        EXPECT_EQ(paced.trace, once.trace);
        EXPECT_EQ(paced.wire, once.wire);
        EXPECT_EQ(verdictOf(paced.report), verdictOf(once.report));
    }
}

TEST(RecordAndReplay, AReplaySpeedIsRefusedWhereItMeansNothing) {
    TempDir dir("replay");
    const std::string replay =
        "1=replay:" + std::string(KIT_SOURCE_DIR "/tests/recordings/clean-full-check.jsonl");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"zero", {"--replay-speed", "0", "--line", replay}, "--replay-speed"},
        {"negative", {"--replay-speed", "-2", "--line", replay}, "--replay-speed"},
        {"not a number", {"--replay-speed", "nan", "--line", replay}, "--replay-speed"},
        {"no replay line", {"--replay-speed", "10"}, "no channel replays one"},
        {"with --fast", {"--fast", "--replay-speed", "10", "--line", replay}, "--fast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", dir / "r.json", "plottest"});
        const RunResult r = runBinary(adosPath(), args, "Y\rK");
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(dir.names().empty());
    }
}

}  // namespace
