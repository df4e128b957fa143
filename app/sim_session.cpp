#include "app/sim_session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>

#include "host/session_signals.h"

namespace app {

namespace {

constexpr std::uint8_t kCtrlC = 0x03;

// A line on standard error; the terminal may be in raw mode for the panel's keys, and its line
// ends then are CR LF.
bool toStderr(const std::string& line) {
    std::cerr << line << lineEndFor(STDERR_FILENO) << std::flush;
    return !std::cerr.fail();
}

std::string endReason(int status, bool byOperator) {
    switch (status) {
        case kSimEnded:
            return byOperator ? "normal" : "signal";
        case kSimDeviceLost:
            return "device lost";
        case kSimHostFailed:
            return "host failed";
        case kSimWriteFailed:
            return "write failed";
        case kSimReplayDiverged:
            return "replay diverged";
        default:
            return "refused";
    }
}

}  // namespace

SimSession::SimSession(const SimOptions& options) : opt_(options), wire_(toStderr, observers_) {}

SimSession::~SimSession() = default;

void SimSession::sayLine(const std::string& line) {
    toStderr(line);
    observers_.message(line);
}

void SimSession::warn(const std::string& text) {
    sayLine("pa1175sim: " + text);
    if (wireLog_) wireLog_->event(text, clock_.now());
}

int SimSession::run() {
    std::optional<int> refused = openFiles();
    if (!refused) refused = openPort();
    if (refused) {
        observers_.ended(*refused, endReason(*refused, false));
        return *refused;
    }
    buildPlotter();
    attachObservers();
    return finish(serve());
}

std::optional<int> SimSession::openFiles() {
    // Each signal that stops the simulator ends it in order, its picture written.
    if (host::SessionSignals::wakeFd() < 0) {
        std::cerr << "pa1175sim: cannot watch for signals (no pipe for them); free some file "
                     "descriptors and start again\n";
        return kSimHostFailed;
    }
    // The picture's path is checked before serving, and the file is written whole at the end.
    if (!opt_.plotFile.empty()) {
        auto opened = PlotOutput::open(opt_.plotFile);
        if (auto* error = std::get_if<std::string>(&opened)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kSimUsage;
        }
        plot_ = std::move(std::get<0>(opened));
    }
    startupLines_ = startupLinesWanted(opt_.verbose);
    if (auto error = wire_.open(opt_.wireFile)) {
        std::cerr << "pa1175sim: " << *error << "\n";
        return kSimUsage;
    }
    if (auto error = records_.open(opt_.recordFile, opt_.replayFile, opt_.replay)) {
        std::cerr << "pa1175sim: " << *error << "\n";
        return kSimUsage;
    }
    if (wire_.wanted()) {
        wireLog_ = wire_.log(0);
        wireLog_->expectVerdicts(true);
    }
    return std::nullopt;
}

std::optional<int> SimSession::openPort() {
    auto warned = [this](const std::string& w) { warn(w); };
    const plotter::Settings& s = opt_.simulator;
    auto opened = opt_.pty      ? servePty(s.frame, clock_, warned)
                  : opt_.listen ? serveNetwork(*opt_.listen, s.frame, clock_, warned)
                                : serveDevice(opt_.device, s.frame, s.dtr, s.rts, clock_, warned);
    if (auto* refused = std::get_if<PortRefused>(&opened)) {
        std::cerr << "pa1175sim: " << refused->message << "\n";
        return refused->hostFailed ? kSimHostFailed : kSimUsage;
    }
    port_ = std::move(std::get<0>(opened));
    // A pty's path, or where it listens with the port it took, for whoever started it.
    if (opt_.pty || opt_.listen) std::cout << port_->name() << std::endl;
    return std::nullopt;
}

void SimSession::buildPlotter() {
    const plotter::Settings& s = opt_.simulator;
    line_ = std::make_unique<devices::SerialLine>(clock_);
    if (wireLog_) wireTap_ = std::make_unique<PlotterTap>(*wireLog_);
    records_.start(port_->kind(), port_->name(), opt_.commandLine);
    devices::LineWatcher* watcher = &records_.plotterWatcher(wireTap_ ? *wireTap_ : unwatched_);
    if (const Recording* replayed = records_.replayed(); replayed && !replayed_.start(*replayed)) {
        replayedPair_ = std::make_unique<devices::WatcherPair>(*watcher, replayed_);
        watcher = replayedPair_.get();
    }
    peer_ = std::make_unique<devices::WatchedPeer>(line_->end(devices::SerialLine::Side::b),
                                                   *watcher, &clock_);
    // A replay's plotter answers; the simulator stands idle, its panel leading nowhere.
    sim_ = std::make_unique<plotter::Simulator>(
        records_.replaying() ? records_.nowhere() : static_cast<devices::PeerPort&>(*peer_), s);
    for (const auto& t : opt_.panel) sim_->schedule(t.at, t.command);
    // The terminal, if standard input is one, in raw mode for the panel's keys.
    console_ = std::make_unique<host::Console>(host::Charset::iso8859_5);
    panel_ = std::make_unique<Panel>(
        clock_, "pa1175sim", opt_.plotFile, [this](const std::string& l) { sayLine(l); },
        console_->stdinIsTerminal());
    panel_->add("plotter", *sim_, *line_);
    if (records_.replaying()) {
        panel_->say("serving " + port_->name() + ": the recording " + opt_.replayFile +
                    " answers as its plotter did");
    } else {
        panel_->say("serving " + port_->name() + " at " + devices::frameText(s.frame) +
                    ", checksum " + (s.checksum ? "on" : "off") +
                    "; panel: " + Panel::stateText(*sim_) +
                    (console_->stdinIsTerminal() ? "; Ctrl-T ? lists the panel keys" : ""));
    }
    if (auto note = port_->note(); note && startupLines_) panel_->say(*note);
}

void SimSession::attachObservers() {
    if (WireLog* wire = wireLog_.get()) {
        hooked_ +=
            sim_->onVerdict([wire](const plotter::Simulator::Verdict& v) { wire->verdict(v); });
        hooked_ += sim_->observePanel([wire](const plotter::PanelEvent& e) { wire->panel(e); });
    }
    hooked_ += sim_->observePanel([this](const plotter::PanelEvent& e) {
        records_.panel(e);
        observers_.panel(0, e);
    });
    // From here on the line runs, and with it the panel's schedule.
    if (records_.replaying()) {
        peer_->attach(records_.replayPeer(*peer_, [this](const Divergence& d) {
            char at[32];
            std::snprintf(at, sizeof at, "%.6f s", static_cast<double>(d.at) / 1e9);
            const std::string text = "the replay diverged at " + std::string(at) + ", " + d.text() +
                                     "; the simulator ends (status " +
                                     std::to_string(kSimReplayDiverged) + ")";
            sayLine("pa1175sim: " + text);
            if (wireLog_) wireLog_->event(text, d.at);
        }));
    } else {
        peer_->attach(*sim_);
    }
    line_->attach(devices::SerialLine::Side::b, *peer_);
    sim_->keepDrawing(plot_ != nullptr);
    if (replayed_.model()) replayed_.model()->keepDrawing(plot_ != nullptr);
    line_->end(devices::SerialLine::Side::a).setFrame(opt_.simulator.frame);
    observers_.lineDescribed(0, [this] { return lineText(); });
    observers_.clockOffered(
        "the computer on pa1175sim's line keeps its own pace: a plotter that stood still would "
        "cut its blocks short; pause a replay in ados instead (--line N=replay:FILE)");
    if (replayed_.model()) {
        observers_.replayedPlotterReady(0, *replayed_.model());
    } else {
        observers_.plotterReady(0, *sim_, *panel_);
    }
}

std::string SimSession::lineText() const {
    const plotter::Settings& s = sim_->settings();
    const devices::ModemInputs shown{s.power && s.dtr, s.power && s.rts, s.power && s.carrier,
                                     s.power && s.ring};
    return port_->name() + ": " + devices::frameText(port_->end().frame()) + ", shows " +
           modemText(shown) + "; " + std::to_string(in_) + " characters in, " +
           std::to_string(out_) + " out";
}

std::string SimSession::statusLine() const {
    return lineText() + "; panel: " + Panel::stateText(*sim_);
}

// Takes what the operator typed; false when the operator ended the simulator (Ctrl-C, Ctrl-T q).
bool SimSession::takeKeys() {
    using Kind = PanelKeys::Result::Kind;
    while (auto k = console_->terminalKey(std::chrono::milliseconds{0})) {
        const PanelKeys::Result r = keys_.feed(*k);
        switch (r.kind) {
            case Kind::key:
                if (r.key == kCtrlC) return !(byOperator_ = true);
                break;  // nothing else reaches the plotter from here
            case Kind::none:
                break;
            case Kind::command:
                panel_->act(r.command);
                break;
            case Kind::help:
                panel_->sayHelp(false);
                break;
            case Kind::status:
                panel_->say(statusLine());
                break;
            case Kind::quit:
                return !(byOperator_ = true);
            case Kind::unknown:
                panel_->sayUnknownKey(r.key);
                break;
        }
    }
    return true;
}

// The computer's frame as its client set it on the port, taken by the line's far end.
void SimSession::followClient() {
    auto changed = port_->clientChanged();
    if (!changed) return;
    line_->end(devices::SerialLine::Side::a).setFrame(changed->frame);
    records_.pcFrame(changed->frame, clock_.now());
    if (!changed->told) return;
    if (wireLog_) wireLog_->event(*changed->told, clock_.now());
    if (startupLines_) sayLine("pa1175sim: " + *changed->told);
}

// Moves what is due between the port and the line; false when the port went away for good. The
// line's far end stands for the computer: what arrives from the port is sent from that end, at the
// far end's frame, so the plotter receives it as a line would carry it; what the simulator
// answers reaches that end on time and goes out of the port.
bool SimSession::passCharacters() {
    devices::SerialLine::End& computer = line_->end(devices::SerialLine::Side::a);
    devices::LineEnd& port = port_->end();
    followClient();
    panel_->catchUp();  // the line, and what a browser asked of the panel
    while (auto r = computer.receive()) {
        if (!r->lineBreak) {
            ++out_;
            if (wireLog_) wireLog_->toComputer(*r, clock_.now());
        }
        port_->toComputer(*r);
    }
    // The plotter's power and modem switches reach a device that has the lines, and a
    // network client all four of them.
    port_->showModem(computer.pollModemInputs());
    if (computer.pollBreakDetected() != breakOut_) {
        breakOut_ = !breakOut_;
        if (wireLog_) wireLog_->breakFrom(false, breakOut_, clock_.now());
    }
    port.setBreak(breakOut_);
    while (auto r = port.receive()) {
        followClient();
        line_->catchUp();
        ++in_;
        computer.sendAt(r->value, clock_.now(), r->parityError, r->framingError, r->overrun);
    }
    // The computer's break lasts, as the device tells it, until the next character.
    if (port.pollBreakDetected() != breakIn_) {
        breakIn_ = !breakIn_;
        computer.setBreak(breakIn_);
    }
    return !port_->goneForGood();
}

// The next thing due without a descriptor to tell it: the simulator's own timers, each
// character and break edge on the line either way, and each character read from the port as
// it comes due (or the port's next try to come back). None when all is quiet: the session then
// waits for its descriptors alone.
std::optional<devices::Nanos> SimSession::nextDue() {
    const devices::Nanos now = clock_.now();
    std::optional<devices::Nanos> due;
    auto until = [&](std::optional<devices::Nanos> t) {
        if (t) due = std::min(due.value_or(*t), *t);
    };
    if (const devices::Nanos wake = records_.replaying() ? records_.wakeAt() : sim_->wakeAt();
        wake != devices::kNever)
        until(wake);
    until(port_->dueAt());
    devices::SerialLine::End& plotter = line_->end(devices::SerialLine::Side::b);
    devices::SerialLine::End& computer = line_->end(devices::SerialLine::Side::a);
    if (plotter.pollTransmitDoneAt() > now) until(now + plotter.frame().charTime());
    if (computer.pollTransmitDoneAt() > now) until(now + computer.frame().charTime());
    // A character or a break edge reaching the computer's end, or the plotter's next wake-up,
    // as the line knows them.
    if (const devices::Nanos steady = computer.pollSteadyUntil();
        steady != std::numeric_limits<devices::Nanos>::max())
        until(steady);
    return due;
}

bool SimSession::wait(bool keys, std::optional<devices::Nanos> due) {
    std::vector<pollfd> fds = {{port_->fd(), POLLIN, 0},
                               {host::SessionSignals::wakeFd(), POLLIN, 0},
                               {keys ? 0 : -1, POLLIN, 0}};
    for (int fd : observers_.wakeFds()) fds.push_back({fd, POLLIN, 0});
    timespec timeout{};
    if (due) {
        const devices::Nanos sleep = std::max(*due - clock_.now(), devices::Nanos{0});
        timeout = {static_cast<time_t>(sleep / 1'000'000'000),
                   static_cast<long>(sleep % 1'000'000'000)};
    }
    const int ready = ::ppoll(fds.data(), fds.size(), due ? &timeout : nullptr, nullptr);
    if (host::SessionSignals::pending()) return false;
    if (ready <= 0) return true;  // due, or a signal that is not ours
    if (std::any_of(fds.begin() + 3, fds.end(), [](const pollfd& p) { return p.revents; }))
        observers_.woken();
    return !fds[2].revents || takeKeys();
}

// Runs the simulator between the port and its line until a signal comes, the operator ends
// it or the port goes away.
int SimSession::serve() {
    followClient();
    const bool terminal = console_->stdinIsTerminal();
    for (;;) {
        if (!passCharacters()) return kSimDeviceLost;
        if (records_.diverged()) return kSimReplayDiverged;
        if (!wait(terminal && !console_->inputEnded(), nextDue())) return kSimEnded;
    }
}

int SimSession::finish(int status) {
    console_->restore();
    line_->detach();
    if (wireLog_) wireLog_->finish();
    if (auto error = wire_.close()) {
        std::cerr << "pa1175sim: " << *error << "\n";
        status = kSimWriteFailed;
    }
    if (auto error = records_.close()) {
        std::cerr << "pa1175sim: " << *error << "\n";
        status = kSimWriteFailed;
    }
    if (plot_) {
        replayed_.advance(clock_.now());
        if (auto cut = drawingCutNote(pictured())) std::cerr << "pa1175sim: " << *cut << "\n";
        if (auto error = plot_->write(pictured().svg(opt_.picture))) {
            std::cerr << "pa1175sim: " << *error << "\n";
            status = kSimWriteFailed;
        }
    }
    // The last line says how it ended, as ados's does.
    if (startupLines_) {
        const int sig = host::SessionSignals::pending();
        std::string how = byOperator_ ? "by the operator (Ctrl-C or Ctrl-T q)"
                          : sig       ? std::string("on ") + host::SessionSignals::name(sig)
                          : status == kSimDeviceLost ? "as its device went away"
                                                     : "";
        if (!how.empty())
            std::cerr << "pa1175sim: ended " << how << "; " << sim_->blocks()
                      << (sim_->blocks() == 1 ? " block" : " blocks") << " received in all\n";
    }
    observers_.ended(status, endReason(status, byOperator_));
    return status;
}

}  // namespace app
