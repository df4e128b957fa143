#pragma once

// What the console shows and the line carries in a run of plottest's subtests through ados,
// built from the program's own texts (plottest/texts.h) and script table (plottest/scripts.h):
// the keys of a run, the exact console bytes around the subtest, the filled-in messages, and
// the blocks read back from an INT 14h trace.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plottest/scripts.h"
#include "plottest/texts.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/expected_texts.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_text.h"
#include "tests/support/wire_form.h"

namespace subtests_e2e {

using plottest::Block;
using plottest::Msg;
using testing_support::bitReport;
using testing_support::hexDigit;
using testing_support::lineFault;
using testing_support::mismatch;
using testing_support::tally;
using testing_support::text;

inline std::string stored(Block b) {
    return std::string(plottest::kBlocks[static_cast<std::size_t>(b)]);
}

inline Msg titleOf(int k) {
    static constexpr Msg titles[] = {
        Msg::title1, Msg::title2, Msg::title3, Msg::title4, Msg::title5, Msg::title6, Msg::title7,
        Msg::title8, Msg::title9, Msg::titleA, Msg::titleB, Msg::titleC, Msg::titleD, Msg::titleE};
    return titles[k - 1];
}

inline std::string title(int k) {
    return text(titleOf(k));
}

inline char keyOf(int k) {
    return static_cast<char>(k < 10 ? '0' + k : 'A' + k - 10);
}

// One run of one subtest: the program's mode, the checksum mode (the dialog's answer and the
// simulator's switch together) and whatever else ados is given.
struct Plan {
    bool monitor = false;
    bool checksum = false;
    std::vector<std::string> sim;    // --sim settings besides checksum
    std::vector<std::string> extra;  // other ados options (--line, --type, --trace)
    std::string cyclic;              // two digits: the dialog asks every parameter and
                                     // answers "cyclic work" with Y and these

    bool fullDialog() const { return checksum || !cyclic.empty(); }
    // What the operator types at the dialog.
    std::string dialogKeys() const {
        if (!fullDialog()) return "Y";
        return std::string("N\r\r\r\r\r") + (checksum ? "Y" : "N") + "N" +
               (cyclic.empty() ? "N" : "Y" + cyclic);
    }
    // Echo of typed keys: DOS echoes them in standalone mode, the test monitor does not.
    std::string typed(const std::string& keys) const { return monitor ? "" : keys; }
    // The dialog as shown, from the banner to the last answer.
    std::string dialogShown() const {
        std::string s = text(Msg::banner) + text(Msg::standardModePrompt);
        if (!fullDialog()) return s + typed("Y");
        s += typed("N") + text(Msg::channelPrompt) + typed("\r") + text(Msg::speedMenu1) +
             text(Msg::speedMenu2) + typed("\r") + text(Msg::parityMenu) + typed("\r") +
             text(Msg::stopBitsMenu) + typed("\r") + text(Msg::lengthMenu) + typed("\r") +
             text(Msg::checksumPrompt) + typed(checksum ? "Y" : "N") +
             text(Msg::stopOnErrorPrompt) + typed("N") + text(Msg::cyclicPrompt);
        if (cyclic.empty()) return s + typed("N");
        return s + typed("Y") + text(Msg::repeatsPrompt) + typed(cyclic);
    }

    std::vector<std::string> args() const {
        std::vector<std::string> a = extra;
        if (checksum) a.insert(a.end(), {"--sim", "checksum=on"});
        for (const auto& s : sim) a.insert(a.end(), {"--sim", s});
        if (monitor) a.push_back("--monitor");
        a.push_back("plottest");
        return a;
    }

    // The keys of the whole session: set-up or dialog, subtest k with the keys it takes
    // itself, then leave (K at the next dialog) or quit the monitor.
    std::string keys(int k, const std::string& subtestKeys) const {
        if (monitor) return "S" + dialogKeys() + "G" + keyOf(k) + subtestKeys + "Q";
        return dialogKeys() + keyOf(k) + subtestKeys + "K";
    }

