#include <cassert>

#include "machine/platform.h"
#include "plotter/protocol.h"
#include "plottest/control.h"
#include "plottest/keys.h"

namespace plottest {

// --- error accounting ---

void TestControl::countError() {
    set(Var::errorCount, get(Var::errorCount) + 1);
    set(Var::errorSeen, 1);
    if (observer_) observer_->errorCounted(describeError());
    reportedStatus_.reset();
    if (get(Var::stopOnError) != 1) return;
    if (get(Var::errorCount) != get(Var::errorLimit)) return;

    // The error pause: one key, no prompt; the caller's message stands on the screen.
    const std::uint8_t key = console().pauseKey();
    if (keys::isKey(key, 'H')) {
        showHelp();
        readKeys(1);
        return;
    }
    controlKeys(key);
}

CountedError TestControl::describeError() const {
    CountedError e;
    e.message = lastShown_;
    const std::uint16_t at = layout_.message(lastShown_);
    const std::uint8_t length = platform_.memory().byte(segment_, at);
    for (std::uint16_t i = 1; i <= length; ++i)
        e.text += static_cast<char>(
            platform_.memory().byte(segment_, static_cast<std::uint16_t>(at + i)));
    e.lineStatus = reportedStatus_;
    if (lastShown_ == Msg::mismatch) {
        e.expected = std::string(4, static_cast<char>(get(Var::expectedReply))) + '\r';
        for (std::uint16_t i = 0; i < 5; ++i)
            e.received += static_cast<char>(get(Var::replyBuffer, i));
    }
    e.channel = get(Var::channel);
    return e;
}

void TestControl::showHelp() {
    const std::uint8_t selector = get(Var::expectedReply);
    if (selector == 1) {
        showMessage(Msg::lineHelp);
        return;
    }
    if (selector == 2) {
        showMessage(Msg::modeHelp);
        return;
    }
    showMessage(Msg::replyHelp1);
    showMessage(Msg::replyHelp2);
    showMessage(Msg::codesHeading);
    if (get(Var::replyBuffer, 0) == plotter::reply::kDamaged) {
        showMessage(Msg::rCodes1);
        showMessage(Msg::rCodes2);
        showMessage(Msg::codes08And09);
    } else {
        showMessage(Msg::otherCodes1);
        showMessage(Msg::otherCodes2);
    }
}

// --- the line status report and the digit conversions ---

void TestControl::reportLineStatus(std::uint8_t status) {
    for (std::uint16_t i = 0; i < 8; ++i) {
        const int bit = 7 - i;
        const auto line = getWord(Var::bitTable, i);
        platform_.memory().setByte(segment_, static_cast<std::uint16_t>(line + slot::kBitValueAt),
                                   (status >> bit) & 1 ? '1' : '0');
    }
    showMessage(Msg::bitLines1);
    showMessage(Msg::bitLines2);
    showMessage(Msg::bitLines3);
    set(Var::expectedReply, 1);
    reportedStatus_ = status;
    countError();
}

std::uint8_t TestControl::toHexDigit(std::uint8_t value) {
    assert(value < 16);
    return static_cast<std::uint8_t>(value < 10 ? '0' + value : 'A' + value - 10);
}

std::uint8_t TestControl::fromHexDigit(std::uint8_t c) {
    const auto s = static_cast<std::int8_t>(c);
    if (s <= '9') return c & 0x0F;
    if (s <= 'F') return static_cast<std::uint8_t>(c - 0x37);
    return static_cast<std::uint8_t>(c - 0x57);
}

}  // namespace plottest
