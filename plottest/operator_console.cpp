#include "plottest/operator_console.h"

#include "machine/dos.h"
#include "machine/keyboard_service.h"
#include "machine/monitor_service.h"
#include "machine/platform.h"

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

std::optional<std::uint8_t> PlatformConsole::takeKey(Regs& r, std::uint8_t interrupt,
                                                     std::uint8_t waiting, std::uint8_t read,
                                                     bool keepAl) {
    auto load = [&](std::uint8_t function) {
        if (keepAl)
            r.setAh(function);
        else
            r.ax = machine::ax(function);
    };
    load(waiting);
    platform_.interrupt(interrupt, r);
    if (r.flag(Regs::ZF)) return std::nullopt;
    load(read);
    platform_.interrupt(interrupt, r);
    return r.al();
}

void DosConsole::print(std::uint16_t message) {
    Regs r = regs();
    r.ax = machine::ax(dos::kPrintString);
    r.dx = static_cast<std::uint16_t>(message + 1);
    platform_.interrupt(dos::kInterrupt, r);
}

std::uint8_t DosConsole::waitKey() {
    Regs r = regs();
    r.ax = machine::ax(dos::kReadKeyEcho);
    platform_.interrupt(dos::kInterrupt, r);
    return r.al();
}

std::optional<std::uint8_t> DosConsole::pollKey() {
    Regs r = regs();
    return takeKey(r, keyboard::kInterrupt, keyboard::kKeyWaiting, keyboard::kReadKey);
}

void MonitorConsole::print(std::uint16_t message) {
    Regs r = regs();
    r.ax = machine::ax(mon::kPrintMessage);
    r.bx = message;
    platform_.interrupt(mon::kTextInterrupt, r);
}

std::uint8_t MonitorConsole::waitKey() {
    Regs r = regs();
    for (;;) {
        if (const auto key = takeKey(r, mon::kKeyInterrupt, mon::kKeyWaiting, mon::kReadKey))
            return *key;
    }
}

std::optional<std::uint8_t> MonitorConsole::pollKey() {
    // The monitor's key poll sets AH alone; the wait for keys asks with AL = 0.
    Regs r = regs();
    return takeKey(r, mon::kKeyInterrupt, mon::kKeyWaiting, mon::kReadKey, true);
}

std::uint8_t MonitorConsole::pauseKey() {
    Regs r = regs();
    r.ax = machine::ax(mon::kReadKey);
    platform_.interrupt(mon::kKeyInterrupt, r);
    return r.al();
}

}  // namespace plottest
