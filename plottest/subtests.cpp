#include "plottest/subtests.h"

#include <array>
#include <cassert>
#include <span>

#include "plotter/protocol.h"
#include "plottest/link.h"

namespace plottest {

namespace {

namespace reply = plotter::reply;

constexpr int kFullCheck = 14;
constexpr int kFirstMember = 9;

bool failed(std::uint8_t res) {
    return res == result::outputError || res == result::inputError;
}

void deviceState(TestControl& t) {
    DeviceLink link(t);
    t.showMessage(Msg::title1);
    t.showMessage(Msg::manualStatePrompt);
    t.waitEnter();
    if (!failed(link.sendEmptyBlock())) {
        t.set(Var::expectedReply, reply::kTaken);
        link.checkReply();  // no retry, whatever the reply
    }
    t.subtestDone();
}

void wrongChecksum(TestControl& t) {
    DeviceLink link(t);
    t.showMessage(Msg::title2);
    t.set(Var::selectedSubtest, 2);  // from now on every trailer carries a wrong tens digit
    if (t.get(Var::checksumOn) != 1) {
        t.showMessage(Msg::subtest2Refused);
        t.countError();
        return t.subtestDone();
    }
    if (failed(link.sendEmptyBlock())) return t.subtestDone();
    t.set(Var::expectedReply, reply::kTaken);
    if (link.checkReply() != 0) return t.subtestDone();
    link.sendBlock(Block::checksumProbeBlock);
    t.set(Var::expectedReply, reply::kDamaged);
    if (link.checkReply() != 0) {
        t.showMessage(Msg::noChecksumControl);
        t.countError();
    }
    t.subtestDone();
}

void endlessExchange(TestControl& t) {
    DeviceLink link(t);
    t.showMessage(Msg::title3);
    t.showMessage(Msg::manualStatePrompt);
    t.waitEnter();
    // Ends only through a silent plotter or the operator's keys.
    for (;;) {
        link.sendEmptyBlock();
        t.pollKey();
        t.showMessage(Msg::lineTesting);
    }
}

void commandSyntax(TestControl& t) {
    DeviceLink link(t);
    t.showMessage(Msg::title4);
    if (link.readyCheck()) {
        link.sendBlock(Block::syntaxProbeBlock);
        t.set(Var::expectedReply, reply::kRefused);
        if (link.checkReply() != 0) {
            t.showMessage(Msg::noSyntaxControl);
            t.countError();
        }
    }
    t.subtestDone();
}

struct Sensor {
    Msg title;
    Block block;
    Msg failure;
};

void limitSensor(TestControl& t, const Sensor& s) {
    DeviceLink link(t);
    t.showMessage(s.title);
    t.waitLowSpeed();
    if (link.readyCheck()) {
        link.sendBlock(s.block);
        t.set(Var::expectedReply, reply::kRefused);
        if (link.checkReply() != 0) {
            t.showMessage(s.failure);
            t.countError();
        }
    }
    t.subtestDone();
}

struct Run {
    Block block;
    std::uint8_t sends;
};

// Subtest A: patterns drawn out and back by their partners.
constexpr std::array<Run, 13> kRepeatRuns = {{
    {Block::repeatStartBlock, 1},
    {Block::repeatPattern1, 6},
    {Block::repeatPattern2, 6},
    {Block::repeatMove1, 1},
    {Block::repeatPattern3, 9},
    {Block::repeatPattern4, 9},
    {Block::repeatMove2, 1},
    {Block::repeatPattern1, 5},
    {Block::repeatPattern2, 5},
    {Block::repeatMove3, 1},
    {Block::repeatPattern3, 10},
    {Block::repeatPattern4, 10},
    {Block::repeatEndBlock, 1},
}};

void sendRuns(TestControl& t, DeviceLink& link, std::span<const Run> runs) {
    for (const Run& run : runs) {
        t.set(Var::runCounter, run.sends);
        do {
            link.sendBlock(run.block);
            t.set(Var::runCounter, static_cast<std::uint8_t>(t.get(Var::runCounter) - 1));
        } while (t.get(Var::runCounter) != 0);
    }
}

void drawing(TestControl& t, Msg title, std::span<const Run> runs) {
    const bool member = t.get(Var::fullCheckCall) == 1;
    t.set(Var::fullCheckCall, 0);
    DeviceLink link(t);
    t.showMessage(title);
    if (link.readyCheck()) sendRuns(t, link, runs);
    t.pollKey();
    if (!member) t.subtestDone();
}

constexpr std::array<Run, 1> kFrame = {{{Block::frameBlock, 1}}};
constexpr std::array<Run, 7> kMatrix = {{{Block::matrixBlock1, 1},
                                         {Block::matrixBlock2, 1},
                                         {Block::matrixBlock3, 1},
                                         {Block::matrixBlock4, 1},
                                         {Block::matrixBlock5, 1},
                                         {Block::matrixBlock6, 1},
                                         {Block::matrixBlock7, 1}}};
constexpr std::array<Run, 2> kArcs = {{{Block::arcBlock1, 1}, {Block::arcBlock2, 1}}};
constexpr std::array<Run, 6> kText = {{{Block::textBlock1, 1},
                                       {Block::textBlock2, 1},
                                       {Block::textBlock3, 1},
                                       {Block::textBlock4, 1},
                                       {Block::textBlock5, 1},
                                       {Block::textBlock6, 1}}};

void fullCheck(TestControl& t) {
    t.showMessage(Msg::titleE);
    for (int k = kFirstMember; k < kFullCheck; ++k) {
        t.set(Var::fullCheckCall, 1);
        t.callEntry(t.layout().entry(k));
    }
    t.subtestDone();
}

}  // namespace

TestControl::SubtestBody subtestBody(int k) {
    switch (k) {
        case 1:
            return deviceState;
        case 2:
            return wrongChecksum;
        case 3:
            return endlessExchange;
        case 4:
            return commandSyntax;
        case 5:
            return [](TestControl& t) {
                limitSensor(t, {Msg::title5, Block::sensorBlockMinusX, Msg::sensorFailure5});
            };
        case 6:
            return [](TestControl& t) {
                limitSensor(t, {Msg::title6, Block::sensorBlockPlusX, Msg::sensorFailure6});
            };
        case 7:
            return [](TestControl& t) {
                limitSensor(t, {Msg::title7, Block::sensorBlockMinusY, Msg::sensorFailure7});
            };
        case 8:
            return [](TestControl& t) {
                limitSensor(t, {Msg::title8, Block::sensorBlockPlusY, Msg::sensorFailure8});
            };
        case 9:
            return [](TestControl& t) { drawing(t, Msg::title9, kFrame); };
        case 10:
            return [](TestControl& t) { drawing(t, Msg::titleA, kRepeatRuns); };
        case 11:
            return [](TestControl& t) { drawing(t, Msg::titleB, kMatrix); };
        case 12:
            return [](TestControl& t) { drawing(t, Msg::titleC, kArcs); };
        case 13:
            return [](TestControl& t) { drawing(t, Msg::titleD, kText); };
        case kFullCheck:
            return fullCheck;
        default:
            break;
    }
    assert(false && "subtests are numbered 1 to 14");
    return {};
}

std::optional<std::vector<Block>> subtestBlocks(int k) {
    std::vector<Block> blocks;
    auto runs = [&](std::span<const Run> table) {
        blocks.push_back(Block::emptyBlock);  // the ready check
        for (const Run& run : table) blocks.insert(blocks.end(), run.sends, run.block);
    };
    switch (k) {
        case 1:
            return std::vector<Block>{Block::emptyBlock};
        case 2:
            return std::vector<Block>{Block::emptyBlock, Block::checksumProbeBlock};
        case 3:
            return std::nullopt;
        case 4:
            return std::vector<Block>{Block::emptyBlock, Block::syntaxProbeBlock};
        case 5:
            return std::vector<Block>{Block::emptyBlock, Block::sensorBlockMinusX};
        case 6:
            return std::vector<Block>{Block::emptyBlock, Block::sensorBlockPlusX};
        case 7:
            return std::vector<Block>{Block::emptyBlock, Block::sensorBlockMinusY};
        case 8:
            return std::vector<Block>{Block::emptyBlock, Block::sensorBlockPlusY};
        case 9:
            runs(kFrame);
            return blocks;
        case 10:
            runs(kRepeatRuns);
            return blocks;
        case 11:
            runs(kMatrix);
            return blocks;
        case 12:
            runs(kArcs);
            return blocks;
        case 13:
            runs(kText);
            return blocks;
        case kFullCheck:
            for (int m = kFirstMember; m < kFullCheck; ++m) {
                const auto member = subtestBlocks(m);
                blocks.insert(blocks.end(), member->begin(), member->end());
            }
            return blocks;
        default:
            break;
    }
    assert(false && "subtests are numbered 1 to 14");
    return std::nullopt;
}

}  // namespace plottest
