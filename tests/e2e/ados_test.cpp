#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/run_binary.h"
#include "tests/support/trace_text.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::plainTrace;
using testing_support::runBinary;

namespace {

const std::string kBanner =
    "\r\n"
    "    <===============================>\r\n"
    "    <  \xBA\xDE\xDD\xD5\xE6 \xE0\xD0\xD1\xDE\xE2\xEB \xDF\xE0\xDE\xD3\xE0\xD0\xDC\xDC\xEB"
    " VKT   >\r\n"
    "    <===============================>\r\n";

TEST(Endbanner, WritesTheExactBannerAndEndsWithZero) {
    auto r = runBinary(adosPath(), {"endbanner"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 119u);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
}

TEST(Endbanner, FullDiskEndsNonZeroNamingTheFailure) {
    auto r = runBinary(adosPath(), {"endbanner"}, {}, "/dev/full");
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("could not be written to standard output"));
    EXPECT_THAT(r.err, HasSubstr("No space left on device"));
}

TEST(Ados, RunsProgramsInOrderAndShowsUtf8OnRequest) {
    auto r = runBinary(adosPath(), {"--charset", "utf-8", "endbanner", "endbanner"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("<  Конец работы программы VKT   >"));
    EXPECT_EQ(r.out.size(), 2 * (119u + 20u));  // 20 Cyrillic letters take two bytes each
}

TEST(Ados, UsageErrorsEndWithStatusTwo) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"nosuchprogram"},
                                               {"--bogus", "endbanner"},
                                               {},
                                               {"--type", "x:P", "endbanner"},
                                               {"--cpu", "nan", "endbanner"},
                                               {"--cpu", "inf", "endbanner"},
                                               {"--type", "nan:x", "endbanner"},
                                               {"--type", "inf:x", "endbanner"},
                                               {"--type", "1e13:K", "endbanner"},
                                               {"--type", "-1:K", "endbanner"},
                                               {"--max-time", "nan", "endbanner"},
                                               {"--charset", "koi8", "endbanner"}}) {
        auto r = runBinary(adosPath(), args);
        EXPECT_EQ(r.status, 2) << (args.size() < 2 ? "" : args[0] + " " + args[1]);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
}

TEST(Ados, SimulatorHelpNeedsNoProgramAndOptionsTakeOneValueEach) {
    auto help = runBinary(adosPath(), {"--help-sim"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("replies="));
    auto r = runBinary(adosPath(),
                       {"--sim", "checksum=on", "--line", "0=absent", "int14drv", "endbanner"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "INT 14 handler loaded." + kBanner);
}

TEST(Ados, HelpListsProgramsAndOptions) {
    auto r = runBinary(adosPath(), {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"endbanner", "--cpu", "--charset", "--type", "--trace", "--stats"})
        EXPECT_THAT(r.out, HasSubstr(word));
}

}  // namespace

namespace {

std::string slurpFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST(Endbanner, MakesOneSerialCallAndIgnoresItsAnswer) {
    const std::string trace = testing::TempDir() + "endbanner.trace";
    for (const char* channel0 : {"0=none", "0=absent"}) {
        auto r = runBinary(adosPath(), {"--line", channel0, "--trace", trace, "endbanner"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), 119u);
        const std::string expected = std::string(channel0) == "0=none"
                                         ? "INT14 AX=0400 CX=0000 DX=0000 -> AX=E000\n"
                                         : "INT14 AX=0400 CX=0000 DX=0000 -> AX=8000\n";
        EXPECT_EQ(plainTrace(slurpFile(trace)), expected);
    }
}

}  // namespace

namespace {

TEST(Int14drv, TwoCopiesPrintTheirMessageAndTheBannerStillEndsWithZero) {
    auto r = runBinary(adosPath(), {"int14drv", "int14drv", "endbanner"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "INT 14 handler loaded.INT 14 handler loaded." + kBanner);
}

}  // namespace
