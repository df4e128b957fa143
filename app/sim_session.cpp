#include "app/sim_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/lines.h"

namespace app {

namespace {

// Longest sleep between two looks at the simulator's own timers (reply delays, timeouts).
constexpr devices::Nanos kMaxSleep = 20'000'000;

constexpr std::uint8_t kCtrlC = 0x03;

// Blocks the signals that stop the simulator and delivers them as a descriptor the serve loop
// polls, so that each of them ends it in order, its picture written.
int signalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// A line on standard error; the terminal may be in raw mode for the panel's keys, and its line
// ends then are CR LF.
bool toStderr(const std::string& line) {
    std::cerr << line << lineEndFor(STDERR_FILENO) << std::flush;
    return !std::cerr.fail();
}

}  // namespace

// The far end's frame on a pty of our own: the speed and stop bits its client set there,
// the data bits and parity (which a pty does not keep) the plotter's own.
class SimSession::ClientFollower {
  public:
    explicit ClientFollower(SimSession& s) : s_(s) {}
    void look() {
        if (s_.server_) return lookAtClient();
        if (!s_.pty_) return;
        const auto setting = s_.pty_->clientSetting();
        if (!setting || setting == client_) return;
        const bool first = !client_;
        client_ = setting;
        devices::Frame far = s_.opt_.simulator.frame;
        far.baud = setting->baud;
        far.stopBits = setting->stopBits;
        s_.line_->end(devices::SerialLine::Side::a).setFrame(far);
        s_.records_.pcFrame(far, s_.clock_.now());
        s_.port().setFrame(far);
        if (first) return;
        const std::string text =
            "the computer set its side of the pty to " + std::to_string(setting->baud) + " baud, " +
            std::to_string(setting->stopBits) + " stop bit" + (setting->stopBits == 1 ? "" : "s") +
            ": taken as " + devices::frameText(far) + " (a pty keeps no data bits or parity)";
        if (s_.wireLog_) s_.wireLog_->event(text, s_.clock_.now());
        if (s_.startupLines_) s_.sayLine("pa1175sim: " + text);
    }

  private:
    // A network client sets the whole frame, as on a wire.
    void lookAtClient() {
        const auto frame = s_.server_->clientFrame();
        if (!frame || frame == netClient_) return;
        netClient_ = frame;
        s_.line_->end(devices::SerialLine::Side::a).setFrame(*frame);
        const std::string text = "the client set the line to " + devices::frameText(*frame);
        if (s_.wireLog_) s_.wireLog_->event(text, s_.clock_.now());
        if (s_.startupLines_) s_.sayLine("pa1175sim: " + text);
    }

    SimSession& s_;
    std::optional<host::Pty::ClientSetting> client_;
    std::optional<devices::Frame> netClient_;
};

devices::LineEnd& SimSession::port() {
    if (server_) return *server_;
    return *port_;
}

std::string SimSession::portName() const {
    return server_ ? server_->address() : port_->path();
}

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
    if (auto end = openFiles()) return *end;
    if (auto end = openPort()) return *end;
    buildPlotter();
    attachObservers();
    return finish(serve());
}

