// The panel's keys at a terminal and its --panel values.
#include "app/panel.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/panel_console.h"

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
        {"\x14q\x14Q", {Kind::none, Kind::quit, Kind::none, Kind::quit}, ""},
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
        {'5', "fault=rrrr"}, {'9', "fault=break"}, {'h', "new-sheet"},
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

TEST(PanelKeys, AKeyIsNamedAsItsKeyCapSays) {
    const std::vector<std::pair<machine::Key, std::string>> names = {
        {'x', "x"},
        {'?', "?"},
        {0x01, "Ctrl-A"},
        {0x00, "Ctrl-@"},
        {0x0D, "Enter"},
        {0x1B, "Esc"},
        {0x20, "Space"},
        {0x09, "Tab"},
        {0x0E08, "Backspace"},
        {0x4800, "Up"},
        {0x3B00, "F1"},
        {0x4400, "F10"},
        {0x8600, "F12"},
        {0x5300, "Delete"},
        {0x0F00, "Shift-Tab"},
        {0xD4, "\u0434"},  // Cyrillic d, typed as its ISO 8859-5 byte
        {0x9B, "9Bh"},
        {0x7700, "the key of scan code 77h"},
    };
    for (const auto& [key, name] : names) EXPECT_EQ(keyName(key), name) << key;
}

// A terminal that has typed `keys`.
class TypedKeys final : public machine::ConsoleIo {
  public:
    explicit TypedKeys(std::deque<machine::Key> keys) : keys_(std::move(keys)) {}
    machine::WriteResult writeOut(std::span<const std::uint8_t> b) override {
        return {b.size(), {}};
    }
    machine::WriteResult writeErr(std::span<const std::uint8_t> b) override {
        return {b.size(), {}};
    }
    bool stdinIsTerminal() const override { return true; }
    std::optional<std::uint8_t> readStdin() override { return std::nullopt; }
    std::optional<machine::Key> terminalKey(std::chrono::milliseconds) override {
        if (keys_.empty()) return std::nullopt;
        const machine::Key k = keys_.front();
        keys_.pop_front();
        return k;
    }
    bool inputEnded() const override { return keys_.empty(); }

  private:
    std::deque<machine::Key> keys_;
};

// An arrow after the prefix is no panel key: told as such, and the prefix is spent on it, so
// the next Ctrl-T starts afresh and other keys and arrows reach the PC.
TEST(PanelConsole, AnExtendedKeyAfterThePrefixIsAnUnknownPanelKey) {
    const machine::Key up = machine::extendedKey(0x48), down = machine::extendedKey(0x50);
    TypedKeys typed({kPanelPrefix, up, 'K', down, kPanelPrefix, 'm'});
    PanelConsole console(typed);
    std::vector<PanelKeys::Result> told;
    auto hooked = console.onPanel([&told](const PanelKeys::Result& r) { told.push_back(r); });
    std::vector<machine::Key> passed;
    while (!typed.inputEnded())
        if (auto k = console.terminalKey(std::chrono::milliseconds{0})) passed.push_back(*k);
    EXPECT_EQ(passed, (std::vector<machine::Key>{'K', down}));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].kind, Kind::unknown);
    EXPECT_EQ(told[0].key, up);
    EXPECT_EQ(told[1].kind, Kind::command);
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
