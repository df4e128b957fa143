// Host cost of judging the plotter's answers on a line: one full check (subtest E) through the
// machine's INT 14h service, in fast mode, with nothing watching the line, with the judge alone
// (the built-in simulator's line) and with the judge and a sound plotter's model beside it (a
// device or network line). The simulator answers in all three, so the difference is what the
// judge and its model cost; over a real pty the session spends more besides (the device's
// calls), so the share is smaller there still.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/board.h"
#include "app/line_judge.h"
#include "app/options.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"
#include "tests/support/expected_texts.h"

namespace {

enum class Judged { none, answers, withModel };

struct JudgedSession {
    std::uint64_t answers = 0;
    std::unique_ptr<app::LineJudge> judge;
    testing_support::FakeConsole console{"YEK"};
    std::unique_ptr<app::Board> board;

    explicit JudgedSession(Judged how) {
        app::LineWatchers judges{};
        if (how != Judged::none) {
            judge = std::make_unique<app::LineJudge>([this](const app::Answer&) { ++answers; },
                                                     how == Judged::withModel);
            judge->keepDrawing(true);  // as with --plot or --view
            judges[1] = judge.get();
        }
        board =
            std::make_unique<app::Board>(machine::MachineConfig{}, console, app::defaultChannels(),
                                         plotter::Settings{}, app::LineWatchers{}, judges);
    }
    int run() { return board->machine().run(std::make_unique<plottest::Plottest>()); }
};

void fullCheck(benchmark::State& state, Judged how) {
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<JudgedSession>(how);
        state.ResumeTiming();
        benchmark::DoNotOptimize(session->run());
        if (session->judge) session->judge->finish(session->board->machine().clock().now());
        state.PauseTiming();
        if (session->console.out.find(testing_support::tally(0, 1)) == std::string::npos) {
            state.SkipWithError("the full check counted an error");
            break;
        }
        if (how != Judged::none && session->answers != 86) {
            state.SkipWithError("the judge did not tell every block's answer");
            break;
        }
        session.reset();
        state.ResumeTiming();
    }
}

void BM_FullCheckUnjudged(benchmark::State& state) {
    fullCheck(state, Judged::none);
}
void BM_FullCheckJudged(benchmark::State& state) {
    fullCheck(state, Judged::answers);
}
void BM_FullCheckJudgedWithModel(benchmark::State& state) {
    fullCheck(state, Judged::withModel);
}

BENCHMARK(BM_FullCheckUnjudged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCheckJudged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCheckJudgedWithModel)->Unit(benchmark::kMillisecond);

}  // namespace
