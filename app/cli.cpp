/*
 * Turns a command line into option values and words each usage error as one message.
 * OptionTable::build registers options on the CLI::App through stored callbacks, and parseOrExit
 * then checks argv against those registered options, parses, and passes a parse failure to
 * parseErrorText. Options must therefore be registered before parseOrExit runs. The validators
 * built here return an empty string to accept a value and a message to reject it. takeSimSettings
 * and takePanelActions work on lists of strings and stop at the first bad one.
 */
#include "app/cli.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/bench_view.h"
#include "app/kit_version.h"

namespace app {

namespace {

// Three names a, b, c give "a, b or c", two give "a or b", one stands alone, and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

// The text between `from` and `to` in `s`, or empty.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
    // The search for `to` starts after `from`, so an earlier occurrence of `to` is not mistaken
    // for the end. If either marker is missing, the result is empty.
    const auto a = s.find(from);
    if (a == std::string::npos) return {};
    const auto b = s.find(to, a + from.size());
    return b == std::string::npos ? std::string{} : s.substr(a + from.size(), b - a - from.size());
}

// Edits from a to b, a swap of two neighbours counting one.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The first
    // column is pure deletion and the first row pure insertion, and the answer is the last cell.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Without this case a swap costs two substitutions. "--lien" against "--line" ends in
            // "en" and "ne", so the last cell takes d[i-2][j-2] = 0 plus 1, giving 1 instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The first word that looks like an option and is none, with the option it is closest to.
// Checked before the parser, which would otherwise blame the word after it: "--lien 1=sim"
// would make 1=sim a program.
std::optional<std::string> unknownOption(const CLI::App& cli, int argc, char** argv) {
    const auto options = cli.get_options();
    auto find = [&](const std::string& word) -> const CLI::Option* {
        for (const CLI::Option* o : options)
            if (o->check_name(word)) return o;
        return nullptr;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return std::nullopt;
        // A lone "-" is shorter than two characters and so passes as a value, not as an option.
        if (arg.size() < 2 || arg[0] != '-') continue;
        // "--plot=x.svg" is looked up as "--plot". When word and arg are equal, no value was
        // attached, so an option that takes one has it in the next word.
        const std::string word = arg.substr(0, arg.find('='));
        if (const CLI::Option* o = find(word)) {
            // Its value may look like an option ("--wire -"): not looked at.
            if (o->get_type_size() > 0 && word == arg) ++i;
            continue;
        }
        std::string best;
        // The comparison below is strict: a name two edits away is suggested, one three edits away
        // is not. Among equally close names the first one met is kept.
        std::size_t bestDistance = 3;  // more edits than this is another word
        for (const CLI::Option* o : options) {
            for (const auto& name : o->get_lnames()) {
                // The library returns long names without their dashes. They are put back so that
                // both sides carry them and the dashes cost no edits.
                const std::size_t d = editDistance(word, "--" + name);
                if (d < bestDistance) bestDistance = d, best = "--" + name;
            }
        }
        return word + ": no such option; " + (best.empty() ? "" : "did you mean " + best + "? ") +
               "--help lists what to write";
    }
    return std::nullopt;
}

}  // namespace

std::string parseErrorText(std::string_view program, const CLI::ParseError& error) {
    // The branches below cut the option's name out of the library's own wording, so they depend on
    // that wording. An exclusion message that does not match falls through to the general text at
    // the end.
    const std::string what = error.what();
    const int code = error.get_exit_code();
    using Codes = CLI::ExitCodes;
    const std::string prefix = std::string(program) + ": ";
    if (code == static_cast<int>(Codes::ExtrasError)) {
        // The leftover words follow the first ": ". Whether they begin with a dash decides between
        // an unknown option and a misplaced argument.
        const auto colon = what.find(": ");
        const std::string extra = colon == std::string::npos ? what : what.substr(colon + 2);
        return prefix + extra +
               (extra.starts_with("-") ? ": no such option" : ": not expected here") +
               "; --help lists what to write";
    }
    if (code == static_cast<int>(Codes::ArgumentMismatch)) {
        const std::string option = what.substr(0, what.find(':'));
        if (what.find("At Most") != std::string::npos)
            return prefix + option + " may be given once; keep only the one you mean";
        // From "--x: 1 required FILE missing" this takes "FILE", and the message becomes "--x
        // needs a value: write --x FILE". If the wording differs, the type is empty and VALUE
        // stands in.
        std::string type = between(what, "required ", " missing");
        if (const auto colon = type.find(':'); colon != std::string::npos) type.resize(colon);
        return prefix + option + " needs a value: write " + option + " " +
               (type.empty() ? "VALUE" : type);
    }
    if (code == static_cast<int>(Codes::ExcludesError)) {
        // The 10 added below is the length of " excludes " with both spaces, so the second substr
        // starts at the other option's name.
        const auto at = what.find(" excludes ");
        if (at != std::string::npos)
            return prefix + what.substr(0, at) + " and " + what.substr(at + 10) +
                   " cannot go together; give only one of them";
    }
    if (code == static_cast<int>(Codes::ValidationError) ||
        code == static_cast<int>(Codes::ConversionError)) {
        // A positional's name (PROGRAM, DEVICE) adds nothing to what its check says.
        const auto colon = what.find(": ");
        if (colon != std::string::npos && what[0] != '-') return prefix + what.substr(colon + 2);
        return prefix + what;
    }
    return prefix + what + "; --help lists the options";
}

