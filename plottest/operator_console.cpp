#include "plottest/operator_console.h"

#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/monitor_service.h"

namespace plottest {

using machine::Regs;
namespace dos = machine::dos;
namespace keyboard = machine::keyboard;
namespace mon = machine::monitor_service;

Regs PlatformConsole::regs() const {
    Regs r;
    r.ds = r.es = segment_;
    return r;
}

void DosConsole::print(std::uint16_t message) {
    Regs r = regs();
    r.ax = dos::ax(dos::kPrintString);
    r.dx = static_cast<std::uint16_t>(message + 1);
    machine_.interrupt(dos::kInterrupt, r);
}

std::uint8_t DosConsole::waitKey() {
    Regs r = regs();
    r.ax = dos::ax(dos::kReadKeyEcho);
    machine_.interrupt(dos::kInterrupt, r);
    return r.al();
}

std::optional<std::uint8_t> DosConsole::pollKey() {
    Regs r = regs();
    r.ax = machine::ax(keyboard::kKeyWaiting);
    machine_.interrupt(keyboard::kInterrupt, r);
    if (r.flag(Regs::ZF)) return std::nullopt;
    r.ax = machine::ax(keyboard::kReadKey);
    machine_.interrupt(keyboard::kInterrupt, r);
    return r.al();
}

void MonitorConsole::print(std::uint16_t message) {
    Regs r = regs();
    r.ax = machine::ax(mon::kPrintMessage);
    r.bx = message;
    machine_.interrupt(mon::kTextInterrupt, r);
}

std::uint8_t MonitorConsole::waitKey() {
    Regs r = regs();
    do {
        r.ax = machine::ax(mon::kKeyWaiting);
        machine_.interrupt(mon::kKeyInterrupt, r);
    } while (r.flag(Regs::ZF));
    r.ax = machine::ax(mon::kReadKey);
    machine_.interrupt(mon::kKeyInterrupt, r);
    return r.al();
}

std::optional<std::uint8_t> MonitorConsole::pollKey() {
    // AH alone: the poll leaves AL as it finds it.
    Regs r = regs();
    r.setAh(mon::kKeyWaiting);
    machine_.interrupt(mon::kKeyInterrupt, r);
    if (r.flag(Regs::ZF)) return std::nullopt;
    r.setAh(mon::kReadKey);
    machine_.interrupt(mon::kKeyInterrupt, r);
    return r.al();
}

std::uint8_t MonitorConsole::pauseKey() {
    Regs r = regs();
    r.ax = machine::ax(mon::kReadKey);
    machine_.interrupt(mon::kKeyInterrupt, r);
    return r.al();
}

}  // namespace plottest
