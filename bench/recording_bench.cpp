// Host cost of keeping a line and of playing it back: one full check in fast mode on the
// simulator, as ados runs it (the line's judge at the PC's end), with its line recorded (the
// goal: at most 5 % above the same check unrecorded), and the same check against its
// recording instead of the simulator, the file read and checked in the timing (the goal: no
// slower than on the simulator).
//
// Time is the session's wall time, the recording's last write and close included. Each
// iteration writes a new file, as a session usually does: rewriting one that exists adds what
// the filesystem spends on truncating it (on ext4, a flush of it at close).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/board.h"
#include "app/line_judge.h"
#include "app/options.h"
#include "app/recording.h"
#include "app/replay_end.h"
#include "plotter/settings.h"
#include "plottest/plottest.h"
#include "tests/machine/fake_console.h"
#include "tests/support/expected_texts.h"

namespace {

const std::string kKeys = "YEK";

std::string benchFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kit-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Channel 1 led to the simulator, or to the recording at `replay`.
app::ChannelPlans channels(const std::string& replay) {
    app::ChannelPlans plans = app::defaultChannels();
    if (!replay.empty()) {
        plans[1].kind = app::ChannelPlan::Kind::device;
        plans[1].path = std::string(app::kReplayPrefix) + replay;
    }
    return plans;
}

app::LineOpener replayOpener() {
    return [](int, const app::ChannelPlan& plan,
              const devices::TimeSource& clock) -> std::variant<app::ExternalLine, std::string> {
        auto opened = app::ReplayLine::open(plan.path.substr(app::kReplayPrefix.size()), clock, {});
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        return app::ExternalLine{std::move(std::get<0>(opened)), {}};
    };
}

// One full check on a fresh PC, its line recorded to `record` and/or played from `replay`.
struct Session {
    testing_support::FakeConsole console{kKeys};
    app::LineJudge judge{[](const app::Answer&) {}, false};
    std::unique_ptr<app::LineRecorder> recorder;
    std::unique_ptr<app::Board> board;

    // False, with the reason in `error`, when it cannot be built.
    bool build(const std::string& record, const std::string& replay, std::string& error) {
        app::LineWatchers pc{}, plotter{}, judges{};
        judges[1] = &judge;
        if (!record.empty()) {
            auto opened = app::LineRecorder::open(record, "--record");
            if (auto* e = std::get_if<std::string>(&opened)) return error = *e, false;
            recorder = std::move(std::get<0>(opened));
            pc[1] = &recorder->atPc();
            plotter[1] = &recorder->atPlotter();
        }
        auto built = app::Board::build(machine::MachineConfig{}, console, channels(replay),
                                       plotter::Settings{}, replayOpener(), pc, judges, plotter);
        if (auto* e = std::get_if<std::string>(&built)) return error = *e, false;
        board = std::move(std::get<0>(built));
        if (recorder) {
            app::RecordingHeader h;
            h.end = "plotter";
            h.line = "sim";
            recorder->start(h);
        }
        return true;
    }
    int run() {
        const int status = board->machine().run(std::make_unique<plottest::Plottest>());
        if (recorder) (void)recorder->close();
        return status;
    }
    bool noErrorCounted() const {
        return console.out.find(testing_support::tally(0, 1)) != std::string::npos;
    }
};

void fullCheck(benchmark::State& state, const std::string& record, const std::string& replay) {
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>();
        std::string error;
        state.ResumeTiming();
        // A replay's file is read as the board is built: that is part of its cost.
        if (!session->build(record, replay, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(session->run());
        state.PauseTiming();
        if (!session->noErrorCounted()) {
            state.SkipWithError("the full check counted an error");
            break;
        }
        session.reset();
        if (!record.empty()) std::filesystem::remove(record);
        state.ResumeTiming();
    }
}

void BM_FullCheckOnTheSimulator(benchmark::State& state) {
    fullCheck(state, "", "");
}

void BM_FullCheckRecorded(benchmark::State& state) {
    const std::string file = benchFile("recorded.jsonl");
    fullCheck(state, file, "");
    Session last;
    std::string error;
    if (!last.build(file, "", error)) return;
    last.run();
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove(file);
}

void BM_FullCheckReplayed(benchmark::State& state) {
    const std::string file = benchFile("replayed.jsonl");
    {
        Session made;
        std::string error;
        if (!made.build(file, "", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        made.run();
    }
    fullCheck(state, "", file);
    std::filesystem::remove(file);
}

BENCHMARK(BM_FullCheckOnTheSimulator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCheckRecorded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCheckReplayed)->Unit(benchmark::kMillisecond);

}  // namespace
