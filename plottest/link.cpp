#include "plottest/link.h"

#include "machine/platform.h"
#include "machine/serial_service.h"
#include "plotter/protocol.h"

namespace plottest {

namespace {

constexpr std::uint64_t kPacingTurns = 0x6000;
constexpr std::uint16_t kTransmitPolls = 50;
constexpr int kReplyPositions = 5;
// More than a whole reply: a late or overlong one is cleared, a line that never stops is not
// followed for ever.
constexpr int kStaleLimit = 8;
constexpr auto kLf = static_cast<std::uint8_t>(plotter::kBlockEnd);
constexpr std::uint8_t kCr = 0x0D;

namespace fn = machine::serial;
namespace line = machine::serial::line;

constexpr std::uint8_t kSendFailed = line::kTimeout | line::kBreak | line::kFraming | line::kParity;
constexpr std::uint8_t kTransmitIdle = line::kTxEmpty | line::kTxReady;
constexpr std::uint8_t kLineErrors = line::kFraming | line::kParity | line::kOverrun;

}  // namespace

machine::Regs DeviceLink::serial(std::uint8_t function, std::uint8_t al) {
    machine::Regs r;
    r.ax = machine::ax(function, al);
    r.dx = t_.get(Var::channel);
    r.ds = r.es = t_.segment();
    t_.platform().interrupt(fn::kInterrupt, r);
    return r;
}

void DeviceLink::lineErrorReport(Slot statusSlot, std::uint8_t status) {
    t_.fillHex(statusSlot, status);
    t_.showMessage(statusSlot.message);
    t_.reportLineStatus(status);
}

void DeviceLink::awaitTransmitReady() {
    // The budget counts down between status calls; the machine runs the calls.
    const machine::PollResult idle = t_.platform().poll(kTransmitPolls, [&] {
        return (serial(fn::kStatus).ah() & kTransmitIdle) == kTransmitIdle;
    });
    t_.setWord(Var::pollBudget,
               static_cast<std::uint16_t>(kTransmitPolls - idle.turns + (idle.met ? 1 : 0)));
    if (idle.met) return;
    // The line looks stuck: let the control keys act, then send anyway.
    t_.pollKey();
}

bool DeviceLink::sendByte(std::uint8_t value) {
    awaitTransmitReady();
    const std::uint8_t status = serial(fn::kSend, value).ah();
    if (status & kSendFailed) {
        lineErrorReport(slot::outputStatus, status);
        return false;
    }
    return true;
}

std::uint16_t DeviceLink::trailer(std::string_view stored, bool sevenBit, bool raiseTens) {
    const auto digits = plotter::trailerDigits(plotter::blockChecksum(stored, sevenBit));
    const auto tens = static_cast<std::uint8_t>(digits[0] + (raiseTens ? 2 : 0));
    const auto units = static_cast<std::uint8_t>(digits[1]);
    return static_cast<std::uint16_t>(tens << 8 | units);
}

void DeviceLink::discardStale() {
    for (int i = 0; i < kStaleLimit; ++i) {
        if (!(serial(fn::kStatus).ah() & line::kDataReady)) return;
        if (serial(fn::kReceive).ah() & line::kTimeout) return;
    }
}

std::uint8_t DeviceLink::sendBlock(Block block) {
    // Pacing pause: an empty countdown loop, no timer.
    t_.platform().spend(kPacingTurns * machine::cost::loopTurn);
    // Whatever the plotter sent outside a reception (the rest of an overlong reply, a late
    // reply to a block cut short) would be read as the answer to this block.
    discardStale();
    t_.blockSending(block);

    const std::uint16_t start = t_.layout().block(block);
    const std::uint16_t n = ImageLayout::blockLength(block);
    const bool withTrailer = t_.get(Var::checksumOn) == 1 && n != 2;
    const std::uint16_t fromStore = withTrailer ? n - 1 : n;
    machine::Memory& mem = t_.platform().memory();
    for (std::uint16_t i = 0; i < fromStore; ++i) {
        if (!sendByte(mem.byte(t_.segment(), static_cast<std::uint16_t>(start + i))))
            return result::outputError;
    }
    if (withTrailer) {
        std::string stored(n, '\0');
        for (std::uint16_t i = 0; i < n; ++i)
            stored[i] =
                static_cast<char>(mem.byte(t_.segment(), static_cast<std::uint16_t>(start + i)));
        // Only subtest 2's probe carries the wrong digit, whatever subtest runs afterwards.
        const bool raiseTens =
            t_.get(Var::selectedSubtest) == 2 && block == Block::checksumProbeBlock;
        const std::uint16_t digits = trailer(stored, t_.get(Var::lengthCode) == 2, raiseTens);
        for (std::uint8_t b : {static_cast<std::uint8_t>(digits >> 8),
                               static_cast<std::uint8_t>(digits & 0xFF), kLf}) {
            if (!sendByte(b)) return result::outputError;
        }
    }
    return receiveReply();
}

void DeviceLink::noAnswer() {
    t_.showMessage(Msg::noAnswer);
    t_.set(Var::expectedReply, 2);
    t_.countError();
    t_.cycleEnd();
}

std::uint8_t DeviceLink::receiveReply() {
    for (std::uint16_t i = 0; i < kReplyPositions; ++i) t_.set(Var::replyBuffer, '?', i);
    t_.pollKey();
    for (std::uint16_t pos = 0; pos < kReplyPositions; ++pos) {
        t_.setWord(Var::pollBudget, kReplyAttempts);
        for (;;) {
            const machine::Regs got = serial(fn::kReceive);
            if (!(got.ah() & line::kTimeout)) {
                t_.set(Var::replyBuffer, got.al(), pos);
                if (got.al() == kCr) return result::replyRead;
                break;
            }
            const machine::Regs st = serial(fn::kStatus);
            const std::uint8_t s = st.ah();
            const std::uint8_t m = st.al();
            if ((s & kLineErrors) || ((s & line::kBreak) && m != 0)) {
                lineErrorReport(slot::inputStatus, s);
                return result::inputError;
            }
            // A break with no modem signal after the first character: this position stays '?'.
            if ((s & line::kBreak) && pos > 0) break;
            t_.pollKey();
            const auto left = static_cast<std::uint16_t>(t_.getWord(Var::pollBudget) - 1);
            t_.setWord(Var::pollBudget, left);
            if (left == 0) noAnswer();
        }
    }
    return result::replyRead;
}

std::uint8_t DeviceLink::checkReply() {
    const std::uint8_t expected = t_.get(Var::expectedReply);
    bool match = t_.get(Var::replyBuffer, 4) == kCr;
    for (std::uint16_t i = 0; i < 4; ++i) match = match && t_.get(Var::replyBuffer, i) == expected;
    if (match) return 0;
    for (std::uint16_t i = 0; i < 4; ++i) {
        t_.fill(slot::mismatchReference, i, expected);
        t_.fill(slot::mismatchReceived, i, t_.get(Var::replyBuffer, i));
    }
    t_.showMessage(Msg::mismatch);
    t_.countError();
    return result::mismatch;
}

bool DeviceLink::readyCheck() {
    t_.set(Var::retryFlag, 0);
    for (;;) {
        const std::uint8_t res = sendEmptyBlock();
        if (res == result::outputError || res == result::inputError) return false;
        t_.set(Var::expectedReply, plotter::reply::kTaken);
        if (checkReply() == 0) return true;
        t_.set(Var::expectedReply, plotter::reply::kDamaged);
        if (checkReply() != 0) return false;
        if (t_.get(Var::retryFlag) == 1) return false;
        t_.set(Var::retryFlag, 1);
    }
}

}  // namespace plottest