    // The console up to the subtest's first output.
    std::string opening(int k) const {
        if (monitor)
            return "MONITOR: TECT PA1175, 14 SUBTESTS\r\nMON> S\r\n" + dialogShown() +
                   "\r\nAX=0000 BX=0030\r\nMON> G\r\nSUBTEST (1-9, A-E)? " + keyOf(k) + "\r\n";
        return dialogShown() + text(Msg::subtestPrompt) + keyOf(k);
    }
    // After the subtest's last cycle (whose tally the caller gives): the dialog again and K, or
    // the run call's registers and Q.
    std::string closing(bool errorSeen) const {
        if (monitor)
            return std::string("\r\nAX=") + (errorSeen ? "0102" : "0000") +
                   " BX=0000\r\nMON> Q\r\n";
        return text(Msg::banner) + text(Msg::standardModePrompt) + "K";
    }
    // The exit status of the session: 1 once an error was counted.
    int status(bool errorSeen) const { return errorSeen ? 1 : 0; }
    std::string name() const {
        return std::string(monitor ? "monitor" : "standalone") +
               (checksum ? " with checksum" : " without checksum");
    }
};

// The four combinations of program mode and checksum mode.
inline std::vector<Plan> everyMode() {
    std::vector<Plan> plans;
    for (bool monitor : {false, true})
        for (bool checksum : {false, true}) {
            Plan p;
            p.monitor = monitor;
            p.checksum = checksum;
            plans.push_back(p);
        }
    return plans;
}

// --- the line ---

// The wire form of a block in the standard 7-bit frame.
inline std::string wire(Block b, bool checksum, bool raiseTens = false) {
    return testing_support::wireForm(stored(b), checksum, true, raiseTens);
}

// The blocks that subtest k sends to a plotter that answers every block as it should.
inline std::vector<Block> blocksOf(int k) {
    using B = Block;
    switch (k) {
        case 1:
            return {B::emptyBlock};
        case 2:
            return {B::emptyBlock, B::checksumProbeBlock};
        case 4:
            return {B::emptyBlock, B::syntaxProbeBlock};
        case 5:
            return {B::emptyBlock, B::sensorBlockMinusX};
        case 6:
            return {B::emptyBlock, B::sensorBlockPlusX};
        case 7:
            return {B::emptyBlock, B::sensorBlockMinusY};
        case 8:
            return {B::emptyBlock, B::sensorBlockPlusY};
        case 9:
            return {B::emptyBlock, B::frameBlock};
        case 10: {
            std::vector<B> v = {B::emptyBlock, B::repeatStartBlock};
            const std::pair<B, int> runs[] = {
                {B::repeatPattern1, 6},  {B::repeatPattern2, 6},  {B::repeatMove1, 1},
                {B::repeatPattern3, 9},  {B::repeatPattern4, 9},  {B::repeatMove2, 1},
                {B::repeatPattern1, 5},  {B::repeatPattern2, 5},  {B::repeatMove3, 1},
                {B::repeatPattern3, 10}, {B::repeatPattern4, 10}, {B::repeatEndBlock, 1}};
            for (auto [b, n] : runs) v.insert(v.end(), static_cast<std::size_t>(n), b);
            return v;
        }
        case 11:
            return {B::emptyBlock,   B::matrixBlock1, B::matrixBlock2, B::matrixBlock3,
                    B::matrixBlock4, B::matrixBlock5, B::matrixBlock6, B::matrixBlock7};
        case 12:
            return {B::emptyBlock, B::arcBlock1, B::arcBlock2};
        case 13:
            return {B::emptyBlock, B::textBlock1, B::textBlock2, B::textBlock3,
                    B::textBlock4, B::textBlock5, B::textBlock6};
        case 14: {
            std::vector<B> v;
            for (int m = 9; m <= 13; ++m) {
                const auto member = blocksOf(m);
                v.insert(v.end(), member.begin(), member.end());
            }
            return v;
        }
        default:
            return {};
    }
}

inline std::string wireOf(const std::vector<Block>& blocks, bool checksum, bool raiseTens = false) {
    std::string w;
    for (Block b : blocks) w += wire(b, checksum, raiseTens);
    return w;
}

inline std::string tempPath(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = "/tmp/kit-subtests-" + tag + "-" + std::to_string(::getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (std::size_t i = 5; i < path.size(); ++i)
        if (path[i] == '/') path[i] = '_';
    return path;
}

// A run whose INT 14h calls are traced: what the console showed, and the bytes handed to
// function 1 (send) and received through function 2, in order.
struct TracedRun {
    testing_support::RunResult result;
    std::string sent;
    std::string received;
    std::size_t receives = 0;  // function 2 calls, answered or not
    std::size_t statusReads = 0;

    // Blocks begun on the line: a block starts with its first byte handed to the service and
    // ends with its closing LF or with a send that failed (status bits 9Ch).
    std::size_t blocks() const { return blocks_; }

    std::size_t blocks_ = 0;
};

inline TracedRun tracedRun(std::vector<std::string> args, const std::string& keys) {
    const std::string trace = tempPath("trace");
    args.insert(args.begin(), {"--trace", trace});
    TracedRun t;
    t.result = testing_support::runBinary(testing_support::adosPath(), args, keys);
    bool inBlock = false;
    std::istringstream f(testing_support::plainTrace(testing_support::slurp(trace)));
    for (std::string line; std::getline(f, line);) {
        // INT14 AX=hhhh CX=hhhh DX=hhhh -> AX=hhhh
        if (line.rfind("INT14 AX=", 0) != 0 || line.size() < 40) continue;
        const unsigned ax = std::stoul(line.substr(9, 4), nullptr, 16);
        const unsigned out = std::stoul(line.substr(36, 4), nullptr, 16);
        switch (ax >> 8) {
            case 1:
                t.sent += static_cast<char>(ax & 0xFF);
                if (!inBlock) {
                    ++t.blocks_;
                    inBlock = true;
                } else if ((ax & 0xFF) == '\n') {
                    inBlock = false;
                }
                if (out & 0x9C00) inBlock = false;
                break;
            case 2:
                ++t.receives;
                if (!(out & 0x8000)) t.received += static_cast<char>(out & 0xFF);
                break;
            case 3:
                ++t.statusReads;
                break;
            default:
                break;
        }
    }
    std::remove(trace.c_str());
    return t;
}

inline std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace subtests_e2e
