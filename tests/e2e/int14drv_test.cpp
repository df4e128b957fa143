// int14drv through the real ados binary: the kit runs on the resident driver exactly as on the
// BIOS serial service, and the trace shows every call and port access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "plottest/texts.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/subtests_expect.h"
#include "tests/support/expected_texts.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_text.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::mismatch;
using testing_support::plainTrace;
using testing_support::runBinary;
using testing_support::tally;
using testing_support::text;

namespace {

const std::string kLoaded = "INT 14 handler loaded.";

std::vector<std::string> withPrograms(std::vector<std::string> args,
                                      std::initializer_list<const char*> programs) {
    args.push_back("--");  // --sim takes every value up to the next option
    args.insert(args.end(), programs.begin(), programs.end());
    return args;
}

struct KitRun {
    const char* name;
    std::vector<std::string> sim;  // ados options before the programs
    std::string keys;
    const char* errors;       // the count the tally shows
    std::string before = {};  // what the console shows right before the tally
};

void PrintTo(const KitRun& r, std::ostream* os) {
    *os << r.name;
}

class ThroughTheDriver : public testing::TestWithParam<KitRun> {};

// One key per answer: Enter takes the standard mode, N asks channel, speed, parity, stop bits,
// length, checksum, stop on error and cycles in turn. Enter answers the prompts of subtests 1 and
// 3 and the speed warning of 5 to 8; K leaves at the next dialog.
const KitRun kRuns[] = {
    {"Subtest1", {}, "\r1\rK", "000"},
    {"Subtest2Refused", {}, "\r2K", "001"},
    {"Subtest2", {"--sim", "checksum=on"}, "N\r\r\r\r\rY\r\r2K", "000"},
    {"Subtest3UntilSilent",
     {"--sim", "silent-after=5"},
     "\r3\rK",
     "001",
     text(plottest::Msg::noAnswer)},
    {"Subtest4", {}, "\r4K", "000"},
    {"Subtest5", {}, "\r5\rK", "000"},
    {"Subtest6", {}, "\r6\rK", "000"},
    {"Subtest7", {}, "\r7\rK", "000"},
    {"Subtest8", {}, "\r8\rK", "000"},
    {"Subtest9", {}, "\r9K", "000"},
    {"SubtestA", {}, "\rAK", "000"},
    {"SubtestB", {}, "\rBK", "000"},
    {"SubtestC", {}, "\rCK", "000"},
    {"SubtestD", {}, "\rDK", "000"},
    {"SubtestE", {}, "\rEK", "000"},
    // 9600 baud chosen in the dialog, the plotter's switches at 2400: the plotter sees damaged
    // characters and answers R at its own speed, which arrives garbled.
    {"WrongSpeed",
     {},
     "N\r7\r\r\r\r\r\r4K",
     "002",
     mismatch('T', std::string(4, '\0')) + mismatch('R', std::string(4, '\0'))},
    // Line noise on a reply character, and a character lost to an overrun.
    {"ParityNoise",
     {"--sim", "line-error=parity@2"},
     "\r4K",
     "002",
     mismatch('T', "TUTT") + mismatch('R', "TUTT")},
    {"Overrun",
     {"--sim", "line-error=overrun@2"},
     "\r4K",
     "002",
     mismatch('T', "TTT\r") + mismatch('R', "TTT\r")},
    // 1200 baud chosen: the reply comes in as other characters.
    {"SlowerSpeed", {}, "N\r4\r\r\r\r\r\r4K", "002", mismatch('T', "~~~~") + mismatch('R', "~~~~")},
};

TEST_P(ThroughTheDriver, ShowsWhatTheBiosShows) {
    const KitRun& run = GetParam();
    const auto bios = runBinary(adosPath(), withPrograms(run.sim, {"plottest"}), run.keys);
    const auto driver =
        runBinary(adosPath(), withPrograms(run.sim, {"int14drv", "plottest"}), run.keys);
    EXPECT_EQ(bios.status, std::string(run.errors) == "000" ? 0 : 1) << bios.err;
    EXPECT_THAT(bios.out, HasSubstr(run.before + tally(std::stoi(run.errors), 1)));
    EXPECT_EQ(driver.status, bios.status) << driver.err;
    EXPECT_EQ(driver.out, kLoaded + bios.out);
    EXPECT_EQ(driver.err, bios.err);
}

INSTANTIATE_TEST_SUITE_P(Plottest, ThroughTheDriver, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<KitRun>& info) {
                             return info.param.name;
                         });

