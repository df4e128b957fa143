#include "devices/pic8259.h"

#include <cassert>

#include "devices/i8259.h"

namespace devices {
namespace {

std::uint8_t bitOf(int level) {
    return static_cast<std::uint8_t>(1u << level);
}

}  // namespace

void Pic8259::updateRequests() {
    // Edge mode needs a rising edge since the last acknowledge and a request still held.
    s_.irr = s_.levelTriggered ? inputs_ : static_cast<std::uint8_t>(inputs_ & edgeArmed_);
}

void Pic8259::setRequest(int level, bool high) {
    assert(level >= 0 && level < 8);
    const std::uint8_t bit = bitOf(level);
    if (high) {
        if (!(inputs_ & bit)) edgeArmed_ |= bit;
        inputs_ |= bit;
    } else {
        inputs_ &= ~bit;
        edgeArmed_ &= ~bit;
    }
    updateRequests();
}

void Pic8259::connectInput(int level, std::function<bool()> pin) {
    assert(level >= 0 && level < 8 && pin);
    pins_[static_cast<std::size_t>(level)] = std::move(pin);
}

void Pic8259::sampleInputs() {
    for (int level = 0; level < 8; ++level) {
        if (const auto& pin = pins_[static_cast<std::size_t>(level)]) setRequest(level, pin());
    }
}

std::optional<int> Pic8259::highestRequest() const {
    const std::uint8_t pending = s_.irr & ~s_.imr;
    for (int p = 0; p < 8; ++p) {
        const int level = (s_.lowestPriority + 1 + p) & 7;
        const std::uint8_t bit = bitOf(level);
        if (s_.isr & bit) {
            // Fully nested: a level in service holds off itself and everything below it.
            // Special mask mode: only itself.
            if (!s_.specialMask) return std::nullopt;
            continue;
        }
        if (pending & bit) return level;
    }
    return std::nullopt;
}

std::optional<int> Pic8259::highestInService() const {
    for (int p = 0; p < 8; ++p) {
        const int level = (s_.lowestPriority + 1 + p) & 7;
        if (s_.isr & bitOf(level)) return level;
    }
    return std::nullopt;
}

int Pic8259::takeIntoService() {
    const auto level = highestRequest();
    if (!level) return -1;
    const std::uint8_t bit = bitOf(*level);
    edgeArmed_ &= ~bit;
    updateRequests();
    if (!s_.autoEoi) {
        s_.isr |= bit;
    } else if (s_.rotateOnAutoEoi) {
        s_.lowestPriority = static_cast<std::uint8_t>(*level);
    }
    return *level;
}

std::optional<std::uint8_t> Pic8259::acknowledge() {
    sampleInputs();
    const int level = takeIntoService();
    if (level < 0) return std::nullopt;
    return static_cast<std::uint8_t>((s_.vectorBase & 0xF8) | level);
}

void Pic8259::endOfInterrupt(int level, bool rotate) {
    s_.isr &= ~bitOf(level);
    if (rotate) s_.lowestPriority = static_cast<std::uint8_t>(level);
}

void Pic8259::writeCommand(std::uint8_t value) {
    if (value & i8259::icw1::kIcw1) {  // starts initialisation over
        s_.levelTriggered = value & i8259::icw1::kLevelTriggered;
        cascade_ = !(value & i8259::icw1::kSingle);
        needIcw4_ = value & i8259::icw1::kIcw4Needed;
        s_.imr = 0;
        s_.isr = 0;
        edgeArmed_ = 0;  // requests already high must rise again
        s_.lowestPriority = 7;
        s_.specialMask = false;
        s_.readIsr = false;
        s_.pollPending = false;
        if (!needIcw4_) s_.autoEoi = false;
        s_.rotateOnAutoEoi = false;
        expect_ = Expect::icw2;
        updateRequests();
        return;
    }
    namespace ocw3 = i8259::ocw3;
    if (value & ocw3::kOcw3) {
        if (value & ocw3::kPoll) s_.pollPending = true;
        if (value & ocw3::kReadRegister) s_.readIsr = value & ocw3::kReadIsr;
        if (value & ocw3::kEnableSpecialMask) s_.specialMask = value & ocw3::kSpecialMask;
        return;
    }
    namespace ocw2 = i8259::ocw2;
    const int level = value & ocw2::kLevelMask;
    switch (value & 0xE0) {  // R, SL, EOI
        case ocw2::kNonSpecificEoi:
            if (auto h = highestInService()) endOfInterrupt(*h, false);
            break;
        case ocw2::kSpecificEoi:
            endOfInterrupt(level, false);
            break;
        case ocw2::kRotateOnNonSpecificEoi:
            if (auto h = highestInService()) endOfInterrupt(*h, true);
            break;
        case ocw2::kRotateOnSpecificEoi:
            endOfInterrupt(level, true);
            break;
        case ocw2::kSetRotateInAutoEoi:
            s_.rotateOnAutoEoi = true;
            break;
        case ocw2::kClearRotateInAutoEoi:
            s_.rotateOnAutoEoi = false;
            break;
        case ocw2::kSetPriority:
            s_.lowestPriority = static_cast<std::uint8_t>(level);
            break;
        default:  // 010: no operation
            break;
    }
}

void Pic8259::writeData(std::uint8_t value) {
    switch (expect_) {
        case Expect::icw2:
            s_.vectorBase = value;
            expect_ = cascade_ ? Expect::icw3 : needIcw4_ ? Expect::icw4 : Expect::none;
            break;
        case Expect::icw3:  // cascade wiring; this board has a single controller
            expect_ = needIcw4_ ? Expect::icw4 : Expect::none;
            break;
        case Expect::icw4:
            s_.autoEoi = value & i8259::icw4::kAutoEoi;
            expect_ = Expect::none;
            break;
        case Expect::none:
            s_.imr = value;
            break;
    }
}

std::uint8_t Pic8259::read(std::uint16_t offset) {
    assert(offset <= kData);
    sampleInputs();
    if (s_.pollPending) {
        // The read after a poll command is an acknowledge, whichever port it addresses.
        s_.pollPending = false;
        const int level = takeIntoService();
        return level < 0 ? 0x00 : static_cast<std::uint8_t>(i8259::kPollInterrupt | level);
    }
    if ((offset & 1) == kData) return s_.imr;
    return s_.readIsr ? s_.isr : s_.irr;
}

void Pic8259::write(std::uint16_t offset, std::uint8_t value) {
    assert(offset <= kData);
    if ((offset & 1) == kCommand) {
        writeCommand(value);
    } else {
        writeData(value);
    }
}

}  // namespace devices
