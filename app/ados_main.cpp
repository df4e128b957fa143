// ados: the emulated PC that runs the kit's programs on this computer.
#include "app/cli.h"
#include "app/session.h"
#include "host/session_signals.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
    // First of all: no file of ours takes a standard stream's number, and no signal finds the
    // default action.
    host::claimStandardDescriptors();
    host::SessionSignals signals;
    auto parsed = app::adosCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    app::Session session(std::get<app::Options>(parsed));
    return session.run();
}
