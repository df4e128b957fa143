// ados's command line.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/output_paths.h"
#include "app/programs.h"
#include "app/replay_end.h"
#include "machine/session_end.h"

namespace app {

namespace {

// What the command line gives as text, before it is taken apart.
struct Given {
    bool fast = false, realtime = false, simHelp = false;
    std::string charset = "auto";
    std::vector<std::string> lines, simSettings, typed, panelActions, records;
    double maxSeconds = 0, replaySpeed = 0;
};

std::string programList() {
    std::string names;
    for (const auto& name : programNames()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

void addRunOptions(CLI::App& cli, OptionTable& table, Options& opt, Given& g) {
    table.add("PROGRAM", [&] {
        cli.add_option("PROGRAM", opt.programs, "run in order: " + programList())
            ->type_name("PROGRAM")
            ->check(oneOf(programNames(), "a program of the kit"));
    });
    table.add("--cpu", [&] {
        cli.add_option("--cpu", opt.mhz, "emulated processor speed in MHz (default 4.77)")
            ->type_name("MHZ")
            ->check(numberIn(0.1, 1000.0, "a speed in MHz", "--cpu 4.77"));
    });
    // The options that exclude --fast need it built, which it is whenever both are given.
    auto fastOpt = std::make_shared<CLI::Option*>(nullptr);
    table.add("--fast", [&, fastOpt] {
        *fastOpt =
            cli.add_flag("--fast", g.fast, "waits cost no host time (default with piped keys)");
    });
    table.add("--realtime", [&, fastOpt] {
        auto* o = cli.add_flag("--realtime", g.realtime,
                               "follow the wall clock (default at a terminal or with a device)");
        if (*fastOpt) o->excludes(*fastOpt);
    });
    table.add("--replay-speed", [&, fastOpt] {
        auto* o = cli.add_option("--replay-speed", g.replaySpeed,
                                 "play a replay line in real time X times as fast (0.001 to "
                                 "100000)")
                      ->type_name("X")
                      ->check(numberIn(0.001, 100000.0, "a speed factor", "--replay-speed 10"));
        if (*fastOpt) o->excludes(*fastOpt);
    });
    table.add("--charset", [&] {
        cli.add_option("--charset", g.charset,
                       "console output: auto (default), utf-8 or iso-8859-5")
            ->type_name("CHARSET")
            ->check(oneOf({"auto", "utf-8", "iso-8859-5"}, "a charset"));
    });
}

// The lines, the simulator, the keys and the panel, and how long.
void addLineOptions(CLI::App& cli, OptionTable& table, Options& opt, Given& g) {
    table.add("--line", [&] {
        cli.add_option("--line", g.lines,
                       "channel N (0-9): sim, none, absent, a serial device, rfc2217://HOST:PORT "
                       "or tcp://HOST:PORT; default 0=none 1=sim")
            ->type_name("N=WHAT")
            ->allow_extra_args(false);  // one value each, so the programs that follow stay programs
    });
    table.add("--sim", [&] {
        cli.add_option("--sim", g.simSettings, "a simulator setting, repeatable (--help-sim)")
            ->type_name("KEY=VALUE")
            ->allow_extra_args(false);
    });
    table.add("--plot,--plot-travel,--plot-one-sheet", [&] {
        addPlotOptions(cli, opt.plotFile, opt.picture,
                       "the drawing at the end (SVG, PNG; - for stdout)");
    });
    table.add("--help-sim", [&] {
        cli.add_flag("--help-sim", g.simHelp, "list the simulator's settings and exit");
    });
    table.add("--type", [&] {
        cli.add_option("--type", g.typed,
                       "press KEYS on the keyboard at emulated time MS (repeatable; "
                       "\\r is Enter, \\xHH any byte)")
            ->type_name("MS:KEYS")
            ->allow_extra_args(false);
    });
    table.add("--panel", [&] {
        cli.add_option("--panel", g.panelActions,
                       "act on the simulated plotter's front panel at emulated time MS "
                       "(repeatable): " +
                           panelOptionHelp() + "; at a terminal Ctrl-T ? lists the panel keys")
            ->type_name("MS:ACTION")
            ->allow_extra_args(false);
    });
    table.add("--max-time", [&] {
        cli.add_option("--max-time", g.maxSeconds,
                       "end with status 5 after this much emulated time")
            ->type_name("SECONDS")
            ->check(numberIn(0.001, 3.0e7, "a time in seconds", "--max-time 60"));
    });
}

void addFooter(CLI::App& cli) {
    std::string bases;
    for (int ch = 0; ch < kChannels; ++ch) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%d=%03Xh", ch ? " " : "", ch, adapterBase(ch));
        bases += buf;
    }
    cli.footer("Adapter bases: " + bases +
               "; timer 8253 at 3F8h.\n"
               "Exit status: 0 pass, 1 errors counted, 2 usage, 3 keys ended, 4 program failed, "
               "5 --max-time, 6 a write failed, 7 --strict-drawing, 8 a replay diverged, 141 the "
               "screen's pipe "
               "closed, 128+N signal N (130 Ctrl-C, Ctrl-T q); ados(1) says more.");
}

void addOutputOptions(CLI::App& cli, OptionTable& table, Options& opt, Given& g) {
    table.add("--record", [&] {
        cli.add_option("--record", g.records,
                       "keep every event of a channel's line as JSON Lines, to replay with "
                       "--line N=replay:FILE (N= for one of several channels; repeatable)")
            ->type_name("[N=]FILE")
            ->allow_extra_args(false);
    });
    table.add("--trace", [&] {
        cli.add_option("--trace", opt.traceFile,
                       "every INT 14h call and port access, with times (repeats folded)")
            ->type_name("FILE")
            ->check(namesAFile("--trace trace.txt"));
    });
    table.add("--wire", [&] {
        cli.add_option("--wire", opt.wireFile,
                       "the line decoded, with times (- for standard error)")
            ->type_name("FILE")
            ->check(namesAFile("--wire wire.txt"));
    });
    table.add("--log", [&] {
        cli.add_option("--log", opt.logFile, "the screen as UTF-8 text, with ados's own messages")
            ->type_name("FILE")
            ->check(namesAFile("--log screen.txt"));
    });
    table.add("-v,--verbose", [&] {
        cli.add_flag("-v,--verbose", opt.verbose,
                     "the start-up lines also when stderr is no terminal");
    });
    table.add("--view-token,--view", [&] { addViewOption(cli, opt.view, opt.viewToken); });
    table.add("--stats", [&] {
        cli.add_flag("--stats", opt.stats, "print emulated and host time at the end");
    });
    table.add("--monitor", [&] {
        cli.add_flag("--monitor", opt.monitor, "start plottest under the test monitor");
    });
    table.add("--strict-drawing", [&] {
        cli.add_flag("--strict-drawing", opt.strictDrawing,
                     "fail (status 7) if a drawing block was not taken");
    });
    table.add("--report", [&] {
        cli.add_option("--report", opt.reportFile, "the verdict and every counted error, as JSON")
            ->type_name("FILE")
            ->check(namesAFile("--report report.json"));
    });
    table.add("--image-out", [&] {
        cli.add_option("--image-out", opt.imageOut,
                       "the plottest image as loaded, before it starts")
            ->type_name("FILE")
            ->check(namesAFile("--image-out plottest.bin"));
    });
}

// Whether the command line gave `name`; an option never built was not.
bool wasGiven(const CLI::App& cli, const std::string& name) {
    const CLI::Option* o = cli.get_option_no_throw(name);
    return o && o->count() > 0;
}

// A repeatable option takes the word after it: a program there was meant as a program.
std::string tookAProgram(const std::string& value) {
    const auto& names = programNames();
    return std::find(names.begin(), names.end(), value) != names.end()
               ? "; the option takes the word after it as its value, so name the programs "
                 "after the options' values"
               : "";
}

// The files the session would write; "-" is a standard stream, no file.
std::vector<NamedOutput> namedOutputs(const Options& opt) {
    std::vector<NamedOutput> files;
    for (const NamedOutput& out :
         {NamedOutput{"--plot", opt.plotFile}, NamedOutput{"--trace", opt.traceFile},
          NamedOutput{"--wire", opt.wireFile}, NamedOutput{"--log", opt.logFile},
          NamedOutput{"--report", opt.reportFile}, NamedOutput{"--image-out", opt.imageOut}})
        if (!out.path.empty() && out.path != "-") files.push_back(out);
    for (const RecordPlan& r : opt.record) files.push_back({"--record", r.path});
    // A recording replayed is no place for another.
    for (const ChannelPlan& plan : opt.channels)
        if (plan.path.starts_with(kReplayPrefix))
            files.push_back({"--line N=replay:", plan.path.substr(kReplayPrefix.size())});
    return files;
}

// Takes apart what the options gave as text; the message for the first that fails.
std::optional<std::string> takeLinesAndKeys(const Given& g, Options& opt) {
    if (auto error = takeSimSettings(g.simSettings, opt.simulator, tookAProgram)) return error;
    opt.channels = defaultChannels();
    if (auto error = parseLines(g.lines, opt.channels, tookAProgram)) return error;
    for (const auto& t : g.typed) {
        machine::ScheduledKeys keys;
        if (auto error = parseTyped(t, keys)) return *error + tookAProgram(t);
        opt.typed.push_back(keys);
    }
    for (const auto& r : g.records) {
        RecordPlan plan;
        if (auto error = parseRecordPlan(r, plan)) return *error + tookAProgram(r);
        opt.record.push_back(plan);
    }
    // A recording that cannot be replayed is refused before anything is written; the one read
    // here is the one replayed.
    for (ChannelPlan& plan : opt.channels) {
        if (!plan.path.starts_with(kReplayPrefix)) continue;
        auto read = readRecording(plan.path.substr(kReplayPrefix.size()));
        if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
        plan.recording = std::make_shared<const Recording>(std::move(std::get<Recording>(read)));
    }
    return std::nullopt;
}

// A speed is for a replay played in real time: without a replay line it would speed up the
// PC against a real plotter or a person, so it is refused rather than ignored.
std::optional<std::string> takeReplaySpeed(const CLI::App& cli, const Given& g, Options& opt) {
    if (!wasGiven(cli, "--replay-speed")) return std::nullopt;
    if (!std::isfinite(g.replaySpeed) || g.replaySpeed < 0.001 || g.replaySpeed > 100000.0)
        return "--replay-speed: give how many times as fast, from 0.001 to 100000, for instance "
               "--replay-speed 10";
    const bool replays = std::any_of(opt.channels.begin(), opt.channels.end(),
                                     [](auto& c) { return c.path.starts_with(kReplayPrefix); });
    if (!replays)
        return "--replay-speed plays a recording faster, and no channel replays one; add "
               "--line N=replay:FILE or leave out --replay-speed";
    const bool device = std::any_of(opt.channels.begin(), opt.channels.end(), [](auto& c) {
        return c.kind == ChannelPlan::Kind::device && !c.path.starts_with(kReplayPrefix);
    });
    if (device)
        return "--replay-speed would hurry the PC against a real line too; replay alone, or "
               "leave out --replay-speed";
    opt.replaySpeed = g.replaySpeed;
    opt.clockMode = machine::ClockMode::realtime;  // the speed is of the recorded pace
    return std::nullopt;
}

// The checks and settings after parsing: the status to exit with, none to run.
std::optional<int> takeGiven(const CLI::App& cli, const Given& g, Options& opt) {
    auto refuse = [](const std::string& message) {
        std::cerr << "ados: " << message << "\n";
        return machine::status::usage;
    };
    // NaN passes any range check by comparison; it is no number.
    if (!std::isfinite(opt.mhz) || opt.mhz < 0.1 || opt.mhz > 1000.0)
        return refuse("--cpu: give the speed in MHz from 0.1 to 1000, for instance 4.77");
    if (wasGiven(cli, "--max-time") && !std::isfinite(g.maxSeconds))
        return refuse("--max-time: give the emulated seconds from 0.001 to 30000000");
    if (wasGiven(cli, "--max-time")) opt.maxSeconds = g.maxSeconds;
    if (auto error = takePanelActions(g.panelActions, opt.panel)) return refuse(*error);
    if (g.fast) opt.clockMode = machine::ClockMode::fast;
    if (g.realtime) opt.clockMode = machine::ClockMode::realtime;
    // A person watches the bench: the PC runs at its own pace unless --fast says otherwise.
    if (!opt.view.empty() && !opt.clockMode) opt.clockMode = machine::ClockMode::realtime;
    opt.charset = g.charset == "utf-8"        ? host::Charset::utf8
                  : g.charset == "iso-8859-5" ? host::Charset::iso8859_5
                                              : host::Charset::automatic;
    if (g.simHelp) {
        std::cout << plotter::Settings::help();
        return 0;
    }
    if (auto error = takeLinesAndKeys(g, opt)) return refuse(*error);
    if (auto error = takeReplaySpeed(cli, g, opt)) return refuse(*error);
    if (opt.programs.empty()) {
        // An option that takes a file took the program as its file's name.
        for (const char* name :
             {"--plot", "--trace", "--wire", "--log", "--report", "--image-out"}) {
            const CLI::Option* o = cli.get_option_no_throw(name);
            if (o && o->count() && !tookAProgram(o->as<std::string>()).empty())
                return refuse(std::string(name) + " took " + o->as<std::string>() +
                              " as its file name, so no program is left to run; write " + name +
                              " " + o->get_type_name().substr(0, o->get_type_name().find('|')) +
                              " " + o->as<std::string>());
        }
        return refuse("name the programs to run (" + programList() + "); --help lists the options");
    }
    if (auto error = outputNamedTwice(namedOutputs(opt))) return refuse(*error);
    return std::nullopt;
}

}  // namespace

std::variant<Options, int> adosCommandLine(int argc, char** argv) {
    CLI::App cli{
        "ados: an emulated PC that runs the PA1175 kit's programs on this computer.\n"
        "Its console is this terminal; standard output is the PC's screen."};
    useKitHelp(cli);
    cli.set_version_flag("--version", versionText("ados"), "print the version and commit");
    Options opt;
    Given given;
    OptionTable table;
    table.add("--version", [] {});  // set above
    addRunOptions(cli, table, opt, given);
    addLineOptions(cli, table, opt, given);
    addOutputOptions(cli, table, opt, given);
    addFooter(cli);
    table.build(argc, argv);
    if (auto end = parseOrExit(cli, argc, argv, "ados", machine::status::usage)) return *end;
    opt.commandLine.assign(argv, argv + argc);
    if (auto end = takeGiven(cli, given, opt)) return *end;
    return opt;
}

}  // namespace app
