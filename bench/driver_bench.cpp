// Host cost of a whole full check (subtest E) on the simulator, through the BIOS serial service
// and through int14drv: the driver polls the chips port by port, the BIOS does not.
#include <benchmark/benchmark.h>

#include <cassert>

#include "app/board.h"
#include "app/options.h"
#include "int14drv/int14drv.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"

namespace {

// Standard mode, subtest E, then K at the next dialog.
void fullCheck(benchmark::State& state, bool driver) {
    double emulated = 0;
    for (auto _ : state) {
        testing_support::FakeConsole console("\rEK");
        app::Board board{machine::MachineConfig{}, console, app::defaultChannels()};
        machine::Machine& pc = board.machine();
        if (driver) pc.run(std::make_unique<int14drv::Int14Drv>());
        const auto start = pc.clock().now();
        const int code = pc.run(std::make_unique<plottest::Plottest>());
        assert(code == 0);
        (void)code;
        emulated += static_cast<double>(pc.clock().now() - start) / 1e9;
        benchmark::DoNotOptimize(console.out);
    }
    state.counters["emulated_s_per_run"] =
        benchmark::Counter(emulated / static_cast<double>(state.iterations()));
    state.counters["emulated_per_host"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void BM_BiosFullCheck(benchmark::State& state) {
    fullCheck(state, false);
}
void BM_DriverFullCheck(benchmark::State& state) {
    fullCheck(state, true);
}

BENCHMARK(BM_BiosFullCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverFullCheck)->Unit(benchmark::kMillisecond);

}  // namespace
