// pa1175sim: the plotter simulator alone on a serial device of this computer, or on a new pty.
#include "app/cli.h"
#include "app/sim_session.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
    host::claimStandardDescriptors();  // before any file or pipe of ours takes their numbers
    auto parsed = app::simCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    app::SimSession session(std::get<app::SimOptions>(parsed));
    return session.run();
}
