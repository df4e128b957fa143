#pragma once

// A session judged from the plotter's answers, as the end-to-end suites of real lines compare
// it with the built-in simulator's: the status with --strict-drawing, the console, the end
// lines, the report's drawing object and divergences, the picture's strokes and marks.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/support/temp_files.h"

namespace testing_support {

struct JudgedRun {
    int status = -1;
    std::string out;
    std::string err;
    nlohmann::json report;
    std::string picture;
    std::string wire;

    // The drawing object as both kinds of line give it: the built-in plotter's panel codes
    // and line error flags are left out (a device's panel is not seen, a pty carries no parity).
    nlohmann::json drawing() const {
        nlohmann::json d = report.value("drawing", nlohmann::json());
        if (!d.is_object()) return d;
        for (auto& e : d["not_taken"]) e.erase("panel_code");
        for (auto& e : d["unanswered"]) e.erase("line_error");
        return d;
    }
    // The end lines on the blocks not taken.
    std::vector<std::string> drawingLines() const { return lines("did not take|readable answer"); }
    std::vector<std::string> lines(const std::string& pattern) const {
        std::vector<std::string> found;
        const std::regex re(pattern);
        std::size_t at = 0;
        for (std::size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = err.substr(at, nl - at);
            if (std::regex_search(line, re)) found.push_back(line);
        }
        return found;
    }
};

// The strokes of an SVG picture (each polyline whole), in order.
inline std::vector<std::string> strokesOf(const std::string& svg) {
    std::vector<std::string> found;
    const std::regex stroke("<polyline[^>]*>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), stroke);
         it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// The marks of blocks not taken: block and answer.
inline std::vector<std::string> marksOf(const std::string& svg) {
    std::vector<std::string> found;
    const std::regex mark("data-block=\"([0-9]+)\" data-answer=\"(.)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
         ++it)
        found.push_back((*it)[1].str() + (*it)[2].str());
    return found;
}

inline std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ados with `args` (a --line, settings, programs) and `keys`, with --strict-drawing, a report
// and a picture, waiting at most `ms`.
inline JudgedRun judgedRun(const std::vector<std::string>& args, const std::string& keys,
                           int ms = 60000) {
    TempDir dir{"kit-judged"};
    std::vector<std::string> all = {"--strict-drawing",  "--report", dir / "report.json", "--plot",
                                    dir / "picture.svg", "--wire",   dir / "wire.txt"};
    all.insert(all.end(), args.begin(), args.end());
    Child ados(adosPath(), all, keys);
    JudgedRun run;
    run.status = ados.wait(ms);
    run.out = ados.out();
    run.err = ados.err();
    const std::string report = slurpFile(dir / "report.json");
    run.report = nlohmann::json::parse(report, nullptr, false);
    EXPECT_FALSE(run.report.is_discarded()) << "no report: " << run.err;
    run.picture = slurpFile(dir / "picture.svg");
    run.wire = slurpFile(dir / "wire.txt");
    return run;
}

}  // namespace testing_support
