#include "plotter/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotter {
namespace {

TEST(Settings, GoodValuesChangeTheirField) {
    Settings s;
    for (const char* kv :
         {"speed=9600", "frame=8E2", "checksum=on", "syntax-check=off", "dead-sensors=-x,+y",
          "reply-text=AAAA", "reply-cut=2", "silent-after=3", "break-at=never", "busy-ms=0",
          "faults-from=4", "reply-error=framing@3"}) {
        EXPECT_EQ(s.apply(kv), std::nullopt) << kv;
    }
    EXPECT_EQ(s.frame, (devices::Frame{9600, 8, devices::Parity::even, 2}));
    EXPECT_TRUE(s.checksum);
    EXPECT_FALSE(s.syntaxCheck);
    EXPECT_EQ(s.deadSensors, sensorMinusX | sensorPlusY);
    EXPECT_EQ(s.replyText, "AAAA");
    EXPECT_EQ(s.replyCut, 2);
    EXPECT_EQ(s.silentAfter, 3);
    EXPECT_EQ(s.breakAt, -1);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.faultsFrom, 4);
    EXPECT_EQ(s.replyError, Settings::Spoil::framing);
    EXPECT_EQ(s.replyErrorAt, 3);

    for (const char* kv : {"line=1200,8O2", "dsr=off", "pen-speed=500", "line-error=break@12",
                           "replies=RRRR,cut:TT,silent", "fault-rate=5", "fault-seed=4294967295"}) {
        EXPECT_EQ(s.apply(kv), std::nullopt) << kv;
    }
    EXPECT_EQ(s.frame, (devices::Frame{1200, 8, devices::Parity::odd, 2}));
    EXPECT_FALSE(s.dtr || s.rts);
    EXPECT_EQ(s.drawRate, 500u);
    EXPECT_EQ(s.lineError, Settings::LineError::lineBreak);
    EXPECT_EQ(s.lineErrorAt, 12u);
    ASSERT_EQ(s.replies.size(), 3u);
    EXPECT_EQ(s.replies[1].kind, Settings::ForcedReply::Kind::cut);
    EXPECT_EQ(s.replies[1].text, "TT");
    EXPECT_EQ(s.replies[2].kind, Settings::ForcedReply::Kind::silent);
    EXPECT_EQ(s.faultRate, 5);
    EXPECT_EQ(s.faultSeed, 4294967295u);
}

TEST(Settings, BadInputIsRefusedWithWhatToDoAndChangesNothing) {
    struct Case {
        const char* input;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"speed", "KEY=VALUE"},
        {"colour=red", "unknown; use one of line, replies,"},
        {"line=2400", "BAUD,FRAME"},
        {"line=2401,7N1", "9600"},
        {"replies=TT,,TT", "between commas"},
        {"line-error=smoke@3", "parity, framing, overrun or break"},
        {"line-error=parity@0", "after @"},
        {"dsr=maybe", "on or off"},
        {"speed=2401", "9600"},
        {"speed=", "9600"},
        {"frame=7X1", "parity"},
        {"frame=9N1", "7N1"},
        {"checksum=yes", "on or off"},
        {"state=auto", "computer or manual"},
        {"busy-ms=-1", "0 to 10000"},
        {"busy-ms=5x", "whole number"},
        {"reply-cut=always", "never or"},
        {"dead-sensors=-z", "-x, +x, -y, +y"},
        {"dead-sensors=-x,", "after the comma"},
        {"reply-text=\r", "printable"},
        {"reply-error=parity", "@N"},
        {"reply-error=noise@1", "parity@N"},
        {"reply-error=parity@x", "after @"},
        {"limit-x=99999999999999999999", "whole number"},
        {"fault-rate=101", "0 to 100"},
        {"fault-seed=-1", "0 to 4294967295"},
    };
    for (const auto& c : cases) {
        Settings s;
        const auto error = s.apply(c.input);
        ASSERT_TRUE(error.has_value()) << c.input;
        EXPECT_NE(error->find(c.mentions), std::string::npos) << *error;
        EXPECT_EQ(s.frame, Settings{}.frame) << c.input;
        EXPECT_EQ(s.deadSensors, 0) << c.input;
    }
}

TEST(Settings, HelpNamesEveryKeyWithItsDefault) {
    const std::string help = Settings::help();
    for (const char* entry : {"speed=",
                              "(default 2400)",
                              "frame=",
                              "(default 7N1)",
                              "checksum=",
                              "syntax-check=",
                              "checksum-check=",
                              "dead-sensors=",
                              "(default none)",
                              "silent-after=",
                              "(default never)",
                              "rrrr=",
                              "reply-text=",
                              "(default empty)",
                              "reply-count=",
                              "(default 4)",
                              "reply-cut=",
                              "break-at=",
                              "break-ms=",
                              "faults-from=",
                              "busy-ms=",
                              "pen-speed=",
                              "block-timeout-ms=",
                              "limit-x=",
                              "limit-y=",
                              "dtr=",
                              "rts=",
                              "carrier=",
                              "ring=",
                              "state=",
                              "(default computer)"}) {
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
    }
}

TEST(Settings, SettingsThatUndoEachOtherAreRefusedAsAWhole) {
    const struct {
        std::vector<std::string> kvs;
        const char* contradiction;  // empty: accepted
    } cases[] = {
        {{"line=9600,7N1", "speed=2400"}, "line=9600,7N1 and speed=2400"},
        {{"speed=2400", "line=9600,7N1"}, "speed=2400 and line=9600,7N1"},  // the default too
        {{"frame=8E1", "line=2400,7N1"}, "frame=8E1 and line=2400,7N1"},
        {{"checksum=on", "checksum=off"}, "checksum=on and checksum=off"},
        {{"line=9600,7N1", "speed=9600", "frame=7N1"}, ""},  // saying the same again
        {{"speed=9600", "frame=8N1", "checksum=on"}, ""},
    };
    for (const auto& c : cases) {
        plotter::Settings s;
        auto error = s.applyAll(c.kvs);
        if (*c.contradiction == 0) {
            EXPECT_EQ(error, std::nullopt) << c.kvs[0];
            continue;
        }
        ASSERT_TRUE(error.has_value()) << c.contradiction;
        EXPECT_THAT(*error,
                    ::testing::HasSubstr(std::string(c.contradiction) + " contradict each other"));
        EXPECT_EQ(s.frame.baud, 2400u);  // nothing applied
        EXPECT_FALSE(s.checksum);
    }
}

}  // namespace
}  // namespace plotter
