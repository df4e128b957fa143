#include "app/session.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <utility>

#include "app/block_table.h"
#include "app/lines.h"
#include "app/programs.h"
#include "app/replay_end.h"
#include "host/session_signals.h"
#include "machine/session_end.h"
#include "monitor/monitor.h"
#include "plotter/protocol.h"
#include "plottest/plottest.h"

namespace app {

namespace {

// Ends the session in order when a signal has come.
void endOnSignal() {
    if (const int sig = host::SessionSignals::pending())
        throw machine::SessionEnd(
            machine::status::bySignal(sig),
            std::string("the session ended on ") + host::SessionSignals::name(sig),
            host::SessionSignals::name(sig));
}

// How a session's end reads on the command line: the core says what happened, this names the
// options that bear on it.
std::optional<std::string> endWords(const machine::SessionEnd& end, devices::Nanos limit) {
    if (end.status() == machine::status::timeLimit) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit) / 1e9);
        return std::string("ados: the session reached its --max-time of ") + seconds +
               " s of emulated time and was ended; give a longer --max-time if the run needs "
               "more";
    }
    if (!*end.what()) return std::nullopt;
    std::string words = std::string("ados: ") + end.what();
    if (end.keysCouldBeScheduled()) words += "; give the keys on standard input or with --type";
    return words;
}

}  // namespace

Session::Session(const Options& options)
    : opt_(options),
      wire_([this](const std::string& line) { return hostConsole_->message(line); }, observers_) {}

Session::~Session() = default;

void Session::say(const std::string& text) {
    hostConsole_->message(text);
    if (screenLog_) screenLog_->message(text);
    observers_.message(text);
}

int Session::run() {
    std::optional<int> refused = openFiles();
    if (!refused) refused = buildBoard();
    if (!refused) refused = attachObservers();
    if (refused) {
        observers_.ended(*refused, "refused");
        return *refused;
    }
    return finish(runPrograms());
}

// Every file is checked before anything starts, so a bad path costs no session.
std::optional<int> Session::openFiles() {
    if (auto error = files_.open(opt_)) {
        std::cerr << "ados: " << *error << '\n';
        return machine::status::usage;
    }
    if (auto error = records_.open(opt_.record, opt_.channels)) {
        std::cerr << "ados: " << *error << '\n';
        return machine::status::usage;
    }
    if (auto end = openConsole()) return end;
    config_.mhz = opt_.mhz;
    config_.wall = &wall_;
    // A real line runs at its own pace, and a person at the terminal watches the PC's: emulated
    // time follows the wall clock then.
    // A recording plays at the pace of emulated time, so it leaves the choice as it is.
    const bool anyDevice = std::any_of(opt_.channels.begin(), opt_.channels.end(), [](auto& c) {
        return c.kind == ChannelPlan::Kind::device && !c.path.starts_with(kReplayPrefix);
    });
    config_.clockMode = opt_.clockMode.value_or(anyDevice || console_->stdinIsTerminal()
                                                    ? machine::ClockMode::realtime
                                                    : machine::ClockMode::fast);
    if (anyDevice && config_.clockMode == machine::ClockMode::fast)
        say("ados: --fast with a serial device: the programs' waits for the line pass at once, "
            "so the device may seem not to answer; leave out --fast to wait in real time");
    if (auto error = wire_.open(opt_.wireFile)) {
        say("ados: " + *error);
        return machine::status::usage;
    }
    return std::nullopt;
}

