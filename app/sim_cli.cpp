// pa1175sim's command line.
#include <iostream>

#include "app/cli.h"
#include "app/output_paths.h"
#include "app/recording.h"

namespace app {

namespace {

// Binds each option to a variable of the caller's, which the parse fills later, so all of them
// must outlive it. `listen`, `settings` and `panelActions` stay raw text here; simCommandLine
// turns them into values and refuses the bad ones.
void addOptions(CLI::App& cli, SimOptions& opt, std::string& listen,
                std::vector<std::string>& settings, std::vector<std::string>& panelActions,
                bool& simHelp) {
    auto* deviceOpt = cli.add_option("DEVICE", opt.device,
                                     "the serial device to serve (a tty, a USB adapter, a pty)");
    // The exclusions here and on --listen let at most one of DEVICE, --pty and --listen through.
    // That none was given is not caught by them, but by simCommandLine after the parse.
    auto* ptyOpt =
        cli.add_flag("--pty", opt.pty, "serve a new pty and print its path on a line of its own")
            ->excludes(deviceOpt);
    cli.add_option("--listen", listen,
                   "serve a port on the network, one client at a time, and print its address on "
                   "a line of its own: rfc2217:// for RFC 2217 (the client's settings and the "
                   "modem lines cross), tcp:// for raw bytes; loopback unless HOST is given, "
                   "port 0 for any free one")
        ->type_name("rfc2217://[HOST:]PORT|tcp://[HOST:]PORT")
        ->excludes(deviceOpt)
        ->excludes(ptyOpt);
    cli.add_option("--sim", settings, "a simulator setting (repeatable; --help-sim lists them)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);  // one value each, so the device that follows stays the device
    addPlotOptions(cli, opt.plotFile, opt.picture,
                   "write what was drawn when the simulator ends: SVG, PNG, or SVG on standard "
                   "output for -");
    cli.add_option("--wire", opt.wireFile,
                   "write the line decoded (- for standard error): blocks, replies and line "
                   "events with their times")
        ->type_name("FILE")
        ->check(namesAFile("--wire wire.txt"));
    cli.add_option("--record", opt.recordFile,
                   "keep every event of the line as JSON Lines (ados --line N=replay:FILE and "
                   "--replay play it)")
        ->type_name("FILE")
        ->check(namesAFile("--record rec.jsonl"));
    cli.add_option("--replay", opt.replayFile,
                   "answer as the recorded plotter of FILE instead of the simulator; status 3 "
                   "where the computer leaves the recording")
        ->type_name("FILE");
    cli.add_flag("-v,--verbose", opt.verbose,
                 "say how the line is set even when standard error is no terminal");
    addViewOption(cli, opt.view, opt.viewToken);
    cli.add_flag("--help-sim", simHelp, "list the simulator's settings and exit");
    cli.add_option("--panel", panelActions,
                   "act on the plotter's front panel MS milliseconds after the start "
                   "(repeatable): " +
                       panelOptionHelp() + "; at a terminal Ctrl-T ? lists the panel keys")
        ->type_name("MS:ACTION");
}

}  // namespace

// Gives the options of a session to run, or the exit status when there is none to run. The checks
// go from the command line alone to the file system, and the first that fails ends them, so one
// message is printed however many things are wrong.
std::variant<SimOptions, int> simCommandLine(int argc, char** argv) {
    CLI::App cli{
        "pa1175sim: the PA1175 plotter simulator on a serial device, a new pty\n"
        "or a network port."};
    useKitHelp(cli);
    cli.footer(
        "Exit status: 0 ended by Ctrl-C, Ctrl-T q or a signal, 1 the device went away for good, "
        "2 usage or a port refused, 3 a replay diverged, 4 this computer failed (no pty, no "
        "signal watch), 5 the picture, --wire or --record not written; pa1175sim(1) says "
        "more.");
    cli.set_version_flag("--version", versionText("pa1175sim"), "print the version and commit");
    SimOptions opt;
    std::vector<std::string> settings, panelActions;
    bool simHelp = false;
    std::string listen;
    addOptions(cli, opt, listen, settings, panelActions, simHelp);
    if (auto end = parseOrExit(cli, argc, argv, "pa1175sim", kSimUsage)) return *end;
    // Answered ahead of the checks below, so --help-sim works without a device or port named.
    if (simHelp) {
        std::cout << plotter::Settings::help();
        return 0;
    }
    // Its result is the int of the returned variant, so a check can print its message and leave in
    // one statement.
    auto refuse = [](const std::string& message) {
        std::cerr << "pa1175sim: " << message << "\n";
        return kSimUsage;
    };
    if (auto error = takeSimSettings(settings, opt.simulator)) return refuse(*error);
    if (!listen.empty()) {
        // The URL comes back parsed or as the text of what is wrong with it; opt.listen is set
        // only from a parsed one, and its being set is what later chooses the network port over
        // the device.
        auto url = net::parseLineUrl(listen, true);
        if (auto* error = std::get_if<std::string>(&url)) return refuse("--listen " + *error);
        opt.listen = std::get<net::LineUrl>(url);
    }
    if (opt.device.empty() && !opt.pty && !opt.listen)
        return refuse("give the serial device to serve, --pty or --listen URL");
    if (auto error = takePanelActions(panelActions, opt.panel)) return refuse(*error);
    std::vector<NamedOutput> files;
    // --replay is read, not written, yet it stands in this list: `--record a.jsonl --replay
    // a.jsonl` would write over the very recording being played. A "-" names a standard stream and
    // no file, so `--plot - --wire -` is no clash: the picture goes to standard output, the wire
    // log to standard error.
    for (const NamedOutput& out :
         {NamedOutput{"--plot", opt.plotFile}, NamedOutput{"--wire", opt.wireFile},
          NamedOutput{"--record", opt.recordFile}, NamedOutput{"--replay", opt.replayFile}})
        if (!out.path.empty() && out.path != "-") files.push_back(out);
    if (auto error = outputNamedTwice(files)) return refuse(*error);
    // A recording that cannot be replayed is refused before anything is served.
    // The one read here is the one served.
    if (!opt.replayFile.empty()) {
        auto read = readRecording(opt.replayFile);
        if (auto* error = std::get_if<std::string>(&read)) return refuse(*error);
        // Held by a shared pointer to const, so copies of the options share one recording;
        // SimRecords::open takes the pointer and then skips its own reading.
        opt.replay = std::make_shared<const Recording>(std::move(std::get<Recording>(read)));
    }
    // Kept whole, program name included, for the header of a --record file.
    opt.commandLine.assign(argv, argv + argc);
    return opt;
}

}  // namespace app
