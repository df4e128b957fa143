// plottest through the real ados binary: piped keys in, exact console bytes and status out.
// A channel without hardware fails the line initialisation with status 80h; channel 1 leads
// to the plotter simulator by default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/iso8859_5.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/expected_texts.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_text.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::adosPath;
using testing_support::iso;
using testing_support::plainTrace;
using testing_support::runBinary;
using testing_support::slurp;
using testing_support::tally;

namespace {

const std::string kBanner = iso("\n\r*****TECT PA1175 (BEPC. 1.0)*****\n\r");
const std::string kStandardModePrompt = iso("\n\rСТАНДАРТНЫЙ РЕЖИМ ВЫПОЛНЕНИЯ?(?/Y/N):[Y]");
const std::string kStandardList1 = iso(
    "\n\r      ПАРАМЕТРЫ СТАНДАРТНОГО РЕЖИМА:\n\r - НОМЕР КАНАЛА - 01;\n\r - СКОРОСТЬ ПЕРЕДАЧИ - "
    "2400 БОД;\n\r - OTСУТСТВИЕ ПАРИТЕТА;\n\r - ОДИН СТОПБИТ;");
const std::string kStandardList2 =
    iso("\n\r - ДЛИНА 7 БИТ;\n\r - БЕЗ ФОРМИРОВАНИЯ КОНТРОЛЬНОЙ СУММЫ;\n\r - БЕЗ ОСТАНОВА ПО "
        "ОШИБКЕ;\n\r - ВЫПОЛНИТЬ 1 РАЗ;");
const std::string kChannelPrompt = iso("\n\rНОМЕР КАНАЛА?(0-9):[1]");
const std::string kSpeedMenu =
    iso("\n\r     СКОРОСТЬ ПЕРЕДАЧИ В БОДАХ:[5]\n\r    50...................0\n\r   "
        "100...................1\n\r   200...................2\n\r   600...................3") +
    iso("\n\r  1200...................4\n\r  2400...................5\n\r  "
        "4800...................6\n\r  9600...................7\n\r  ?......................");
const std::string kParityMenu =
    iso("\r\n      ПАРИТЕТ:[0] \n\r  НЕТ ПАРИТЕТА...........0\n\r  НЕЧЕТНОСТЬ.............1\n\r  "
        "ЧЕТНОСТЬ...............3\n\r  ?......................");
const std::string kStopBitsMenu =
    iso("\r\n      СТОПБИТ:[1]\r\n  1-СТОПБИТ..............1\r\n  2-СТОПБИТA.............2\n\r  "
        "?......................");
const std::string kLengthMenu =
    iso("\r\nДЛИНА ПЕРЕДАВАЕМЫХ БАЙТОВ:[2]\r\n  7-БИТ..................2\r\n  "
        "8-БИТ..................3\n\r  ?......................");
const std::string kChecksumPrompt = iso("\r\nФОРМИРОВАТЬ КОНТРОЛЬНУЮ СУММУ?(Y/N):[N]");
const std::string kStopOnErrorPrompt = iso("\r\nТРЕБУЕТСЯ ОСТАНОВ ПО ОШИБКЕ?(Y/N):[N]");
const std::string kErrorLimitPrompt = iso("\r\nВВЕДИТЕ ЧИСЛО ОШИБОК ДО ОСТАНОВА(ХХ):[99]");
const std::string kCyclicPrompt = iso("\r\nЦИКЛИЧЕСКАЯ РАБОТА?(Y/N):[N]");
const std::string kSyntaxError = iso("\r\nСИНТАКСИЧЕСКАЯ ОШИБКА. ПОВТОРИТЕ ВВОД.");
const std::string kSubtestPrompt =
    iso("\r\nВВЕДИТЕ ТИП ПОДТЕСТА(?/1/2/3/4/5/6/7/8/9/A/B/C/D/E/K):[E]");
const std::string kLineHelp = iso(
    "\n\r    ПРОВЕРИТЬ:\n\r\n\r- ГОТОВНОСТЬ УСТРОЙСТВА;\n\r- СОСТОЯНИЕ ПОДКЛЮЧЕНИЯ УСТРОЙСТВА К "
    "КАНАЛУ;\n\r- ЗАГРУЖЕН ЛИ ФАЙЛ K_SRV7");

// The failure message and the eight bit lines for a line status of 80h.
const std::string kAbsentLineReport = iso(
    "\r\nОШИБКА ЛИНИИ ПРИ ИНИЦИАЛИЗАЦИИ. СОСТОЯНИЕ ЛИНИИ=80"
    "\r\nБИТ7 = 1   -     ТАЙМАУТ (ОБЩАЯ ОШИБКА)\r\nБИТ6 = 0   -     КОНЕЦ ПЕРЕДАЧИ\r\nБИТ5 = 0   "
    "- "
    "    ГОТОВ К ПЕРЕДАЧЕ"
    "\r\nБИТ4 = 0   -     АВАРИЯ КАНАЛА\r\nБИТ3 = 0   -     ОШИБКА ПО СТОПБИТУ\r\nБИТ2 = 0   -   "
    "  ОШИБКА ПО ПАРИТЕТУ"
    "\r\nБИТ1 = 0   -     ОШИБКА ПО ПЕРЕПОЛНЕНИЮ\r\nБИТ0 = 0   -     ГОТОВ К ПРИЕМУ");

const std::string kStart = kBanner + kStandardModePrompt;

// ados arguments with every channel the dialog offers by default left without hardware.
std::vector<std::string> absent(std::vector<std::string> args) {
    args.insert(args.begin(), {"--line", "0=absent", "--line", "1=absent"});
    return args;
}

std::string tempPath(const std::string& tag) {
    return "/tmp/kit-plottest-" + tag + "-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The INT 14h calls of a run, one "AX=hhhh CX=hhhh DX=hhhh -> AX=hhhh" line each.
std::vector<std::string> serialCalls(const std::string& keys) {
    const std::string trace = tempPath("trace");
    auto r = runBinary(adosPath(), absent({"--trace", trace, "plottest"}), keys);
    EXPECT_EQ(r.status, 1) << r.err;  // the line initialisation failed: an error counted
    std::istringstream f(plainTrace(slurp(trace)));
    std::vector<std::string> calls;
    for (std::string line; std::getline(f, line);)
        if (line.rfind("INT14 ", 0) == 0) calls.push_back(line.substr(6));
    std::remove(trace.c_str());
    return calls;
}

TEST(PlottestStandalone, FailedLineInitReportsCountsAndStartsTheDialogAgain) {
    auto r = runBinary(adosPath(), absent({"plottest"}), "Y\rK");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kStart + "Y" + kSubtestPrompt + "\r" + kAbsentLineReport + kStart + "K");
    EXPECT_EQ(r.err, "");
}

TEST(PlottestStandalone, StandardModeQueryListsTheStoredValuesAndAsksAgain) {
    for (const std::string key : {"?", "X"}) {
        auto r = runBinary(adosPath(), {"plottest"}, key + "k");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out,
                  kStart + key + kStandardList1 + kStandardList2 + kStandardModePrompt + "k");
    }
}