// The terminal, and the screen as the PC writes it: to the terminal, the screen log and the
// observers.
std::optional<int> Session::openConsole() {
    hostConsole_ = std::make_unique<host::Console>(opt_.charset);
    hostConsole_->setInterruptCheck([this] { endIfAsked(); });
    console_ = std::make_unique<PanelConsole>(*hostConsole_);
    if (!opt_.logFile.empty()) {
        if (auto error = logFile_.open(opt_.logFile, "the log file")) {
            say("ados: " + *error);
            return machine::status::usage;
        }
        screenLog_ = std::make_unique<ScreenLog>(
            [this](const std::string& text) { logFile_.stream() << text; });
    }
    screen_ = std::make_unique<LoggedConsole>(
        *console_,
        [this](std::span<const std::uint8_t> b) {
            if (screenLog_) screenLog_->screen(b);
            if (operatorLines_) operatorLines_->screen(b);
            observers_.screen(b);
        },
        [this] { observers_.inputLooked(); });
    // Keys from the bench's page reach the PC as keys typed on standard input.
    if (!observers_.empty() && hostConsole_->acceptTypedKeys())
        observers_.keyboardReady([console = hostConsole_.get()](std::string_view keys) {
            return console->typeIn(keys);
        });
    startupLines_ = startupLinesWanted(opt_.verbose);
    if (auto hint = hostConsole_->charsetHint()) say(*hint);
    return std::nullopt;
}

// Each channel that leads somewhere has a wire log of its own on the one output.
void Session::makeWireLogs() {
    for (int ch = 0; ch < kChannels && wire_.wanted(); ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        const ChannelPlan& plan = opt_.channels[i];
        if (plan.kind == ChannelPlan::Kind::absent) continue;
        wires_[i] = wire_.log(ch);
        if (wireNamesChannel(opt_.channels, ch)) wires_[i]->nameChannel(ch);
        taps_[i] = std::make_unique<ChannelTap>(*wires_[i], ch, leadsTo(plan));
    }
}

void Session::sayWhereChannelsLead() {
    for (int ch = 0; ch < kChannels && startupLines_; ++ch) {
        const ChannelPlan& plan = opt_.channels[static_cast<std::size_t>(ch)];
        if (plan.kind == ChannelPlan::Kind::absent) continue;
        std::string line = "ados: channel " + std::to_string(ch) + " leads to " + leadsTo(plan);
        if (plan.kind == ChannelPlan::Kind::sim) {
            line += ", set to " + devices::frameText(opt_.simulator.frame);
            // A panel that does not start as the plotter's usual one keeps the PC waiting.
            const plotter::Settings& s = opt_.simulator;
            std::string panel;
            auto add = [&panel](const char* what) {
                panel += (panel.empty() ? "" : ", ") + std::string(what);
            };
            if (!s.power) add("switched off (it answers nothing; Ctrl-T n)");
            if (s.manual) add("in manual (it answers nothing; Ctrl-T c)");
            if (s.lowSpeed) add("at low speed");
            if (!panel.empty()) line += "; its panel: " + panel;
        }
        say(line);
    }
}

namespace {

// A real line is judged beside a sound plotter's model. A replay is judged as its recorded
// session was: one of the built-in simulator's line by its answers alone (that session had no
// model, and the simulator's own verdicts are not recorded), any other with the model too.
bool judgedByModel(const ChannelPlan& plan) {
    if (plan.kind != ChannelPlan::Kind::device) return false;
    return !plan.recording || plan.recording->header.line != "sim";
}

}  // namespace

std::optional<int> Session::buildBoard() {
    makeWireLogs();
    sayWhereChannelsLead();
    if (auto twice = deviceNamedTwice(opt_.channels)) {
        say("ados: " + *twice);
        return machine::status::usage;
    }
    // A device's warnings go to the screen and onto its channel's wire.
    auto warn = [this](int ch, const std::string& w, devices::Nanos at) {
        say("ados: " + w);
        if (auto& wire = wires_[static_cast<std::size_t>(ch)]) wire->event(w, at);
    };
    LineWatchers watchers{};
    for (int ch = 0; ch < kChannels; ++ch)
        watchers[static_cast<std::size_t>(ch)] =
            records_.pcWatcher(ch, taps_[static_cast<std::size_t>(ch)].get());
    LineWatchers judges{};
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        const ChannelPlan::Kind kind = opt_.channels[i].kind;
        if (kind != ChannelPlan::Kind::sim && kind != ChannelPlan::Kind::device) continue;
        judges_[i] = std::make_unique<LineJudge>([this, ch](const Answer& a) { answered(ch, a); },
                                                 judgedByModel(opt_.channels[i]));
        judges[i] = judges_[i].get();
        // Drawn again only for whoever looks at it: --plot or the bench.
        if (!opt_.channels[i].path.starts_with(kReplayPrefix) ||
            (!files_.wantsPicture() && observers_.empty()))
            continue;
        replayed_[i] = std::make_unique<ReplayedPlotter>();
        judgePairs_[i] = std::make_unique<devices::WatcherPair>(*judges_[i], *replayed_[i]);
        judges[i] = judgePairs_[i].get();
    }
    auto built =
        Board::build(config_, *screen_, opt_.channels, opt_.simulator,
                     lineOpener(
                         warn, [this](int ch, const Divergence& d) { replayDiverged(ch, d); },
                         [this](int ch, const std::string& text, devices::Nanos at) {
                             if (auto& wire = wires_[static_cast<std::size_t>(ch)])
                                 wire->event(text, at);
                         },
                         [this](int ch, const ReplayLine& line) {
                             const auto i = static_cast<std::size_t>(ch);
                             if (!replayed_[i]) return;
                             if (auto why = replayed_[i]->start(line.recording()))
                                 unreplayed_[i] = *why;
                         }),
                     watchers, judges, records_.peerWatchers());
    if (auto* error = std::get_if<std::string>(&built)) {
        say("ados: " + *error);
        return machine::status::usage;
    }
    board_ = std::move(std::get<0>(built));
    records_.start(opt_.channels, opt_.commandLine);
    return std::nullopt;
}

