#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"

namespace testing_support {

// A PC with piped keys and a serial service that answers function 0 with given line
// statuses (60h, ready, once they run out), on which plottest runs standalone.
// plottest whose subtests end at once: test control without the device link.
inline std::unique_ptr<plottest::Plottest> bareProgram() {
    auto p = std::make_unique<plottest::Plottest>();
    for (int k = 1; k <= 14; ++k)
        p->setSubtestBody(k, [](plottest::TestControl& t) { t.subtestDone(); });
    return p;
}

struct PlottestBench {
    explicit PlottestBench(std::string keys) : console(std::move(keys)), pc({}, console) {
        pc.setSerialService([this](machine::Regs& r) {
            initCalls.push_back(r);
            std::uint8_t status = 0x60;
            if (!statuses.empty()) {
                status = statuses.front();
                statuses.pop_front();
            }
            r.setAh(status);
            r.setAl(0);
        });
    }

    int run() {
        test = program.get();
        return pc.run(std::move(program));
    }

    plottest::TestControl& control() { return test->control(); }
    std::uint8_t var(plottest::Var v, std::uint16_t i = 0) { return control().get(v, i); }

    FakeConsole console;
    machine::Machine pc;
    std::unique_ptr<plottest::Plottest> program = bareProgram();
    plottest::Plottest* test = nullptr;
    std::vector<machine::Regs> initCalls;
    std::deque<std::uint8_t> statuses;
};

// A message's text as the program stores it.
inline std::string text(plottest::Msg m) {
    return std::string(plottest::kTexts[static_cast<std::size_t>(m)]);
}

}  // namespace testing_support
