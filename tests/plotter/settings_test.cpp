#include "plotter/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotter {
namespace {

TEST(Settings, GoodValuesChangeTheirField) {
    Settings s;
    for (const char* kv :
         {"speed=9600", "frame=8E2", "checksum=on", "syntax-check=off", "dead-sensor=-x,+y",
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
}

TEST(Settings, BadInputIsRefusedWithWhatToDoAndChangesNothing) {
    struct Case {
        const char* input;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"speed", "KEY=VALUE"},
        {"colour=red", "unknown; use one of speed, frame,"},
        {"speed=2401", "9600"},
        {"speed=", "9600"},
        {"frame=7X1", "parity"},
        {"frame=9N1", "7N1"},
        {"checksum=yes", "on or off"},
        {"state=auto", "computer or manual"},
        {"busy-ms=-1", "0 to 10000"},
        {"busy-ms=5x", "whole number"},
        {"reply-cut=always", "never or"},
        {"dead-sensor=-z", "-x, +x, -y, +y"},
        {"dead-sensor=-x,", "after the comma"},
        {"reply-text=\r", "printable"},
        {"reply-error=parity", "@N"},
        {"reply-error=noise@1", "parity@N"},
        {"reply-error=parity@x", "after @"},
        {"limit-x=99999999999999999999", "whole number"},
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
                              "dead-sensor=",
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
                              "draw-rate=",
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

}  // namespace
}  // namespace plotter