TEST(PlottestStandalone, EveryRefusedAnswerShowsTheSyntaxErrorAndTheSamePrompt) {
    // Channel: a letter and a byte from 80h up; speed 8 and 9; parity 2; stop bits 0; length 4.
    const std::string keys =
        "NA\xC0"
        "589"
        "0"
        "23"
        "02"
        "43"
        "NNN"
        "0F\r"
        "K";
    auto r = runBinary(adosPath(), absent({"plottest"}), keys);
    EXPECT_EQ(r.status, 1);
    const std::string expected =
        kStart + "N" + kChannelPrompt + "A" + kSyntaxError + kChannelPrompt + "\xC0" +
        kSyntaxError + kChannelPrompt + "5" + kSpeedMenu + "8" + kSyntaxError + kSpeedMenu + "9" +
        kSyntaxError + kSpeedMenu + "0" + kParityMenu + "2" + kSyntaxError + kParityMenu + "3" +
        kStopBitsMenu + "0" + kSyntaxError + kStopBitsMenu + "2" + kLengthMenu + "4" +
        kSyntaxError + kLengthMenu + "3" + kChecksumPrompt + "N" + kStopOnErrorPrompt + "N" +
        kCyclicPrompt + "N" + kSubtestPrompt + "0" + kSyntaxError + kSubtestPrompt + "F" +
        kSyntaxError + kSubtestPrompt + "\r" + kAbsentLineReport + kStart + "K";
    EXPECT_EQ(r.out, expected);
}

