// pa1175sim: the plotter simulator alone on a serial device of this computer, or on a new pty.
#include "app/bench_view.h"
#include "app/cli.h"
#include "app/sim_session.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
    host::claimStandardDescriptors();  // before any file or pipe of ours takes their numbers
    auto parsed = app::simCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const app::SimOptions& options = std::get<app::SimOptions>(parsed);
    auto view = app::startBenchView(options.view, "pa1175sim", true);
    if (const int* status = std::get_if<int>(&view)) return *status;
    // Made after the bench and gone before it: the bench's server ends while it goes.
    app::SimSession session(options);
    if (auto& v = std::get<0>(view)) session.observe(*v);
    return session.run();
}
