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

}  // namespace
