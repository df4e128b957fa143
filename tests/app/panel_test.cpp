// The panel's keys at a terminal and its --panel values.
#include "app/panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using Kind = PanelKeys::Result::Kind;
using plotter::PanelAction;

TEST(PanelKeys, PrefixThenOneKeyActsAndEverythingElsePassesUnchanged) {
    struct Case {
        std::string typed;
        std::vector<Kind> kinds;
        std::string passed;  // the keys the PC gets
    };
    const std::vector<Case> cases = {
        {"Y3\r", {Kind::key, Kind::key, Kind::key}, "Y3\r"},
        {"\x14m", {Kind::none, Kind::command}, ""},
        {"\x14M", {Kind::none, Kind::command}, ""},
        {"\x14\x14", {Kind::none, Kind::key}, "\x14"},
        {"\x14s\x14?", {Kind::none, Kind::status, Kind::none, Kind::help}, ""},
        {"\x14zK", {Kind::none, Kind::unknown, Kind::key}, "K"},
        {"\x14\x03", {Kind::none, Kind::key}, "\x03"},
        {"a\x14"
         "cb",
         {Kind::key, Kind::none, Kind::command, Kind::key},
         "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        PanelKeys keys;
        std::vector<Kind> kinds;
        std::string passed;
        for (char ch : c.typed) {
            const auto r = keys.feed(static_cast<std::uint8_t>(ch));
            kinds.push_back(r.kind);
            if (r.kind == Kind::key) passed += static_cast<char>(r.key);
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(passed, c.passed);
    }
}

TEST(PanelKeys, EveryActionHasItsKey) {
    const std::vector<std::pair<char, std::string>> keys = {
        {'m', "manual"},     {'c', "computer"},    {'l', "low-speed"}, {'f', "full-speed"},
        {'o', "power-off"},  {'n', "power-on"},    {'p', "plot"},      {'1', "fault=status"},
        {'5', "fault=rrrr"}, {'9', "fault=break"},
    };
    for (const auto& [key, name] : keys) {
        PanelKeys k;
        k.feed(kPanelPrefix);
        const auto r = k.feed(static_cast<std::uint8_t>(key));
        ASSERT_EQ(r.kind, Kind::command) << key;
        EXPECT_EQ(plotter::panelCommandName(r.command), name);
    }
    PanelKeys k;
    k.feed(kPanelPrefix);
    EXPECT_EQ(k.feed('0').kind, Kind::unknown);
}

TEST(TimedPanel, ParsesMillisecondsAndAnActionOrSaysWhatIsWrong) {
    TimedPanelCommand t;
    ASSERT_EQ(parseTimedPanel("3000:manual", t), std::nullopt);
    EXPECT_EQ(t.at, 3'000'000'000);
    EXPECT_EQ(t.command.action, PanelAction::manual);
    ASSERT_EQ(parseTimedPanel("0.5:fault=parity", t), std::nullopt);
    EXPECT_EQ(t.at, 500'000);
    EXPECT_EQ(t.command.action, PanelAction::fault);
    for (const char* bad : {"manual", ":manual", "-1:manual", "x:manual", "10:", "10:smoke",
                            "10:fault=smoke", "1e40:manual"}) {
        EXPECT_NE(parseTimedPanel(bad, t), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace app
