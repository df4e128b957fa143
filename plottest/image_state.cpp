#include <cassert>

#include "machine/platform.h"
#include "plottest/control.h"
#include "plottest/layout.h"

namespace plottest {

std::uint8_t TestControl::get(Var v, std::uint16_t index) const {
    assert(index < layout_.varSize(v));
    return platform_.memory().byte(segment_, static_cast<std::uint16_t>(layout_.var(v) + index));
}

void TestControl::set(Var v, std::uint8_t value, std::uint16_t index) {
    assert(index < layout_.varSize(v));
    platform_.memory().setByte(segment_, static_cast<std::uint16_t>(layout_.var(v) + index), value);
}

std::uint16_t TestControl::getWord(Var v, std::uint16_t index) const {
    assert(2 * index + 1 < layout_.varSize(v));
    return platform_.memory().word(segment_,
                                   static_cast<std::uint16_t>(layout_.var(v) + 2 * index));
}

void TestControl::setWord(Var v, std::uint16_t value, std::uint16_t index) {
    assert(2 * index + 1 < layout_.varSize(v));
    platform_.memory().setWord(segment_, static_cast<std::uint16_t>(layout_.var(v) + 2 * index),
                               value);
}

void TestControl::fill(Slot s, std::uint16_t i, std::uint8_t c) {
    assert(i < s.width);
    platform_.memory().setByte(
        segment_, static_cast<std::uint16_t>(layout_.message(s.message) + 1 + s.at + i), c);
}

void TestControl::fillHex(Slot s, std::uint8_t value) {
    assert(s.width == 2);
    fill(s, 0, toHexDigit(value >> 4));
    fill(s, 1, toHexDigit(value & 0x0F));
}

void TestControl::fillCount(Slot s, std::uint8_t value) {
    assert(s.width == 3);
    fill(s, 0, static_cast<std::uint8_t>('0' + value / 100));
    fill(s, 1, static_cast<std::uint8_t>('0' + value / 10 % 10));
    fill(s, 2, static_cast<std::uint8_t>('0' + value % 10));
}

std::uint16_t TestControl::directoryWord(int k) const {
    return platform_.memory().word(segment_, layout::directoryWord(k));
}

void TestControl::copyParams(Var to, Var from) {
    for (std::uint16_t i = 0; i < kLineParamsSize; ++i) {
        const auto b =
            platform_.memory().byte(segment_, static_cast<std::uint16_t>(layout_.var(from) + i));
        platform_.memory().setByte(segment_, static_cast<std::uint16_t>(layout_.var(to) + i), b);
    }
}

}  // namespace plottest
