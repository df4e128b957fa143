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

#include "devices/serial_line.h"
#include "host/atomic_file.h"
#include "host/pty.h"
#include "host/serial_device.h"
#include "host/wall_clock.h"
#include "plotter/simulator.h"

namespace {

constexpr int kUsage = 2;
constexpr int kDeviceLost = 1;
// Longest sleep between two looks at the simulator's own timers (reply delays, timeouts).
constexpr devices::Nanos kMaxSleep = 20'000'000;

// Blocks SIGINT and SIGTERM and delivers them as a descriptor the serve loop polls.
int signalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Runs the simulator between `port` and its line until a signal comes or the port goes away.
// The line's far end stands for the computer: what arrives from the port is handed to the
// simulator, what the simulator answers reaches that end on time and goes out of the port.
int serve(host::SerialDevice& port, const host::WallClock& clock, plotter::Simulator& sim,
          devices::SerialLine& line, int signals) {
    devices::SerialLine::End& computer = line.end(devices::SerialLine::Side::a);
    bool breakIn = false;
    for (;;) {
        line.catchUp();
        // A break goes out as a break, not as the character a receiver makes of it; a device
        // that can hold a break carries the simulator's (a pty cannot).
        while (auto r = computer.receive()) {
            if (!r->lineBreak) port.send(r->value);
        }
        port.setBreak(computer.breakDetected());
        while (auto r = port.receive()) {
            line.catchUp();
            sim.onReceive(*r, clock.now());
        }
        // The computer's break lasts, as the device tells it, until the next character.
        if (port.breakDetected() != breakIn) {
            breakIn = !breakIn;
            sim.onBreak(breakIn, clock.now());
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
        pollfd fds[2] = {{port.fd(), POLLIN, 0}, {signals, POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(sleep / 1'000'000'000),
                               static_cast<long>(sleep % 1'000'000'000)};
        if (::ppoll(fds, 2, &timeout, nullptr) > 0 && (fds[1].revents & POLLIN)) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"pa1175sim: the PA1175 plotter simulator on a serial device or a new pty."};
    cli.set_version_flag("--version", "pa1175sim 1.0");
    std::string device, plotFile;
    bool pty = false;
    std::vector<std::string> settings;
    auto* deviceOpt = cli.add_option("DEVICE", device,
                                     "the serial device to serve (a tty, a USB adapter, a pty)");
    cli.add_flag("--pty", pty, "serve a new pty and print its path on a line of its own")
        ->excludes(deviceOpt);
    cli.add_option("--sim", settings,
                   "KEY=VALUE a simulator setting (repeatable; --help-sim lists them)");
    cli.add_option("--plot", plotFile, "FILE.svg write what was drawn when the simulator ends");
    bool simHelp = false;
    cli.add_flag("--help-sim", simHelp, "list the simulator's settings and exit");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : kUsage;
    }
    if (simHelp) {
        std::cout << plotter::Settings::help();
        return 0;
    }
    if (device.empty() && !pty) {
        std::cerr << "pa1175sim: give the serial device to serve, or --pty\n";
        return kUsage;
    }
    plotter::Settings simSettings;
    for (const auto& kv : settings) {
        if (auto error = simSettings.apply(kv)) {
            std::cerr << "pa1175sim: --sim " << kv << ": " << *error << "\n";
            return kUsage;
        }
    }

    const int signals = signalDescriptor();
    if (signals < 0) {
        std::cerr << "pa1175sim: cannot watch for SIGINT and SIGTERM: " << std::strerror(errno)
                  << "\n";
        return kDeviceLost;
    }
    host::WallClock clock;
    auto warn = [](const std::string& w) { std::cerr << "pa1175sim: " << w << "\n"; };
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
    line.attach(devices::SerialLine::Side::b, sim);
    line.end(devices::SerialLine::Side::a).setFrame(simSettings.frame);

    const int status = serve(*port, clock, sim, line, signals);
    line.detach();
    if (!plotFile.empty()) {
        if (auto error = host::writeFileAtomically(plotFile, sim.svg())) {
            std::cerr << "pa1175sim: " << *error << "\n";
            return kDeviceLost;
        }
    }
    return status;
}
