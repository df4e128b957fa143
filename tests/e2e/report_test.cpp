// The session's verdict: ados's exit status follows the errors plottest counted, and
// --report FILE gives them as JSON, cycle by cycle, with the settings of the session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/charset.h"
#include "plotter/interpreter.h"
#include "tests/e2e/subtests_expect.h"
#include "tests/support/temp_files.h"

using namespace subtests_e2e;
using nlohmann::json;
using testing_support::adosPath;
using testing_support::Child;
using testing_support::runBinary;
using testing_support::slurp;

namespace {

// Pairs how ados ended with what it wrote about itself, so a test can hold the two statuses
// against each other.
struct Reported {
    testing_support::RunResult run;
    json report;
};

// Runs one session with a report file of its own and removes the file before returning, so nothing
// is left behind when a check fails later.
Reported reported(std::vector<std::string> args, const std::string& keys) {
    const std::string path = tempPath("report") + ".json";
    // The option goes to the front because the program name ends the argument list; args is a
    // copy, so the caller's vector keeps its contents.
    args.insert(args.begin(), {"--report", path});
    Reported r;
    r.run = runBinary(adosPath(), args, keys);
    // With exceptions off, text that is not JSON yields a discarded value instead of throwing, and
    // the is_object check in expectConsistent then fails.
    r.report = json::parse(slurp(path), nullptr, false);
    std::remove(path.c_str());
    return r;
}

// The cycles' errors add up to the session's, and each cycle lists what it counted.
void expectConsistent(const json& report) {
    ASSERT_TRUE(report.is_object());
    std::uint64_t sum = 0;
    for (const auto& c : report["cycles"]) {
        sum += c["errors"].get<std::uint64_t>();
        EXPECT_EQ(c["counted"].size(), c["errors"].get<std::size_t>());
    }
    EXPECT_EQ(sum, report["errors"].get<std::uint64_t>());
    // The kit's verdict: never a pass with errors, and its text starts with its word.
    const std::string verdict = report["verdict"];
    if (report["errors"] != 0) {
        EXPECT_NE(verdict, "pass");
    }
    EXPECT_THAT(std::string(report["verdict_text"]), testing::StartsWith(verdict));
}

// Each way of ending has its own status: 0 without errors, 1 with some, 2 when the report cannot
// be written, 3 when the input ends before K leaves the dialog. The case with two mismatches and
// no K expects 3, so the ended input outranks the errors.
TEST(Verdict, TheExitStatusFollowsTheErrorsCounted) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string keys;
        int status;
    };
    // RRRR,RRRR spoils two answers, enough to fail the session whether plottest runs alone,
    // through int14drv or under the monitor.
    const std::vector<Case> cases = {
        {"no error", {"plottest"}, "Y\rK", 0},
        {"two mismatches", {"--sim", "replies=RRRR,RRRR", "plottest"}, "Y\rK", 1},
        {"through int14drv", {"--sim", "replies=RRRR,RRRR", "int14drv", "plottest"}, "Y\rK", 1},
        {"under the monitor", {"--sim", "replies=RRRR,RRRR", "--monitor", "plottest"}, "SYRQ", 1},
        {"a failed line initialisation", {"--line", "1=absent", "plottest"}, "Y\rK", 1},
        {"an error, then input ends", {"--sim", "replies=RRRR,RRRR", "plottest"}, "Y\r", 3},
        {"a report nowhere to be written",
         {"--report", "/no/such/folder/r.json", "plottest"},
         "Y\rK",
         2},
    };
    for (const auto& c : cases) {
        const auto r = runBinary(adosPath(), c.args, c.keys);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    }
}

