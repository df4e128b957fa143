// Scheduling many --type key presses: each is placed in time order as it is given.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "tests/machine/fake_console.h"

namespace {

// Keys given latest first, the order that costs a sorted list the most.
void BM_ScheduleTypedKeys(benchmark::State& state) {
    const auto n = state.range(0);
    for (auto _ : state) {
        testing_support::FakeConsole console;
        machine::Machine pc({}, console);
        for (std::int64_t i = n; i > 0; --i) pc.keyboard().schedule(i * 1'000'000, "x");
        benchmark::DoNotOptimize(pc.keyboard().peek());
    }
    state.SetComplexityN(n);
}

}  // namespace

BENCHMARK(BM_ScheduleTypedKeys)->Arg(6'000)->Arg(60'000)->Unit(benchmark::kMillisecond);
