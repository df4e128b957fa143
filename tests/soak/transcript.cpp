#include "tests/soak/transcript.h"

#include <array>
#include <cassert>

#include "plottest/texts.h"
#include "tests/support/expected_texts.h"

namespace soak {

namespace {

using plottest::kTexts;
using plottest::Msg;

std::string_view text(Msg m) {
    return kTexts[static_cast<std::size_t>(m)];
}

// A message up to its first placeholder: the part that never changes.
std::string_view fixedPart(Msg m) {
    const std::string_view t = text(m);
    const auto eq = t.find('=');
    return eq == std::string_view::npos ? t : t.substr(0, eq + 1);
}

// Every message that is printed right before an error is counted.
constexpr std::array kCounted = {
    Msg::mismatch,       Msg::inputError,      Msg::outputError,       Msg::noAnswer,
    Msg::lineInitError,  Msg::subtest2Refused, Msg::noChecksumControl, Msg::noSyntaxControl,
    Msg::sensorFailure5, Msg::sensorFailure6,  Msg::sensorFailure7,    Msg::sensorFailure8,
};

using testing_support::kTallyCyclesAt;
using testing_support::kTallyErrorsAt;

std::uint64_t countIn(std::string_view s) {
    std::uint64_t n = 0;
    for (Msg m : kCounted) {
        const std::string_view needle = fixedPart(m);
        for (auto at = s.find(needle); at != std::string_view::npos;
             at = s.find(needle, at + needle.size()))
            ++n;
    }
    return n;
}

bool threeDigits(std::string_view s, std::size_t at, int& out) {
    if (at + 3 > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::string three(std::uint64_t n) {
    std::string s = std::to_string(n % 1000);
    return std::string(3 - s.size(), '0') + s;
}

}  // namespace

Verdict checkRun(std::string_view screen, int cycles, int clean) {
    assert(cycles >= 1 && cycles <= 256 && clean >= 0 && clean <= cycles);
    Verdict v;
    const std::string_view tally = text(Msg::tally).substr(0, kTallyErrorsAt);
    std::size_t from = 0;
    for (auto at = screen.find(tally); at != std::string_view::npos;
         at = screen.find(tally, at + tally.size())) {
        const std::uint64_t added = countIn(screen.substr(from, at - from));
        v.reported += added;
        const std::size_t k = v.tallies.size() + 1;
        Tally t;
        t.added = added;
        if (!threeDigits(screen, at + kTallyErrorsAt, t.errors) ||
            !threeDigits(screen, at + kTallyCyclesAt, t.cycles)) {
            v.problems.push_back("tally " + std::to_string(k) + " has no counts where they belong");
            return v;
        }
        if (static_cast<std::uint64_t>(t.errors) != v.reported % 256) {
            v.problems.push_back("tally " + std::to_string(k) + " shows " + three(t.errors) +
                                 " errors after " + std::to_string(v.reported) +
                                 " error messages (expected " + three(v.reported % 256) + ")");
        }
        if (static_cast<std::size_t>(t.cycles) != k % 256) {
            v.problems.push_back("tally " + std::to_string(k) + " shows " + three(t.cycles) +
                                 " cycles (expected " + three(k % 256) + ")");
        }
        v.tallies.push_back(t);
        from = at + text(Msg::tally).size();
    }
    if (v.tallies.size() != static_cast<std::size_t>(cycles)) {
        v.problems.push_back(std::to_string(v.tallies.size()) + " tallies for " +
                             std::to_string(cycles) + " cycles");
    }
    const std::size_t firstClean =
        v.tallies.size() - std::min<std::size_t>(clean, v.tallies.size());
    for (std::size_t k = firstClean; k < v.tallies.size(); ++k) {
        if (v.tallies[k].added != 0)
            v.problems.push_back("cycle " + std::to_string(k + 1) + " printed " +
                                 std::to_string(v.tallies[k].added) +
                                 " error messages after the faults had stopped");
    }
    const std::string_view rest = screen.substr(std::min(from, screen.size()));
    if (const auto late = countIn(rest); late != 0) {
        v.problems.push_back(std::to_string(late) + " error messages after the last tally");
    }
    if (rest.find(text(Msg::banner)) == std::string_view::npos ||
        rest.find(text(Msg::standardModePrompt)) == std::string_view::npos) {
        v.problems.push_back("the dialog did not start again after the last tally");
    }
    return v;
}

std::string soakKeys(int cycles, char speed) {
    assert(cycles >= 1 && cycles <= 256);
    const char* hex = "0123456789ABCDEF";
    const int n = cycles % 256;  // 00 runs 256 cycles
    // Full dialog: channel 1, the speed, the standard frame, no checksum, no pause, cyclic;
    // Enter for subtest E.
    return std::string("N\r") + speed + "\r\r\r\rNY" + hex[n >> 4] + hex[n & 15] + "\rK";
}

}  // namespace soak