// The kit's verdict is ados's last line (at a terminal, or with -v), in the report's words.
TEST(Verdict, IsTheLastLineAndTheReportSaysTheSame) {
    const struct Case {
        std::vector<std::string> args;
        std::string keys;
        const char* verdict;
        const char* line;
    } cases[] = {
        {{"plottest"},
         "Y9\rK",
         "pass",
         "ados: pass: subtest 9 (frame), 1 cycle, no error counted\n"},
        {{"--sim", "replies=RRRR,RRRR", "plottest"},
         "Y9\rK",
         "fail",
         "ados: fail: subtest 9 (frame), 1 cycle, 2 errors counted\n"},
        {{"--sim", "replies=RRRR,RRRR", "plottest"},
         "Y\rK",
         "fail",
         "ados: fail: subtest E (full check), 1 cycle, 2 errors counted in subtest 9 (frame)\n"},
    };
    for (const Case& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "-v");
        const Reported r = reported(args, c.keys);
        EXPECT_THAT(r.run.err, testing::EndsWith(c.line));
        EXPECT_EQ(r.report["verdict"], c.verdict);
        EXPECT_EQ("ados: " + std::string(r.report["verdict_text"]) + "\n", c.line);
    }
    // A signal in the middle of a subtest is never a pass.
    Child ados(adosPath(), {"-v", "plottest"}, "Y3\r", false);
    ASSERT_TRUE(ados.awaitOutput(text(Msg::lineTesting), 5000)) << ados.err();
    ados.signal(SIGTERM);
    EXPECT_EQ(ados.wait(5000), 128 + SIGTERM);
    EXPECT_THAT(ados.err(), testing::ContainsRegex("\nados: interrupted by SIGTERM in subtest 3 "
                                                   "\\(endless exchange\\), at block [0-9]+; no "
                                                   "error counted so far\n$"));
}

TEST(Report, HoldsTheSettingsTheVerdictAndEveryCountedError) {
    const Reported r = reported({"--sim", "replies=RRRR,RRRR", "plottest"}, "Y\rK");
    EXPECT_EQ(r.run.status, 1);
    const json& j = r.report;
    expectConsistent(j);
    EXPECT_EQ(j["command"].back(), "plottest");
    EXPECT_EQ(j["settings"]["programs"], json({"plottest"}));
    EXPECT_EQ(j["settings"]["monitor"], false);
    EXPECT_EQ(j["settings"]["lines"]["0"], "none");
    EXPECT_EQ(j["settings"]["lines"]["1"], "sim");
    EXPECT_EQ(j["settings"]["simulator"]["replies"], "RRRR,RRRR");
    EXPECT_EQ(j["settings"]["cpu_mhz"], 4.77);
    // No clock option is passed, so this is the default for a line on the built-in simulator.
    EXPECT_EQ(j["settings"]["clock"], "fast");
    EXPECT_EQ(j["verdict"], "fail");
    EXPECT_EQ(j["errors"], 2);
    EXPECT_EQ(j["status"], 1);
    // The end tells how the session stopped, not how it went: it is normal here although the
    // verdict is fail.
    EXPECT_EQ(j["end"], "normal");
    // Indexing a const JSON array is unchecked, so the size must be asserted before the first
    // cycle is read.
    ASSERT_EQ(j["cycles"].size(), 1u);
    const json& cycle = j["cycles"][0];
    // A braced list made only of pairs that begin with a string becomes a JSON object. The whole
    // object is compared, so an additional field would fail too.
    EXPECT_EQ(cycle["tally"], json({{"errors", 2}, {"cycles", 1}}));
    // Return in place of a subtest's digit runs this series, and the order is part of the check.
    EXPECT_EQ(cycle["subtests"], json({"E", "9", "A", "B", "C", "D"}));
    // The ready check's two mismatches, each with the block it answered as the panel counts.
    const json first = {
        {"kind", "mismatch"},   {"message", host::utf8FromIso8859_5(mismatch('T', "RRRR"))},
        {"expected", "TTTT\r"}, {"received", "RRRR\r"},
        {"block", 1},           {"panel_code", 0}};
    EXPECT_EQ(cycle["counted"][0], first);
    EXPECT_EQ(cycle["counted"][1]["block"], 2);
}

