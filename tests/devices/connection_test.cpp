#include "devices/connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace devices {
namespace {

TEST(Connection, LastsAsLongAsItsObjectAndNoLonger) {
    Hook<int> hook;
    std::vector<std::string> heard;
    Connection first = hook.connect([&](int n) { heard.push_back("a" + std::to_string(n)); });
    {
        Connection second = hook.connect([&](int n) { heard.push_back("b" + std::to_string(n)); });
        hook(1);
    }
    hook(2);
    first.disconnect();
    EXPECT_TRUE(hook.empty());
    hook(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a2"}));
}

TEST(Connection, MovedItStillConnectsOnceAndAssignedOverItLetsTheOldOneGo) {
    Hook<> hook;
    int a = 0, b = 0;
    Connection c = hook.connect([&] { ++a; });
    Connection moved = std::move(c);
    EXPECT_FALSE(c.connected());
    EXPECT_TRUE(moved.connected());
    hook();
    moved = hook.connect([&] { ++b; });
    hook();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(hook.empty(), false);
}

TEST(Connection, OutlivingItsListUndoesNothing) {
    Connection c;
    {
        auto hook = std::make_unique<Hook<>>();
        c = hook->connect([] {});
        EXPECT_TRUE(c.connected());
    }
    EXPECT_FALSE(c.connected());
    c.disconnect();  // no list to touch: asan finds it if it does
}

TEST(Connection, ACallbackMayDisconnectItselfOrALaterOneWhileTold) {
    Hook<> hook;
    std::vector<int> heard;
    Connection one, two, three;
    one = hook.connect([&] {
        heard.push_back(1);
        one.disconnect();  // its own function lives until the call is over
        three.disconnect();
    });
    two = hook.connect([&] { heard.push_back(2); });
    three = hook.connect([&] { heard.push_back(3); });
    hook();
    hook();
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 2}));
}

TEST(Connection, AThrowingCallbackLeavesTheListUsable) {
    Hook<> hook;
    int after = 0;
    Connection thrower = hook.connect([] { throw std::runtime_error("session ended"); });
    EXPECT_THROW(hook(), std::runtime_error);
    thrower.disconnect();
    Connection more = hook.connect([&] { ++after; });  // asserts if the visit never ended
    hook();
    EXPECT_EQ(after, 1);
}

TEST(Connection, ConnectionsGoTogether) {
    Connected<int*> list;
    int x = 0;
    {
        Connections all;
        all += list.add(&x);
        all += list.add(&x);
        EXPECT_EQ(list.size(), 2u);
    }
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace devices
