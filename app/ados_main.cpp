// ados: the emulated PC that runs the kit's programs on this computer.
#include "app/bench_view.h"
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
    const app::Options& options = std::get<app::Options>(parsed);
    // A fast session shows no wire (it would run many times slower), unless --wire asks.
    auto view = app::startBenchView(options.view, options.viewToken, "ados",
                                    options.clockMode != machine::ClockMode::fast);
    if (const int* status = std::get_if<int>(&view)) return *status;
    // The session, which tells the view, goes before it; the view's watch goes first of all.
    app::Session session(options);
    devices::Connection watching;
    if (auto& v = std::get<0>(view)) watching = session.observe(*v);
    return session.run();
}