std::optional<int> Session::attachObservers() {
    Board& board = *board_;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (auto* sim = board.simulator(ch)) {
            sim->keepDrawing(files_.wantsPicture());
            sim->followCycles();  // a sheet per cycle, ended by plottest's tally
        }
        if (auto& judge = judges_[static_cast<std::size_t>(ch)])
            judge->keepDrawing(files_.wantsPicture());
    }
    attachReplayed();
    machine::Machine& pc = board.machine();
    // Without --report only the counts are kept, so a long session does not grow with cycles.
    report_ = std::make_unique<SessionReport>(opt_.commandLine, opt_, config_.clockMode, board,
                                              !opt_.reportFile.empty());
    pc.clock().setInterruptCheck([this] { endIfAsked(); },
                                 {host::SessionSignals::pendingWord(), &diverged_});
    offerPause();
    for (int ch = 0; ch < kChannels; ++ch) {
        plotter::Simulator* sim = board.simulator(ch);
        if (!sim) continue;
        if (WireLog* wire = wires_[static_cast<std::size_t>(ch)].get()) {
            wire->expectVerdicts(true);
            hooked_ +=
                sim->onVerdict([wire](const plotter::Simulator::Verdict& v) { wire->verdict(v); });
            hooked_ += sim->observePanel([wire](const plotter::PanelEvent& e) { wire->panel(e); });
        }
    }
    for (const auto& t : opt_.typed) pc.keyboard().schedule(t.at, t.keys);
    if (opt_.maxSeconds) pc.clock().setLimit(static_cast<devices::Nanos>(*opt_.maxSeconds * 1e9));
    if (auto end = attachPanel()) return end;
    if (wire_.wanted() || startupLines_)
        hooked_ += pc.onSerialCall(
            [this](const machine::Regs& in, const machine::Regs& out) { serialCall(in, out); });
    pc.setTrace(files_.trace());
    hooked_ += pc.onLoaded([this](const machine::Program& program, std::uint16_t seg,
                                  std::size_t size) { loaded(program, seg, size); });
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto* sim = board.simulator(ch)) {
            hooked_ += sim->observePanel([this, ch](const plotter::PanelEvent& e) {
                records_.panel(ch, e);
                observers_.panel(ch, e);
                if (operatorLines_) operatorLines_->panelActed(ch);
            });
            keepVerdicts(ch, *sim);
        }
    observers_.boardBuilt(board);
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto* sim = board.simulator(ch)) observers_.plotterReady(ch, *sim, *panel_);
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto& r = replayed_[static_cast<std::size_t>(ch)]; r && r->model())
            observers_.replayedPlotterReady(ch, *r->model());
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto& judge = judges_[static_cast<std::size_t>(ch)]; judge && judge->model())
            observers_.realLineReady(ch, *judge);
    return std::nullopt;
}

