#include "plottest/plottest.h"

#include <cassert>

#include "machine/platform.h"
#include "plottest/subtests.h"

namespace plottest {

Plottest::Plottest() {
    for (int k = 1; k <= 14; ++k) pending_[static_cast<std::size_t>(k - 1)] = subtestBody(k);
}

std::vector<std::uint8_t> Plottest::buildImage(machine::Platform& machine, std::uint16_t segment) {
    assert(!control_ && "the image is built once");
    control_ = std::make_unique<TestControl>(machine, segment, layout_);
    for (int k = 1; k <= 14; ++k) {
        auto& body = pending_[static_cast<std::size_t>(k - 1)];
        if (body) control_->setSubtestBody(k, std::move(body));
    }
    control_->setObserver(observer_);
    TestControl& c = *control_;
    return layout_.build([&machine, &c](Code code, int k) {
        switch (code) {
            case Code::standaloneStart:
                return machine::Platform::trapBytes(
                    machine.addRoutine([&c](machine::Regs& r) { c.standaloneStart(r); }));
            case Code::monitorEntry:
                return machine::Platform::trapBytes(
                    machine.addRoutine([&c](machine::Regs& r) { c.monitorEntry(r); }));
            case Code::subtest:
                break;
        }
        return machine::Platform::trapBytes(
            machine.addRoutine([&c, k](machine::Regs& r) { c.subtestEntry(k, r); }));
    });
}

void Plottest::setSubtestBody(int k, TestControl::SubtestBody body) {
    assert(k >= 1 && k <= 14);
    if (control_) {
        control_->setSubtestBody(k, std::move(body));
    } else {
        pending_[static_cast<std::size_t>(k - 1)] = std::move(body);
    }
}

void Plottest::setObserver(RunObserver* observer) {
    observer_ = observer;
    if (control_) control_->setObserver(observer);
}

TestControl& Plottest::control() {
    assert(control_);
    return *control_;
}

}  // namespace plottest
