// The device link against a serial service scripted per call: the wire
// form of every block, the pacing pause and the transmitter wait, the output error, the
// reception decisions of receiveReply as a table, checkReply and the ready check.
#include "plottest/link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "plottest/layout.h"
#include "tests/plottest/bench.h"
#include "tests/support/wire_form.h"

using plottest::Block;
using plottest::DeviceLink;
using plottest::kBlocks;
using plottest::Msg;
using plottest::TestControl;
using plottest::Var;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing_support::bitReport;
using testing_support::empty;
using testing_support::lineFault;
using testing_support::mismatch;
using testing_support::nothing;
using testing_support::PlottestBench;
using testing_support::received;
using testing_support::reply;
using testing_support::sent;
using testing_support::SerialAnswer;
using testing_support::status;
using testing_support::tally;
using testing_support::text;
using testing_support::wireForm;

namespace {

namespace result = plottest::result;

std::string stored(Block b) {
    return std::string(kBlocks[static_cast<std::size_t>(b)]);
}

// The trailer packs two ASCII digits with the tens digit in the high byte, so 3132h becomes "12".
std::string digits(std::uint16_t trailer) {
    return {static_cast<char>(trailer >> 8), static_cast<char>(trailer & 0xFF)};
}

// Standard mode, subtest E whose body is `body`, then K at the dialog again.
struct LinkBench : PlottestBench {
    // The body runs inside b.run(), once per cycle, with a DeviceLink made for that cycle. That is
    // why a test body may capture b by reference before its construction is complete. The stored
    // callable keeps its own copy of the body, because the constructor's parameter is gone by
    // then. When a call such as receiveReply abandons the subtest, neither the rest of the body
    // nor subtestDone is reached.
    explicit LinkBench(std::function<void(TestControl&, DeviceLink&)> body,
                       std::string keys = "Y\rK")
        : PlottestBench(std::move(keys)) {
        program->setSubtestBody(14, [body](TestControl& t) {
            DeviceLink link(t);
            body(t, link);
            t.subtestDone();
        });
    }
};

// --- wire form ---

TEST(WireForm, TrailerExamplesOfPart21) {
    // checksumProbeBlock: 83 + 80 + 49 = 212; syntaxProbeBlock: 75 + 84 = 159.
    EXPECT_EQ(digits(DeviceLink::trailer(stored(Block::checksumProbeBlock), true, false)), "12");
    // The third argument adds 2 to the tens digit alone: 212 leaves 12, which is sent as 32.
    EXPECT_EQ(digits(DeviceLink::trailer(stored(Block::checksumProbeBlock), true, true)), "32");
    EXPECT_EQ(digits(DeviceLink::trailer(stored(Block::syntaxProbeBlock), true, false)), "59");
    EXPECT_EQ(digits(DeviceLink::trailer(stored(Block::syntaxProbeBlock), false, false)), "59");
    // While selectedSubtest is 2 the tens digits 8 and 9 come out as ':' and ';'.
    EXPECT_EQ(digits(DeviceLink::trailer("\nP\n", true, false)), "80");
    // 80 has the tens digit 8, and 8 + 2 counted on from '0' is ':'. Nothing is carried, so the
    // units digit stays 0.
    EXPECT_EQ(digits(DeviceLink::trailer("\nP\n", true, true)), ":0");
    EXPECT_EQ(digits(DeviceLink::trailer("\nZ\n", true, true)), ";0");
    EXPECT_EQ(digits(DeviceLink::trailer("\nZ\x05\n", true, true)), ";0");
    // Spaces count; LF and every other control byte do not.
    EXPECT_EQ(digits(DeviceLink::trailer("\n \n", true, false)), "32");
    EXPECT_EQ(digits(DeviceLink::trailer("\n\x01\t\x1F \r\n", true, false)), "32");
    // The 7-bit rule: tested against 20h as stored, then counted with the low seven bits.
    EXPECT_EQ(digits(DeviceLink::trailer("\n\x85\n", true, false)), "05");
    EXPECT_EQ(digits(DeviceLink::trailer("\n\x85\n", false, false)), "33");
    EXPECT_EQ(digits(DeviceLink::trailer("\n\x9F\n", true, false)), "31");
    EXPECT_EQ(digits(DeviceLink::trailer("\n\x9F\n", false, false)), "59");
    EXPECT_EQ(digits(DeviceLink::trailer("\n\xA0\n", true, false)), "32");
    // 1Fh fails the test as stored and adds nothing, while 9Fh above passes it and adds 31 after
    // masking.
    EXPECT_EQ(digits(DeviceLink::trailer("\n\x1F\n", true, false)), "00");
    // A sum of many bytes keeps its last two decimal digits: 123 x 255 = 31365.
    EXPECT_EQ(digits(DeviceLink::trailer("\n" + std::string(123, '\xFF') + "\n", false, false)),
              "65");
}

TEST(WireForm, ExamplesOnTheLine) {
    struct Case {
        Block block;
        std::uint8_t checksumOn;
        std::uint8_t selected;
        std::string wire;
    };
    // The trailer goes before the closing LF. The raised digit needs both subtest 2 and the
    // checksum probe block, and the empty block stays two line feeds whatever the flags.
    const std::vector<Case> cases = {
        {Block::emptyBlock, 0, 14, "\n\n"},
        {Block::emptyBlock, 1, 14, "\n\n"},
        {Block::emptyBlock, 1, 2, "\n\n"},
        {Block::checksumProbeBlock, 1, 14, "\x0A\x53\x50\x31\x31\x32\x0A"},
        {Block::checksumProbeBlock, 1, 2, "\x0A\x53\x50\x31\x33\x32\x0A"},
        {Block::checksumProbeBlock, 0, 2, "\nSP1\n"},
        {Block::syntaxProbeBlock, 1, 14, "\x0A\x4B\x54\x35\x39\x0A"},
        {Block::syntaxProbeBlock, 0, 14, "\nKT\n"},
        // Under subtest 2 only its probe carries the raised tens digit.
        {Block::syntaxProbeBlock, 1, 2, "\nKT59\n"},
        // Any checksum flag other than 1 means no trailer.
        {Block::syntaxProbeBlock, 2, 14, "\nKT\n"},
        {Block::sensorBlockPlusY, 0, 8, stored(Block::sensorBlockPlusY)},
    };
    for (const auto& c : cases) {
        std::uint8_t res = 0xFF;
        LinkBench b([&](TestControl& t, DeviceLink& link) {
            t.set(Var::checksumOn, c.checksumOn);
            t.set(Var::selectedSubtest, c.selected);
            res = link.sendBlock(c.block);
        });
        // sendBlock reads the reply itself after the last byte, so a send test needs one scripted
        // as well.
        b.script(reply("TTTT\r"));
        EXPECT_EQ(b.run(), 0);
        EXPECT_EQ(b.sentBytes(), c.wire) << static_cast<int>(c.block);
        EXPECT_EQ(res, result::replyRead);
        EXPECT_EQ(b.var(Var::errorSeen), 0);
    }
    // Subtest 8's block: 27 stored bytes, 29 on the wire with the checksum.
    LinkBench b([](TestControl& t, DeviceLink& link) {
        t.set(Var::checksumOn, 1);
        link.sendBlock(Block::sensorBlockPlusY);
    });
    b.script(reply("AAAA\r"));
    b.run();
    EXPECT_EQ(stored(Block::sensorBlockPlusY).size(), 27u);
    EXPECT_EQ(b.sentBytes().size(), 29u);
    EXPECT_EQ(b.sentBytes(), wireForm(stored(Block::sensorBlockPlusY), true, true, false));
}

TEST(WireForm, PacingPauseBeforeEveryBlock) {
    LinkBench b([](TestControl&, DeviceLink& link) {
        link.sendEmptyBlock();
        link.sendEmptyBlock();
        link.sendBlock(Block::frameBlock);
    });
    for (int i = 0; i < 3; ++i) b.script(reply("TTTT\r"));
    EXPECT_EQ(b.run(), 0);
    // From the reply's CR to the first status read of the next block: the 24 576 loop turns
    // of 17 clocks and the INT of that read, nothing else.
    const devices::Nanos pause = b.pc.clock().clocksToNanos(24576 * 17);
    const devices::Nanos pauseAndInt = b.pc.clock().clocksToNanos(24576 * 17 + 115);
    int gaps = 0;
    for (std::size_t i = 1; i < b.calls.size(); ++i) {
        // Function 2 is a receive and 3 a status read. A reply that arrives whole needs no status
        // reads between its characters, so this pair occurs just where one block's exchange ends
        // and the next begins: three blocks, two gaps.
        if (b.calls[i - 1].function == 2 && b.calls[i].function == 3) {
            const devices::Nanos gap = b.calls[i].at - b.calls[i - 1].at;
            EXPECT_GE(gap, pause);
            // The extra nanosecond allows for rounding in the conversion from clocks.
            EXPECT_LE(gap, pauseAndInt + 1);
            ++gaps;
        }
    }
    EXPECT_EQ(gaps, 2);
    // The bounds above are computed with the bench's own clock and would follow a wrong clock
    // rate; these fixed limits would not. 24576 x 17 is 417792 clocks, about 87.5 ms.
    EXPECT_GT(pause, 87'000'000);  // about 88 ms at 4.77 MHz
    EXPECT_LT(pause, 88'000'000);
}

TEST(WireForm, EachByteAfterAnIdleTransmitterOrFiftyStatusReadsAndOneKeyPoll) {
    struct Case {
        std::uint8_t idle;
        int readsPerByte;
        int pollsPerByte;
    };
    // Only both bits 6 and 5 mean idle.
    for (const Case& c : std::vector<Case>{
             {0x60, 1, 0}, {0x62, 1, 0}, {0x20, 50, 1}, {0x40, 50, 1}, {0x00, 50, 1}}) {
        int polls = 0;
        LinkBench b([&](TestControl&, DeviceLink& link) {
            // The count is taken inside the body so that key polls made by the dialog and the
            // tally stay out of it.
            const int before = b.keyPolls;
            link.sendBlock(Block::syntaxProbeBlock);
            polls = b.keyPolls - before;
        });
        b.idleStatus = c.idle;
        b.countKeyPolls();
        b.script(reply("AAAA\r"));
        EXPECT_EQ(b.run(), 0);
        // Each call becomes its function digit, so the whole exchange is one string. With status
        // 60h it is 3, then 31 for each of the four bytes, then 22222 for the five reply
        // characters.
        std::string order;
        for (const auto& call : b.calls) order += static_cast<char>('0' + call.function);
        // The wait is bounded: after fifty busy status reads the byte is sent all the same.
        const std::string perByte =
            std::string(static_cast<std::size_t>(c.readsPerByte), '3') + "1";
        // The first status read looks for stale characters: none here.
        EXPECT_EQ(order, "3" + perByte + perByte + perByte + perByte + "22222") << int{c.idle};
        // One poll per byte at the end of its wait, and the one before the reply is read.
        EXPECT_EQ(polls, 4 * c.pollsPerByte + 1) << int{c.idle};
        EXPECT_EQ(b.sentBytes(), "\nKT\n");
    }
}

TEST(WireForm, OutputErrorStopsTheBlockReportsAndCountsOnce) {
    struct Case {
        int failingByte;  // 1 = the first of the 7 wire bytes of the checksum probe
        std::uint8_t status;
    };
    // Each status has at least one of the bits 80h, 10h, 08h and 04h, which make a send fail. The
    // positions cover all seven wire bytes, so the error strikes in the text, in the trailer and
    // at either line feed.
    const std::vector<Case> cases = {{1, 0x80}, {2, 0xE0}, {4, 0x10}, {5, 0x08},
                                     {6, 0x04}, {7, 0x9C}, {3, 0x84}};
    for (const auto& c : cases) {
        std::uint8_t res = 0;
        // Shows that sendBlock returns to its caller after an output error, whereas a missing
        // answer abandons the whole subtest.
        bool returned = false;
        LinkBench b([&](TestControl& t, DeviceLink& link) {
            t.set(Var::checksumOn, 1);
            t.set(Var::expectedReply, 'R');
            res = link.sendBlock(Block::checksumProbeBlock);
            returned = true;
        });
        // The sends before the failing one succeed, and nothing is scripted after it.
        std::vector<SerialAnswer> sends(static_cast<std::size_t>(c.failingByte - 1), sent(0x60));
        sends.push_back(sent(c.status));
        b.script(sends);
        EXPECT_EQ(b.run(), 0);
        EXPECT_TRUE(returned);
        EXPECT_EQ(res, result::outputError);
        // The failing byte itself is recorded too: a failure at byte 4 leaves LF, S, P and 1.
        EXPECT_EQ(b.sentBytes(), std::string("\nSP112\n").substr(0, c.failingByte));
        EXPECT_EQ(b.callsOf(2), 0u) << "no reply is read";
        EXPECT_EQ(b.var(Var::errorSeen), 1);
        // The error replaces the 'R' set by the body with the code 1.
        EXPECT_EQ(b.var(Var::expectedReply), 1);
        // The tally directly after the message shows that the fault is reported once and counted
        // once.
        EXPECT_THAT(b.console.out,
                    HasSubstr("\r" + lineFault(Msg::outputError, c.status) + tally(1, 1)));
    }
    // The status 80h ends the message with the digits 8 and 0.
    EXPECT_THAT(lineFault(Msg::outputError, 0x80), HasSubstr(std::string("=80") + "\r\n"));
}

TEST(WireForm, OverrunOrTransmitterBitsOnASendCountAsSent) {
    // None of these statuses shares a bit with 9Ch, the failing bits of the test above taken
    // together.
    for (std::uint8_t s : {0x02, 0x01, 0x60, 0x40, 0x23}) {
        std::uint8_t res = 0xFF;
        LinkBench b(
            [&](TestControl&, DeviceLink& link) { res = link.sendBlock(Block::frameBlock); });
        b.script(std::vector<SerialAnswer>(42, sent(s)));
        b.script(reply("TTTT\r"));
        EXPECT_EQ(b.run(), 0);
        EXPECT_EQ(res, result::replyRead) << int{s};
        EXPECT_EQ(b.sentBytes(), stored(Block::frameBlock));
        EXPECT_EQ(b.var(Var::errorSeen), 0);
    }
}

// --- reception decisions ---

enum class Outcome { read, inputError, noAnswer };

// One scripted reception and what it must leave behind. An attempt is one receive; when it brings
// no character, a status read follows and decides what happens next.
struct Reception {
    std::string name;
    std::vector<SerialAnswer> script;
    // Five positions; one that received no character still holds '?'.
    std::string buffer;
    Outcome outcome;
    std::size_t receives;     // function 2 calls
    std::size_t statusReads;  // function 3 calls
    // An attempt that ends in an input error adds no poll, nor does a break that uses up a later
    // position.
    int keyPolls;             // the one before the first receive and one per empty attempt
    std::uint8_t status = 0;  // of an input error
    std::size_t left = 0;     // answers the reception did not ask for
};

// Takes a by value, so both operands stay as they were and scripts can be chained in the table.
std::vector<SerialAnswer> operator+(std::vector<SerialAnswer> a,
                                    const std::vector<SerialAnswer>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts the empty attempts in front of every character. With 149 and five characters that gives 5 x
// 150 = 750 receives and 745 status reads: far more than 150 empty attempts in total, but never
// 150 in a row.
std::vector<SerialAnswer> everyPositionAfter(int emptyAttempts, const std::string& chars) {
    std::vector<SerialAnswer> v;
    for (char c : chars) v = v + empty(emptyAttempts) + reply(std::string(1, c));
    return v;
}

TEST(ReceiveReply, DecisionTable) {
    // A reception takes up to five characters and ends early at a CR. Empty attempts are repeated
    // at the same position until the 150th in a row gives up. A line error found by a status read
    // ends the reception at once. A break with modem status 0 depends on the position: at the
    // first it is one more empty attempt, with its key poll; later it uses up the position, so T,
    // break, T, T, CR makes five receives but a single poll.
    const std::vector<Reception> table = {
        {"four T and CR", reply("TTTT\r"), "TTTT\r", Outcome::read, 5, 0, 1},
        {"three T and CR: the CR ends it", reply("TTT\r"), "TTT\r?", Outcome::read, 4, 0, 1},
        {"five T: the CR stays unread", reply("TTTTT\r"), "TTTTT", Outcome::read, 5, 0, 1, 0, 1},
        {"other text", reply("XY12\r"), "XY12\r", Outcome::read, 5, 0, 1},
        {"nothing: 150 empty attempts, then no answer", empty(150), "?????", Outcome::noAnswer, 150,
         150, 151},
        {"149 empty attempts, then the reply", empty(149) + reply("TTTT\r"), "TTTT\r",
         Outcome::read, 154, 149, 150},
        {"a fresh budget at each position", everyPositionAfter(149, "TTTT\r"), "TTTT\r",
         Outcome::read, 750, 745, 746},
        {"breaks off after two: no answer at position 3", reply("TT") + empty(150), "TT???",
         Outcome::noAnswer, 152, 150, 151},
        {"breaks off after four", reply("TTTT") + empty(150), "TTTT?", Outcome::noAnswer, 154, 150,
         151},
        {"the timeout and data-ready bits of a status read are no error",
         empty(1, 0xE1) + reply("TTTT\r"), "TTTT\r", Outcome::read, 6, 1, 2},
        {"flags beside a character that arrived are not examined",
         std::vector<SerialAnswer>{received('T', 0x04), received('T', 0x08), received('T', 0x02),
                                   received('T', 0x10), received('\r', 0x1E)},
         "TTTT\r", Outcome::read, 5, 0, 1},
        {"break, modem status 0, at position 1: an empty attempt",
         empty(1, 0x70, 0x00) + reply("TTTT\r"), "TTTT\r", Outcome::read, 6, 1, 2},
        {"break, modem status 0, at position 1 throughout: no answer", empty(150, 0x70, 0x00),
         "?????", Outcome::noAnswer, 150, 150, 151},
        {"break, modem status 0, at position 2: it keeps its ?",
         reply("T") + empty(1, 0x70, 0x00) + reply("TT\r"), "T?TT\r", Outcome::read, 5, 1, 1},
        {"break, modem status 0, at positions 2 to 5", reply("T") + empty(4, 0x10, 0x00), "T????",
         Outcome::read, 5, 4, 1},
        {"break, modem status 0, at position 5: the reception ends",
         reply("TTTT") + empty(1, 0x10, 0x00), "TTTT?", Outcome::read, 5, 1, 1, 0, 0},
        {"break with the modem signals up: input error", reply("T") + empty(1, 0x70, 0xB0), "T????",
         Outcome::inputError, 2, 1, 1, 0x70},
        {"break with only a change bit in the modem status: input error", empty(1, 0x10, 0x01),
         "?????", Outcome::inputError, 1, 1, 1, 0x10},
        {"parity after an empty receive, characters stored: input error",
         reply("TT") + empty(1, 0x64), "TT???", Outcome::inputError, 3, 1, 1, 0x64},
        {"framing at position 1: input error", empty(1, 0x68), "?????", Outcome::inputError, 1, 1,
         1, 0x68},
        {"overrun at position 5: input error", reply("TTTT") + empty(1, 0x62), "TTTT?",
         Outcome::inputError, 5, 1, 1, 0x62},
        {"line error beside a break with modem status 0: input error", empty(1, 0x1C, 0x00),
         "?????", Outcome::inputError, 1, 1, 1, 0x1C},
        {"after some empty attempts: input error", empty(20) + empty(1, 0xE4), "?????",
         Outcome::inputError, 21, 21, 21, 0xE4},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Stays empty when receiveReply does not return, which is how a missing answer shows
        // itself.
        std::optional<std::uint8_t> res;
        int pollsBefore = 0;
        LinkBench b([&](TestControl& t, DeviceLink& link) {
            // A marker: it survives a good read, becomes 1 after an input error and 2 when no
            // answer comes.
            t.set(Var::expectedReply, 'X');
            pollsBefore = b.keyPolls;
            res = link.receiveReply();
        });
        b.countKeyPolls();
        b.script(row.script);
        EXPECT_EQ(b.run(), 0);
        EXPECT_EQ(b.replyBuffer(), row.buffer);
        EXPECT_EQ(b.callsOf(2), row.receives);
        EXPECT_EQ(b.callsOf(3), row.statusReads);
        EXPECT_EQ(b.callsOf(1), 0u);
        EXPECT_EQ(b.keyPolls - pollsBefore - 1, row.keyPolls) << "(less the tally's poll)";
        EXPECT_EQ(b.scriptLeft(), row.left);
        switch (row.outcome) {
            case Outcome::read:
                // ASSERT ends the test here on failure, because the next lines dereference the
                // optional.
                ASSERT_TRUE(res.has_value());
                EXPECT_NE(*res, result::outputError);
                EXPECT_NE(*res, result::inputError);
                EXPECT_EQ(b.var(Var::errorSeen), 0);
                EXPECT_EQ(b.var(Var::expectedReply), 'X');
                EXPECT_THAT(b.console.out, HasSubstr("\r" + tally(0, 1)));
                break;
            case Outcome::inputError:
                ASSERT_TRUE(res.has_value());
                EXPECT_EQ(*res, result::inputError);
                EXPECT_EQ(b.var(Var::errorSeen), 1);
                EXPECT_EQ(b.var(Var::expectedReply), 1);
                EXPECT_THAT(b.console.out,
                            HasSubstr("\r" + lineFault(Msg::inputError, row.status) + tally(1, 1)));
                break;
            case Outcome::noAnswer:
                EXPECT_FALSE(res.has_value()) << "the subtest is abandoned";
                EXPECT_EQ(b.var(Var::errorSeen), 1);
                EXPECT_EQ(b.var(Var::expectedReply), 2);
                EXPECT_THAT(b.console.out, HasSubstr("\r" + text(Msg::noAnswer) + tally(1, 1)));
                break;
        }
    }
}

TEST(ReceiveReply, StrayKeysAreDroppedControlKeysAct) {
    // A stray key is taken by the poll before the first receive and dropped.
    LinkBench drop([](TestControl&, DeviceLink& link) { link.receiveReply(); });
    drop.pc.keyboard().schedule(0, "X");
    drop.script(reply("TTTT\r"));
    EXPECT_EQ(drop.run(), 0);
    EXPECT_EQ(drop.replyBuffer(), "TTTT\r");
    // The empty keyboard proves that a poll took the key, and the buffer above shows that the key
    // did not disturb the reply.
    EXPECT_FALSE(drop.pc.keyboard().peek().has_value());

    // The poll of an empty attempt takes the next one.
    LinkBench late([](TestControl&, DeviceLink& link) { link.receiveReply(); });
    // Two keys: one for the poll before the first receive and one for the poll of the empty
    // attempt.
    late.pc.keyboard().schedule(0, "Xx");
    late.script(empty(1) + reply("TTTT\r"));
    EXPECT_EQ(late.run(), 0);
    EXPECT_EQ(late.replyBuffer(), "TTTT\r");
    EXPECT_FALSE(late.pc.keyboard().peek().has_value());

    // P restarts the dialog, K leaves; the subtest goes no further.
    for (const std::string key : {"P", "k"}) {
        bool after = false;
        LinkBench b(
            [&after](TestControl&, DeviceLink& link) {
                link.receiveReply();
                after = true;
            },
            "Y\rK");
        b.pc.keyboard().schedule(0, key);
        b.script(reply("TTTT\r"));
        EXPECT_EQ(b.run(), 0);
        EXPECT_FALSE(after) << key;
        // No tally is printed, since the cycle was left before its end.
        EXPECT_THAT(b.console.out, Not(HasSubstr(text(Msg::tally).substr(0, 20))));
        // The search starts at 10 to pass over the banner of the first start. A second banner
        // means that the dialog has begun again, which P must cause and k must not.
        EXPECT_EQ(b.console.out.find(text(Msg::banner), 10) != std::string::npos, key == "P");
    }
}

TEST(ReceiveReply, NoAnswerAbandonsTheSubtestAndTheNextCycleRuns) {
    // Two cycles; the first reply never comes, the second does.
    int cycles = 0;
    int finished = 0;
    LinkBench b(
        [&](TestControl& t, DeviceLink& link) {
            // This counter rises before anything can fail and the other one after the last call,
            // so their difference is the number of abandoned cycles: 2 - 1 = 1.
            ++cycles;
            link.sendEmptyBlock();
            t.set(Var::expectedReply, 'T');
            link.checkReply();
            ++finished;
        },
        "N\r\r\r\r\r\rNY02\rK");
    // The first cycle uses up all 150 empty attempts, so the reply is left for the second.
    b.script(empty(150) + reply("TTTT\r"));
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(finished, 1);
    // The error count stays 1 while the cycle count goes on to 2.
    EXPECT_THAT(b.console.out, HasSubstr("\r" + text(Msg::noAnswer) + tally(1, 1) + tally(1, 2)));
}

// --- checkReply ---

TEST(CheckReply, ComparesFourStatusCharactersAndTheCr) {
    struct Case {
        std::string buffer;
        char expected;
        bool matches;
    };
    // All five characters must be right: four equal to the expected one, then CR. "TTT\r?" fails
    // at the fourth position and "TTTTT" at the fifth.
    const std::vector<Case> cases = {
        {"TTTT\r", 'T', true},
        {"RRRR\r", 'R', true},
        {"AAAA\r", 'A', true},
        {"RRRR\r", 'T', false},
        {"TTT\r?", 'T', false},
        {"TTTTT", 'T', false},
        {"TTTT?", 'T', false},
        {"TTTT\n", 'T', false},
        {"?????", 'A', false},
        {"TTAT\r", 'T', false},
        {"\x01\x02\x1B\xB0\r", 'T', false},
    };
    for (const auto& c : cases) {
        // FFh differs from 0, the result of a match, so a body that never ran cannot pass as one.
        std::uint8_t res = 0xFF;
        LinkBench b([&](TestControl& t, DeviceLink& link) {
            // Fills the buffer directly, so no reception runs and no serial answers are scripted.
            for (std::uint16_t i = 0; i < 5; ++i)
                t.set(Var::replyBuffer, static_cast<std::uint8_t>(c.buffer[i]), i);
            t.set(Var::expectedReply, static_cast<std::uint8_t>(c.expected));
            res = link.checkReply();
        });
        EXPECT_EQ(b.run(), 0);
        // A match prints nothing, so the tally must follow the CR at once.
        const std::string after =
            "\r" + std::string(c.matches ? "" : mismatch(c.expected, c.buffer));
        EXPECT_THAT(b.console.out, HasSubstr(after + tally(c.matches ? 0 : 1, 1))) << c.buffer;
        EXPECT_EQ(res, c.matches ? 0 : result::mismatch) << c.buffer;
        // Buffer and expected character stay for the help at the error stop.
        EXPECT_EQ(b.replyBuffer(), c.buffer);
        // Line faults put a code into this variable; a mismatch leaves the character in place.
        EXPECT_EQ(b.var(Var::expectedReply), c.expected);
    }
}

TEST(CheckReply, TheSameReplyTwiceAndTheMessageRewrittenEachTime) {
    LinkBench b([](TestControl& t, DeviceLink& link) {
        link.receiveReply();
        t.set(Var::expectedReply, 'T');
        link.checkReply();
        // checkReply does not use up the buffer, so the second comparison sees the same
        // characters.
        t.set(Var::expectedReply, 'R');
        link.checkReply();
        link.receiveReply();
        t.set(Var::expectedReply, 'A');
        link.checkReply();
    });
    b.script(reply("XY\r") + reply("Q\r"));
    EXPECT_EQ(b.run(), 0);
    // The last message shows that each reception starts from question marks: leftovers of the
    // first reply would make it Q, CR, CR. Three mismatches in one cycle give the tally 3 and 1.
    EXPECT_THAT(b.console.out, HasSubstr("\r" + mismatch('T', "XY\r?") + mismatch('R', "XY\r?") +
                                         mismatch('A', "Q\r??") + tally(3, 1)));
}

// --- the ready check ---

TEST(ReadyCheck, OneRetryAfterRrrr) {
    struct Case {
        std::vector<SerialAnswer> script;
        bool ready;
        std::size_t blocks;
        int errors;
        std::string messages;
    };
    // The reply is compared with T first and, after a mismatch, with R. RRRR therefore costs one
    // error and allows one more block, while AAAA fails both comparisons and costs two. A second
    // RRRR gets no further try, so the TTTT scripted behind it stays unread. After an output or
    // input error nothing is compared and the block is not repeated.
    const std::vector<Case> cases = {
        {reply("TTTT\r"), true, 1, 0, ""},
        {reply("RRRR\r") + reply("TTTT\r"), true, 2, 1, mismatch('T', "RRRR")},
        {reply("RRRR\r") + reply("RRRR\r") + reply("TTTT\r"), false, 2, 2,
         mismatch('T', "RRRR") + mismatch('T', "RRRR")},
        {reply("AAAA\r"), false, 1, 2, mismatch('T', "AAAA") + mismatch('R', "AAAA")},
        {reply("RRRR\r") + reply("AAAA\r"), false, 2, 3,
         mismatch('T', "RRRR") + mismatch('T', "AAAA") + mismatch('R', "AAAA")},
        {reply("TTT\r"), false, 1, 2, mismatch('T', "TTT\r") + mismatch('R', "TTT\r")},
        {std::vector<SerialAnswer>{sent(0x80)}, false, 1, 1, lineFault(Msg::outputError, 0x80)},
        {empty(1, 0x68), false, 1, 1, lineFault(Msg::inputError, 0x68)},
    };
    for (const auto& c : cases) {
        bool ready = false;
        LinkBench b([&](TestControl& t, DeviceLink& link) {
            // A flag left at 1 by an earlier check must not use up the retry of this one.
            t.set(Var::retryFlag, 1);  // the check clears it first
            ready = link.readyCheck();
        });
        b.script(c.script);
        EXPECT_EQ(b.run(), 0);
        EXPECT_EQ(ready, c.ready) << c.messages;
        const std::string wire = b.sentBytes();
        // Each whole block puts two line feeds on the wire, and adding 1 rounds up for a block cut
        // off after its first byte: one line feed gives (1 + 1) / 2 = 1, four give 5 / 2 = 2.
        EXPECT_EQ(static_cast<std::size_t>(std::count(wire.begin(), wire.end(), '\n') + 1) / 2,
                  c.blocks)
            << c.messages;
        // errorSeen is a flag and stays 1 even after three errors.
        EXPECT_EQ(b.var(Var::errorSeen), c.errors > 0 ? 1 : 0);  // the tally has the count
        EXPECT_THAT(b.console.out, HasSubstr("\r" + c.messages + tally(c.errors, 1)));
    }
}

}  // namespace