void Session::keepVerdicts(int ch, plotter::Simulator& sim) {
    hooked_ += sim.onVerdict([this, ch, s = &sim](const plotter::Simulator::Verdict& v) {
        const auto i = static_cast<std::size_t>(ch);
        lastVerdicts_[i] = SimVerdict{v, s->refused() != simRefused_[i]};
        simRefused_[i] = s->refused();
    });
}

void Session::attachReplayed() {
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        if (auto& r = replayed_[i]; r && r->model()) {
            r->model()->keepDrawing(files_.wantsPicture());
            keepVerdicts(ch, *r->model());
        }
        if (!unreplayed_[i].empty() && !opt_.plotFile.empty())
            say("ados: --plot: channel " + std::to_string(ch) +
                "'s recording is not drawn again: " + unreplayed_[i] +
                "; the picture is the sheet a sound plotter draws from the blocks sent");
    }
}

std::optional<int> Session::attachPanel() {
    Board& board = *board_;
    panel_ = std::make_unique<Panel>(
        board.machine().clock(), "ados", opt_.plotFile, [this](const std::string& t) { say(t); },
        console_->stdinIsTerminal());
    addPlotters(*panel_, board);
    for (const auto& p : opt_.panel) board.schedulePanel(p.at, p.command);
    if (!opt_.panel.empty() && panel_->empty()) {
        say("ados: --panel: no channel leads to the plotter simulator; give --line N=sim");
        return machine::status::usage;
    }
    hooked_ += connectPanelKeys(*console_, *panel_, board, opt_.channels,
                                [this] { return progressLine(); });
    const bool keys = console_->stdinIsTerminal() && !panel_->empty();
    operatorLines_ = std::make_unique<OperatorLines>(
        board, [this](const std::string& t) { say(t); }, startupLines_, keys);
    // A person at the terminal sees a scheduled action when it is due, also at a prompt.
    hooked_ += console_->onLook([this] {
        panel_->catchUp();
        operatorLines_->look();
    });
    // A click on the bench while the PC waits at a prompt on piped keys acts at once too.
    if (const auto fds = observers_.wakeFds(); !fds.empty())
        hostConsole_->wakeOn(fds.front(), [this] {
            observers_.woken();
            panel_->catchUp();
            operatorLines_->look();
        });
    if (keys && startupLines_) say("ados: Ctrl-T ? lists the plotter's panel keys");
    return std::nullopt;
}

// The line's set-up as INT 14h calls make it, for the wire and the start-up lines.
void Session::serialCall(const machine::Regs& in, const machine::Regs& out) {
    // Between two calls, as at a key look: a browser's click reaches the plotter also when
    // the keys come from a pipe.
    panel_->actOnAsked();
    if (in.dx >= kChannels) return;
    const auto i = static_cast<std::size_t>(in.dx);
    devices::LineEnd* end = board_->lineEnd(in.dx);
    if (!end) return;
    const std::uint8_t function = in.ah();
    const devices::Frame frame = end->frame();
    if (taps_[i])
        taps_[i]->serialCall(function, in.al(), out.ah(), frame, board_->machine().clock().now());
    operatorLines_->serialCall(in, out);
    const bool setUp =
        function == machine::serial::kInitialise || function == machine::serial::kDriverSetUp;
    if (startupLines_ && setUp && announced_[i] != frame) {
        announced_[i] = frame;
        say("ados: channel " + std::to_string(in.dx) + " set to " + devices::frameText(frame) +
            " by INT 14h function " + (function == 0 ? "0" : "FFh"));
    }
}

void Session::answered(int channel, const Answer& a) {
    const auto i = static_cast<std::size_t>(channel);
    // The built-in plotter's panel is in view: the code it showed for the block it answered.
    std::optional<plotter::PanelCode> panel;
    if (auto& r = replayed_[i]) r->advance(a.at);
    const std::optional<SimVerdict> v = std::exchange(lastVerdicts_[i], std::nullopt);
    if (plotter::Simulator* sim = pictured(channel)) {
        if (v && v->verdict.status == a.status && board_->simulator(channel))
            panel = v->verdict.code;
        // The picture marks every block the answers say was not taken, also one the plotter
        // took but whose answer went wrong on the way.
        constexpr int kFirstDrawing = 9;
        if (a.subtest >= kFirstDrawing && a.status != plotter::reply::kTaken && !(v && v->marked))
            sim->markOther(a.block, a.status != 0 ? a.status : '?');
    }
    report_->blockAnswered(channel, a, panel);
    observers_.answered(channel, a);
    WireLog* wire = wires_[i].get();
    if (!wire || !a.expected || a.expected->status == a.status) return;
    wire->answerNote(LineJudge::divergenceText(a), a.at);
}

