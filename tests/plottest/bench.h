#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"
#include "tests/support/expected_texts.h"

namespace testing_support {

// plottest whose subtests end at once: test control without the device link.
inline std::unique_ptr<plottest::Plottest> bareProgram() {
    auto p = std::make_unique<plottest::Plottest>();
    for (int k = 1; k <= 14; ++k)
        p->setSubtestBody(k, [](plottest::TestControl& t) { t.subtestDone(); });
    return p;
}

// One answer of the scripted serial service: the call it is for (function 1, 2 or 3) and
// what that call gives back.
struct SerialAnswer {
    std::uint8_t function = 0;
    std::uint8_t ah = 0;
    std::uint8_t al = 0;  // functions 2 and 3; function 1 leaves AL as passed
};

// Function 2 delivers `c` with bit 7 clear (and `flags` beside it in AH).
inline SerialAnswer received(char c, std::uint8_t flags = 0) {
    return {2, flags, static_cast<std::uint8_t>(c)};
}
// Function 2 times out: no character.
inline SerialAnswer nothing() {
    return {2, 0x80, 0};
}
// Function 3: line status and modem status.
inline SerialAnswer status(std::uint8_t line, std::uint8_t modem = 0xB0) {
    return {3, line, modem};
}
// Function 1 answers `line`.
inline SerialAnswer sent(std::uint8_t line) {
    return {1, line, 0};
}

// A reply that comes character by character: each character at the first receive.
inline std::vector<SerialAnswer> reply(std::string_view text) {
    std::vector<SerialAnswer> v;
    for (char c : text) v.push_back(received(c));
    return v;
}
// `n` empty receive attempts, each answered by a plain status read (transmitter idle, DSR,
// CTS and carrier up).
inline std::vector<SerialAnswer> empty(int n, std::uint8_t line = 0x60, std::uint8_t modem = 0xB0) {
    std::vector<SerialAnswer> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(nothing());
        v.push_back(status(line, modem));
    }
    return v;
}

// One INT 14h call of functions 1 to 3 as the program made it.
struct SerialCall {
    std::uint8_t function = 0;
    std::uint8_t al = 0;
    std::uint16_t dx = 0;
    devices::Nanos at = 0;  // emulated time when the service was reached
};

// A PC with piped keys and a serial service on which plottest runs standalone.
//
// Function 0 answers the line statuses of `statuses` (60h, ready, once they run out).
// Functions 1 to 3 are scripted per call: the first answer of `script` is taken by the next
// call of its function; a call of any other function gets the default answer and leaves the
// script as it is (so the status reads and sends around a block need no script while its
// reply does). The defaults: function 1 sent (60h), function 2 nothing arrived (80h),
// function 3 `idleStatus` with the modem signals B0h.
struct PlottestBench {
    explicit PlottestBench(std::string keys) : console(std::move(keys)), pc({}, console) {
        pc.setSerialService([this](machine::Regs& r) { serve(r); });
    }

    int run() {
        test = program.get();
        return pc.run(std::move(program));
    }

    void script(const std::vector<SerialAnswer>& answers) {
        answers_.insert(answers_.end(), answers.begin(), answers.end());
    }
    std::size_t scriptLeft() const { return answers_.size(); }

    // Counts the key polls (INT 16h function 1) from now on.
    void countKeyPolls() {
        constexpr std::uint16_t kHookSegment = 0x9000;
        const std::uint16_t seg = pc.vectorSegment(0x16), off = pc.vectorOffset(0x16);
        const auto index = pc.addRoutine([this, seg, off](machine::Regs& r) {
            if (r.ah() == 0x01) ++keyPolls;
            pc.farCall(seg, off, r);
        });
        pc.memory().write(kHookSegment, 0, machine::Machine::trapBytes(index));
        pc.setVector(0x16, kHookSegment, 0);
    }

    // The bytes handed to function 1, in order.
    std::string sentBytes() const {
        std::string s;
        for (const auto& c : calls)
            if (c.function == 1) s += static_cast<char>(c.al);
        return s;
    }
    std::size_t callsOf(std::uint8_t function) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.function == function;
        return n;
    }

    plottest::TestControl& control() { return test->control(); }
    std::uint8_t var(plottest::Var v, std::uint16_t i = 0) { return control().get(v, i); }
    std::string replyBuffer() {
        std::string s;
        for (std::uint16_t i = 0; i < 5; ++i)
            s += static_cast<char>(var(plottest::Var::replyBuffer, i));
        return s;
    }

    FakeConsole console;
    machine::Machine pc;
    std::unique_ptr<plottest::Plottest> program = bareProgram();
    plottest::Plottest* test = nullptr;
    std::vector<machine::Regs> initCalls;  // function 0
    std::deque<std::uint8_t> statuses;     // for function 0
    std::vector<SerialCall> calls;         // functions 1 to 3 (and any other)
    std::uint8_t idleStatus = 0x60;        // the default answer of function 3
    int keyPolls = 0;

  private:
    void serve(machine::Regs& r) {
        const std::uint8_t function = r.ah();
        if (function == 0) {
            initCalls.push_back(r);
            std::uint8_t s = 0x60;
            if (!statuses.empty()) {
                s = statuses.front();
                statuses.pop_front();
            }
            r.setAh(s);
            r.setAl(0);
            return;
        }
        calls.push_back({function, r.al(), r.dx, pc.clock().now()});
        if (!answers_.empty() && answers_.front().function == function) {
            const SerialAnswer a = answers_.front();
            answers_.pop_front();
            r.setAh(a.ah);
            if (function != 1) r.setAl(a.al);
            return;
        }
        switch (function) {
            case 1:
                r.setAh(0x60);
                break;
            case 2:
                r.setAh(0x80);
                r.setAl(0);
                break;
            case 3:
                r.setAh(idleStatus);
                r.setAl(0xB0);
                break;
            default:
                r.setAh(0xE0);
                break;
        }
    }

    std::deque<SerialAnswer> answers_;
};

}  // namespace testing_support
