// pa1175sim: the plotter simulator alone on a serial device of this computer, or on a new pty.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/output_file.h"
#include "app/panel.h"
#include "app/plot_output.h"
#include "app/wire.h"
#include "devices/serial_line.h"
#include "host/console.h"
#include "host/pty.h"
#include "host/serial_device.h"
#include "host/wall_clock.h"
#include "plotter/simulator.h"

namespace {

constexpr int kUsage = 2;
constexpr int kDeviceLost = 1;
// Longest sleep between two looks at the simulator's own timers (reply delays, timeouts).
constexpr devices::Nanos kMaxSleep = 20'000'000;

// Blocks the signals that stop the simulator and delivers them as a descriptor the serve loop
// polls, so that each of them ends it in order, its picture written.
int signalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

constexpr std::uint8_t kCtrlC = 0x03;

// The operator at this terminal: panel keys on standard input, when it is a terminal.
struct Operator {
    host::Console& console;
    app::Panel& panel;
    app::PanelKeys keys;
    std::uint64_t in = 0, out = 0;  // characters from and to the computer
};

std::string statusLine(const host::SerialDevice& port, const plotter::Simulator& sim,
                       const Operator& op) {
    const plotter::Settings& s = sim.settings();
    const devices::ModemInputs shown{s.power && s.dtr, s.power && s.rts, s.power && s.carrier,
                                     s.power && s.ring};
    return port.path() + ": " + devices::frameText(port.frame()) + ", shows " +
           app::modemText(shown) + "; " + std::to_string(op.in) + " characters in, " +
           std::to_string(op.out) + " out; panel: " + app::Panel::stateText(sim);
}

// Takes what the operator typed; false when the operator ended the simulator (Ctrl-C, Ctrl-T q).
bool takeKeys(Operator& op, const host::SerialDevice& port, const plotter::Simulator& sim) {
    using Kind = app::PanelKeys::Result::Kind;
    while (auto k = op.console.terminalKey(std::chrono::milliseconds{0})) {
        const app::PanelKeys::Result r = op.keys.feed(*k);
        switch (r.kind) {
            case Kind::key:
                if (r.key == kCtrlC) return false;
                break;  // nothing else reaches the plotter from here
            case Kind::none:
                break;
            case Kind::command:
                op.panel.act(r.command);
                break;
            case Kind::help:
                op.panel.sayHelp(false);
                break;
            case Kind::status:
                op.panel.say(statusLine(port, sim, op));
                break;
            case Kind::quit:
                return false;
            case Kind::unknown:
                op.panel.sayUnknownKey(r.key);
                break;
        }
    }
    return true;
}

// The simulator as the line's peer, with what reaches it shown on the wire.
class WiredPeer final : public devices::LinePeer {
  public:
    WiredPeer(plotter::Simulator& sim, app::WireLog* wire) : sim_(sim), wire_(wire) {}
    void onReceive(const devices::Received& ch, devices::Nanos at) override {
        if (wire_) wire_->toPlotter(ch, at, at);
        sim_.onReceive(ch, at);
    }
    void onBreak(bool on, devices::Nanos at) override {
        if (wire_) wire_->breakFrom(true, on, at);
        sim_.onBreak(on, at);
    }
    std::optional<devices::Nanos> wakeAt() const override { return sim_.wakeAt(); }
    void onWake(devices::Nanos at) override { sim_.onWake(at); }

