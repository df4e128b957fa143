// The parameter dialog: the mode, the line's set-up, the checksum and how the run goes on.
#include <array>
#include <optional>

#include "machine/machine.h"
#include "machine/serial_service.h"
#include "plottest/control.h"
#include "plottest/keys.h"
#include "plottest/layout.h"

namespace plottest {

namespace {

namespace params = machine::serial::params;

constexpr std::uint8_t kStandardCount = 0x63;  // nothing typed at a count prompt: 99

// One choice of the line's set-up: its menu, the value a key chooses (none: a syntax error,
// and the menu again) and what that value sets. Enter chooses each one's default.
struct LineChoice {
    std::array<Msg, 2> menu;
    std::size_t menuLines;
    std::optional<std::uint8_t> (*choose)(std::uint8_t key);
    void (*take)(TestControl& t, std::uint8_t value);
};

// A value among `accepted`, else none.
std::optional<std::uint8_t> among(std::uint8_t value,
                                  std::initializer_list<std::uint8_t> accepted) {
    for (std::uint8_t a : accepted)
        if (value == a) return value;
    return std::nullopt;
}

void orInto(TestControl& t, std::uint8_t bits) {
    t.set(Var::lineInitByte, t.get(Var::lineInitByte) | bits);
}

// The channel, then the speed, parity, stop bits and character length into lineInitByte. The
// speed and parity menus read only a key's low four bits, Enter's included.
const std::array<LineChoice, 5> kLineChoices = {{
    {{Msg::channelPrompt},
     1,
     [](std::uint8_t key) -> std::optional<std::uint8_t> {
         if (key == kEnter) return 1;
         if (key >= '0' && key <= '9') return static_cast<std::uint8_t>(key - '0');
         return std::nullopt;
     },
     [](TestControl& t, std::uint8_t v) { t.set(Var::channel, v); }},
    {{Msg::speedMenu1, Msg::speedMenu2},
     2,
     [](std::uint8_t key) -> std::optional<std::uint8_t> {
         const std::uint8_t v = key & 0x0F;
         if (v == kEnter) return 5;  // 2400 baud
         return v <= 7 ? std::optional<std::uint8_t>(v) : std::nullopt;
     },
     [](TestControl& t, std::uint8_t v) {
         t.set(Var::lineInitByte, t.get(Var::baudBitsTable, v));
     }},
    {{Msg::parityMenu},
     1,
     [](std::uint8_t key) {
         const std::uint8_t v = key & 0x0F;
         return v == kEnter ? std::optional<std::uint8_t>(0) : among(v, {0, 1, 3});
     },
     [](TestControl& t, std::uint8_t v) {
         orInto(t, static_cast<std::uint8_t>(v << params::kParityShift));
     }},
    {{Msg::stopBitsMenu},
     1,
     [](std::uint8_t key) {
         return key == kEnter ? std::optional<std::uint8_t>(1) : among(key & 0x0F, {1, 2});
     },
     [](TestControl& t, std::uint8_t v) { orInto(t, v == 2 ? params::kTwoStopBits : 0x00); }},
    {{Msg::lengthMenu},
     1,
     [](std::uint8_t key) {
         return key == kEnter ? std::optional<std::uint8_t>(2) : among(key & 0x0F, {2, 3});
     },
     [](TestControl& t, std::uint8_t v) {
         t.set(Var::lengthCode, v);
         orInto(t, v);
     }},
}};

}  // namespace

void TestControl::beginDialog() {
    for (int k = 1; k <= layout::kSubtests; ++k) {
        const auto w = machine_.memory().word(
            segment_, static_cast<std::uint16_t>(layout_.directoryTemplate() + 2 * (k - 1)));
        machine_.memory().setWord(segment_, layout::directoryWord(k), w);
    }
    setWord(Var::runLevel, frames_);
    set(Var::dialogActive, 1);
    set(Var::errorCount, 0);
    set(Var::cycleCount, 0);
    copyParams(Var::checksumOn, Var::standardParams);
    showMessage(Msg::banner);
}

std::uint8_t TestControl::twoCharNumber(int stored, std::uint8_t empty) const {
    // '?' or Enter may end the read early: nothing stored takes the prompt's default, one
    // character is the number's only digit.
    if (stored == 0) return empty;
    const std::uint8_t first = fromHexDigit(get(Var::replyBuffer, 0));
    if (stored == 1) return first;
    return static_cast<std::uint8_t>(first << 4 | fromHexDigit(get(Var::replyBuffer, 1)));
}

void TestControl::parameterDialog() {
    // Standard mode takes the parameters as they stand.
    for (;;) {
        showMessage(Msg::standardModePrompt);
        const std::uint8_t key = readKeys(1);
        if (isKey(key, 'Y') || key == kEnter) return;
        if (isKey(key, 'N')) break;
        showMessage(Msg::standardList1);
        showMessage(Msg::standardList2);
    }
    set(Var::lineInitByte, 0);
    for (const LineChoice& choice : kLineChoices) {
        for (;;) {
            for (std::size_t i = 0; i < choice.menuLines; ++i) showMessage(choice.menu[i]);
            if (const auto value = choice.choose(readKeys(1))) {
                choice.take(*this, *value);
                break;
            }
            syntaxError();
        }
    }
    showMessage(Msg::checksumPrompt);
    set(Var::checksumOn, 0);
    if (isKey(readKeys(1), 'Y')) set(Var::checksumOn, 1);
    showMessage(Msg::stopOnErrorPrompt);
    set(Var::errorLimit, 0xFF);
    if (isKey(readKeys(1), 'Y')) {
        set(Var::stopOnError, 1);
        showMessage(Msg::errorLimitPrompt);
        int stored = 0;
        readKeys(2, &stored);
        set(Var::errorLimit, twoCharNumber(stored, kStandardCount));
    }
    showMessage(Msg::cyclicPrompt);
    if (isKey(readKeys(1), 'Y')) {
        showMessage(Msg::repeatsPrompt);
        int stored = 0;
        readKeys(2, &stored);
        const std::uint8_t n = twoCharNumber(stored, kStandardCount);
        set(Var::repeatsLeft, n);
        set(Var::repeatsSet, n);
    }
}

}  // namespace plottest
