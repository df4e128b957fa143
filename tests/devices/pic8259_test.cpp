#include "devices/pic8259.h"

#include <gtest/gtest.h>

#include <vector>

namespace devices {
namespace {

constexpr std::uint16_t kCmd = Pic8259::kCommand;
constexpr std::uint16_t kMask = Pic8259::kData;

class PicTest : public ::testing::Test {
  public:
    // What a PC BIOS programs: single controller, edge triggered, vectors 08h, 8086 mode.
    void initialise(std::uint8_t icw1 = 0x13, std::uint8_t icw4 = 0x01) {
        pic.write(kCmd, icw1);
        pic.write(kMask, 0x08);
        pic.write(kMask, icw4);
    }
    std::uint8_t poll() {
        pic.write(kCmd, 0x0C);
        return pic.read(kCmd);
    }
    void raise(std::initializer_list<int> levels) {
        for (int l : levels) pic.setRequest(l, true);
    }

    Pic8259 pic;
};

TEST_F(PicTest, InitialisationTakesItsWordsThenTheMask) {
    struct Case {
        std::uint8_t icw1;
        std::vector<std::uint8_t> following;  // ICW2, then ICW3 and ICW4 as ICW1 asks
    };
    const Case cases[] = {
        {0x13, {0x08, 0x01}},        // single, ICW4
        {0x12, {0x08}},              // single, no ICW4
        {0x11, {0x08, 0x04, 0x01}},  // cascade, ICW4
        {0x10, {0x08, 0x04}},        // cascade, no ICW4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ICW1 " << std::hex << int{c.icw1});
        pic.write(kMask, 0xFF);
        pic.write(kCmd, c.icw1);
        EXPECT_EQ(pic.read(kMask), 0x00);  // ICW1 clears the mask
        for (std::uint8_t b : c.following) pic.write(kMask, b);
        EXPECT_EQ(pic.state().vectorBase, 0x08);
        pic.write(kMask, 0xB8);
        EXPECT_EQ(pic.read(kMask), 0xB8);
    }
}

TEST_F(PicTest, PollBetweenMaskSaveAndRestoreAnswersTheHighestUnmaskedRequest) {
    struct Case {
        const char* name;
        std::vector<int> requests;
        std::uint8_t answer;
    };
    const Case cases[] = {
        {"nothing pending", {}, 0x00},    {"IR4, unmasked for the poll", {4}, 0x84},
        {"IR3 before IR4", {4, 3}, 0x83}, {"IR0 before IR4", {4, 0}, 0x80},
        {"IR5 stays masked", {5}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pic = Pic8259{};
        initialise();
        pic.write(kMask, 0xBE);
        for (int l : c.requests) pic.setRequest(l, true);

        const std::uint8_t kept = pic.read(kMask);
        pic.write(kMask, kept & 0xE7);
        EXPECT_EQ(poll(), c.answer);
        pic.write(kCmd, 0x20);
        pic.write(kMask, kept);

        EXPECT_EQ(pic.read(kMask), 0xBE);
        EXPECT_EQ(pic.state().isr, 0x00);
        if (c.answer & 0x80) {
            EXPECT_EQ(pic.state().irr & (1 << (c.answer & 7)), 0);  // the poll acknowledged it
        }
    }
}

TEST_F(PicTest, LevelInServiceHoldsOffItselfAndLowerLevels) {
    initialise();
    raise({3, 4});
    EXPECT_EQ(poll(), 0x83);
    EXPECT_EQ(poll(), 0x00);  // IR4 waits behind IR3 in service
    raise({1});
    EXPECT_EQ(poll(), 0x81);  // a higher level gets through
    pic.write(kCmd, 0x0B);
    EXPECT_EQ(pic.read(kCmd), 0x0A);  // ISR: levels 1 and 3
    EXPECT_EQ(pic.read(kCmd), 0x0A);  // the selection stays
    pic.write(kCmd, 0x20);            // non-specific EOI ends the highest: 1
    EXPECT_EQ(pic.read(kCmd), 0x08);
    pic.write(kCmd, 0x63);  // specific EOI for 3
    EXPECT_EQ(pic.read(kCmd), 0x00);
    pic.write(kCmd, 0x0A);
    EXPECT_EQ(pic.read(kCmd), 0x10);  // IRR: IR4 still requesting
    EXPECT_EQ(poll(), 0x84);
}

TEST_F(PicTest, EdgeModeNeedsANewEdgeWhileLevelModeKeepsRequesting) {
    initialise();
    raise({4});
    EXPECT_EQ(poll(), 0x84);
    pic.write(kCmd, 0x20);
    EXPECT_EQ(poll(), 0x00);  // still high, but no new edge
    pic.setRequest(4, false);
    pic.setRequest(4, true);
    EXPECT_EQ(poll(), 0x84);

    initialise(0x1B);  // level triggered; IR4 is still high
    EXPECT_EQ(poll(), 0x84);
    pic.write(kCmd, 0x20);
    EXPECT_EQ(poll(), 0x84);
    pic.write(kCmd, 0x20);
    pic.setRequest(4, false);
    EXPECT_EQ(poll(), 0x00);
}

TEST_F(PicTest, PriorityRotatesAsOcw2Says) {
    initialise();
    pic.write(kCmd, 0xC3);  // set priority: IR3 lowest, IR4 highest
    raise({2, 4});
    EXPECT_EQ(poll(), 0x84);
    EXPECT_EQ(poll(), 0x00);  // IR2 ranks below IR4 now
    pic.write(kCmd, 0xA0);    // rotate on non-specific EOI: IR4 becomes lowest
    EXPECT_EQ(pic.state().lowestPriority, 4);
    EXPECT_EQ(poll(), 0x82);
    pic.write(kCmd, 0xE2);  // rotate on specific EOI for 2
    EXPECT_EQ(pic.state().lowestPriority, 2);
    EXPECT_EQ(pic.state().isr, 0x00);
}

TEST_F(PicTest, AcknowledgeGivesTheVectorAndAutoEoiLeavesNothingInService) {
    initialise(0x13, 0x03);  // automatic EOI
    EXPECT_FALSE(pic.interruptPending());
    EXPECT_FALSE(pic.acknowledge().has_value());
    raise({6});
    EXPECT_TRUE(pic.interruptPending());
    EXPECT_EQ(pic.acknowledge(), std::optional<std::uint8_t>{0x0E});
    EXPECT_EQ(pic.state().isr, 0x00);
    EXPECT_FALSE(pic.interruptPending());
}

// A device's output wired to an IR pin is looked at when the processor talks to the
// controller: a request is seen if it is there then, and an edge needs the pin to fall first.
TEST_F(PicTest, WiredInputsAreSampledAtEachAccess) {
    bool pin = false;
    pic.connectInput(4, [&pin] { return pin; });
    initialise();
    EXPECT_EQ(poll(), 0x00);
    pin = true;
    EXPECT_EQ(poll(), 0x84);
    pic.write(kCmd, 0x20);
    EXPECT_EQ(poll(), 0x00);  // still high: no new edge
    pin = false;
    EXPECT_EQ(pic.read(kCmd) & 0x10, 0x00);  // IRR follows the pin
    pin = true;
    EXPECT_EQ(pic.read(kCmd) & 0x10, 0x10);
    pin = false;
    EXPECT_EQ(poll(), 0x00);  // gone before the poll: nothing to acknowledge
}

TEST_F(PicTest, AnyByteAtEitherOffsetKeepsTheControllerUsable) {
    for (int v = 0; v < 256; ++v) {
        pic.setRequest(v & 7, (v & 8) != 0);
        pic.write(kCmd, static_cast<std::uint8_t>(v));
        pic.read(kCmd);
        pic.write(kMask, static_cast<std::uint8_t>(v));
        pic.read(kMask);
    }
    for (int l = 0; l < 8; ++l) pic.setRequest(l, false);
    initialise();
    raise({4});
    EXPECT_EQ(poll(), 0x84);
}

}  // namespace
}  // namespace devices