  private:
    plotter::Simulator& sim_;
    app::WireLog* wire_;
};

struct Session {
    host::SerialDevice& port;
    const host::WallClock& clock;
    plotter::Simulator& sim;
    devices::SerialLine& line;
    int signals;
    app::WireLog* wire;
    host::Pty* pty;  // when serving a pty of our own
    devices::Frame plotterFrame;
    std::function<void(const std::string&)> startupLine;
    Operator& op;
};

// The far end's frame on a pty of our own: the speed and stop bits its client set there,
// the data bits and parity (which a pty does not keep) the plotter's own.
class ClientFollower {
  public:
    explicit ClientFollower(Session& s) : s_(s) {}
    void look() {
        if (!s_.pty) return;
        const auto setting = s_.pty->clientSetting();
        if (!setting || setting == client_) return;
        const bool first = !client_;
        client_ = setting;
        devices::Frame far = s_.plotterFrame;
        far.baud = setting->baud;
        far.stopBits = setting->stopBits;
        s_.line.end(devices::SerialLine::Side::a).setFrame(far);
        s_.port.setFrame(far);
        if (first) return;
        const std::string text =
            "the computer set its side of the pty to " + std::to_string(setting->baud) + " baud, " +
            std::to_string(setting->stopBits) + " stop bit" + (setting->stopBits == 1 ? "" : "s") +
            ": taken as " + devices::frameText(far) + " (a pty keeps no data bits or parity)";
        if (s_.wire) s_.wire->event(text, s_.clock.now());
        s_.startupLine("pa1175sim: " + text);
    }

