#include "app/cli.h"

#include <charconv>
#include <iostream>

#include "app/kit_version.h"

namespace app {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

// The text between `from` and `to` in `s`, or empty.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
    const auto a = s.find(from);
    if (a == std::string::npos) return {};
    const auto b = s.find(to, a + from.size());
    return b == std::string::npos ? std::string{} : s.substr(a + from.size(), b - a - from.size());
}

}  // namespace

std::string parseErrorText(std::string_view program, const CLI::ParseError& error) {
    const std::string what = error.what();
    const int code = error.get_exit_code();
    using Codes = CLI::ExitCodes;
    const std::string prefix = std::string(program) + ": ";
    if (code == static_cast<int>(Codes::ExtrasError)) {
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
        std::string type = between(what, "required ", " missing");
        if (const auto colon = type.find(':'); colon != std::string::npos) type.resize(colon);
        return prefix + option + " needs a value: write " + option + " " +
               (type.empty() ? "VALUE" : type);
    }
    if (code == static_cast<int>(Codes::ExcludesError)) {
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

CLI::Validator oneOf(std::vector<std::string> names, std::string what) {
    return CLI::Validator(
        [names, what](std::string& v) -> std::string {
            for (const auto& n : names)
                if (v == n) return {};
            return v + " is not " + what + "; write " + joined(names);
        },
        joined(names));
}

CLI::Validator namesAFile(std::string example) {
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
            if (ec == std::errc{} && p == v.data() + v.size() && x >= lo && x <= hi) return {};
            char range[64];
            std::snprintf(range, sizeof range, "%g to %g", lo, hi);
            return v + " is not " + what + "; write a number from " + range + ", for instance " +
                   example;
        },
        "");
}

std::string versionText(std::string_view program) {
    return std::string(program) + " " + kKitVersion + " (commit " + kKitCommit + ")";
}

std::optional<int> parseOrExit(CLI::App& cli, int argc, char** argv, std::string_view program,
                               int usage) {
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
    cli.add_option("--plot", plotFile, plotHelp)
        ->type_name("FILE.svg|FILE.png|-")
        ->check(namesAFile("--plot drawing.svg"));
    cli.add_flag("--plot-travel", picture.travel,
                 "add the pen-up moves to the picture, as a layer of their own");
    cli.add_flag("--plot-one-sheet", picture.oneSheet,
                 "draw every run on one sheet (default: a sheet for each)");
}

std::optional<std::string> takeSimSettings(
    const std::vector<std::string>& settings, plotter::Settings& into,
    const std::function<std::string(const std::string&)>& hint) {
    for (const auto& kv : settings) {
        if (auto error = plotter::Settings{}.apply(kv))
            return "--sim " + kv + ": " + *error + (hint ? hint(kv) : "");
    }
    if (auto error = into.applyAll(settings)) return "--sim: " + *error;
    return std::nullopt;
}

std::optional<std::string> takePanelActions(const std::vector<std::string>& actions,
                                            std::vector<TimedPanelCommand>& into) {
    for (const auto& p : actions) {
        TimedPanelCommand command;
        if (auto error = parseTimedPanel(p, command)) return error;
        into.push_back(command);
    }
    return std::nullopt;
}

}  // namespace app