void Session::loaded(const machine::Program& program, std::uint16_t seg, std::size_t size) {
    operatorLines_->plottestRuns(program.name() == "plottest");
    // A block belongs to the subtest chosen in the program that sends it.
    for (auto& wire : wires_)
        if (wire) wire->subtestChosen(std::nullopt);
    if (program.name() != "plottest") return;
    plottestRan_ = true;
    // --image-out: the plottest image as loaded, before it starts (copied only when asked for).
    if (!opt_.imageOut.empty()) files_.image(board_->machine().memory().read(seg, 0, size));
}

void Session::RunWatch::subtestStarted(int k, int chosen) {
    s_.subtest_ = chosen;
    s_.progress_.subtestStarted(k, chosen, s_.board_->machine().clock().now());
    for (auto& judge : s_.judges_)
        if (judge) judge->subtestStarted(k, s_.board_->machine().clock().now());
    s_.report_->subtestStarted(k, chosen);
    for (auto& wire : s_.wires_)
        if (wire) wire->subtestChosen(chosen);
    s_.observers_.subtestStarted(k, chosen);
    s_.tellProgress(true);
}

void Session::RunWatch::runStarted(int subtest, int cycles) {
    s_.progress_.runStarted(subtest, cycles, s_.board_->machine().clock().now());
}

void Session::RunWatch::blockSending(plottest::Block block) {
    s_.progress_.blockSending(block, s_.board_->machine().clock().now());
    s_.tellProgress(false);
}

void Session::tellProgress(bool always) {
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - progressTold_ < std::chrono::milliseconds(250)) return;
    progressTold_ = now;
    const Progress p = progress_.at(board_->machine().clock().now());
    observers_.progress(p);
    if (!startupLines_) return;
    // The title is short: the subtest, its block, the errors and the time left.
    std::string title = "ados: ";
    if (p.subtest == 0) {
        title += "plottest";
    } else {
        title += "subtest " + subtestKey(p.subtest) + " block " + std::to_string(p.block);
        if (p.blocks) title += "/" + std::to_string(*p.blocks);
        title += ", cycle " + std::to_string(p.cycle) + "/" + std::to_string(p.cycles);
    }
    title += ", " + std::to_string(p.errors) + (p.errors == 1 ? " error" : " errors");
    if (p.secondsLeft)
        title += ", " + std::to_string(static_cast<long>(*p.secondsLeft + 0.5)) + " s left";
    hostConsole_->title(title);
}

std::string Session::progressLine() {
    return "plottest: " + progress_.at(board_->machine().clock().now()).text;
}

void Session::RunWatch::errorCounted(const plottest::CountedError& error) {
    // The computer stopped waiting for the reply: what came is the answer.
    const bool gaveUp =
        error.message == plottest::Msg::noAnswer || error.message == plottest::Msg::inputError;
    if (auto* judge = error.channel < kChannels ? s_.judges_[error.channel].get() : nullptr) {
        const devices::Nanos now = s_.board_->machine().clock().now();
        if (gaveUp) judge->computerGaveUp(now);
        // A refused send: nothing more of the block goes out.
        if (error.message == plottest::Msg::outputError) judge->sendFailed(now);
    }
    s_.progress_.errorCounted();
    s_.report_->errorCounted(error);
    s_.observers_.errorCounted(error);
}

