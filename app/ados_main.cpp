// ados: the emulated PC that runs the kit's programs on this computer.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "app/board.h"
#include "app/options.h"
#include "endbanner/endbanner.h"
#include "host/atomic_file.h"
#include "host/console.h"
#include "host/serial_device.h"
#include "int14drv/int14drv.h"
#include "machine/machine.h"
#include "machine/session_end.h"
#include "monitor/monitor.h"
#include "plottest/plottest.h"

namespace {

// A quarter of a character time at 9600 baud: nothing that arrives waits long unseen, and a
// program polling the line in a tight loop costs the host little.
constexpr devices::Nanos kDeviceLook = 250'000;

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

int runSession(const app::Options& opt) {
    host::Console console(opt.charset);
    machine::MachineConfig config;
    config.mhz = opt.mhz;
    // A real line runs at its own pace: emulated time must follow the wall clock there.
    const bool anyDevice = std::any_of(opt.channels.begin(), opt.channels.end(), [](const auto& c) {
        return c.kind == app::ChannelPlan::Kind::device;
    });
    config.clockMode =
        opt.clockMode.value_or(anyDevice ? machine::ClockMode::realtime : machine::ClockMode::fast);
    if (anyDevice && config.clockMode == machine::ClockMode::fast)
        std::cerr << "ados: --fast with a serial device: the programs' waits for the line pass "
                     "at once, so the device may seem not to answer; leave out --fast to wait "
                     "in real time\n";
    app::Board board(config, console, opt.channels, opt.simulator);
    std::vector<std::unique_ptr<host::SerialDevice>> devices;
    std::map<std::string, int> channelOf;  // device path to the channel it leads from
    for (int ch = 0; ch < app::kChannels; ++ch) {
        const app::ChannelPlan& plan = opt.channels[static_cast<std::size_t>(ch)];
        if (plan.kind != app::ChannelPlan::Kind::device) continue;
        if (auto [at, fresh] = channelOf.emplace(plan.path, ch); !fresh) {
            std::cerr << "ados: channels " << at->second << " and " << ch << " both lead to "
                      << plan.path << "; give each channel a device of its own\n";
            return machine::status::usage;
        }
        auto opened = host::SerialDevice::open(
            plan.path, board.machine().clock(),
            [](const std::string& w) { std::cerr << "ados: " << w << '\n'; });
        if (auto* error = std::get_if<std::string>(&opened)) {
            std::cerr << "ados: channel " << ch << ": " << *error << '\n';
            return machine::status::usage;
        }
        devices.push_back(std::move(std::get<0>(opened)));
        devices.back()->lookAtMostEvery(kDeviceLook);
        board.connect(ch, *devices.back());
    }
    machine::Machine& pc = board.machine();
    for (const auto& t : opt.typed) pc.keyboard().schedule(t.at, t.keys);

    std::ofstream trace;
    if (!opt.traceFile.empty()) {
        trace.open(opt.traceFile);
        if (!trace) {
            std::cerr << "ados: cannot write the trace file " << opt.traceFile
                      << "; choose a path in a writable folder\n";
            return machine::status::usage;
        }
        pc.setTrace(&trace);
    }

    // --image-out: the plottest image as loaded, before it starts.
    std::ofstream imageOut;
    if (!opt.imageOut.empty()) {
        imageOut.open(opt.imageOut, std::ios::binary);
        if (!imageOut) {
            std::cerr << "ados: cannot write the image file " << opt.imageOut
                      << "; choose a path in a writable folder\n";
            return machine::status::usage;
        }
    }
    auto writeImage = [&](const machine::Program& program, std::uint16_t seg, std::size_t size) {
        if (!imageOut.is_open() || program.name() != "plottest") return;
        const auto bytes = pc.memory().read(seg, 0, size);
        imageOut.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        imageOut.close();
        if (!imageOut) std::cerr << "ados: writing the image file " << opt.imageOut << " failed\n";
    };
    pc.onLoaded(writeImage);

    const auto hostStart = std::chrono::steady_clock::now();
    int code = 0;
    try {
        for (const auto& name : opt.programs) {
            auto program = programTable().at(name)();
            if (opt.monitor && name == "plottest") {
                auto mon = std::make_unique<monitor::Monitor>(std::move(program));
                mon->onTestLoaded(writeImage);
                program = std::move(mon);
            }
            code = pc.run(std::move(program));
        }
    } catch (const machine::SessionEnd& end) {
        console.restore();
        std::cerr << end.what() << '\n';
        code = end.status();
    }
    console.restore();
    if (!opt.plotFile.empty()) {
        plotter::Simulator* sim = nullptr;
        for (int ch = 0; ch < app::kChannels && !sim; ++ch) sim = board.simulator(ch);
        if (!sim) {
            std::cerr << "ados: --plot " << opt.plotFile << ": no channel leads to the simulator\n";
        } else if (auto error = host::writeFileAtomically(opt.plotFile, sim->svg())) {
            std::cerr << "ados: " << *error << "\n";
        }
    }
    if (!pc.hostWriteError().empty()) std::cerr << "ados: " << pc.hostWriteError() << '\n';
    if (opt.stats) {
        const double host =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
        std::fprintf(stderr,
                     "emulated %.3f s, host %.3f s, %llu serial calls, %llu port accesses\n",
                     static_cast<double>(pc.clock().now()) / 1e9, host,
                     static_cast<unsigned long long>(pc.stats().serialCalls),
                     static_cast<unsigned long long>(pc.stats().portAccesses));
    }
    if (trace.is_open()) {
        pc.setTrace(nullptr);  // writes out a run of repeats still being counted
        trace.flush();
        if (!trace) std::cerr << "ados: writing the trace file " << opt.traceFile << " failed\n";
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{
        "ados: an emulated PC that runs the PA1175 kit's programs on this computer.\n"
        "Its console is this terminal; standard output is the PC's screen."};
    cli.set_version_flag("--version", "ados 1.0");
    app::Options opt;

    cli.add_option("PROGRAM", opt.programs, "programs to run in order: " + programNames())
        ->type_name("PROGRAM")
        ->check(CLI::IsMember(programTable()));
    cli.add_option("--cpu", opt.mhz, "emulated processor speed in MHz (default 4.77)")
        ->type_name("MHZ")
        ->check(CLI::Range(0.1, 1000.0));
    bool fast = false, realtime = false;
    auto* fastOpt =
        cli.add_flag("--fast", fast, "waits cost no host time (default with the simulator)");
    cli.add_flag("--realtime", realtime, "emulated time follows the wall clock")->excludes(fastOpt);
    std::string charset = "auto";
    cli.add_option("--charset", charset, "console output: auto, utf-8 or iso-8859-5 (default auto)")
        ->type_name("CHARSET")
        ->check(CLI::IsMember({"auto", "utf-8", "iso-8859-5"}));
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
    cli.add_option("--plot", opt.plotFile, "write what the simulator drew when the session ends")
        ->type_name("FILE.svg");
    bool simHelp = false;
    cli.add_flag("--help-sim", simHelp, "list the simulator's settings and exit");
    std::vector<std::string> typed;
    cli.add_option("--type", typed,
                   "press KEYS on the keyboard at emulated time MS (repeatable; "
                   "\\r is Enter, \\xHH any byte)")
        ->type_name("MS:KEYS")
        ->allow_extra_args(false);
    cli.add_option("--trace", opt.traceFile,
                   "log every INT 14h call and port access to FILE, with emulated times "
                   "(repeats folded)")
        ->type_name("FILE");
    cli.add_flag("--stats", opt.stats, "print emulated and host time at the end");
    cli.add_flag("--monitor", opt.monitor, "start plottest under the test monitor");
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
               "Exit status: the DOS return code of the last program; 2 usage error; 3 a program "
               "waited for a key after input ended; 4 the emulated program failed; 130 Ctrl-C.");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = cli.exit(e);
        return rc == 0 ? 0 : machine::status::usage;
    }
    if (fast) opt.clockMode = machine::ClockMode::fast;
    if (realtime) opt.clockMode = machine::ClockMode::realtime;
    opt.charset = charset == "utf-8"        ? host::Charset::utf8
                  : charset == "iso-8859-5" ? host::Charset::iso8859_5
                                            : host::Charset::automatic;
    if (simHelp) {
        std::cout << plotter::Settings::help();
        return 0;
    }
    if (opt.programs.empty()) {
        std::cerr << "ados: name the programs to run (" << programNames()
                  << "); --help lists the options\n";
        return machine::status::usage;
    }
    for (const auto& kv : simSettings) {
        if (auto error = opt.simulator.apply(kv)) {
            std::cerr << "ados: --sim " << kv << ": " << *error << "\n";
            return machine::status::usage;
        }
    }
    opt.channels = app::defaultChannels();
    for (const auto& l : lines) {
        if (auto error = app::parseLine(l, opt.channels)) {
            std::cerr << "ados: " << *error << "\n";
            return machine::status::usage;
        }
    }
    for (const auto& t : typed) {
        machine::ScheduledKeys keys;
        if (auto error = app::parseTyped(t, keys)) {
            std::cerr << "ados: " << *error << "\n";
            return machine::status::usage;
        }
        opt.typed.push_back(keys);
    }
    return runSession(opt);
}
