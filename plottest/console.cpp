/*
 * Carries the operator's side of the test, messages out and keys in, through whichever console the
 * run mode selects at each call. Every key read here goes through controlKeys first, so K or P
 * unwinds out of a wait instead of returning to the caller.
 */
#include <cassert>

#include "plottest/control.h"
#include "plottest/keys.h"

namespace plottest {

using keys::isKey;
using keys::kEnter;
using keys::kQuery;

OperatorConsole& TestControl::console() {
    if (monitorMode()) return monitorConsole_;
    return dosConsole_;
}

void TestControl::showMessage(Msg m) {
    // The bit-line texts leave lastShown_ naming the message shown before them.
    if (m != Msg::bitLines1 && m != Msg::bitLines2 && m != Msg::bitLines3) lastShown_ = m;
    console().print(layout_.message(m));
}

void TestControl::controlKeys(std::uint8_t key) {
    if (isKey(key, 'K')) leaveTest();
    if (isKey(key, 'P')) restartTest();
}

// Stores keys from index 0 and returns the last one read. Enter or the query key ends the reply
// unstored: after 4, 2, Enter, the count is 2.
std::uint8_t TestControl::readKeys(int count, int* stored) {
    assert(count >= 1 && count <= 5);
    int n = 0;
    for (;;) {
        const std::uint8_t key = console().waitKey();
        controlKeys(key);
        if (key != kQuery && key != kEnter) {
            set(Var::replyBuffer, key, static_cast<std::uint16_t>(n++));
        }
        if (key == kQuery || key == kEnter || n == count) {
            if (stored) *stored = n;
            return key;
        }
    }
}

void TestControl::pollKey() {
    if (const auto key = console().pollKey()) controlKeys(*key);
}

void TestControl::waitEnter() {
    for (;;) {
        const std::uint8_t key = console().waitKey();
        controlKeys(key);
        if (key == kEnter || key == kQuery) return;
    }
}

void TestControl::waitLowSpeed() {
    showMessage(Msg::lowSpeed);
    waitEnter();
}

void TestControl::syntaxError() {
    showMessage(Msg::syntaxError);
}

}  // namespace plottest
