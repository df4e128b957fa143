#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/e2e/run_binary.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_text.h"

using testing::HasSubstr;
using testing_support::adosPath;
using testing_support::plainTrace;
using testing_support::runBinary;
using testing_support::slurp;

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

// Every refusal names the program and the option and says what to write; a repeatable option
// takes one value, so what follows it stays a program or the device.
TEST(CommandLine, EveryRefusalNamesTheProgramTheOptionAndWhatToWrite) {
    const std::string sim = testing_support::simPath();
    const struct {
        std::string binary;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {adosPath(),
         {"--cpu", "abc", "endbanner"},
         "ados: --cpu: abc is not a speed in MHz; write a number from 0.1 to 1000, for instance "
         "--cpu 4.77\n"},
        {adosPath(),
         {"--bogus", "endbanner"},
         "ados: --bogus: no such option; --help lists what to write\n"},
        {adosPath(), {"--trace"}, "ados: --trace needs a value: write --trace FILE\n"},
        {adosPath(),
         {"--lien", "1=sim", "plottest"},
         "ados: --lien: no such option; did you mean --line? --help lists what to write\n"},
        {adosPath(),
         {"plottest", "--realtim"},
         "ados: --realtim: no such option; did you mean --realtime? --help lists what to write\n"},
        {adosPath(),
         {"--plot", "plottest"},
         "ados: --plot took plottest as its file name, so no program is left to run; write "
         "--plot FILE.svg plottest\n"},
        {adosPath(),
         {"--fast", "--realtime", "endbanner"},
         "ados: --fast and --realtime cannot go together; give only one of them\n"},
        // Options are built only when named: what excludes another still sees it, in either
        // order, and a value after '=' or a cluster of short options is taken as before.
        {adosPath(),
         {"--realtime", "--fast", "endbanner"},
         "ados: --fast and --realtime cannot go together; give only one of them\n"},
        {adosPath(),
         {"--replay-speed", "10", "--fast", "endbanner"},
         "ados: --fast and --replay-speed cannot go together; give only one of them\n"},
        {adosPath(),
         {"--cpu=abc", "endbanner"},
         "ados: --cpu: abc is not a speed in MHz; write a number from 0.1 to 1000, for instance "
         "--cpu 4.77\n"},
        {adosPath(),
         {"-vx", "endbanner"},
         "ados: -vx: no such option; --help lists what to write\n"},
        // After "--" every word is a program, one spelled as an option too.
        {adosPath(),
         {"--fast", "--", "endbanner", "--stats"},
         "ados: --stats is not a program of the kit; write endbanner, int14drv or plottest\n"},
        {adosPath(),
         {"--charset", "koi8", "endbanner"},
         "ados: --charset: koi8 is not a charset; write auto, utf-8 or iso-8859-5\n"},
        {adosPath(),
         {"nosuch"},
         "ados: nosuch is not a program of the kit; write endbanner, int14drv or plottest\n"},
        {adosPath(),
         {"--sim", "plottest"},
         "ados: --sim plottest: plotter setting \"plottest\": expected KEY=VALUE; the option takes "
         "the word after it as its value, so name the programs after the options' values\n"},
        {adosPath(),
         {"--sim", "line=9600,7N1", "--sim", "speed=2400", "endbanner"},
         "ados: --sim: plotter settings line=9600,7N1 and speed=2400 contradict each other; give "
         "only one of them\n"},
        {adosPath(),
         {"--line", "1=sim", "--line", "01=none", "endbanner"},
         "ados: --line 01=none: channel 1 is given already as --line 1=sim; give one --line "
         "for each channel\n"},
        {adosPath(),
         {"--log", "x.txt", "--log", "y.txt", "endbanner"},
         "ados: --log may be given once; keep only the one you mean\n"},
        {sim,
         {"--plot", "x.svg", "--plot", "y.svg", "--pty"},
         "pa1175sim: --plot may be given once; keep only the one you mean\n"},
        {sim,
         {"--sim", "line=9600,7N1", "/dev/no-such-tty"},
         "pa1175sim: cannot open the serial device /dev/no-such-tty: No such file or directory; "
         "check the path and your access to it\n"},
        {sim,
         {"--sim", "speed=9600", "--sim", "line=2400,7N1", "--pty"},
         "pa1175sim: --sim: plotter settings speed=9600 and line=2400,7N1 contradict each other; "
         "give only one of them\n"},
        {sim, {"--bogus"}, "pa1175sim: --bogus: no such option; --help lists what to write\n"},
        {sim,
         {"--ptty"},
         "pa1175sim: --ptty: no such option; did you mean --pty? --help lists what to write\n"},
        {sim,
         {"--pty", "/dev/null"},
         "pa1175sim: DEVICE and --pty cannot go together; give only one of them\n"},
    };
    for (const auto& c : cases) {
        const auto r = runBinary(c.binary, c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    for (const auto& binary : {adosPath(), sim}) {
        const auto v = runBinary(binary, {"--version"});
        EXPECT_EQ(v.status, 0);
        EXPECT_THAT(v.out, testing::MatchesRegex(".* 1\\.0 \\(commit [0-9a-f]+(-dirty)?\\)\n"));
    }
}

// An empty name would quietly write nothing: it is refused like any bad value.
TEST(CommandLine, AnEmptyFileNameIsRefused) {
    const std::string sim = testing_support::simPath();
    const struct {
        std::string binary;
        std::string option;
        std::string last;  // what follows the option and its empty value
    } cases[] = {
        {adosPath(), "--report", "endbanner"},
        {adosPath(), "--wire", "endbanner"},
        {adosPath(), "--log", "endbanner"},
        {adosPath(), "--plot", "endbanner"},
        {adosPath(), "--trace", "endbanner"},
        {adosPath(), "--image-out", "endbanner"},
        {sim, "--plot", "--pty"},
        {sim, "--wire", "--pty"},
    };
    for (const auto& c : cases) {
        const auto r = runBinary(c.binary, {c.option, "", c.last});
        EXPECT_EQ(r.status, 2) << c.option;
        EXPECT_THAT(r.err, HasSubstr(c.option + ": an empty name is no file; name one"));
        EXPECT_EQ(r.out, "");
    }
}

TEST(Ados, HelpListsProgramsAndOptions) {
    auto r = runBinary(adosPath(), {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"endbanner", "--cpu", "--charset", "--type", "--trace", "--stats"})
        EXPECT_THAT(r.out, HasSubstr(word));
}

}  // namespace

namespace {

TEST(Endbanner, MakesOneSerialCallAndIgnoresItsAnswer) {
    const testing_support::TempDir dir("kit-endbanner");
    const std::string trace = dir / "endbanner.trace";
    for (const char* channel0 : {"0=none", "0=absent"}) {
        auto r = runBinary(adosPath(), {"--line", channel0, "--trace", trace, "endbanner"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), 119u);
        const std::string expected = std::string(channel0) == "0=none"
                                         ? "INT14 AX=0400 CX=0000 DX=0000 -> AX=E000\n"
                                         : "INT14 AX=0400 CX=0000 DX=0000 -> AX=8000\n";
        EXPECT_EQ(plainTrace(slurp(trace)), expected);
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

namespace {

// A PNG's width and height, from its header.
std::pair<int, int> pngSize(const std::string& bytes) {
    if (bytes.size() < 24) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// --plot writes SVG, PNG (rendered, a 1 cm margin round the 42 x 29 cm field at 4 dots a
// millimetre) or SVG on standard output after the PC's screen; any other name is refused.
TEST(Plot, WritesSvgPngOrStandardOutputAndRefusesOtherNames) {
    const testing_support::TempDir dir("kit-plot");
    ASSERT_FALSE(dir.path.empty());
    const std::string png = dir / "drawing.png";
    const auto r = runBinary(adosPath(), {"--plot", png, "plottest"}, "Y9K");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = slurp(png);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(pngSize(bytes), std::make_pair(1760, 1240));  // 440 x 310 mm

    const auto plain = runBinary(adosPath(), {"plottest"}, "Y9K");
    const auto out = runBinary(adosPath(), {"--plot", "-", "--plot-travel", "plottest"}, "Y9K");
    ASSERT_EQ(out.status, 0) << out.err;
    ASSERT_TRUE(out.out.starts_with(plain.out));
    const std::string svg = out.out.substr(plain.out.size());
    EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 80);
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    EXPECT_THAT(svg, HasSubstr("<g id=\"travel\""));

    for (const auto& [binary, last] :
         {std::pair{adosPath(), "plottest"}, std::pair{testing_support::simPath(), "--pty"}}) {
        const auto bad = runBinary(binary, {"--plot", "drawing.pdf", last});
        EXPECT_EQ(bad.status, 2);
        EXPECT_THAT(bad.err, HasSubstr(": --plot drawing.pdf: write a name ending in .svg or "
                                       ".png, or - for SVG on standard output\n"));
    }
}

// The PNG renderer is opened only when a PNG is written: the programs link the C and C++
// runtimes alone, an SVG needs no renderer, and one that will not load is named with its
// package while the file stays as it was.
TEST(Plot, RendererIsLoadedOnlyForAPng) {
    for (const std::string& binary : {adosPath(), testing_support::simPath()}) {
        FILE* ldd = ::popen(("ldd '" + binary + "'").c_str(), "r");
        ASSERT_NE(ldd, nullptr);
        char line[512];
        while (std::fgets(line, sizeof line, ldd)) {
            const std::string name =
                std::string(line).substr(1, std::string(line).find(' ', 1) - 1);
            const bool runtime = name.starts_with("linux-vdso") || name.starts_with("ld-linux") ||
                                 name.starts_with("/lib64/ld-linux") || name == "libc.so.6" ||
                                 name == "libm.so.6" || name == "libstdc++.so.6" ||
                                 name == "libgcc_s.so.1" || name.starts_with("libasan") ||
                                 name.starts_with("libubsan");
            EXPECT_TRUE(runtime) << binary << " links " << line;
        }
        EXPECT_EQ(::pclose(ldd), 0);
    }

    const testing_support::TempDir dir("kit-norsvg");
    ASSERT_FALSE(dir.path.empty());
    {
        std::FILE* broken = std::fopen((dir / "librsvg-2.so.2").c_str(), "w");
        ASSERT_NE(broken, nullptr);
        std::fputs("not a library\n", broken);
        std::fclose(broken);
    }
    const std::string png = dir / "kept.png";
    {
        std::FILE* kept = std::fopen(png.c_str(), "w");
        ASSERT_NE(kept, nullptr);
        std::fputs("old", kept);
        std::fclose(kept);
    }
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    const std::string restore = saved ? saved : "";
    ::setenv("LD_LIBRARY_PATH", dir.path.c_str(), 1);
    const auto svg = runBinary(adosPath(), {"--plot", dir / "fine.svg", "plottest"}, "Y9K");
    const auto r = runBinary(adosPath(), {"--plot", png, "plottest"}, "Y9K");
    if (saved)
        ::setenv("LD_LIBRARY_PATH", restore.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_TRUE(slurp(dir / "fine.svg").ends_with("</svg>\n"));
    EXPECT_EQ(r.status, 6);
    EXPECT_THAT(r.err, HasSubstr("ados: --plot " + png +
                                 ": cannot load the PNG renderer "
                                 "librsvg-2.so.2 ("));
    EXPECT_THAT(r.err, HasSubstr("); install the Debian package librsvg2-2, or write the picture "
                                 "as .svg; the file is left as it was\n"));
    EXPECT_EQ(slurp(png), "old");
}

// A sheet per cycle: the full check is one test sheet, each cycle of a cyclic run has its
// own, and a new subtest after a tally starts one even where the plotter alone would not see
// the check start over.
TEST(Plot, HasASheetPerCycle) {
    const testing_support::TempDir dir("kit-sheets");
    ASSERT_FALSE(dir.path.empty());
    struct Case {
        const char* keys;
        const char* sheets;
    };
    for (const Case& c : {Case{"Y\rK", "Sheets: 1."}, Case{"N\r\r\r\r\r\rNY03\rK", "Sheets: 3."},
                          Case{"YAY9K", "Sheets: 2."}}) {
        const std::string svg = dir / "sheets.svg";
        const auto r = runBinary(adosPath(), {"--plot", svg, "plottest"}, c.keys);
        ASSERT_EQ(r.status, 0) << c.keys << r.err;
        const std::string picture = slurp(svg);
        EXPECT_THAT(picture, HasSubstr(c.sheets)) << c.keys;
        if (std::string(c.keys) == "Y\rK") {
            // Frame, squares, matrix, circles and text together.
            EXPECT_EQ(picture.find("data-sheet=\"2\""), std::string::npos);
            EXPECT_THAT(picture, HasSubstr("viewBox=\"-200 -200 8800 6200\""));
        }
    }
}

// A long session's picture is always made: the PNG within its bound of pixels, the sheets
// past the bound left out and named in the picture.
TEST(Plot, ALongSessionIsPicturedWithinItsBounds) {
    const testing_support::TempDir dir("kit-long");
    ASSERT_FALSE(dir.path.empty());
    const std::string png = dir / "q.png";
    const auto r = runBinary(adosPath(), {"--plot", png, "plottest"}, "N\r\r\r\r\r\rNY08\rK");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto [w, h] = pngSize(slurp(png));
    EXPECT_GT(w, 8 * 1000);  // eight sheets side by side
    EXPECT_LT(h, 1300);
    EXPECT_LE(static_cast<double>(w) * h, 16e6);

    const std::string svg = dir / "q.svg";
    const auto longer = runBinary(adosPath(), {"--plot", svg, "plottest"}, "N\r\r\r\r\r\rNY28\rK");
    ASSERT_EQ(longer.status, 0) << longer.err;
    const std::string picture = slurp(svg);
    EXPECT_THAT(picture, HasSubstr("Sheets: 40, the first 32 pictured."));
    EXPECT_THAT(picture, HasSubstr(">Sheets 33 to 40 are left out (at most 32 sheets are "
                                   "pictured)</text>"));
    EXPECT_THAT(picture, HasSubstr("data-sheet=\"32\""));
    EXPECT_EQ(picture.find("data-sheet=\"33\""), std::string::npos);
}

}  // namespace