void OptionTable::add(std::string names, std::function<void()> build) {
    Entry e{{}, std::move(build)};
    // "-v,--verbose" is 12 characters: the first pass takes "-v" and moves to 3, the second finds
    // no comma, takes the rest and moves to 13, which ends the loop. Because the test is <=, even
    // an empty string stores one name, and build relies on that when it calls front().
    for (std::size_t from = 0; from <= names.size();) {
        const std::size_t comma = std::min(names.find(',', from), names.size());
        e.names.push_back(names.substr(from, comma - from));
        from = comma + 1;
    }
    entries_.push_back(std::move(e));
}

void OptionTable::build(int argc, char** argv) const {
    std::vector<bool> wanted(entries_.size());
    bool all = false;
    // Past "--" too: the option library tells a program spelled as an option it knows from
    // one it does not, so such a word needs its option as much as before.
    for (int i = 1; i < argc && !all; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-' || arg == "--") continue;
        const std::string_view word = arg.substr(0, arg.find('='));
        bool named = false;
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            const auto& names = entries_[e].names;
            if (std::find(names.begin(), names.end(), word) != names.end())
                wanted[e] = named = true;
        }
        // A dash word that matches no entry selects the whole table and ends the scan. A value
        // such as "-5" does this too, which only builds more options than needed.
        all = !named;
    }
    // Building in a second pass keeps the order of add, whatever order the words have on the
    // command line.
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const bool positional = !entries_[e].names.front().starts_with('-');
        if (all || wanted[e] || positional) entries_[e].build();
    }
}

CLI::Validator oneOf(std::vector<std::string> names, std::string what) {
    // The lambda holds its own copies of the names and the text because the validator is used
    // after this call has returned. The comparison is exact, including case.
    return CLI::Validator(
        [names, what](std::string& v) -> std::string {
            for (const auto& n : names)
                if (v == n) return {};
            return v + " is not " + what + "; write " + joined(names);
        },
        joined(names));
}

CLI::Validator namesAFile(std::string example) {
    // Only emptiness is checked here, not whether the file exists or can be opened.
    return CLI::Validator(
        [example](std::string& v) -> std::string {
            return v.empty() ? "an empty name is no file; name one, for instance " + example
                             : std::string{};
        },
        "");
}

CLI::Validator numberIn(double lo, double hi, std::string what, std::string example) {
    return CLI::Validator(
        [=](std::string& v) -> std::string {
            double x = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
            // The whole text must be consumed: "5x" parses as 5 but stops at the x and is refused.
            // Empty text and a leading plus fail in from_chars, and a NaN fails both range
            // comparisons.
            if (ec == std::errc{} && p == v.data() + v.size() && x >= lo && x <= hi) return {};
            char range[64];
            std::snprintf(range, sizeof range, "%g to %g", lo, hi);
            return v + " is not " + what + "; write a number from " + range + ", for instance " +
                   example;
        },
        "");
}

namespace {

// Replaces the library's layout of an option line and of the footer; both pass their text through
// wrapped(). The constructor gives the base class the same description column that make_option
// uses.
class KitHelp final : public CLI::Formatter {
  public:
    static constexpr std::size_t kWidth = 80;
    static constexpr std::size_t kColumn = 28;
    KitHelp() { column_width(kColumn); }

    std::string make_option_opts(const CLI::Option* opt) const override {
        // A flag takes no value, so nothing follows its name. A positional shows no type either,
        // only "..." when it may repeat without limit.
        if (opt->get_type_size() == 0) return {};
        const bool repeats = opt->get_expected_max() == CLI::detail::expected_max_vector_size;
        if (opt->get_positional()) return repeats ? "..." : "";
        // The type name alone: a check's own description ("auto, utf-8 or iso-8859-5")
        // follows it after a colon; a colon of the name itself ("MS:KEYS") stays.
        std::string type = opt->get_type_name();
        // The cut falls at the first colon with a space somewhere after it: "TEXT:auto or utf-8"
        // becomes "TEXT", while "MS:KEYS" has no space and stays whole.
        for (std::size_t colon = type.find(':'); colon != std::string::npos;
             colon = type.find(':', colon + 1)) {
            if (type.find(' ', colon) != std::string::npos) {
                type.resize(colon);
                break;
            }
        }
        return " " + type;
    }

