#include "host/escape_keys.h"

#include <gtest/gtest.h>

namespace {

using host::EscapeKeyDecoder;
using machine::extendedKey;
using machine::Key;
using std::chrono::milliseconds;

// Feeds `bytes` at once, then lets the lone-ESC wait run out.
std::vector<Key> decode(const std::string& bytes) {
    EscapeKeyDecoder d;
    const auto t0 = EscapeKeyDecoder::Clock::time_point{};
    std::vector<Key> keys;
    for (char c : bytes) d.feed(static_cast<std::uint8_t>(c), t0, keys);
    d.expire(t0 + EscapeKeyDecoder::kLoneEscWait, keys);
    EXPECT_FALSE(d.deadline().has_value());
    return keys;
}

TEST(EscapeKeys, TerminalSequencesBecomeThePcsExtendedKeys) {
    const struct {
        std::string bytes;
        std::vector<Key> keys;
    } cases[] = {
        {"\x1b[A", {extendedKey(0x48)}},  // up, xterm and VT100 cursor mode
        {"\x1bOA", {extendedKey(0x48)}},  // up, application cursor mode
        {"\x1b[B\x1b[C\x1b[D", {extendedKey(0x50), extendedKey(0x4D), extendedKey(0x4B)}},
        {"\x1b[H\x1bOF\x1b[1~\x1b[4~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
        {"\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~", {0x3B00, 0x3E00, 0x3F00, 0x4000, 0x4400}},
        {"\x1b[23~\x1b[24~", {0x8500, 0x8600}},          // F11, F12
        {"\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},            // the Linux console's F1, F5
        {"\x1b[1;5A\x1b[3;2~", {0x4800, 0x5300}},        // modifiers are not the PC's
        {"a\x1b[Ab", {'a', 0x4800, 'b'}},                // keys around a sequence
        {"\x1b", {0x1B}},                                // the Esc key alone
        {"\x1b\x1b[A", {0x1B, 0x4800}},                  // Esc, then an arrow
        {"\x1bx", {0x1B, 'x'}},                          // Alt+x
        {"5\x7f\x08", {'5', 0x0E08, 0x0E08}},            // Backspace as DEL, and Ctrl-H
        {"\x1b\x7f", {0x1B, 0x0E08}},                    // Alt+Backspace
        {"\x1b[M\x1b[I\x1b[200~", {}},                   // no PC key: dropped whole
        {"\x1b[1", {}},                                  // half a sequence that stopped
        {"\x1b[12\x03", {0x03}},                         // a control byte ends it; Ctrl-C stays
        {"\x1b[" + std::string(40, '1') + "~x", {'x'}},  // runaway: dropped, not kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(EscapeKeys, ALoneEscWaitsOnlyItsShortWaitAndASplitSequenceStillCounts) {
    EscapeKeyDecoder d;
    const auto t0 = EscapeKeyDecoder::Clock::time_point{} + milliseconds{1000};
    std::vector<Key> keys;
    d.feed(0x1B, t0, keys);
    ASSERT_EQ(d.deadline(), t0 + EscapeKeyDecoder::kLoneEscWait);
    d.expire(t0 + milliseconds{10}, keys);
    d.feed('[', t0 + milliseconds{20}, keys);  // the rest comes in a second read
    d.feed('B', t0 + milliseconds{20}, keys);
    EXPECT_EQ(keys, std::vector<Key>{0x5000});
    keys.clear();
    d.feed(0x1B, t0, keys);
    d.expire(t0 + milliseconds{49}, keys);
    EXPECT_TRUE(keys.empty());
    d.expire(t0 + milliseconds{50}, keys);
    EXPECT_EQ(keys, std::vector<Key>{0x1B});
}

}  // namespace