std::optional<int> SimSession::openFiles() {
    signals_ = signalDescriptor();
    if (signals_ < 0) {
        std::cerr << "pa1175sim: cannot watch for signals: " << std::strerror(errno) << "\n";
        return kSimDeviceLost;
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
    if (auto error = records_.open(opt_.recordFile, opt_.replayFile)) {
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
    const devices::Frame& frame = opt_.simulator.frame;
    if (opt_.pty) {
        auto created = host::Pty::create();
        if (auto* error = std::get_if<std::string>(&created)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kSimDeviceLost;
        }
        pty_ = std::make_unique<host::Pty>(std::move(std::get<host::Pty>(created)));
        // A client that sets nothing finds the plotter's own speed.
        pty_->presetClient({frame.baud, frame.stopBits});
        port_ = host::SerialDevice::adoptPlain(pty_->master(), pty_->slavePath(), clock_, warned);
        port_->setFrame(frame);
        std::cout << pty_->slavePath() << std::endl;
        return std::nullopt;
    }
    if (opt_.listen) {
        auto listening = net::PortServer::listen(*opt_.listen, clock_, warned);
        if (auto* error = std::get_if<std::string>(&listening)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kSimUsage;
        }
        server_ = std::move(std::get<0>(listening));
        server_->setFrame(frame);
        // Where it listens, with the port it took, for whoever started it.
        std::cout << server_->address() << std::endl;
        return std::nullopt;
    }
    auto opened = host::SerialDevice::open(opt_.device, clock_, warned);
    if (auto* error = std::get_if<std::string>(&opened)) {
        std::cerr << "pa1175sim: " << *error << "\n";
        return kSimUsage;
    }
    port_ = std::move(std::get<0>(opened));
    // A device that goes away (a USB adapter pulled, socat ended) is waited for, as ados does.
    port_->reopenWhenBack(kDeviceRetry);
    port_->setFrame(frame);
    port_->setOutputs(opt_.simulator.dtr, opt_.simulator.rts);
    return std::nullopt;
}

void SimSession::buildPlotter() {
    const plotter::Settings& s = opt_.simulator;
    line_ = std::make_unique<devices::SerialLine>(clock_);
    if (wireLog_) wireTap_ = std::make_unique<PlotterTap>(*wireLog_);
    records_.start(pty_ ? "pty" : server_ ? "network" : "device", portName(), opt_.commandLine);
    peer_ = std::make_unique<devices::WatchedPeer>(
        line_->end(devices::SerialLine::Side::b),
        records_.plotterWatcher(wireTap_ ? *wireTap_ : unwatched_), &clock_);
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
        panel_->say("serving " + portName() + ": the recording " + opt_.replayFile +
                    " answers as its plotter did");
    } else {
        panel_->say("serving " + portName() + " at " + devices::frameText(s.frame) + ", checksum " +
                    (s.checksum ? "on" : "off") + "; panel: " + Panel::stateText(*sim_) +
                    (console_->stdinIsTerminal() ? "; Ctrl-T ? lists the panel keys" : ""));
    }
    if (startupLines_ && pty_)
        panel_->say(
            "a pty carries the speed and stop bits that the computer sets there, not its "
            "data bits or parity");
}

void SimSession::attachObservers() {
    if (WireLog* wire = wireLog_.get()) {
        sim_->onVerdict([wire](const plotter::Simulator::Verdict& v) { wire->verdict(v); });
        sim_->observePanel([wire](const plotter::PanelEvent& e) { wire->panel(e); });
    }
    sim_->observePanel([this](const plotter::PanelEvent& e) {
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
    line_->end(devices::SerialLine::Side::a).setFrame(opt_.simulator.frame);
    observers_.lineDescribed(0, [this] { return lineText(); });
    observers_.plotterReady(0, *sim_, *panel_);
}

std::string SimSession::lineText() const {
    const plotter::Settings& s = sim_->settings();
    const devices::ModemInputs shown{s.power && s.dtr, s.power && s.rts, s.power && s.carrier,
                                     s.power && s.ring};
    return portName() + ": " + devices::frameText(server_ ? server_->frame() : port_->frame()) +
           ", shows " + modemText(shown) + "; " + std::to_string(in_) + " characters in, " +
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
                if (r.key == kCtrlC) return false;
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
                return false;
            case Kind::unknown:
                panel_->sayUnknownKey(r.key);
                break;
        }
    }
    return true;
}

// Moves what is due between the port and the line; false when the port went away for good. The
// line's far end stands for the computer: what arrives from the port is sent from that end, at the
// far end's frame, so the plotter receives it as a line would carry it; what the simulator
// answers reaches that end on time and goes out of the port.
bool SimSession::passCharacters(ClientFollower& client) {
    devices::SerialLine::End& computer = line_->end(devices::SerialLine::Side::a);
    client.look();
    panel_->catchUp();  // the line, and what a browser asked of the panel
    // A break goes out as a break, not as the character a receiver makes of it; a device
    // that can hold a break carries the simulator's (a pty cannot).
    while (auto r = computer.receive()) {
        if (r->lineBreak) {
            if (server_) server_->sendReceived(*r);  // a network client is told the break
            continue;
        }
        ++out_;
        if (wireLog_) wireLog_->toComputer(*r, clock_.now());
        if (server_) {
            server_->sendReceived(*r);  // its line errors told to the client
        } else {
            port_->send(r->value);
        }
    }
    // The plotter's power and modem switches reach a device that has the lines, and a
    // network client all four of them.
    const devices::ModemInputs modem = computer.pollModemInputs();
    if (server_) {
        server_->showModem(modem);
    } else if (shown_ != std::pair{modem.dsr, modem.cts}) {
        shown_ = {modem.dsr, modem.cts};
        port_->setOutputs(modem.dsr, modem.cts);
    }
    if (computer.pollBreakDetected() != breakOut_) {
        breakOut_ = !breakOut_;
        if (wireLog_) wireLog_->breakFrom(false, breakOut_, clock_.now());
    }
    port().setBreak(breakOut_);
    while (auto r = port().receive()) {
        client.look();
        line_->catchUp();
        ++in_;
        computer.sendAt(r->value, clock_.now(), r->parityError, r->framingError, r->overrun);
    }
    // The computer's break lasts, as the device tells it, until the next character.
    if (port().pollBreakDetected() != breakIn_) {
        breakIn_ = !breakIn_;
        computer.setBreak(breakIn_);
    }
    return server_ || !port_->goneForGood();
}

// Until the next thing due: the simulator's own timers, each character on the line either
// way, and each character read from the port as it comes due.
devices::Nanos SimSession::sleepFor() {
    const devices::Nanos now = clock_.now();
    devices::Nanos sleep = kMaxSleep;
    auto until = [&](devices::Nanos t) { sleep = std::clamp(t - now, devices::Nanos{0}, sleep); };
    if (auto wake = records_.replaying() ? records_.wakeAt() : sim_->wakeAt()) until(*wake);
    if (auto next = server_ ? server_->nextArrivalAt() : port_->nextArrivalAt()) until(*next);
    devices::SerialLine::End& plotter = line_->end(devices::SerialLine::Side::b);
    devices::SerialLine::End& computer = line_->end(devices::SerialLine::Side::a);
    if (plotter.pollTransmitDoneAt() > now) until(now + plotter.frame().charTime());
    if (computer.pollTransmitDoneAt() > now) until(now + computer.frame().charTime());
    return sleep;
}

// Runs the simulator between the port and its line until a signal comes or the port goes
// away.
int SimSession::serve() {
    ClientFollower client(*this);
    client.look();
    const bool terminal = console_->stdinIsTerminal();
    for (;;) {
        if (!passCharacters(client)) return kSimDeviceLost;
        if (records_.diverged()) return kSimReplayDiverged;
        const devices::Nanos sleep = sleepFor();
        const bool keys = terminal && !console_->inputEnded();
        const int portFd = server_ ? server_->fd() : port_->fd();
        pollfd fds[3] = {{portFd, POLLIN, 0}, {signals_, POLLIN, 0}, {0, POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(sleep / 1'000'000'000),
                               static_cast<long>(sleep % 1'000'000'000)};
        if (::ppoll(fds, keys ? 3 : 2, &timeout, nullptr) > 0) {
            if (fds[1].revents & POLLIN) return 0;
            if (keys && fds[2].revents && !takeKeys()) return 0;
        }
    }
}

int SimSession::finish(int status) {
    console_->restore();
    line_->detach();
    if (wireLog_) wireLog_->finish();
    if (auto error = wire_.close()) std::cerr << "pa1175sim: " << *error << "\n";
    if (auto error = records_.close()) std::cerr << "pa1175sim: " << *error << "\n";
    if (plot_) {
        if (auto cut = drawingCutNote(*sim_)) std::cerr << "pa1175sim: " << *cut << "\n";
        if (auto error = plot_->write(sim_->svg(opt_.picture))) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kSimDeviceLost;
        }
    }
    observers_.ended(status, status == 0 ? "normal" : "device lost");
    return status;
}

}  // namespace app
