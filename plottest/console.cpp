#include "plottest/console.h"

#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/monitor_service.h"

namespace plottest {

namespace {

namespace dos = machine::dos;
namespace keyboard = machine::keyboard;
namespace mon = machine::monitor_service;
using machine::Regs;

// A call of the program's, with its own segment in DS and ES.
Regs call(std::uint16_t segment, std::uint8_t function) {
    Regs r;
    r.ds = r.es = segment;
    r.ax = machine::ax(function);
    return r;
}

}  // namespace

void DosConsole::show(std::uint16_t message) {
    Regs r = call(seg_, dos::kPrintString);
    r.dx = static_cast<std::uint16_t>(message + 1);
    m_.interrupt(dos::kInterrupt, r);
}

std::uint8_t DosConsole::takeKey() {
    Regs r = call(seg_, dos::kReadKeyEcho);
    m_.interrupt(dos::kInterrupt, r);
    return r.al();
}

std::optional<std::uint8_t> DosConsole::pollKey() {
    Regs r = call(seg_, keyboard::kKeyWaiting);
    m_.interrupt(keyboard::kInterrupt, r);
    if (r.flag(Regs::ZF)) return std::nullopt;
    r.ax = machine::ax(keyboard::kReadKey);
    m_.interrupt(keyboard::kInterrupt, r);
    return r.al();
}

void MonitorConsole::show(std::uint16_t message) {
    Regs r = call(seg_, mon::kPrintMessage);
    r.bx = message;
    m_.interrupt(mon::kTextInterrupt, r);
}

bool MonitorConsole::keyWaiting() {
    Regs r = call(seg_, mon::kKeyWaiting);
    m_.interrupt(mon::kKeyInterrupt, r);
    return !r.flag(Regs::ZF);
}

std::uint8_t MonitorConsole::waitKey() {
    // Each look is a call the monitor serves; it blocks on the keys once the looks repeat.
    while (!keyWaiting()) {
    }
    return takeKey();
}

std::uint8_t MonitorConsole::takeKey() {
    Regs r = call(seg_, mon::kReadKey);
    m_.interrupt(mon::kKeyInterrupt, r);
    return r.al();
}

std::optional<std::uint8_t> MonitorConsole::pollKey() {
    if (!keyWaiting()) return std::nullopt;
    return takeKey();
}

}  // namespace plottest
