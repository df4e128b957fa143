#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/line_judge.h"
#include "app/output_file.h"
#include "app/progress.h"
#include "app/wire.h"
#include "devices/connection.h"
#include "plotter/panel.h"
#include "plotter/simulator.h"
#include "plottest/observer.h"

namespace app {

class Board;
class Panel;

// Whoever watches a session from outside it (a view of the bench, say). Every call comes on
// the session's own thread as the thing happens; each has a default that ignores it. pa1175sim
// serves one line, reported as channel 0, and has no board or programs.
class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    // The board is built and the session's own observers are on it; nothing has run yet.
    virtual void boardBuilt(Board& board) { (void)board; }
    // A plotter simulator and the panel that acts on it, before anything runs; ados tells
    // one per simulator channel, pa1175sim its one plotter as channel 0.
    virtual void plotterReady(int channel, plotter::Simulator& sim, Panel& panel) {
        (void)channel;
        (void)sim;
        (void)panel;
    }
    // A channel that leads to a device or a network port, and the judge of its plotter's
    // answers with the sound plotter's model whose sheet it draws; before anything runs.
    virtual void realLineReady(int channel, LineJudge& judge) {
        (void)channel;
        (void)judge;
    }
    // A replayed channel whose recording was made at a simulator: `sim` draws its sheet again
    // from the recording, before anything runs (its answers go nowhere; no panel acts on it).
    virtual void replayedPlotterReady(int channel, plotter::Simulator& sim) {
        (void)channel;
        (void)sim;
    }
    // A block's answer on a channel, as the computer took it, with a sound plotter's beside it
    // on a real line.
    virtual void answered(int channel, const Answer& answer) {
        (void)channel;
        (void)answer;
    }
    // How a channel's line can be told at any moment, for an observer that has no board to
    // look at: pa1175sim's port, its frame, the modem lines it shows and characters each way.
    virtual void lineDescribed(int channel, std::function<std::string()> describe) {
        (void)channel;
        (void)describe;
    }
    // Whether it reads the wire: a wire log hears every INT 14h call at its time, which
    // costs a fast session most of its speed.
    virtual bool wantsWire() const { return true; }
    // One finished line of a channel's wire log, without its line end.
    virtual void wireLine(int channel, const std::string& line) {
        (void)channel;
        (void)line;
    }
    // The PC's keyboard: `type` takes keys as if typed at its terminal, from any thread, until
    // the session has ended; false when they could not be queued.
    virtual void keyboardReady(std::function<bool(std::string_view)> type) { (void)type; }
    // The PC looks for a key: what its screen shows now is what a person sees while it waits.
    virtual void inputLooked() {}
    // Bytes the PC wrote to its screen, ISO 8859-5 as written.
    virtual void screen(std::span<const std::uint8_t> bytes) { (void)bytes; }
    // One of the program's own lines to the person (start-up lines, the panel's, warnings).
    virtual void message(const std::string& text) { (void)text; }
    // An action on the front panel of a channel's plotter.
    virtual void panel(int channel, const plotter::PanelEvent& event) {
        (void)channel;
        (void)event;
    }
    // What plottest does, as the session's report sees it.
    virtual void subtestStarted(int k, int chosen) {
        (void)k;
        (void)chosen;
    }
    virtual void errorCounted(const plottest::CountedError& error) { (void)error; }
    virtual void tallyPrinted(std::uint8_t errors, std::uint8_t cycles) {
        (void)errors;
        (void)cycles;
    }
    // Where plottest's check stands: at each subtest, block and tally.
    virtual void progress(const Progress& progress) { (void)progress; }
    // The kit's verdict on the session, right before it ends.
    virtual void verdict(const Verdict& verdict) { (void)verdict; }
    // A descriptor that becomes readable when the observer has something for the session
    // (a browser's click for the panel), for a session that sleeps until its descriptors
    // wake it (pa1175sim); -1 for none. woken() is told once it has.
    virtual int wakeFd() const { return -1; }
    virtual void woken() {}
    // Whether a pause may stop the session's clock: `refusal` is empty when it may, else why
    // not. Told once, before anything runs.
    virtual void clockOffered(const std::string& refusal) { (void)refusal; }
    // True while the observer wants the clock to stand still (set on any thread, read where
    // the session may wait); nullptr for one that never asks.
    virtual const std::atomic<bool>* pauseAsked() const { return nullptr; }
    // The clock stood still at `at`, or goes on again from there.
    virtual void clockPaused(bool paused, devices::Nanos at) {
        (void)paused;
        (void)at;
    }
    // The session is over with `status`, its files written; `reason` as the report says it,
    // or "refused" when it ended before the run (a file, a device or an option refused).
    virtual void ended(int status, const std::string& reason) {
        (void)status;
        (void)reason;
    }
};

// Every observer of a session, told in the order they came, each while its connection lasts.
class SessionObservers final : public SessionObserver {
  public:
    devices::Connection add(SessionObserver& observer) { return list_.add(&observer); }
    bool empty() const { return list_.empty(); }