// A plotter's break, where the two services part. The driver's 8251A clocks the break in as a
// 00h character with a framing error, so the reply read shows it in place of the first missing
// character; and its status right after a byte is written has TxRDY clear until the byte
// reaches the shift register, so an output error shows 10h where the BIOS shows 30h. The BIOS
// service shows only the break bit while the break is held, so a short one leaves no trace.
TEST(ThroughTheDriverABreak, ShowsItsZeroCharacterAndTheStatusRightAfterAWrite) {
    using plottest::Msg;
    using subtests_e2e::title;
    using testing_support::lineFault;
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        std::string keys;
        std::string driver;
        std::string bios;
        int errors;
        int biosErrors;
    };
    const std::string zeroInReply("T\0TT", 4);
    const Case cases[] = {
        {"first reply character",
         {"--sim", "line-error=break@1"},
         "\r9K",
         title(9) + lineFault(Msg::inputError, 0x70),
         title(9) + lineFault(Msg::inputError, 0x70),
         1,
         1},
        {"a 5 ms break within a reply",
         {"--sim", "break-at=1", "--sim", "break-ms=5"},
         "\r9K",
         title(9) + mismatch('T', zeroInReply) + mismatch('R', zeroInReply),
         title(9),
         2,
         0},
        {"the probe's reply",
         {"--sim", "line-error=break@6"},
         "\r4K",
         title(4) + lineFault(Msg::inputError, 0x70) + mismatch('A', std::string("\0???", 4)) +
             text(Msg::noSyntaxControl),
         title(4) + lineFault(Msg::inputError, 0x70) + mismatch('A', "????") +
             text(Msg::noSyntaxControl),
         3,
         3},
        {"the next block sent into the break",
         {"--sim", "line-error=break@6"},
         "\rCK",
         title(12) + lineFault(Msg::inputError, 0x70) + lineFault(Msg::outputError, 0x10),
         title(12) + lineFault(Msg::inputError, 0x70) + lineFault(Msg::outputError, 0x30),
         2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto driver =
            runBinary(adosPath(), withPrograms(c.sim, {"int14drv", "plottest"}), c.keys);
        const auto bios = runBinary(adosPath(), withPrograms(c.sim, {"plottest"}), c.keys);
        EXPECT_EQ(driver.status, 1) << driver.err;  // errors were counted
        EXPECT_EQ(bios.status, c.biosErrors > 0 ? 1 : 0) << bios.err;
        EXPECT_THAT(driver.out, HasSubstr(c.driver + tally(c.errors, 1)));
        EXPECT_THAT(bios.out, HasSubstr(c.bios + tally(c.biosErrors, 1)));
    }
}

using subtests_e2e::tempPath;

// The trace of a run as ados writes it (times, repeats folded), or unfolded without times.
std::string traceOf(const std::vector<std::string>& programs, const std::string& keys = {},
                    bool asWritten = false) {
    const std::string path = tempPath("trace");
    std::vector<std::string> args = {"--trace", path};
    args.insert(args.end(), programs.begin(), programs.end());
    const auto r = runBinary(adosPath(), args, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = testing_support::slurp(path);
    std::remove(path.c_str());
    return asWritten ? written : plainTrace(written);
}

TEST(Int14drvTrace, LogsCallsAndPortsOfEitherService) {
    // Channel 0 has an adapter with nothing plugged in: an idle transmitter, no DSR.
    EXPECT_EQ(traceOf({"int14drv", "endbanner"}),
              "IN  03E1 05\nINT14 AX=0400 CX=0000 DX=0000 -> AX=E000\n");
    EXPECT_EQ(traceOf({"endbanner"}), "INT14 AX=0400 CX=0000 DX=0000 -> AX=E000\n");
}

TEST(Int14drvTrace, EveryLineOfARunHasTheLogFormat) {
    const std::string trace = traceOf({"int14drv", "plottest"}, "\r4K");
    // Channel 1 sits in page 2: its line initialisation, call by call and port by port. The
    // BIOS left the timer and the keyboard unmasked (FCh); nothing is requested at the poll.
    EXPECT_THAT(trace, testing::StartsWith(
                           "OUT 02E7 8A\nOUT 02E6 08\nOUT 03E4 80\nOUT 03FB 76\nOUT 03F9 20\n"
                           "OUT 03F9 00\nOUT 03E4 08\nIN  0021 FC\nOUT 0021 E4\nOUT 0020 0C\n"
                           "IN  0020 00\nOUT 0020 20\nOUT 0021 FC\nOUT 02E4 40\nOUT 02E4 08\n"
                           "OUT 02E1 4A\nOUT 02E1 05\nIN  02E1 85\nIN  02E2 F4\nOUT 02E2 F4\n"
                           "IN  02E1 85\nINT14 AX=00A2 CX=0000 DX=0001 -> AX=60BB\n"));
    const std::regex line(
        "INT14 AX=[0-9A-F]{4} CX=[0-9A-F]{4} DX=[0-9A-F]{4} -> AX=[0-9A-F]{4}|"
        "OUT [0-9A-F]{4} [0-9A-F]{2}|IN  [0-9A-F]{4} [0-9A-F]{2}");
    std::istringstream lines(trace);
    for (std::string l; std::getline(lines, l);) ASSERT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(trace.back(), '\n');

    // As written: each line with its time, never going back; repeats folded into a count.
    const std::string written = traceOf({"int14drv", "plottest"}, "\r4K", true);
    const std::regex timed(R"(([0-9]+\.[0-9]{6}) (.*))");
    const std::regex folded(R"(\(last [2-8] lines [0-9]+ times, first at [0-9]+\.[0-9]{6}\))");
    const std::regex repeated(R"((.*) \([0-9]+ times, last at [0-9]+\.[0-9]{6}\))");
    std::istringstream rows(written);
    double last = 0;
    std::size_t foldedRuns = 0;
    for (std::string l; std::getline(rows, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, timed)) << l;
        const double at = std::stod(m[1]);
        EXPECT_GE(at, last) << l;
        last = at;
        const std::string event = m[2];
        std::smatch r;
        if (std::regex_match(event, folded)) {
            ++foldedRuns;
        } else if (std::regex_match(event, r, repeated)) {
            ++foldedRuns;
            EXPECT_TRUE(std::regex_match(std::string(r[1]), line)) << l;
        } else {
            EXPECT_TRUE(std::regex_match(event, line)) << l;
        }
    }
    EXPECT_GT(foldedRuns, 0u);
    EXPECT_LT(written.size() * 10, trace.size());
}

}  // namespace
