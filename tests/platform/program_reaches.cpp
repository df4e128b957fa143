// A program of the kit, built as the programs are: against the platform's headers alone.
// Built plainly it compiles; with REACH set it reaches past the platform, and must not.
#include "machine/platform.h"
#include "machine/serial_service.h"

#if REACH == 1
#include "machine/machine.h"  // the whole PC: its keyboard, clock and session hooks
#elif REACH == 2
#include "host/console.h"  // the host's terminal
#endif

namespace {

[[maybe_unused]] std::uint8_t lineStatus(machine::Platform& pc) {
    machine::Regs r;
    r.ax = machine::ax(machine::serial::kStatus);
#if REACH == 3
    pc.keyboard();  // the PC's keyboard is the machine's, not the program's
#endif
    pc.interrupt(machine::serial::kInterrupt, r);
    return r.ah();
}

}  // namespace