    void boardBuilt(Board& board) override {
        each([&](auto& o) { o.boardBuilt(board); });
    }
    void plotterReady(int channel, plotter::Simulator& sim, Panel& panel) override {
        each([&](auto& o) { o.plotterReady(channel, sim, panel); });
    }
    void realLineReady(int channel, LineJudge& judge) override {
        each([&](auto& o) { o.realLineReady(channel, judge); });
    }
    void replayedPlotterReady(int channel, plotter::Simulator& sim) override {
        each([&](auto& o) { o.replayedPlotterReady(channel, sim); });
    }
    void answered(int channel, const Answer& answer) override {
        each([&](auto& o) { o.answered(channel, answer); });
    }
    void lineDescribed(int channel, std::function<std::string()> describe) override {
        each([&](auto& o) { o.lineDescribed(channel, describe); });
    }
    bool wantsWire() const override {
        bool wants = false;
        list_.each([&](const SessionObserver* o) { wants = wants || o->wantsWire(); });
        return wants;
    }
    void wireLine(int channel, const std::string& line) override {
        each([&](auto& o) { o.wireLine(channel, line); });
    }
    void keyboardReady(std::function<bool(std::string_view)> type) override {
        each([&](auto& o) { o.keyboardReady(type); });
    }
    void inputLooked() override {
        each([](auto& o) { o.inputLooked(); });
    }
    void screen(std::span<const std::uint8_t> bytes) override {
        each([&](auto& o) { o.screen(bytes); });
    }
    void message(const std::string& text) override {
        each([&](auto& o) { o.message(text); });
    }
    void panel(int channel, const plotter::PanelEvent& event) override {
        each([&](auto& o) { o.panel(channel, event); });
    }
    void subtestStarted(int k, int chosen) override {
        each([&](auto& o) { o.subtestStarted(k, chosen); });
    }
    void errorCounted(const plottest::CountedError& error) override {
        each([&](auto& o) { o.errorCounted(error); });
    }
    void tallyPrinted(std::uint8_t errors, std::uint8_t cycles) override {
        each([&](auto& o) { o.tallyPrinted(errors, cycles); });
    }
    void progress(const Progress& progress) override {
        each([&](auto& o) { o.progress(progress); });
    }
    void verdict(const Verdict& verdict) override {
        each([&](auto& o) { o.verdict(verdict); });
    }
    void ended(int status, const std::string& reason) override {
        each([&](auto& o) { o.ended(status, reason); });
    }
    // Every observer's wakeFd() that is one.
    std::vector<int> wakeFds() const {
        std::vector<int> fds;
        list_.each([&](const SessionObserver* o) {
            if (o->wakeFd() >= 0) fds.push_back(o->wakeFd());
        });
        return fds;
    }
    void woken() override {
        each([](auto& o) { o.woken(); });
    }
    void clockOffered(const std::string& refusal) override {
        each([&](auto& o) { o.clockOffered(refusal); });
    }
    // The first observer's that asks.
    const std::atomic<bool>* pauseAsked() const override {
        const std::atomic<bool>* asked = nullptr;
        list_.each([&](const SessionObserver* o) {
            if (!asked) asked = o->pauseAsked();
        });
        return asked;
    }
    void clockPaused(bool paused, devices::Nanos at) override {
        each([&](auto& o) { o.clockPaused(paused, at); });
    }

  private:
    template <typename F>
    void each(F f) {
        list_.each([&](SessionObserver* o) { f(*o); });
    }
    devices::Connected<SessionObserver*> list_;
};

// Whether the start-up lines are shown: asked for, or standard error is a terminal.
bool startupLinesWanted(bool verbose);

// Where --wire goes: a file, standard error ("-") or nowhere; and every wire line to the
// session's observers as well.
class WireOutput {
  public:
    // `toStderr` writes a line on standard error, where it shares the terminal with others;
    // false when it could not.
    WireOutput(std::function<bool(const std::string&)> toStderr, SessionObservers& observers)
        : toStderr_(std::move(toStderr)), observers_(observers) {}

    // Takes --wire's value (empty: no file); gives what failed when the file cannot be made.
    std::optional<std::string> open(const std::string& path);
    // Whether anyone reads wire lines: the option or an observer.
    bool wanted() const { return out_ || observers_.wantsWire(); }
    // A log of channel `ch` whose lines go wherever wire lines go.
    std::unique_ptr<WireLog> log(int channel);
    // Puts the file in place; what failed, if anything (on standard error too).
    std::optional<std::string> close();

  private:
    std::function<bool(const std::string&)> toStderr_;
    bool stderrFailed_ = false;
    SessionObservers& observers_;
    OutputFile file_;
    std::ostream* out_ = nullptr;
};

// What the picture leaves out when the drawing kept for it outgrew its bound; none when it
// did not.
std::optional<std::string> drawingCutNote(const plotter::Simulator& sim);

}  // namespace app