TEST(PlottestStandalone, DialogBuildsTheLineInitByteAndChannel) {
    struct Case {
        std::string keys;
        std::string call;  // the INT 14h function 0 call
    };
    const std::vector<Case> cases = {
        {"Y\r", "AX=00A2 CX=0000 DX=0001"},
        {"\r\r", "AX=00A2 CX=0000 DX=0001"},
        {"N\r\r\r\r\r\r\r\r\r", "AX=00A2 CX=0000 DX=0001"},  // Enter throughout
        {"N37323NNN\r", "AX=00FF CX=0000 DX=0003"},          // 9600, even, two, eight
        {"N0E112NNN\r", "AX=00AA CX=0000 DX=0000"},          // E is speed 5, odd parity
        {"N9000\r3NNN1", "AX=0003 CX=0000 DX=0009"},         // 50 baud, eight bits
    };
    for (const auto& c : cases) {
        const auto calls = serialCalls(c.keys + "K");
        ASSERT_EQ(calls.size(), 1u) << c.keys;
        EXPECT_THAT(calls[0], StartsWith(c.call + " -> AX=80")) << c.keys;
    }
}

TEST(PlottestStandalone, FailedInitDropsItsParametersAndStandardModeOffersTheLastGoodOnes) {
    // The full dialog chose channel 3; its line failed, so standard mode is channel 1 again.
    const auto calls = serialCalls("N37323NNN\rY\rK");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], StartsWith("AX=00FF CX=0000 DX=0003"));
    EXPECT_THAT(calls[1], StartsWith("AX=00A2 CX=0000 DX=0001"));
}

TEST(PlottestStandalone, ControlKeysAtPrompts) {
    // P at the channel, speed and subtest prompts starts again; K or k at any prompt ends with 0.
    auto r = runBinary(adosPath(), {"plottest"}, "NPN5pY?K");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out,
                StartsWith(kStart + "N" + kChannelPrompt + "P" + kStart + "N" + kChannelPrompt +
                           "5" + kSpeedMenu + "p" + kStart + "Y" + kSubtestPrompt + "?"));
    EXPECT_THAT(r.out, EndsWith(kSubtestPrompt + "K"));
    EXPECT_THAT(r.out, HasSubstr(iso("\r\n K - ВЫХОД В АДОС")));
}

TEST(PlottestStandalone, ErrorPauseAtTheLimitOffersTheLineHelp) {
    // Stop at the first error; the failed line initialisation is that error.
    const std::string dialog = "N\r\r\r\r\r\rY01\r\r";
    auto help = runBinary(adosPath(), absent({"plottest"}), dialog + "H\rK");
    EXPECT_EQ(help.status, 1);
    EXPECT_THAT(help.out,
                EndsWith(kErrorLimitPrompt + "01" + kCyclicPrompt + "\r" + kSubtestPrompt + "\r" +
                         kAbsentLineReport + "H" + kLineHelp + "\r" + kStart + "K"));

    auto leave = runBinary(adosPath(), absent({"plottest"}), dialog + "k");
    EXPECT_EQ(leave.status, 1);
    EXPECT_THAT(leave.out, EndsWith(kAbsentLineReport + "k"));

    auto restart = runBinary(adosPath(), absent({"plottest"}), dialog + "PK");
    EXPECT_THAT(restart.out, EndsWith(kAbsentLineReport + "P" + kStart + "K"));
}