void Session::RunWatch::tallyPrinted(std::uint8_t errors, std::uint8_t cycles) {
    s_.report_->tallyPrinted(errors, cycles);
    s_.advanceReplayed();
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto* sim = s_.board_->simulator(ch)) sim->cycleEnded();
    for (auto& r : s_.replayed_)
        if (r) r->cycleEnded();
    for (auto& judge : s_.judges_)
        if (judge) judge->cycleEnded();
    s_.observers_.tallyPrinted(errors, cycles);
    s_.progress_.tallyPrinted();
    s_.tellProgress(true);
}

Session::Outcome Session::runPrograms() {
    machine::Machine& pc = board_->machine();
    hostStart_ = std::chrono::steady_clock::now();
    if (opt_.replaySpeed) pc.clock().setSpeed(*opt_.replaySpeed);
    pc.clock().startWall();
    Outcome outcome;
    try {
        for (const auto& name : opt_.programs) {
            auto program = makeProgram(name);
            if (auto* test = dynamic_cast<plottest::Plottest*>(program.get()))
                test->setObserver(&runWatch_);
            if (opt_.monitor && name == "plottest") {
                program = std::make_unique<monitor::Monitor>(std::move(program));
            }
            outcome.code = pc.run(std::move(program));
        }
    } catch (const machine::SessionEnd& end) {
        hostConsole_->restore();
        if (auto words = endWords(end, pc.clock().limit())) say(*words);
        outcome.code = end.status();
        outcome.endedNormally = false;
        outcome.by = end.by();
    }
    hostConsole_->restore();
    operatorLines_->finish();
    pc.setTrace(nullptr);
    advanceReplayed();
    for (auto& judge : judges_)
        if (judge) judge->finish(pc.clock().now());
    for (auto& wire : wires_)
        if (wire) wire->finish();
    return outcome;
}

int Session::endStatus(const Outcome& outcome) {
    machine::Machine& pc = board_->machine();
    int code = outcome.code;
    // The verdict: an error counted anywhere in a session whose programs ran to their end
    // fails it.
    if (outcome.endedNormally && report_->errors() > 0) code = 1;
    // A signal's status stands; a failed write outranks any other.
    const bool bySignal = host::SessionSignals::pending() != 0;
    if (!pc.hostWriteError().empty()) {
        if (!pc.screenReaderGone()) say("ados: " + pc.hostWriteError());
        if (!bySignal)
            code =
                pc.screenReaderGone() ? machine::status::readerGone : machine::status::writeFailed;
    }
    // The paper, judged: the drawing blocks the plotter did not take.
    if (opt_.strictDrawing && outcome.endedNormally && code == 0 && report_->drawingIncomplete())
        code = machine::status::drawingIncomplete;
    return code;
}

// A signal that came while the files were written still ends the session as a signal.
void Session::takeLateSignal(int& code, bool onScreen) {
    if (const int sig = host::SessionSignals::pending();
        sig && code != machine::status::bySignal(sig)) {
        const std::string line =
            std::string("ados: the session ended on ") + host::SessionSignals::name(sig);
        if (onScreen)
            say(line);
        else
            hostConsole_->message(line);
        code = machine::status::bySignal(sig);
    }
}

Verdict Session::writeReport(int& code, const Outcome& outcome) {
    const bool normally = outcome.endedNormally && !host::SessionSignals::pending();
    std::string by = outcome.by;
    if (const int sig = host::SessionSignals::pending(); sig && by.empty())
        by = host::SessionSignals::name(sig);
    const std::string drawingNote = report_->drawingNote();
    const Verdict verdict = progress_.verdict(code, normally, by, drawingNote, opt_.strictDrawing);
    // What the report says is what the process ends with, whatever signal comes from now on.
    const bool endedBySignal = host::SessionSignals::pending() != 0;
    host::SessionSignals::settle(code);
    if (auto error = files_.finishReport(
            [&] { return report_->json(code, endReason(code, normally), &verdict); })) {
        hostConsole_->message("ados: " + *error);
        if (!endedBySignal) code = machine::status::writeFailed;
        host::SessionSignals::settle(code);  // no report holds another
    }
    endedNormally_ = normally;
    return verdict;
}