// Each case provokes one fault and checks the full list of error kinds, then chosen fields of the
// first error.
TEST(Report, NamesTheKindOfEachErrorWithItsLineStatusOrPanelCode) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string keys;
        std::vector<std::string> kinds;
        // Only the fields named here are compared; an empty {} is null, has no items and so checks
        // nothing.
        json detail;  // fields of the first error
    };
    const std::vector<Case> cases = {
        {"plotter at another parity",
         {"--sim", "line=2400,7E1", "plottest"},
         "Y4K",
         {"mismatch", "mismatch"},
         {{"panel_code", static_cast<int>(plotter::PanelCode::parity)}}},
        {"no DSR", {"--sim", "dsr=off", "plottest"}, "Y4K", {"output"}, {{"line_status", 0xE0}}},
        {"no syntax control",
         {"--sim", "syntax-check=off", "plottest"},
         "Y4K",
         {"mismatch", "verdict message"},
         {{"expected", "AAAA\r"}, {"received", "TTTT\r"}}},
        {"silent plotter", {"--sim", "silent-after=0", "plottest"}, "Y4K", {"no answer"}, {}},
        {"subtest 2 without checksum", {"plottest"}, "Y2K", {"refused"}, {}},
        {"no line",
         {"--line", "1=absent", "plottest"},
         "Y4K",
         {"line initialisation"},
         {{"line_status", 0x80}}},
    };
    for (const auto& c : cases) {
        const Reported r = reported(c.args, c.keys);
        // Names the case in each failure below, including those raised inside expectConsistent.
        SCOPED_TRACE(c.what);
        expectConsistent(r.report);
        std::vector<std::string> kinds;
        for (const auto& cycle : r.report["cycles"])
            for (const auto& e : cycle["counted"]) kinds.push_back(e["kind"]);
        EXPECT_EQ(kinds, c.kinds);
        // Every case expects at least one kind, so an empty list has already failed above;
        // skipping here avoids indexing an error that is not there and lets the other cases run.
        if (kinds.empty()) continue;
        const json& first = r.report["cycles"][0]["counted"][0];
        for (const auto& [key, value] : c.detail.items()) EXPECT_EQ(first[key], value) << key;
    }
}

TEST(Report, ErrorsWithoutATallyCloseTheListInACycleOfTheirOwn) {
    // The failed line initialisation restarts the dialog: no tally follows it.
    const Reported r = reported({"--line", "1=absent", "plottest"}, "Y\rK");
    expectConsistent(r.report);
    ASSERT_EQ(r.report["cycles"].size(), 1u);
    // The null tally marks a cycle that no tally closed, while its error still enters the
    // session's sum: one cycle, one error.
    EXPECT_TRUE(r.report["cycles"][0]["tally"].is_null());
    EXPECT_EQ(r.report["errors"], 1);
}

TEST(Report, IsWrittenWhenInputEndsAndWhenASignalEndsTheSession) {
    const Reported ended = reported({"--sim", "replies=RRRR,RRRR", "plottest"}, "Y\r");
    EXPECT_EQ(ended.run.status, 3);
    expectConsistent(ended.report);
    EXPECT_EQ(ended.report["status"], 3);
    EXPECT_EQ(ended.report["end"], "input ended");
    EXPECT_EQ(ended.report["errors"], 2);
    // The keys ran out at the prompt after the tally: the run stands, and failed.
    EXPECT_EQ(ended.report["verdict"], "fail");

    // Subtest 3 exchanges empty blocks until someone stops it.
    const std::string path = tempPath("signal") + ".json";
    Child ados(adosPath(), {"--report", path, "plottest"}, "Y3\r", false);
    ASSERT_TRUE(ados.awaitOutput(text(Msg::lineTesting), 5000)) << ados.err();
    ados.signal(SIGTERM);
    EXPECT_EQ(ados.wait(5000), 128 + SIGTERM);
    const json j = json::parse(slurp(path), nullptr, false);
    std::remove(path.c_str());
    expectConsistent(j);
    EXPECT_EQ(j["status"], 128 + SIGTERM);
    EXPECT_EQ(j["end"], "signal");
    EXPECT_EQ(j["cycles"][0]["subtests"], json({"3"}));
    EXPECT_EQ(j["verdict"], "interrupted");
    EXPECT_THAT(
        std::string(j["verdict_text"]),
        testing::StartsWith("interrupted by SIGTERM in subtest 3 (endless exchange), at block "));
}

}  // namespace