const std::string kFrameTitle = iso("\r\n ВЫЧЕРЧИВАНИЕ РАМКИ");
const std::string kFullCheckTitles =
    iso("\r\n ПОЛНАЯ ПРОВЕРКА УСТРОЙСТВА") + kFrameTitle +
    iso("\r\n ПРОВЕРКА ПОВТОРЯЕМОСТИ ЗАПИСИ\r\n ВЫЧЕРЧИВАНИЕ МАТРИЦЫ\r\n КРУГОВАЯ ИНТЕРПОЛЯЦИЯ"
        "\r\n ВЫВОД АЛФАВИТНО-ЦИФРОВОЙ ИНФОРМАЦИИ");

TEST(PlottestStandalone, CyclesOnTheSimulatorEachEndWithTheTally) {
    // Three cycles of subtest 9 on channel 1, then the dialog again with its stored values.
    auto r = runBinary(adosPath(), {"plottest"},
                       "N\r\r\r\r\r\rNY03"
                       "9"
                       "Y9K");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(
        r.out, HasSubstr(kCyclicPrompt + "Y" + iso("\r\nВВЕДИТЕ ЧИСЛО ПОВТОРЕНИЙ(ХХ):") + "03" +
                         kSubtestPrompt + "9" + kFrameTitle + tally(0, 1) + kFrameTitle +
                         tally(0, 2) + kFrameTitle + tally(0, 3) + kStart + "Y" + kSubtestPrompt +
                         "9" + kFrameTitle + tally(0, 1) + kFrameTitle + tally(0, 2) + kFrameTitle +
                         tally(0, 3) + kStart + "K"));
}

TEST(PlottestStandalone, InputEndingAtAPromptEndsWithStatusThree) {
    auto r = runBinary(adosPath(), {"plottest"}, "N");
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.err, HasSubstr("DOS function 01h"));
}

TEST(PlottestMonitor, HeaderProbeDirectoryAndRefusals) {
    auto r = runBinary(adosPath(), {"--monitor", "plottest"}, "DPYZRG5G0?xq");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex expected(
        "MONITOR: TECT PA1175, 14 SUBTESTS\r\n"
        "MON> D\r\n"
        // Subtests 1 to 8 carry bit 14 as stored, 9 to E are plain offsets below 1000h.
        "JMP0=E9 [0-9A-F]{2} [0-9A-F]{2} DIR=(4[0-9A-F]{3} ){8}(0[0-9A-F]{3} ){5}0[0-9A-F]{3}\r\n"
        "MON> P\r\nAX=0000 BX=0000 SAME\r\n"
        "MON> Y\r\nJMP0 STILL LEADS TO THE STANDALONE START: S FIRST\r\n"
        "MON> Z\r\nJMP0 STILL LEADS TO THE STANDALONE START: S FIRST\r\n"
        "MON> R\r\nNO SET-UP YET: S FIRST\r\n"
        "MON> G\r\nSUBTEST \\(1-9, A-E\\)\\? 5\r\nNO SET-UP YET: S FIRST\r\n"
        "MON> G\r\nSUBTEST \\(1-9, A-E\\)\\? 0\r\nNO SUCH SUBTEST\r\n"
        "MON> \\?\r\n[^\r]*\r\n[^\r]*\r\n"
        "MON> x\r\nUNKNOWN COMMAND, \\? FOR HELP\r\n"
        "MON> q\r\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST(PlottestMonitor, SetUpRunsTheDialogThroughTheMonitorUntilTheLineIsReady) {
    // K and a failed line initialisation start the dialog again inside the same call; with the
    // line absent the call cannot return, so the keys run out.
    auto r = runBinary(adosPath(), absent({"--monitor", "plottest"}), "SKY");
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.err, HasSubstr("INT 80h"));
    EXPECT_EQ(r.out, "MONITOR: TECT PA1175, 14 SUBTESTS\r\nMON> S\r\n" + kStart + kStart +
                         kAbsentLineReport + kStart);
}

