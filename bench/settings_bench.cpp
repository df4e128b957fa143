// Many --sim settings on one command line: each is checked against the ones before it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "plotter/settings.h"

namespace {

void BM_ApplyRepeatedSimSettings(benchmark::State& state) {
    const std::vector<std::string> given(static_cast<std::size_t>(state.range(0)), "speed=2400");
    for (auto _ : state) {
        plotter::Settings s;
        benchmark::DoNotOptimize(s.applyAll(given));
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ApplyRepeatedSimSettings)->Arg(8'000)->Arg(16'000)->Unit(benchmark::kMillisecond);
