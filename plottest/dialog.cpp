#include <array>

#include "machine/platform.h"
#include "machine/serial_service.h"
#include "plottest/control.h"
#include "plottest/keys.h"
#include "plottest/layout.h"

namespace plottest {

namespace params = machine::serial::params;
using keys::isKey;
using keys::kEnter;

namespace {

constexpr std::uint8_t kStandardCount = 0x63;  // nothing typed at a count prompt: 99

// How a question reads its key as a value.
enum class Answer : std::uint8_t {
    digit,           // Enter, or a digit 0 to 9
    lowBits,         // the key's low four bits; those of Enter (13) stand for Enter
    enterOrLowBits,  // Enter, or the key's low four bits
};

// One menu of the full dialog: its text, how a key is read, the values it takes (one bit
// each) and what Enter gives, and where a taken value goes. `shown` runs at every showing,
// `read` once the key is read, before the value is tested.
struct Question {
    std::array<Msg, 2> menu;
    std::size_t parts;
    Answer answer;
    std::uint16_t takes;
    std::uint8_t enter;
    void (*shown)(TestControl&);
    void (*read)(TestControl&);
    void (*take)(TestControl&, std::uint8_t value);
};

// A yes/no question: `no` sets what stands unless Y is pressed, `yes` what Y asks for.
struct YesNo {
    Msg prompt;
    void (*no)(TestControl&);
    void (*yes)(TestControl&);
};

constexpr std::uint16_t bits(std::initializer_list<int> values) {
    std::uint16_t mask = 0;
    for (int v : values) mask = static_cast<std::uint16_t>(mask | 1 << v);
    return mask;
}

void orLineInit(TestControl& t, std::uint8_t bits) {
    t.set(Var::lineInitByte, t.get(Var::lineInitByte) | bits);
}

// A two-character number: '?' or Enter may end the read early: nothing stored takes the
// prompt's default, one character is the number's only digit.
std::uint8_t askCount(TestControl& t, Msg prompt) {
    t.showMessage(prompt);
    int stored = 0;
    t.readKeys(2, &stored);
    if (stored == 0) return kStandardCount;
    const std::uint8_t first = TestControl::fromHexDigit(t.get(Var::replyBuffer, 0));
    if (stored == 1) return first;
    return static_cast<std::uint8_t>(first << 4 |
                                     TestControl::fromHexDigit(t.get(Var::replyBuffer, 1)));
}

constexpr std::array<Question, 5> kQuestions = {{
    {{Msg::channelPrompt},
     1,
     Answer::digit,
     bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
     1,
     [](TestControl& t) { t.set(Var::lineInitByte, 0); },
     nullptr,
     [](TestControl& t, std::uint8_t v) { t.set(Var::channel, v); }},
    // Enter keeps speed code 5, 2400 baud, set before the value is tested.
    {{Msg::speedMenu1, Msg::speedMenu2},
     2,
     Answer::lowBits,
     bits({0, 1, 2, 3, 4, 5, 6, 7, kEnter & 0x0F}),
     kEnter & 0x0F,
     nullptr,
     [](TestControl& t) { orLineInit(t, 5 << params::kSpeedShift); },
     [](TestControl& t, std::uint8_t v) {
         if (v <= 7) t.set(Var::lineInitByte, t.get(Var::baudBitsTable, v));
     }},
    {{Msg::parityMenu},
     1,
     Answer::lowBits,
     bits({0, 1, 3}),
     0,
     nullptr,
     nullptr,
     [](TestControl& t, std::uint8_t v) {
         orLineInit(t, static_cast<std::uint8_t>(v << params::kParityShift));
     }},
    {{Msg::stopBitsMenu},
     1,
     Answer::enterOrLowBits,
     bits({1, 2}),
     1,
     nullptr,
     nullptr,
     [](TestControl& t, std::uint8_t v) { orLineInit(t, v == 2 ? params::kTwoStopBits : 0); }},
    {{Msg::lengthMenu},
     1,
     Answer::enterOrLowBits,
     bits({2, 3}),
     2,
     nullptr,
     nullptr,
     [](TestControl& t, std::uint8_t v) {
         t.set(Var::lengthCode, v);
         orLineInit(t, v);
     }},
}};

constexpr std::array<YesNo, 3> kYesNo = {{
    {Msg::checksumPrompt, [](TestControl& t) { t.set(Var::checksumOn, 0); },
     [](TestControl& t) { t.set(Var::checksumOn, 1); }},
    {Msg::stopOnErrorPrompt, [](TestControl& t) { t.set(Var::errorLimit, 0xFF); },
     [](TestControl& t) {
         t.set(Var::stopOnError, 1);
         t.set(Var::errorLimit, askCount(t, Msg::errorLimitPrompt));
     }},
    {Msg::cyclicPrompt, [](TestControl&) {},
     [](TestControl& t) {
         const std::uint8_t n = askCount(t, Msg::repeatsPrompt);
         t.set(Var::repeatsLeft, n);
         t.set(Var::repeatsSet, n);
     }},
}};

// The value a key gives, or -1 for none.
int valueOf(const Question& q, std::uint8_t key) {
    switch (q.answer) {
        case Answer::digit:
            if (key == kEnter) return q.enter;
            return key >= '0' && key <= '9' ? key - '0' : -1;
        case Answer::lowBits: {
            const int v = key & 0x0F;
            return v == (kEnter & 0x0F) ? q.enter : v;
        }
        case Answer::enterOrLowBits:
            return key == kEnter ? q.enter : key & 0x0F;
    }
    return -1;
}

void ask(TestControl& t, const Question& q) {
    for (;;) {
        if (q.shown) q.shown(t);
        for (std::size_t i = 0; i < q.parts; ++i) t.showMessage(q.menu[i]);
        const std::uint8_t key = t.readKeys(1);
        if (q.read) q.read(t);
        const int v = valueOf(q, key);
        if (v >= 0 && (q.takes >> v & 1)) {
            q.take(t, static_cast<std::uint8_t>(v));
            return;
        }
        t.syntaxError();
    }
}

// Y or Enter takes the standard mode, N asks every parameter, any other key lists the
// standard parameters and asks again.
bool standardMode(TestControl& t) {
    for (;;) {
        t.showMessage(Msg::standardModePrompt);
        const std::uint8_t key = t.readKeys(1);
        if (isKey(key, 'Y') || key == kEnter) return true;
        if (isKey(key, 'N')) return false;
        t.showMessage(Msg::standardList1);
        t.showMessage(Msg::standardList2);
    }
}

}  // namespace

void TestControl::beginDialog() {
    for (int k = 1; k <= layout::kSubtests; ++k) {
        const auto w = platform_.memory().word(
            segment_, static_cast<std::uint16_t>(layout_.directoryTemplate() + 2 * (k - 1)));
        platform_.memory().setWord(segment_, layout::directoryWord(k), w);
    }
    setWord(Var::runLevel, frames_);
    set(Var::dialogActive, 1);
    set(Var::errorCount, 0);
    set(Var::cycleCount, 0);
    copyParams(Var::checksumOn, Var::standardParams);
    showMessage(Msg::banner);
}

void TestControl::parameterDialog() {
    if (standardMode(*this)) return;
    for (const Question& q : kQuestions) ask(*this, q);
    for (const YesNo& q : kYesNo) {
        showMessage(q.prompt);
        q.no(*this);
        if (isKey(readKeys(1), 'Y')) q.yes(*this);
    }
}

}  // namespace plottest
