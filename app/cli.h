#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options.h"
#include "app/panel.h"
#include "app/sim_session.h"
#include "plotter/settings.h"

namespace app {

// A parser failure as one message: the program, the option, and what to write instead.
std::string parseErrorText(std::string_view program, const CLI::ParseError& error);

// A value from a fixed list; the message names the list.
CLI::Validator oneOf(std::vector<std::string> names, std::string what);
// A file name that is not empty; the message gives `example`.
CLI::Validator namesAFile(std::string example);
// A number in [lo, hi]; the message gives `example`.
CLI::Validator numberIn(double lo, double hi, std::string what, std::string example);

// A program's options, built only when the command line names them: each costs the option
// library thousands of instructions and a copy of every name, and a run names few. A word
// that names none of them (--help, a misspelling, a short option's cluster) builds them all,
// so that the help and the messages are those of the whole table.
class OptionTable {
  public:
    // `names` as the option library takes them ("-v,--verbose"): built when one of them is
    // on the command line. A positional's name (without a dash) is always built.
    void add(std::string names, std::function<void()> build);
    // Builds, in the order added, what the words name.
    void build(int argc, char** argv) const;

  private:
    struct Entry {
        std::vector<std::string> names;
        std::function<void()> build;
    };
    std::vector<Entry> entries_;
};

// --help as the kit writes it: each option with its value's name and no more of the option
// library's notes (what it excludes, what a check accepts), its text wrapped to 80 columns.
void useKitHelp(CLI::App& cli);

// "PROGRAM VERSION (commit HASH)" for --version.
std::string versionText(std::string_view program);

// Parses the command line into `cli`'s options: the status to exit with when that ends the
// program (--help, --version, a usage error, told on standard error), none to go on.
std::optional<int> parseOrExit(CLI::App& cli, int argc, char** argv, std::string_view program,
                               int usage);

// Checks each --sim KEY=VALUE alone, then takes them all into `into`; the message for the first
// that fails. `hint` adds to a lone setting's message.
std::optional<std::string> takeSimSettings(
    const std::vector<std::string>& settings, plotter::Settings& into,
    const std::function<std::string(const std::string&)>& hint = {});
// Parses each --panel MS:ACTION into `into`; the message for the first malformed one.
std::optional<std::string> takePanelActions(const std::vector<std::string>& actions,
                                            std::vector<TimedPanelCommand>& into);

// --plot FILE (told as `plotHelp`), --plot-travel and --plot-one-sheet.
void addPlotOptions(CLI::App& cli, std::string& plotFile, plotter::PictureOptions& picture,
                    const std::string& plotHelp);

// --view [HOST:]PORT.
// --view and --view-token.
void addViewOption(CLI::App& cli, std::string& view, std::string& tokenFile);

// The command lines of the two programs: what to do, or the status to exit with at once.
std::variant<Options, int> adosCommandLine(int argc, char** argv);
std::variant<SimOptions, int> simCommandLine(int argc, char** argv);

}  // namespace app
