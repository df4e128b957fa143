// Host cost of the serial waits that dominate a run against a silent or slow plotter.
#include <benchmark/benchmark.h>

#include "app/board.h"
#include "app/options.h"
#include "int14drv/int14drv.h"
#include "tests/machine/fake_console.h"

namespace {

struct Pc {
    testing_support::FakeConsole console;
    app::Board board{machine::MachineConfig{}, console, app::defaultChannels()};

    machine::Regs call(std::uint16_t ax) {
        machine::Regs r;
        r.ax = ax;
        r.dx = 1;
        board.machine().interrupt(0x14, r);
        return r;
    }
};

// One receive that times out: the wait the reply reader makes 150 times per silent position.
void receiveTimeout(benchmark::State& state, bool driver) {
    Pc pc;
    if (driver) pc.board.machine().run(std::make_unique<int14drv::Int14Drv>());
    pc.call(0x00A2);
    const auto emulatedStart = pc.board.machine().clock().now();
    for (auto _ : state) benchmark::DoNotOptimize(pc.call(0x0200));
    const double emulated =
        static_cast<double>(pc.board.machine().clock().now() - emulatedStart) / 1e9;
    state.counters["emulated_s_per_call"] =
        benchmark::Counter(emulated / static_cast<double>(state.iterations()));
    state.counters["emulated_per_host"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void BM_BiosReceiveTimeout(benchmark::State& state) {
    receiveTimeout(state, false);
}
void BM_DriverReceiveTimeout(benchmark::State& state) {
    receiveTimeout(state, true);
}

BENCHMARK(BM_BiosReceiveTimeout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DriverReceiveTimeout)->Unit(benchmark::kMicrosecond);

}  // namespace
