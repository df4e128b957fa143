#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/board.h"
#include "app/channel_records.h"
#include "app/line_judge.h"
#include "app/operator_lines.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/panel.h"
#include "app/panel_console.h"
#include "app/progress.h"
#include "app/replay_end.h"
#include "app/replayed_plotter.h"
#include "app/report.h"
#include "app/screen_log.h"
#include "app/session_files.h"
#include "app/session_output.h"
#include "app/wire.h"
#include "host/console.h"
#include "host/wall_clock.h"
#include "machine/machine.h"

namespace app {

// One session of ados, in the phases a reader can name: open the files (and the console),
// build the board, attach the observers, run the programs, finish. It owns the board and
// everything that watches it; an observer from outside joins through observe().
class Session {
  public:
    // `options` must outlive the session.
    explicit Session(const Options& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Someone else who watches the session; before run(). It is told while the connection
    // lasts, so either may go first.
    devices::Connection observe(SessionObserver& observer) { return observers_.add(observer); }
    // The whole session, once: the status to exit with.
    int run();

    // One line of ours to the person: on a line of its own on the screen, in the screen log
    // and to the observers.
    void say(const std::string& text);

  private:
    struct Outcome {
        int code = 0;
        bool endedNormally = true;
        std::string by;  // who or what ended it, when it did not end normally
    };
    // Each phase gives the status to end with at once when it cannot go on.
    std::optional<int> openFiles();
    std::optional<int> openConsole();
    std::optional<int> buildBoard();
    std::optional<int> attachObservers();
    std::optional<int> attachPanel();
    Outcome runPrograms();
    int finish(Outcome outcome);
    int endStatus(const Outcome& outcome);
    void takeLateSignal(int& code, bool onScreen);
    // The report, with the status the process ends with; after it no signal changes that.
    Verdict writeReport(int& code, const Outcome& outcome);
    bool finishFiles();
    void makeWireLogs();
    void sayWhereChannelsLead();
    void serialCall(const machine::Regs& in, const machine::Regs& out);
    void loaded(const machine::Program& program, std::uint16_t seg, std::size_t size);
    void sayStats();
    // A replayed channel's PC sent what the recording does not hold: said, on the wire, in the
    // report; the session ends at the next look.
    void replayDiverged(int ch, const Divergence& d);
    void endIfAsked();
    // Why a pause may not stop this session's clock; nothing when it may.
    std::optional<std::string> pauseRefusal() const;
    // Tells the observers whether the clock may stand still, and where it may, looks for a
    // pause at every check of the clock.
    void offerPause();
    // The bench asked the clock to stand still: the session waits, signals and the panel's
    // keys still heard, until it is asked to go on; then the wall counts on from there.
    void holdWhilePaused();
    void waitPaused();
    // Where the check stands, to the observers and the terminal's title; `always`: also when
    // it was told less than a moment ago.
    void tellProgress(bool always);
    std::string progressLine();

    // What plottest does, for the report and the observers.
    class RunWatch final : public plottest::RunObserver {
      public:
        explicit RunWatch(Session& s) : s_(s) {}
        void subtestStarted(int k, int chosen) override;
        void errorCounted(const plottest::CountedError& error) override;
        void tallyPrinted(std::uint8_t errors, std::uint8_t cycles) override;
        void runStarted(int subtest, int cycles) override;
        void blockSending(plottest::Block block) override;

      private:
        Session& s_;
    };

    const Options& opt_;
    SessionObservers observers_;
    SessionFiles files_;
    std::unique_ptr<host::Console> hostConsole_;
    std::unique_ptr<PanelConsole> console_;
    std::unique_ptr<ScreenLog> screenLog_;
    OutputFile logFile_;
    std::unique_ptr<LoggedConsole> screen_;
    bool startupLines_ = false;
    host::WallClock wall_;  // the real-time clock's; before the board, which reads it
    machine::MachineConfig config_;
    WireOutput wire_;
    std::array<std::unique_ptr<WireLog>, kChannels> wires_;
    std::array<std::unique_ptr<ChannelTap>, kChannels> taps_;
    // Each plotter's answers, read off the PC's end; on a real line with a sound plotter's
    // model beside it. Before the board, whose line ends tell them.
    std::array<std::unique_ptr<LineJudge>, kChannels> judges_;
    // A replayed simulator's sheet, drawn again from its recording, watching the PC's end
    // beside the judge.
    std::array<std::unique_ptr<ReplayedPlotter>, kChannels> replayed_;
    std::array<std::unique_ptr<devices::WatcherPair>, kChannels> judgePairs_;
    std::array<std::string, kChannels> unreplayed_;  // why a replay's sheet is not drawn again
    // The simulator whose drawing is a channel's picture: the built-in one, or a replayed one.
    plotter::Simulator* pictured(int ch);
    // Brings the replayed simulators' sheets up to now.
    void advanceReplayed();
    // Their drawing as the session's outputs want it, their verdicts kept as the built-in
    // simulator's are.
    void attachReplayed();
    // A simulator's verdict on the block being answered, kept for its answer.
    void keepVerdicts(int ch, plotter::Simulator& sim);
    // The built-in simulator's verdict on the block being answered, and whether it marked the
    // block in its drawing itself.
    struct SimVerdict {
        plotter::Simulator::Verdict verdict;
        bool marked = false;
    };
    std::array<std::optional<SimVerdict>, kChannels> lastVerdicts_;
    bool endedNormally_ = true;  // as the report says
    std::array<std::uint64_t, kChannels> simRefused_{};
    void answered(int channel, const Answer& answer);
    RunWatch runWatch_{*this};  // plottest, in the board's machine, points at it
    std::unique_ptr<Board> board_;
    // What points into the board comes after it, and goes before it.
    std::unique_ptr<SessionReport> report_;
    std::unique_ptr<Panel> panel_;
    std::unique_ptr<OperatorLines> operatorLines_;
    // The line's set-up as INT 14h calls made it, for the start-up lines.
    std::array<std::optional<devices::Frame>, kChannels> announced_;
    std::chrono::steady_clock::time_point hostStart_;
    ChannelRecords records_;
    std::optional<int> subtest_;                     // the one running, for a divergence's place
    int diverged_ = 0;                               // a word the clock's interrupt check looks at
    const std::atomic<bool>* pauseAsked_ = nullptr;  // the bench's, in a session that may pause
    bool holding_ = false;
    CheckProgress progress_;
    bool plottestRan_ = false;
    std::chrono::steady_clock::time_point progressTold_{};
    // The hooks on the board, the console and the plotters that call back into the members
    // above: last, so they are undone first.
    devices::Connections hooked_;
};

}  // namespace app
