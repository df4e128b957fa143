// pa1175sim: the plotter simulator alone on a serial device of this computer, or on a new pty.
#include "app/bench_view.h"
#include "app/cli.h"
#include "app/sim_session.h"
#include "host/session_signals.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
    // First of all: no file of ours takes a standard stream's number, and no signal finds the
    // default action.
    host::claimStandardDescriptors();
    host::SessionSignals signals;
    auto parsed = app::simCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const app::SimOptions& options = std::get<app::SimOptions>(parsed);
    auto view = app::startBenchView(options.view, options.viewToken, "pa1175sim", true);
    if (const int* status = std::get_if<int>(&view)) return *status;
    // The session, which tells the view, goes before it; the view's watch goes first of all.
    app::SimSession session(options);
    devices::Connection watching;
    if (auto& v = std::get<0>(view)) watching = session.observe(*v);
    return session.run();
}
