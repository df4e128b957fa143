// pa1175sim: the plotter simulator alone on a serial device of this computer, or on a new pty.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/panel.h"
#include "app/plot_output.h"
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
    return port.path() + ": " + app::frameText(port.frame()) + ", shows " + app::modemText(shown) +
           "; " + std::to_string(op.in) + " characters in, " + std::to_string(op.out) +
           " out; panel: " + app::Panel::stateText(sim);
}

// Takes what the operator typed; false when the operator ended the simulator (Ctrl-C).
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
            case Kind::unknown:
                op.panel.sayUnknownKey(r.key);
                break;
        }
    }
    return true;
}

// Runs the simulator between `port` and its line until a signal comes or the port goes away.
// The line's far end stands for the computer: what arrives from the port is handed to the
// simulator, what the simulator answers reaches that end on time and goes out of the port.
int serve(host::SerialDevice& port, const host::WallClock& clock, plotter::Simulator& sim,
          devices::SerialLine& line, int signals, Operator& op) {
    devices::SerialLine::End& computer = line.end(devices::SerialLine::Side::a);
    bool breakIn = false;
    std::optional<std::pair<bool, bool>> shown;  // DTR and RTS as the device shows them
    const bool terminal = op.console.stdinIsTerminal();
    for (;;) {
        line.catchUp();
        // A break goes out as a break, not as the character a receiver makes of it; a device
        // that can hold a break carries the simulator's (a pty cannot).
        while (auto r = computer.receive()) {
            if (r->lineBreak) continue;
            ++op.out;
            port.send(r->value);
        }
        // The plotter's power and modem switches reach a device that has the lines.
        const devices::ModemInputs modem = computer.modemInputs();
        if (shown != std::pair{modem.dsr, modem.cts}) {
            shown = {modem.dsr, modem.cts};
            port.setOutputs(modem.dsr, modem.cts);
        }
        port.setBreak(computer.breakDetected());
        while (auto r = port.receive()) {
            line.catchUp();
            ++op.in;
            sim.onReceive(*r, clock.now());
            line.peerChanged();
        }
        // The computer's break lasts, as the device tells it, until the next character.
        if (port.breakDetected() != breakIn) {
            breakIn = !breakIn;
            sim.onBreak(breakIn, clock.now());
            line.peerChanged();
        }
        if (port.vanished()) return kDeviceLost;

        // Wake for the simulator's own timers, for each character of its answer as it leaves
        // the line, and for each character read from the port as it comes due.
        const devices::Nanos now = clock.now();
        devices::Nanos sleep = kMaxSleep;
        auto until = [&](devices::Nanos t) {
            sleep = std::clamp(t - now, devices::Nanos{0}, sleep);
        };
        if (auto wake = sim.wakeAt()) until(*wake);
        if (auto next = port.nextArrivalAt()) until(*next);
        const devices::SerialLine::End& plotter = line.end(devices::SerialLine::Side::b);
        if (plotter.transmitDoneAt() > now) until(now + plotter.frame().charTime());
        const bool keys = terminal && !op.console.inputEnded();
        pollfd fds[3] = {{port.fd(), POLLIN, 0}, {signals, POLLIN, 0}, {0, POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(sleep / 1'000'000'000),
                               static_cast<long>(sleep % 1'000'000'000)};
        if (::ppoll(fds, keys ? 3 : 2, &timeout, nullptr) > 0) {
            if (fds[1].revents & POLLIN) return 0;
            if (keys && fds[2].revents && !takeKeys(op, port, sim)) return 0;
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
    auto warn = [](const std::string& w) {
        std::cerr << "pa1175sim: " << w << app::lineEndFor(2) << std::flush;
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
    app::Panel panel(
        clock, "pa1175sim", plotFile,
        [](const std::string& l) { std::cerr << l << app::lineEndFor(2) << std::flush; },
        console.stdinIsTerminal());
    panel.add("plotter", sim, line);
    panel.say("serving " + port->path() + " at " + app::frameText(simSettings.frame) +
              ", checksum " + (simSettings.checksum ? "on" : "off") +
              "; panel: " + app::Panel::stateText(sim) +
              (console.stdinIsTerminal() ? "; Ctrl-T ? lists the panel keys" : ""));
    // From here on the line runs, and with it the panel's schedule.
    line.attach(devices::SerialLine::Side::b, sim);
    sim.keepDrawing(plot != nullptr);
    line.end(devices::SerialLine::Side::a).setFrame(simSettings.frame);
    Operator op{console, panel, {}};

    const int status = serve(*port, clock, sim, line, signals, op);
    console.restore();
    line.detach();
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