namespace {

// The paper, judged: drawing blocks the plotter did not take count no error in plottest, but
// ados tells them at the end, lists them in the report, and --strict-drawing fails on them.
TEST(Drawing, BlocksNotTakenAreToldListedAndFailAStrictSession) {
    const std::vector<std::string> faults = {"--sim", "rrrr=3", "--sim", "faults-from=5"};
    auto args = faults;
    args.push_back("plottest");
    Reported r = reported(args, "Y\rK");
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.run.err,
              "ados: plotter 1 did not take 6 of 86 blocks (3 R, 3 A); --plot FILE.svg shows "
              "where\n");
    // With the bench and no --plot, the end line names the page.
    auto viewed = faults;
    viewed.insert(viewed.end(), {"--view", "0", "--fast", "plottest"});
    const auto v = runBinary(adosPath(), viewed, "Y\rK");
    EXPECT_THAT(v.err,
                testing::HasSubstr("(3 R, 3 A); the bench's page shows where, and downloads the "
                                   "drawing\n"));
    const json& d = r.report["drawing"];
    EXPECT_EQ(d["channel"], 1);
    EXPECT_EQ(d["blocks"], 86);
    EXPECT_EQ(d["taken"], 80);
    ASSERT_EQ(d["not_taken"].size(), 6u);
    EXPECT_EQ(d["not_taken"][0],
              json({{"block", 5}, {"subtest", "A"}, {"answer", "R"}, {"panel_code", 0}}));
    EXPECT_EQ(d["not_taken"][3]["answer"], "A");
    EXPECT_NE(d["not_taken"][3]["panel_code"], 0);
    EXPECT_EQ(r.report["verdict"], "pass");

    args = faults;
    args.insert(args.end(), {"--strict-drawing", "plottest"});
    r = reported(args, "Y\rK");
    EXPECT_EQ(r.run.status, 7);
    EXPECT_EQ(r.report["verdict"], "fail");
    EXPECT_EQ(r.report["status"], 7);

    // A reply to a drawing block that is not the reply's form counts no error in plottest: the
    // block is listed with what came back, and a strict session fails on it, its verdict
    // saying why.
    r = reported({"--strict-drawing", "--sim", "replies=TTTT,TTXT", "plottest"}, "Y9K");
    EXPECT_EQ(r.run.status, 7) << r.run.err;
    EXPECT_EQ(r.report["drawing"]["unanswered"],
              json::parse(R"([{"block":2,"subtest":"9","received":"TTXT\\r"}])"));
    EXPECT_EQ(r.report["drawing"]["taken"], 1);
    EXPECT_EQ(r.report["verdict"], "fail");
    EXPECT_THAT(std::string(r.report["verdict_text"]),
                testing::EndsWith("; the plotter gave no readable answer to 1 drawing block"));

    // A paper drawn whole passes either way; refusals outside the drawing subtests are the
    // protocol checks' own business.
    for (const std::string keys : {"Y\rK", "Y4K"}) {
        r = reported({"--strict-drawing", "plottest"}, keys);
        EXPECT_EQ(r.run.status, 0) << keys << r.run.err;
        EXPECT_EQ(r.run.err, "");
        EXPECT_TRUE(r.report["drawing"]["not_taken"].empty());
    }
}

}  // namespace
