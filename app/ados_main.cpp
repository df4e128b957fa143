// ados: the emulated PC that runs the kit's programs on this computer.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "app/board.h"
#include "app/cli.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/panel.h"
#include "app/panel_console.h"
#include "app/report.h"
#include "app/screen_log.h"
#include "app/session_files.h"
#include "app/wire.h"
#include "endbanner/endbanner.h"
#include "host/console.h"
#include "host/serial_device.h"
#include "host/session_signals.h"
#include "int14drv/int14drv.h"
#include "machine/machine.h"
#include "machine/session_end.h"
#include "monitor/monitor.h"
#include "plottest/image.h"
#include "plottest/plottest.h"

namespace {

// A quarter of a character time at 9600 baud: nothing that arrives waits long unseen, and a
// program polling the line in a tight loop costs the host little.
constexpr devices::Nanos kDeviceLook = 250'000;

// How often a device that went away is tried again: soon enough to go on at once when it is
// back, rare enough to cost nothing while it is not.
constexpr devices::Nanos kDeviceRetry = 200'000'000;

using ProgramFactory = std::function<std::unique_ptr<machine::Program>()>;

const std::map<std::string, ProgramFactory>& programTable() {
    static const std::map<std::string, ProgramFactory> table = {
        {"endbanner", [] { return std::make_unique<endbanner::EndBanner>(); }},
        {"int14drv", [] { return std::make_unique<int14drv::Int14Drv>(); }},
        {"plottest", [] { return std::make_unique<plottest::Plottest>(); }},
    };
    return table;
}

std::string programNames() {
    std::string names;
    for (const auto& [name, _] : programTable()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

std::string leadsTo(const app::ChannelPlan& plan) {
    switch (plan.kind) {
        case app::ChannelPlan::Kind::sim:
            return "the plotter simulator";
        case app::ChannelPlan::Kind::device:
            return plan.path;
        case app::ChannelPlan::Kind::none:
            return "nothing";
        case app::ChannelPlan::Kind::absent:
            break;
    }
    return "no hardware";
}

// Ends the session in order when a signal has come.
void endOnSignal() {
    if (const int sig = host::SessionSignals::pending())
        throw machine::SessionEnd(
            machine::status::bySignal(sig),
            std::string("ados: the session ended on ") + host::SessionSignals::name(sig));
}

// Opens a channel's serial device; its warnings go to `warn` with the time they came.
app::DeviceOpener openDevice(
    std::function<void(int channel, const std::string&, devices::Nanos)> warn) {
    return [warn](int ch, const std::string& path, const devices::TimeSource& clock)
               -> std::variant<std::unique_ptr<host::SerialDevice>, std::string> {
        auto opened = host::SerialDevice::open(
            path, clock, [warn, ch, &clock](const std::string& w) { warn(ch, w, clock.now()); });
        if (auto* error = std::get_if<std::string>(&opened))
            return "channel " + std::to_string(ch) + ": " + *error;
        std::get<0>(opened)->lookAtMostEvery(kDeviceLook);
        std::get<0>(opened)->reopenWhenBack(kDeviceRetry);
        return opened;
    };
}

int runSession(const app::Options& opt) {
    host::SessionSignals signals;
    // Every file is checked before anything starts, so a bad path costs no session.
    app::SessionFiles files;
    if (auto error = files.open(opt)) {
        std::cerr << "ados: " << *error << '\n';
        return machine::status::usage;
    }
    host::Console hostConsole(opt.charset);
    hostConsole.setInterruptCheck(endOnSignal);
    app::PanelConsole console(hostConsole);
    // Every line of ours, the panel's included, starts on a fresh line of a shared screen, and
    // goes into the screen log.
    std::unique_ptr<app::ScreenLog> screenLog;
    auto say = [&](const std::string& text) {
        hostConsole.message(text);
        if (screenLog) screenLog->message(text);
    };
    app::OutputFile logFile;
    std::unique_ptr<app::LoggedConsole> loggedConsole;
    if (!opt.logFile.empty()) {
        if (auto error = logFile.open(opt.logFile, "the log file")) {
            say("ados: " + *error);
            return machine::status::usage;
        }
        screenLog = std::make_unique<app::ScreenLog>(
            [&logFile](const std::string& text) { logFile.stream() << text; });
        loggedConsole = std::make_unique<app::LoggedConsole>(console, *screenLog);
    }
    machine::ConsoleIo& screen =
        loggedConsole ? static_cast<machine::ConsoleIo&>(*loggedConsole) : console;
    const bool startupLines = opt.verbose || ::isatty(STDERR_FILENO);
    if (auto hint = hostConsole.charsetHint()) say(*hint);

    machine::MachineConfig config;
    config.mhz = opt.mhz;
    // A real line runs at its own pace, and a person at the terminal watches the PC's: emulated
    // time follows the wall clock then.
    const bool anyDevice = std::any_of(opt.channels.begin(), opt.channels.end(), [](const auto& c) {
        return c.kind == app::ChannelPlan::Kind::device;
    });
    config.clockMode =
        opt.clockMode.value_or(anyDevice || console.stdinIsTerminal() ? machine::ClockMode::realtime
                                                                      : machine::ClockMode::fast);
    if (anyDevice && config.clockMode == machine::ClockMode::fast)
        say("ados: --fast with a serial device: the programs' waits for the line pass at once, "
            "so the device may seem not to answer; leave out --fast to wait in real time");

    // --wire: each channel that leads somewhere has a log of its own on the one output.
    app::OutputFile wireFile;
    std::ostream* wireOut = nullptr;
    if (opt.wireFile == "-") {
        wireOut = &std::cerr;
    } else if (!opt.wireFile.empty()) {
        if (auto error = wireFile.open(opt.wireFile, "the wire file")) {
            say("ados: " + *error);
            return machine::status::usage;
        }
        wireOut = &wireFile.stream();
    }
    std::array<std::unique_ptr<app::WireLog>, app::kChannels> wires;
    std::array<std::unique_ptr<app::ChannelTap>, app::kChannels> taps;
    app::LineWatchers watchers{};
    for (int ch = 0; ch < app::kChannels && wireOut; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        const app::ChannelPlan& plan = opt.channels[i];
        if (plan.kind == app::ChannelPlan::Kind::absent) continue;
        wires[i] = std::make_unique<app::WireLog>([&hostConsole, wireOut](const std::string& line) {
            // On standard error the lines share the terminal with the PC's screen.
            if (wireOut == &std::cerr) return hostConsole.message(line);
            *wireOut << line << '\n' << std::flush;
        });
        if (app::wireNamesChannel(opt.channels, ch)) wires[i]->nameChannel(ch);
        taps[i] = std::make_unique<app::ChannelTap>(*wires[i], ch, leadsTo(plan));
        watchers[i] = taps[i].get();
    }

    for (int ch = 0; ch < app::kChannels && startupLines; ++ch) {
        const app::ChannelPlan& plan = opt.channels[static_cast<std::size_t>(ch)];
        if (plan.kind == app::ChannelPlan::Kind::absent) continue;
        std::string line = "ados: channel " + std::to_string(ch) + " leads to " + leadsTo(plan);
        if (plan.kind == app::ChannelPlan::Kind::sim)
            line += ", set to " + devices::frameText(opt.simulator.frame);
        say(line);
    }
    if (auto twice = app::deviceNamedTwice(opt.channels)) {
        say("ados: " + *twice);
        return machine::status::usage;
    }
    // A device's warnings go to the screen and onto its channel's wire.
    auto warn = [&](int ch, const std::string& w, devices::Nanos at) {
        say("ados: " + w);
        if (auto& wire = wires[static_cast<std::size_t>(ch)]) wire->event(w, at);
    };
    auto built =
        app::Board::build(config, screen, opt.channels, opt.simulator, openDevice(warn), watchers);
    if (auto* error = std::get_if<std::string>(&built)) {
        say("ados: " + *error);
        return machine::status::usage;
    }
    app::Board& board = *std::get<0>(built);
    for (int ch = 0; ch < app::kChannels; ++ch)
        if (auto* sim = board.simulator(ch)) sim->keepDrawing(files.wantsPicture());
    machine::Machine& pc = board.machine();
    app::SessionReport report(opt.commandLine, opt, config.clockMode, board);
    pc.clock().setInterruptCheck(endOnSignal);
    for (int ch = 0; ch < app::kChannels; ++ch) {
        auto& wire = wires[static_cast<std::size_t>(ch)];
        if (wire && board.simulator(ch)) {
            wire->expectVerdicts(true);
            board.simulator(ch)->onVerdict(
                [w = wire.get()](const plotter::Simulator::Verdict& v) { w->verdict(v); });
            board.simulator(ch)->observePanel(
                [w = wire.get()](const plotter::PanelEvent& e) { w->panel(e); });
        }
    }
    for (const auto& t : opt.typed) pc.keyboard().schedule(t.at, t.keys);
    if (opt.maxSeconds) pc.clock().setLimit(static_cast<devices::Nanos>(*opt.maxSeconds * 1e9));
    app::Panel panel(pc.clock(), "ados", opt.plotFile, say, console.stdinIsTerminal());
    app::addPlotters(panel, board);
    for (const auto& p : opt.panel) board.schedulePanel(p.at, p.command);
    if (!opt.panel.empty() && panel.empty()) {
        say("ados: --panel: no channel leads to the plotter simulator; give --line N=sim");
        return machine::status::usage;
    }
    app::connectPanelKeys(console, panel, board, opt.channels);

    // The line's set-up as INT 14h calls make it, for the wire and the start-up lines.
    std::array<std::optional<devices::Frame>, app::kChannels> announced;
    if (wireOut || startupLines) {
        pc.onSerialCall([&](const machine::Regs& in, const machine::Regs& out) {
            if (in.dx >= app::kChannels) return;
            const auto i = static_cast<std::size_t>(in.dx);
            devices::LineEnd* end = board.lineEnd(in.dx);
            if (!end) return;
            const std::uint8_t function = in.ah();
            const devices::Frame frame = end->frame();
            if (taps[i]) taps[i]->serialCall(function, in.al(), out.ah(), frame, pc.clock().now());
            const bool setUp = function == 0x00 || function == 0xFF;
            if (startupLines && setUp && announced[i] != frame) {
                announced[i] = frame;
                say("ados: channel " + std::to_string(in.dx) + " set to " +
                    devices::frameText(frame) + " by INT 14h function " +
                    (function == 0 ? "0" : "FFh"));
            }
        });
    }

    pc.setTrace(files.trace());

    // Where plottest lies, so the wire can tell which subtest sends a block.
    std::optional<std::uint16_t> plottestSegment;
    const plottest::ImageLayout layout;
    auto loaded = [&](const machine::Program& program, std::uint16_t seg, std::size_t size) {
        plottestSegment.reset();
        if (program.name() != "plottest") return;
        plottestSegment = seg;
        // --image-out: the plottest image as loaded, before it starts.
        files.image(pc.memory().read(seg, 0, size));
    };
    pc.onLoaded(loaded);
    for (auto& wire : wires) {
        if (!wire) continue;
        wire->setSubtestSource([&]() -> std::optional<int> {
            if (!plottestSegment) return std::nullopt;
            return pc.memory().byte(*plottestSegment, layout.var(plottest::Var::selectedSubtest));
        });
    }

    const auto hostStart = std::chrono::steady_clock::now();
    pc.clock().startWall();
    int code = 0;
    bool endedNormally = true;
    try {
        for (const auto& name : opt.programs) {
            auto program = programTable().at(name)();
            if (auto* test = dynamic_cast<plottest::Plottest*>(program.get()))
                test->setObserver(&report);
            if (opt.monitor && name == "plottest") {
                auto mon = std::make_unique<monitor::Monitor>(std::move(program));
                mon->onTestLoaded(loaded);
                program = std::move(mon);
            }
            code = pc.run(std::move(program));
        }
    } catch (const machine::SessionEnd& end) {
        hostConsole.restore();
        if (*end.what()) say(end.what());
        code = end.status();
        endedNormally = false;
    }
    hostConsole.restore();
    pc.setTrace(nullptr);
    for (auto& wire : wires)
        if (wire) wire->finish();
    // The verdict: an error counted anywhere in a session whose programs ran to their end
    // fails it.
    if (endedNormally && report.errors() > 0) code = 1;
    // A signal's status stands; a failed write outranks any other.
    const bool bySignal = host::SessionSignals::pending() != 0;
    if (!pc.hostWriteError().empty()) {
        if (!pc.screenReaderGone()) say("ados: " + pc.hostWriteError());
        if (!bySignal)
            code =
                pc.screenReaderGone() ? machine::status::readerGone : machine::status::writeFailed;
    }
    hostConsole.endLine();  // what the files say starts on a line of its own
    std::stringstream fileMessages;
    bool written = files.finish(
        [&]() -> std::optional<std::string> {
            for (int ch = 0; ch < app::kChannels; ++ch)
                if (auto* sim = board.simulator(ch)) {
                    if (sim->drawing().truncated())
                        fileMessages << "ados: --plot " << opt.plotFile
                                     << ": the drawing outgrew its memory bound; "
                                     << sim->drawing().leftOut()
                                     << " later lines and texts are left out of the picture\n";
                    return sim->svg(opt.picture);
                }
            return std::nullopt;
        },
        [&] { return report.json(code, app::endReason(code, endedNormally)); }, fileMessages);
    for (std::string line; std::getline(fileMessages, line);) say(line);
    if (auto error = wireFile.close()) {
        say("ados: " + *error);
        written = false;
    }
    if (opt.stats) {
        const double host =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
        char line[160];
        std::snprintf(line, sizeof line,
                      "emulated %.3f s, host %.3f s, %llu serial calls, %llu port accesses",
                      static_cast<double>(pc.clock().now()) / 1e9, host,
                      static_cast<unsigned long long>(pc.stats().serialCalls),
                      static_cast<unsigned long long>(pc.stats().portAccesses));
        say(line);
    }
    // A signal that came while the files were written still ends the session as a signal.
    if (const int sig = host::SessionSignals::pending();
        sig && code != machine::status::bySignal(sig)) {
        say(std::string("ados: the session ended on ") + host::SessionSignals::name(sig));
        code = machine::status::bySignal(sig);
    }
    // The log goes last, with every message before it.
    if (screenLog) screenLog->finish();
    if (auto error = logFile.close()) {
        hostConsole.message("ados: " + *error);
        written = false;
    }
    if (!written && !host::SessionSignals::pending()) code = machine::status::writeFailed;
    hostConsole.endLine();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{
        "ados: an emulated PC that runs the PA1175 kit's programs on this computer.\n"
        "Its console is this terminal; standard output is the PC's screen."};
    cli.set_version_flag("--version", app::versionText("ados"), "print the version and commit");
    app::Options opt;

    std::vector<std::string> names;
    for (const auto& [name, _] : programTable()) names.push_back(name);
    cli.add_option("PROGRAM", opt.programs, "programs to run in order: " + programNames())
        ->type_name("PROGRAM")
        ->check(app::oneOf(names, "a program of the kit"));
    cli.add_option("--cpu", opt.mhz, "emulated processor speed in MHz (default 4.77)")
        ->type_name("MHZ")
        ->check(app::numberIn(0.1, 1000.0, "a speed in MHz", "--cpu 4.77"));
    bool fast = false, realtime = false;
    auto* fastOpt =
        cli.add_flag("--fast", fast, "waits cost no host time (default with piped keys)");
    cli.add_flag("--realtime", realtime,
                 "emulated time follows the wall clock (default when standard input is a "
                 "terminal or a channel leads to a device)")
        ->excludes(fastOpt);
    std::string charset = "auto";
    cli.add_option("--charset", charset, "console output: auto, utf-8 or iso-8859-5 (default auto)")
        ->type_name("CHARSET")
        ->check(app::oneOf({"auto", "utf-8", "iso-8859-5"}, "a charset"));
    std::vector<std::string> lines;
    cli.add_option("--line", lines,
                   "channel N (0-9): sim, none (hardware, nothing connected), absent (no "
                   "hardware) or a serial device path; default 0=none 1=sim, the others absent")
        ->type_name("N=WHAT")
        ->allow_extra_args(false);  // one value each, so the programs that follow stay programs
    std::vector<std::string> simSettings;
    cli.add_option("--sim", simSettings,
                   "a plotter simulator setting (repeatable; --help-sim lists them)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    cli.add_option("--plot", opt.plotFile,
                   "write what the simulator drew when the session ends: SVG, PNG, or SVG on "
                   "standard output for -")
        ->type_name("FILE.svg|FILE.png|-");
    cli.add_flag("--plot-travel", opt.picture.travel,
                 "add the pen-up moves to the picture, as a layer of their own");
    cli.add_flag("--plot-one-sheet", opt.picture.oneSheet,
                 "draw every run on one sheet (default: a sheet for each)");
    bool simHelp = false;
    cli.add_flag("--help-sim", simHelp, "list the simulator's settings and exit");
    std::vector<std::string> typed;
    cli.add_option("--type", typed,
                   "press KEYS on the keyboard at emulated time MS (repeatable; "
                   "\\r is Enter, \\xHH any byte)")
        ->type_name("MS:KEYS")
        ->allow_extra_args(false);
    std::vector<std::string> panelActions;
    cli.add_option("--panel", panelActions,
                   "act on the simulated plotter's front panel at emulated time MS (repeatable): " +
                       app::panelOptionHelp() + "; at a terminal Ctrl-T ? lists the panel keys")
        ->type_name("MS:ACTION")
        ->allow_extra_args(false);
    double maxSeconds = 0;
    cli.add_option("--max-time", maxSeconds,
                   "end the session with status 5 after this much emulated time")
        ->type_name("SECONDS")
        ->check(app::numberIn(0.001, 3.0e7, "a time in seconds", "--max-time 60"));
    cli.add_option("--trace", opt.traceFile,
                   "log every INT 14h call and port access to FILE, with emulated times "
                   "(repeats folded)")
        ->type_name("FILE");
    cli.add_option("--wire", opt.wireFile,
                   "write the line decoded to FILE (- for standard error): blocks, replies and "
                   "line events with their emulated times")
        ->type_name("FILE");
    cli.add_option("--log", opt.logFile,
                   "write the screen as UTF-8 text to FILE, with ados's own messages")
        ->type_name("FILE");
    cli.add_flag("-v,--verbose", opt.verbose,
                 "say where each channel leads and how it is set, even when standard error is "
                 "no terminal");
    cli.add_flag("--stats", opt.stats, "print emulated and host time at the end");
    cli.add_flag("--monitor", opt.monitor, "start plottest under the test monitor");
    cli.add_option("--report", opt.reportFile,
                   "write the session's verdict and every counted error to FILE as JSON")
        ->type_name("FILE");
    cli.add_option("--image-out", opt.imageOut,
                   "write the plottest image as loaded, before it starts, to FILE")
        ->type_name("FILE");
    std::string bases;
    for (int ch = 0; ch < app::kChannels; ++ch) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%d=%03Xh", ch ? " " : "", ch, app::adapterBase(ch));
        bases += buf;
    }
    cli.footer("Serial adapter bases in the BIOS data area (channels with hardware): " + bases +
               "; timer 8253 at 3F8h-3FBh.\n"
               "Exit status: 0 no error counted (else the DOS return code of the last "
               "program); 1 plottest counted an error; 2 usage error; 3 a program waited for a "
               "key after input ended; 4 the emulated program failed or did not fit in memory; 5 "
               "--max-time reached; 6 the screen or an output file could not be written; 141 the "
               "screen's pipe closed; 128+N signal N (130 Ctrl-C).");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app::parseErrorText("ados", e) << '\n';
        return machine::status::usage;
    }
    // NaN passes any range check by comparison; it is no number.
    if (!std::isfinite(opt.mhz) || opt.mhz < 0.1 || opt.mhz > 1000.0) {
        std::cerr << "ados: --cpu: give the speed in MHz from 0.1 to 1000, for instance 4.77\n";
        return machine::status::usage;
    }
    if (cli.count("--max-time") && !std::isfinite(maxSeconds)) {
        std::cerr << "ados: --max-time: give the emulated seconds from 0.001 to 30000000\n";
        return machine::status::usage;
    }
    if (cli.count("--max-time")) opt.maxSeconds = maxSeconds;
    for (const auto& p : panelActions) {
        app::TimedPanelCommand command;
        if (auto error = app::parseTimedPanel(p, command)) {
            std::cerr << "ados: " << *error << "\n";
            return machine::status::usage;
        }
        opt.panel.push_back(command);
    }
    opt.commandLine.assign(argv, argv + argc);
    if (fast) opt.clockMode = machine::ClockMode::fast;
    if (realtime) opt.clockMode = machine::ClockMode::realtime;
    opt.charset = charset == "utf-8"        ? host::Charset::utf8
                  : charset == "iso-8859-5" ? host::Charset::iso8859_5
                                            : host::Charset::automatic;
    if (simHelp) {
        std::cout << plotter::Settings::help();
        return 0;
    }
    // A repeatable option takes the word after it: a program there was meant as a program.
    auto tookAProgram = [](const std::string& value) {
        return programTable().count(value) != 0
                   ? "; the option takes the word after it as its value, so name the programs "
                     "after the options' values"
                   : "";
    };
    for (const auto& kv : simSettings) {
        if (auto error = plotter::Settings{}.apply(kv)) {
            std::cerr << "ados: --sim " << kv << ": " << *error << tookAProgram(kv) << "\n";
            return machine::status::usage;
        }
    }
    if (auto error = opt.simulator.applyAll(simSettings)) {
        std::cerr << "ados: --sim: " << *error << "\n";
        return machine::status::usage;
    }
    opt.channels = app::defaultChannels();
    for (const auto& l : lines) {
        if (auto error = app::parseLine(l, opt.channels)) {
            std::cerr << "ados: " << *error << tookAProgram(l) << "\n";
            return machine::status::usage;
        }
    }
    for (const auto& t : typed) {
        machine::ScheduledKeys keys;
        if (auto error = app::parseTyped(t, keys)) {
            std::cerr << "ados: " << *error << tookAProgram(t) << "\n";
            return machine::status::usage;
        }
        opt.typed.push_back(keys);
    }
    if (opt.programs.empty()) {
        std::cerr << "ados: name the programs to run (" << programNames()
                  << "); --help lists the options\n";
        return machine::status::usage;
    }
    return runSession(opt);
}
