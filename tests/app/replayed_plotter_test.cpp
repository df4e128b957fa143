// A replay's sheet drawn again: which recordings it draws, with which settings.
#include "app/replayed_plotter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// The recorded command's --sim settings, in both spellings, on the defaults; one that this kit
// no longer knows is said, and then nothing is drawn again.
TEST(ReplayedPlotter, TakesTheRecordedSimulatorsSettings) {
    plotter::Settings s;
    EXPECT_EQ(app::recordedSettings({"ados", "--fast", "--sim", "checksum=on", "--sim=limit-x=4000",
                                     "--record", "r.jsonl", "plottest"},
                                    s),
              std::nullopt);
    EXPECT_TRUE(s.checksum);
    EXPECT_EQ(s.limitX, 4000);
    EXPECT_EQ(s.limitY, plotter::Settings{}.limitY);

    app::Recording rec;
    rec.header.end = "plotter";
    rec.header.line = "sim";
    rec.header.plotter = "the plotter simulator";
    rec.header.command = {"ados", "--sim", "no-such-switch=1", "plottest"};
    app::ReplayedPlotter unknown;
    const auto why = unknown.start(rec);
    ASSERT_TRUE(why.has_value());
    EXPECT_THAT(*why, HasSubstr("the recorded simulator's settings no longer apply"));
    EXPECT_EQ(unknown.model(), nullptr);
}

// Only a recording made at a simulator's end holds what the plotter took; at the PC's end of a
// device, or of a plotter that was no simulator, the sheet was never seen.
TEST(ReplayedPlotter, DrawsOnlyWhatASimulatorsRecordingSaw) {
    const struct {
        const char *end, *plotter, *why;
    } cases[] = {
        {"plotter", "the plotter simulator on /dev/pts/3", nullptr},
        {"plotter", "the plotter simulator", nullptr},
        {"pc", "/dev/ttyUSB0", "made at the PC's end of /dev/ttyUSB0"},
        {"plotter", "the recording old.jsonl", "was no simulator of the kit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plotter);
        app::Recording rec;
        rec.header.end = c.end;
        rec.header.plotter = c.plotter;
        rec.header.command = {"pa1175sim", "--pty", "--sim", "pen-speed=0"};
        app::ReplayedPlotter replayed;
        const auto why = replayed.start(rec);
        if (!c.why) {
            EXPECT_EQ(why, std::nullopt);
            EXPECT_NE(replayed.model(), nullptr);
            continue;
        }
        ASSERT_TRUE(why.has_value());
        EXPECT_THAT(*why, HasSubstr(c.why));
        EXPECT_EQ(replayed.model(), nullptr);
    }
}

}  // namespace
