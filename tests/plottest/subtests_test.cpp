// The subtests on a serial service scripted per call: what the Parts fix beyond the console
// and the line, here the key polls of the drawing subtests and of the full check.
#include "plottest/subtests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/plottest/bench.h"

using plottest::Msg;
using testing::HasSubstr;
using testing_support::PlottestBench;
using testing_support::reply;
using testing_support::tally;
using testing_support::text;

namespace {

TEST(FullCheck, EachMemberPollsOnceAtItsEndAndEHasNoPollOfItsOwn) {
    // Every ready check is answered AAAA: each member sends its empty block only, polls once
    // before reading the reply and once at its end; the tally's
    // poll comes last. The transmitter is idle at once, so no byte costs a poll.
    PlottestBench b("YEK");
    b.program = std::make_unique<plottest::Plottest>();
    b.countKeyPolls();
    for (int m = 9; m <= 13; ++m) b.script(reply("AAAA\r"));
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(b.keyPolls, 5 * 2 + 1);
    EXPECT_EQ(b.sentBytes(), std::string(10, '\n'));
    std::string mismatches;
    for (char c : {'T', 'R'}) mismatches += testing_support::mismatch(c, "AAAA");
    std::string expected = text(Msg::titleE);
    for (Msg m : {Msg::title9, Msg::titleA, Msg::titleB, Msg::titleC, Msg::titleD})
        expected += text(m) + mismatches;
    EXPECT_THAT(b.console.out, HasSubstr("E" + expected + tally(10, 1)));
}

TEST(FullCheck, AStrayKeyAtAMembersEndIsDropped) {
    PlottestBench b("YEK");
    b.program = std::make_unique<plottest::Plottest>();
    b.pc.keyboard().schedule(0, "XYZ?\r");
    for (int m = 9; m <= 13; ++m) b.script(reply("AAAA\r"));
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(b.sentBytes(), std::string(10, '\n'));
    EXPECT_FALSE(b.pc.keyboard().peek().has_value());
}

}  // namespace