TEST(PlottestMonitor, SetUpOnTheSimulatorThenRunsAndTheRewrittenJump) {
    // Set-up in standard mode, the directory, a probe and a set-up at offset 0, two runs.
    auto r = runBinary(adosPath(), {"--monitor", "plottest"}, "SYDYZ\rRRQ");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex expected(
        "MONITOR: TECT PA1175, 14 SUBTESTS\r\n"
        "MON> S\r\n[^]*\r\nAX=0000 BX=0030\r\n"
        // Every word has bit 15 but subtest E's, now a plain offset.
        "MON> D\r\nJMP0=E9 00 00 DIR=(C[0-9A-F]{3} ){8}(8[0-9A-F]{3} ){5}0[0-9A-F]{3}\r\n"
        "MON> Y\r\nAX=0000 BX=0000 SAME\r\n"
        "MON> Z\r\n[^]*\r\nAX=0000 BX=0030\r\n"
        "MON> R\r\n[^]*\r\nAX=0000 BX=0000\r\n"
        "MON> R\r\n[^]*\r\nAX=0000 BX=0000\r\n"
        "MON> Q\r\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    // The set-ups ran the dialog through the monitor without the subtest prompt.
    EXPECT_THAT(r.out, HasSubstr("MON> S\r\n" + kStart + "\r\nAX=0000 BX=0030"));
    EXPECT_THAT(r.out, Not(HasSubstr(kSubtestPrompt)));
    EXPECT_THAT(r.out, HasSubstr("MON> R\r\n" + kFullCheckTitles + tally(0, 1) +
                                 "\r\nAX=0000 BX=0000\r\nMON> R\r\n" + kFullCheckTitles +
                                 tally(0, 2) + "\r\nAX=0000"));
}

TEST(PlottestMonitor, ARunAfterAFailedInitialisationReturnsTheErrorMark) {
    // The first set-up fails on channel 3 (no hardware) and counts an error; the dialog then
    // succeeds on channel 1, and the run's AX tells of the earlier error; Q ends with 1.
    auto r = runBinary(adosPath(), {"--monitor", "plottest"}, "SN3\r\r\r\rNNNYRQ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("=80"));
    EXPECT_THAT(r.out, EndsWith("AX=0102 BX=0000\r\nMON> Q\r\n"));
}

TEST(PlottestImage, WrittenAsLoadedAndTheSameUnderTheMonitor) {
    const std::string alone = tempPath("alone"), monitored = tempPath("monitored");
    auto a = runBinary(adosPath(), {"--image-out", alone, "plottest"}, "K");
    auto m = runBinary(adosPath(), {"--image-out", monitored, "--monitor", "plottest"}, "Q");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(m.status, 0);
    // No relocations: the same bytes at any paragraph, but for the machine's routine numbers
    // in the callback traps (0F FF and a 16-bit index).
    auto withoutTrapIndices = [](std::string bytes) {
        for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
            if (bytes[i] == '\x0F' && bytes[i + 1] == '\xFF') bytes[i + 2] = bytes[i + 3] = 0;
        return bytes;
    };
    const std::string image = slurp(alone);
    EXPECT_TRUE(withoutTrapIndices(image) == withoutTrapIndices(slurp(monitored)));
    ASSERT_GT(image.size(), 0x1000u);
    EXPECT_EQ(image.substr(6, 0x34 - 6 - 30), std::string("\0\0\xA2\x0BTECT PA1175\x1C", 16));
    EXPECT_EQ(image.substr(0x34, 9), "\nSP1\n\nKT\n");
    EXPECT_EQ(image[0], '\xE9');
    EXPECT_EQ(image[3], '\xE9');
    std::remove(alone.c_str());
    std::remove(monitored.c_str());

    auto bad = runBinary(adosPath(), {"--image-out", "/nonexistent/dir/x", "plottest"}, "K");
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("/nonexistent/dir/x"));
}

}  // namespace
