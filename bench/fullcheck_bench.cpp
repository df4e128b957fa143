// Host cost of one full check (subtest E: 86 blocks, their pacing pauses and every reply wait)
// against the plotter simulator through the machine's own INT 14h service, in fast mode: the
// virtual clock runs through the emulated minute while the host spends milliseconds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/board.h"
#include "app/options.h"
#include "plotter/settings.h"
#include "plottest/plottest.h"
#include "plottest/texts.h"
#include "tests/machine/fake_console.h"
#include "tests/support/expected_texts.h"

namespace {

// One session of plottest on a fresh PC: the keys, then K at the dialog.
struct Session {
    testing_support::FakeConsole console;
    app::Board board;

    Session(const std::string& keys, const plotter::Settings& sim)
        : console(keys), board(machine::MachineConfig{}, console, app::defaultChannels(), sim) {}

    int run() { return board.machine().run(std::make_unique<plottest::Plottest>()); }
    double emulatedSeconds() { return static_cast<double>(board.machine().clock().now()) / 1e9; }
    bool noErrorCounted() const {
        return console.out.find(testing_support::tally(0, 1)) != std::string::npos;
    }
};

// Each iteration: one full check, set up and torn down outside the timing.
void fullCheck(benchmark::State& state, const std::string& keys, const plotter::Settings& sim) {
    double emulated = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>(keys, sim);
        state.ResumeTiming();
        benchmark::DoNotOptimize(session->run());
        state.PauseTiming();
        if (!session->noErrorCounted()) {
            state.SkipWithError("the full check counted an error");
            break;
        }
        emulated += session->emulatedSeconds();
        session.reset();
        state.ResumeTiming();
    }
    const double cycles = static_cast<double>(state.iterations());
    // Emulated seconds of one cycle, and emulated seconds per host second.
    state.counters["emulated_s_per_cycle"] = benchmark::Counter(emulated / cycles);
    state.counters["emulated_per_host"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void BM_FullCheckBios(benchmark::State& state) {
    fullCheck(state, "YEK", plotter::Settings{});
}

void BM_FullCheckBiosChecksum(benchmark::State& state) {
    plotter::Settings sim;
    sim.apply("checksum=on");
    fullCheck(state, "N\r\r\r\r\rYNNEK", sim);
}

BENCHMARK(BM_FullCheckBios)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCheckBiosChecksum)->Unit(benchmark::kMillisecond);

}  // namespace