    std::string make_option(const CLI::Option* opt, bool positional) const override {
        const std::string left = "  " + make_option_name(opt, positional) + make_option_opts(opt);
        std::string out = left;
        std::size_t at = left.size();
        // Names that reach column 28 leave no gap, so the description starts on the next line at
        // the same column. Resetting `at` also keeps the unsigned kColumn - at from wrapping
        // around. A left part of 12 characters is padded with 16 spaces.
        if (at >= kColumn) {
            out += '\n';
            at = 0;
        }
        out += std::string(kColumn - at, ' ');
        return out + wrapped(make_option_desc(opt), kColumn) + '\n';
    }

    std::string make_footer(const CLI::App* app) const override {
        std::string out;
        std::istringstream paragraphs(app->get_footer());
        // Each footer line is wrapped by itself, and an empty one comes out empty, so blank lines
        // between paragraphs survive.
        for (std::string p; std::getline(paragraphs, p);) out += wrapped(p, 0) + '\n';
        return out;
    }

  private:
    // `text`'s words to the width, each line after the first indented by `indent`, which
    // the first starts at.
    static std::string wrapped(const std::string& text, std::size_t indent) {
        std::string out;
        std::size_t at = indent;
        std::istringstream words(text);
        bool first = true;
        for (std::string w; words >> w;) {
            // The 1 is the joining space. At column 70 a word of 9 letters ends exactly at 80 and
            // stays, while one of 10 moves down. A word longer than the line is never split.
            if (!first && at + 1 + w.size() > kWidth) {
                out += '\n' + std::string(indent, ' ');
                at = indent;
            } else if (!first) {
                out += ' ';
                ++at;
            }
            out += w;
            at += w.size();
            first = false;
        }
        return out;
    }
};

}  // namespace

void useKitHelp(CLI::App& cli) {
    cli.formatter(std::make_shared<KitHelp>());
}

std::string versionText(std::string_view program) {
    return std::string(program) + " " + kKitVersion + " (commit " + kKitCommit + ")";
}

std::optional<int> parseOrExit(CLI::App& cli, int argc, char** argv, std::string_view program,
                               int usage) {
    if (auto error = unknownOption(cli, argc, argv)) {
        std::cerr << program << ": " << *error << '\n';
        return usage;
    }
    // Help and version requests derive from ParseError, so their handlers must come before the
    // general one; otherwise --help would be reported as a usage error. For those two, cli.exit
    // prints the text and gives the status to return.
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << parseErrorText(program, e) << '\n';
        return usage;
    }
    return std::nullopt;
}

void addPlotOptions(CLI::App& cli, std::string& plotFile, plotter::PictureOptions& picture,
                    const std::string& plotHelp) {
    // The library keeps references to plotFile and picture and writes to them while parsing, so
    // both must outlive the parse.
    cli.add_option("--plot", plotFile, plotHelp)
        ->type_name("FILE.svg|FILE.png|-")
        ->check(namesAFile("--plot drawing.svg"));
    cli.add_flag("--plot-travel", picture.travel, "add the pen-up moves, as a layer of their own");
    cli.add_flag("--plot-one-sheet", picture.oneSheet, "draw every cycle on one sheet");
}

void addViewOption(CLI::App& cli, std::string& view, std::string& tokenFile) {
    cli.add_option("--view-token", tokenFile,
                   "keep the bench's tokens in FILE (made, mode 0600, when missing), so its "
                   "address stays the same from run to run")
        ->type_name("FILE");
    cli.add_option("--view", view, viewOptionHelp())
        ->type_name("[HOST:]PORT")
        ->check(CLI::Validator(
            [](const std::string& value) {
                // The parsed address is thrown away: this only checks the form, and `view`
                // receives the text as typed.
                ViewAddress a;
                return parseViewAddress(value, a).value_or("");
            },
            "", "[HOST:]PORT"));
}

std::optional<std::string> takeSimSettings(
    const std::vector<std::string>& settings, plotter::Settings& into,
    const std::function<std::string(const std::string&)>& hint) {
    // Each setting is first tried on fresh default settings, so that the message can name the one
    // at fault. `into` is not touched until every setting has passed alone; applyAll may still
    // refuse them together, and that message names no single setting.
    for (const auto& kv : settings) {
        if (auto error = plotter::Settings{}.apply(kv))
            return "--sim " + kv + ": " + *error + (hint ? hint(kv) : "");
    }
    if (auto error = into.applyAll(settings)) return "--sim: " + *error;
    return std::nullopt;
}

std::optional<std::string> takePanelActions(const std::vector<std::string>& actions,
                                            std::vector<TimedPanelCommand>& into) {
    // Actions are appended in the order given, after whatever `into` already holds. On an error,
    // those before the malformed one have already been added.
    for (const auto& p : actions) {
        TimedPanelCommand command;
        if (auto error = parseTimedPanel(p, command)) return error;
        into.push_back(command);
    }
    return std::nullopt;
}

}  // namespace app
