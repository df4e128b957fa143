#pragma once

// The program's texts as the console shows them once filled in, for tests of every kind.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plottest/texts.h"

namespace testing_support {

inline std::string text(plottest::Msg m) {
    return std::string(plottest::kTexts[static_cast<std::size_t>(m)]);
}

// Where the tally's two counts go.
inline constexpr std::size_t kTallyErrorsAt = plottest::slot::tallyErrors.at;
inline constexpr std::size_t kTallyCyclesAt = plottest::slot::tallyCycles.at;

// The tally up to its error count: the part every tally shares.
inline std::string tallyHead() {
    return text(plottest::Msg::tally).substr(0, kTallyErrorsAt);
}

// The tally after a cycle: both counts modulo 256, three digits each.
inline std::string tally(int errors, int cycles) {
    std::string t = text(plottest::Msg::tally);
    auto put = [&t](std::size_t at, int n) {
        n %= 256;
        t[at] = static_cast<char>('0' + n / 100);
        t[at + 1] = static_cast<char>('0' + n / 10 % 10);
        t[at + 2] = static_cast<char>('0' + n % 10);
    };
    put(kTallyErrorsAt, errors);
    put(kTallyCyclesAt, cycles);
    return t;
}

// "НЕСРАВНЕНИЕ БАЙТОВ": `expected` four times, then the first four bytes received.
inline std::string mismatch(char expected, const std::string& got) {
    using plottest::slot::mismatchReceived, plottest::slot::mismatchReference;
    std::string t = text(plottest::Msg::mismatch);
    t.replace(mismatchReference.at, mismatchReference.width, std::string(4, expected));
    return t.replace(mismatchReceived.at, mismatchReceived.width, got.substr(0, 4));
}

inline char hexDigit(int v) {
    return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10);
}

// The eight bit lines of the line status report for `s`.
inline std::string bitReport(std::uint8_t s) {
    std::string all;
    int bit = 7;
    for (plottest::Msg m :
         {plottest::Msg::bitLines1, plottest::Msg::bitLines2, plottest::Msg::bitLines3}) {
        std::string t = text(m);
        for (std::size_t at = t.find("\r\n"); at != std::string::npos; at = t.find("\r\n", at + 1))
            t[at + plottest::slot::kBitValueAt] = (s >> bit--) & 1 ? '1' : '0';
        all += t;
    }
    return all;
}

// An output or input error: its message with the status in hexadecimal, then the report.
inline std::string lineFault(plottest::Msg m, std::uint8_t s) {
    using plottest::Msg;
    namespace slot = plottest::slot;
    const plottest::Slot at = m == Msg::outputError  ? slot::outputStatus
                              : m == Msg::inputError ? slot::inputStatus
                                                     : slot::lineInitStatus;
    std::string t = text(m);
    t[at.at] = hexDigit(s >> 4);
    t[at.at + 1u] = hexDigit(s & 0x0F);
    return t + bitReport(s);
}

}  // namespace testing_support