int Session::finish(Outcome outcome) {
    int code = endStatus(outcome);
    hostConsole_->endLine();  // what the files say starts on a line of its own
    for (const auto& line : report_->drawingLines(!opt_.plotFile.empty(), !opt_.view.empty()))
        say(line);
    for (const auto& line : report_->divergenceLines()) say(line);
    bool written = finishFiles();
    if (opt_.stats) sayStats();
    takeLateSignal(code, true);
    // The log goes after the other files, with every message before it.
    if (screenLog_) screenLog_->finish();
    if (auto error = logFile_.close()) {
        hostConsole_->message("ados: " + *error);
        written = false;
    }
    if (!written && !host::SessionSignals::pending()) code = machine::status::writeFailed;
    // The report goes last, with the status the process ends with.
    takeLateSignal(code, false);
    const Verdict verdict = writeReport(code, outcome);
    hostConsole_->endLine();
    // The last line: the kit's verdict, in the words the report and the page use.
    if (startupLines_ && plottestRan_) hostConsole_->message("ados: " + verdict.text);
    hostConsole_->clearTitle();
    observers_.verdict(verdict);
    observers_.ended(code, endReason(code, endedNormally_));
    return code;
}

bool Session::finishFiles() {
    std::stringstream fileMessages;
    bool written = files_.finish(
        [&]() -> std::optional<std::string> {
            for (int ch = 0; ch < kChannels; ++ch)
                if (auto* sim = board_->simulator(ch)) {
                    if (auto cut = drawingCutNote(*sim))
                        fileMessages << "ados: --plot " << opt_.plotFile << ": " << *cut << '\n';
                    return sim->svg(opt_.picture);
                }
            // A replayed simulator: its sheet drawn again.
            for (int ch = 0; ch < kChannels; ++ch)
                if (auto* sim = pictured(ch)) return sim->svg(opt_.picture);
            // A real plotter: the sheet it was asked to draw.
            for (const auto& judge : judges_)
                if (judge && judge->model()) return judge->expectedSvg(opt_.picture);
            return std::nullopt;
        },
        fileMessages);
    for (std::string line; std::getline(fileMessages, line);) say(line);
    if (auto error = wire_.close()) {
        say("ados: " + *error);
        written = false;
    }
    if (!records_.close([this](const std::string& line) { say(line); })) written = false;
    return written;
}

plotter::Simulator* Session::pictured(int ch) {
    if (plotter::Simulator* sim = board_->simulator(ch)) return sim;
    auto& r = replayed_[static_cast<std::size_t>(ch)];
    return r ? r->model() : nullptr;
}

void Session::advanceReplayed() {
    for (auto& r : replayed_)
        if (r) r->advance(board_->machine().clock().now());
}

void Session::endIfAsked() {
    endOnSignal();
    if (diverged_) throw machine::SessionEnd(machine::status::replayDiverged, "");
}

void Session::replayDiverged(int ch, const Divergence& d) {
    diverged_ = 1;
    char at[32];
    std::snprintf(at, sizeof at, "%.6f s", static_cast<double>(d.at) / 1e9);
    // Named as the wire names the block's: by the script table, else the subtest chosen.
    const std::optional<int> k = d.blockSubtest ? std::optional<int>(d.blockSubtest) : subtest_;
    const std::string subtest =
        k ? std::string(1, "0123456789ABCDEF"[*k & 0xF]) : std::string("none");
    const std::string text = "the replay diverged at " + std::string(at) + ", subtest " + subtest +
                             ", " + d.text() + "; the session ends (status " +
                             std::to_string(machine::status::replayDiverged) + ")";
    say("ados: channel " + std::to_string(ch) + ": " + text);
    if (auto& wire = wires_[static_cast<std::size_t>(ch)]) wire->event(text, d.at);
    if (report_) report_->replayDiverged(divergenceJson(ch, k, d));
}

void Session::sayStats() {
    machine::Machine& pc = board_->machine();
    const double host =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart_).count();
    char line[160];
    std::snprintf(line, sizeof line,
                  "emulated %.3f s, host %.3f s, %llu serial calls, %llu port accesses",
                  static_cast<double>(pc.clock().now()) / 1e9, host,
                  static_cast<unsigned long long>(pc.stats().serialCalls),
                  static_cast<unsigned long long>(pc.stats().portAccesses));
    say(line);
}

}  // namespace app
