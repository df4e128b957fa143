#include "app/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/machine/fake_console.h"

namespace {

struct ReportTest : testing::Test {
    testing_support::FakeConsole console;
    app::Options options;
    app::Board board{machine::MachineConfig{}, console, app::defaultChannels()};
    app::SessionReport report{{"ados", "plottest"}, options, machine::ClockMode::fast, board};

    nlohmann::json parsed() { return nlohmann::json::parse(report.json(1, "normal")); }
    static app::Answer refused(char status, std::uint64_t block) {
        app::Answer a;
        a.block = block;
        a.subtest = 14;
        a.status = status;
        a.received = std::string(4, status ? status : '?') + "\r";
        return a;
    }
    static plottest::CountedError mismatch() {
        return {plottest::Msg::mismatch, "\r\nX", std::nullopt, "TTTT\r", "RRRR\r", 1};
    }
};

// A session that never ends well keeps counting, but lists only so much.
TEST_F(ReportTest, ErrorsBeyondTheListedOnesAreCountedNotListed) {
    report.subtestStarted(14, 14);
    for (std::size_t i = 0; i < app::SessionReport::kMaxListedErrors + 3; ++i)
        report.errorCounted(mismatch());
    report.tallyPrinted(3, 1);
    const auto j = parsed();
    EXPECT_EQ(j["errors"], app::SessionReport::kMaxListedErrors + 3);
    EXPECT_EQ(j["cycles"][0]["errors"], app::SessionReport::kMaxListedErrors + 3);
    EXPECT_EQ(j["cycles"][0]["counted"].size(), app::SessionReport::kMaxListedErrors);
    EXPECT_EQ(j["cycles"][0]["unlisted"], 3);
}

TEST_F(ReportTest, CyclesBeyondTheListedOnesAreFoldedIntoOne) {
    const std::size_t extra = 2;
    std::uint64_t errors = 0;
    for (std::size_t i = 0; i < app::SessionReport::kMaxListedCycles + extra; ++i) {
        report.subtestStarted(4, 4);
        if (i % 1000 == 999) {
            report.errorCounted(mismatch());
            ++errors;
        }
        report.tallyPrinted(0, 0);
    }
    report.errorCounted(mismatch());  // in a cycle still under way
    ++errors;
    const auto j = parsed();
    ASSERT_EQ(j["cycles"].size(), app::SessionReport::kMaxListedCycles + 2);
    const auto& folded = j["cycles"][app::SessionReport::kMaxListedCycles];
    EXPECT_EQ(folded["folded_cycles"], extra);
    EXPECT_TRUE(j["cycles"].back()["tally"].is_null());
    std::uint64_t sum = 0;
    for (const auto& c : j["cycles"]) sum += c["errors"].get<std::uint64_t>();
    EXPECT_EQ(sum, j["errors"].get<std::uint64_t>());
    EXPECT_EQ(j["errors"], errors);
}

// Without --report nothing is listed: a long session keeps its counts and nothing per cycle.
TEST_F(ReportTest, AReportNotWrittenKeepsOnlyCounts) {
    app::SessionReport counts{
        {"ados", "plottest"}, options, machine::ClockMode::fast, board, false};
    for (int i = 0; i < 5; ++i) {
        counts.subtestStarted(14, 14);
        counts.errorCounted(mismatch());
        counts.blockAnswered(1, refused('R', 1));
        counts.tallyPrinted(static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1));
    }
    EXPECT_EQ(counts.errors(), 5u);
    EXPECT_TRUE(counts.drawingIncomplete());
    const auto j = nlohmann::json::parse(counts.json(1, "normal"));
    ASSERT_EQ(j["cycles"].size(), 1u);
    EXPECT_EQ(j["cycles"][0]["folded_cycles"], 5);
    EXPECT_EQ(j["cycles"][0]["errors"], 5);
    EXPECT_TRUE(j["drawing"]["not_taken"].empty());
    EXPECT_EQ(j["drawing"]["unlisted"], 5);
}

// The worst a session can do to its report (every list full, the longest texts, subtests
// without a tally): the report stays under its bound, and past the limits it stops growing.
TEST_F(ReportTest, TheReportStaysWithinItsBound) {
    const plottest::CountedError longest{plottest::Msg::mismatch, std::string(160, 'M'), 0xFF,
                                         std::string(5, 'E'),     std::string(5, 'R'),   1};
    auto session = [&](std::size_t cycles, std::size_t errorsPerCycle) {
        for (std::size_t c = 0; c < cycles; ++c) {
            for (int k = 0; k < 40; ++k) report.subtestStarted(k % 15, 14);
            for (std::size_t e = 0; e < errorsPerCycle; ++e) report.errorCounted(longest);
            for (int ch = 0; ch < app::kChannels; ++ch) {
                report.blockAnswered(ch, refused('A', c + 1), plotter::PanelCode::none);
                app::Answer silent = refused(0, c + 1);  // unanswered, where T was certain
                silent.expected = app::SoundAnswer{'T', plotter::PanelCode::none, true};
                report.blockAnswered(ch, silent);
            }
            report.tallyPrinted(255, 255);
        }
        for (int k = 0; k < 100; ++k) report.subtestStarted(14, 14);  // a cycle under way
        return report.json(255, "interrupted").size();
    };
    session(app::SessionReport::kMaxListedCycles, 2);
    const std::size_t full = session(app::SessionReport::kMaxListedCycles, 1);
    EXPECT_LT(full, app::SessionReport::kMaxBytes);
    // Counts from 20 000 to 30 000 take as many digits: nothing else may grow.
    EXPECT_EQ(session(app::SessionReport::kMaxListedCycles, 1), full);
}

}  // namespace