  private:
    Session& s_;
    std::optional<host::Pty::ClientSetting> client_;
};

// Runs the simulator between the port and its line until a signal comes or the port goes
// away. The line's far end stands for the computer: what arrives from the port is sent from
// that end, at the far end's frame, so the plotter receives it as a line would carry it; what
// the simulator answers reaches that end on time and goes out of the port.
int serve(Session& s) {
    devices::SerialLine::End& computer = s.line.end(devices::SerialLine::Side::a);
    ClientFollower client(s);
    client.look();
    bool breakIn = false;
    bool breakOut = false;
    std::optional<std::pair<bool, bool>> shown;  // DTR and RTS as the device shows them
    const bool terminal = s.op.console.stdinIsTerminal();
    for (;;) {
        client.look();
        s.line.catchUp();
        // A break goes out as a break, not as the character a receiver makes of it; a device
        // that can hold a break carries the simulator's (a pty cannot).
        while (auto r = computer.receive()) {
            if (r->lineBreak) continue;
            ++s.op.out;
            if (s.wire) s.wire->toComputer(*r, s.clock.now());
            s.port.send(r->value);
        }
        // The plotter's power and modem switches reach a device that has the lines.
        const devices::ModemInputs modem = computer.pollModemInputs();
        if (shown != std::pair{modem.dsr, modem.cts}) {
            shown = {modem.dsr, modem.cts};
            s.port.setOutputs(modem.dsr, modem.cts);
        }
        if (computer.pollBreakDetected() != breakOut) {
            breakOut = !breakOut;
            if (s.wire) s.wire->breakFrom(false, breakOut, s.clock.now());
        }
        s.port.setBreak(breakOut);
        while (auto r = s.port.receive()) {
            client.look();
            s.line.catchUp();
            ++s.op.in;
            computer.sendAt(r->value, s.clock.now(), r->parityError, r->framingError, r->overrun);
        }
        // The computer's break lasts, as the device tells it, until the next character.
        if (s.port.pollBreakDetected() != breakIn) {
            breakIn = !breakIn;
            computer.setBreak(breakIn);
        }
        if (s.port.vanished()) return kDeviceLost;

        // Wake for the simulator's own timers, for each character on the line either way,
        // and for each character read from the port as it comes due.
        const devices::Nanos now = s.clock.now();
        devices::Nanos sleep = kMaxSleep;
        auto until = [&](devices::Nanos t) {
            sleep = std::clamp(t - now, devices::Nanos{0}, sleep);
        };
        if (auto wake = s.sim.wakeAt()) until(*wake);
        if (auto next = s.port.nextArrivalAt()) until(*next);
        devices::SerialLine::End& plotter = s.line.end(devices::SerialLine::Side::b);
        if (plotter.pollTransmitDoneAt() > now) until(now + plotter.frame().charTime());
        if (computer.pollTransmitDoneAt() > now) until(now + computer.frame().charTime());
        const bool keys = terminal && !s.op.console.inputEnded();
        pollfd fds[3] = {{s.port.fd(), POLLIN, 0}, {s.signals, POLLIN, 0}, {0, POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(sleep / 1'000'000'000),
                               static_cast<long>(sleep % 1'000'000'000)};
        if (::ppoll(fds, keys ? 3 : 2, &timeout, nullptr) > 0) {
            if (fds[1].revents & POLLIN) return 0;
            if (keys && fds[2].revents && !takeKeys(s.op, s.port, s.sim)) return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"pa1175sim: the PA1175 plotter simulator on a serial device or a new pty."};
    cli.set_version_flag("--version", app::versionText("pa1175sim"),
                         "print the version and commit");
    std::string device, plotFile;
    bool pty = false;
    std::vector<std::string> settings;
    auto* deviceOpt = cli.add_option("DEVICE", device,
                                     "the serial device to serve (a tty, a USB adapter, a pty)");
    cli.add_flag("--pty", pty, "serve a new pty and print its path on a line of its own")
        ->excludes(deviceOpt);
    cli.add_option("--sim", settings, "a simulator setting (repeatable; --help-sim lists them)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);  // one value each, so the device that follows stays the device
    plotter::PictureOptions picture;
    cli.add_option("--plot", plotFile,
                   "write what was drawn when the simulator ends: SVG, PNG, or SVG on standard "
                   "output for -")
        ->type_name("FILE.svg|FILE.png|-");
    cli.add_flag("--plot-travel", picture.travel,
                 "add the pen-up moves to the picture, as a layer of their own");
    cli.add_flag("--plot-one-sheet", picture.oneSheet,
                 "draw every run on one sheet (default: a sheet for each)");
    std::string wirePath;
    cli.add_option("--wire", wirePath,
                   "write the line decoded (- for standard error): blocks, replies and line "
                   "events with their times")
        ->type_name("FILE");
    bool verbose = false;
    cli.add_flag("-v,--verbose", verbose,
                 "say how the line is set even when standard error is no terminal");
    bool simHelp = false;
    cli.add_flag("--help-sim", simHelp, "list the simulator's settings and exit");
    std::vector<std::string> panelActions;
    cli.add_option("--panel", panelActions,
                   "MS:ACTION act on the plotter's front panel MS milliseconds after the start "
                   "(repeatable): " +
                       app::panelOptionHelp() + "; at a terminal Ctrl-T ? lists the panel keys");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app::parseErrorText("pa1175sim", e) << '\n';
        return kUsage;
    }
    if (simHelp) {
        std::cout << plotter::Settings::help();
        return 0;
    }
    plotter::Settings simSettings;
    for (const auto& kv : settings) {
        if (auto error = plotter::Settings{}.apply(kv)) {
            std::cerr << "pa1175sim: --sim " << kv << ": " << *error << "\n";
            return kUsage;
        }
    }
    if (auto error = simSettings.applyAll(settings)) {
        std::cerr << "pa1175sim: --sim: " << *error << "\n";
        return kUsage;
    }
    if (device.empty() && !pty) {
        std::cerr << "pa1175sim: give the serial device to serve, or --pty\n";
        return kUsage;
    }
    std::vector<app::TimedPanelCommand> timed;
    for (const auto& p : panelActions) {
        app::TimedPanelCommand command;
        if (auto error = app::parseTimedPanel(p, command)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kUsage;
        }
        timed.push_back(command);
    }

    const int signals = signalDescriptor();
    if (signals < 0) {
        std::cerr << "pa1175sim: cannot watch for signals: " << std::strerror(errno) << "\n";
        return kDeviceLost;
    }
    // The picture's path is checked before serving, and the file is written whole at the end.
    std::unique_ptr<app::PlotOutput> plot;
    if (!plotFile.empty()) {
        auto opened = app::PlotOutput::open(plotFile);
        if (auto* error = std::get_if<std::string>(&opened)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kUsage;
        }
        plot = std::move(std::get<0>(opened));
    }
    host::WallClock clock;
    const bool startupLines = verbose || ::isatty(STDERR_FILENO);
    // The terminal may be in raw mode for the panel's keys: its line ends then are CR LF.
    auto sayLine = [](const std::string& l) {
        std::cerr << l << app::lineEndFor(STDERR_FILENO) << std::flush;
    };
    app::OutputFile wireFile;
    std::ostream* wireOut = nullptr;
    if (wirePath == "-") {
        wireOut = &std::cerr;
    } else if (!wirePath.empty()) {
        if (auto error = wireFile.open(wirePath, "the wire file")) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kUsage;
        }
        wireOut = &wireFile.stream();
    }
    std::unique_ptr<app::WireLog> wire;
    if (wireOut) {
        wire = std::make_unique<app::WireLog>([wireOut, sayLine](const std::string& line) {
            if (wireOut == &std::cerr) return sayLine(line);
            *wireOut << line << '\n' << std::flush;
        });
        wire->expectVerdicts(true);
    }
    auto warn = [&](const std::string& w) {
        sayLine("pa1175sim: " + w);
        if (wire) wire->event(w, clock.now());
    };
    std::unique_ptr<host::Pty> ptyHolder;
    std::unique_ptr<host::SerialDevice> port;
    if (pty) {
        auto created = host::Pty::create();
        if (auto* error = std::get_if<std::string>(&created)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kDeviceLost;
        }
        ptyHolder = std::make_unique<host::Pty>(std::move(std::get<host::Pty>(created)));
        // A client that sets nothing finds the plotter's own speed.
        ptyHolder->presetClient({simSettings.frame.baud, simSettings.frame.stopBits});
        port = host::SerialDevice::adoptPlain(ptyHolder->master(), ptyHolder->slavePath(), clock,
                                              warn);
        port->setFrame(simSettings.frame);
        std::cout << ptyHolder->slavePath() << std::endl;
    } else {
        auto opened = host::SerialDevice::open(device, clock, warn);
        if (auto* error = std::get_if<std::string>(&opened)) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kUsage;
        }
        port = std::move(std::get<0>(opened));
        port->setFrame(simSettings.frame);
        port->setOutputs(simSettings.dtr, simSettings.rts);
    }

    devices::SerialLine line(clock);
    plotter::Simulator sim(line.end(devices::SerialLine::Side::b), simSettings);
    for (const auto& t : timed) sim.schedule(t.at, t.command);

    // The terminal, if standard input is one, in raw mode for the panel's keys.
    host::Console console(host::Charset::iso8859_5);
    app::Panel panel(clock, "pa1175sim", plotFile, sayLine, console.stdinIsTerminal());
    panel.add("plotter", sim, line);
    panel.say("serving " + port->path() + " at " + devices::frameText(simSettings.frame) +
              ", checksum " + (simSettings.checksum ? "on" : "off") +
              "; panel: " + app::Panel::stateText(sim) +
              (console.stdinIsTerminal() ? "; Ctrl-T ? lists the panel keys" : ""));
    if (startupLines && pty)
        panel.say(
            "a pty carries the speed and stop bits that the computer sets there, not its "
            "data bits or parity");
    if (wire) {
        sim.onVerdict([&](const plotter::Simulator::Verdict& v) { wire->verdict(v); });
        sim.observePanel([&](const plotter::PanelEvent& e) { wire->panel(e); });
    }
    // From here on the line runs, and with it the panel's schedule.
    WiredPeer peer(sim, wire.get());
    line.attach(devices::SerialLine::Side::b, peer);
    sim.keepDrawing(plot != nullptr);
    line.end(devices::SerialLine::Side::a).setFrame(simSettings.frame);
    Operator op{console, panel, {}};

    Session session{*port,
                    clock,
                    sim,
                    line,
                    signals,
                    wire.get(),
                    ptyHolder.get(),
                    simSettings.frame,
                    [&](const std::string& text) {
                        if (startupLines) sayLine(text);
                    },
                    op};
    const int status = serve(session);
    console.restore();
    line.detach();
    if (wire) wire->finish();
    if (auto error = wireFile.close()) std::cerr << "pa1175sim: " << *error << "\n";
    if (plot) {
        if (sim.drawing().truncated())
            std::cerr << "pa1175sim: the drawing outgrew its memory bound; "
                      << sim.drawing().leftOut()
                      << " later lines and texts are left out of the picture\n";
        if (auto error = plot->write(sim.svg(picture))) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kDeviceLost;
        }
    }
    return status;
}
