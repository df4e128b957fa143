/*
 * Carries each finished wire line to the stream chosen by open(), if any, and then to the
 * observers. log() makes the logs that feed it, and close() tells what failed on the way. Two
 * helpers decide on start-up lines and word the note on a cut drawing.
 */
#include "app/session_output.h"

#include <unistd.h>

#include <iostream>

namespace app {

bool startupLinesWanted(bool verbose) {
    return verbose || ::isatty(STDERR_FILENO);
}

std::optional<std::string> WireOutput::open(const std::string& path) {
    if (path == "-") {
        out_ = &std::cerr;
    } else if (!path.empty()) {
        if (auto error = file_.open(path, "the wire file")) return error;
        out_ = &file_.stream();
    }
    return std::nullopt;
}

std::unique_ptr<WireLog> WireOutput::log(int channel) {
    // The callback keeps `this`, so the WireOutput must outlive every log it makes.
    return std::make_unique<WireLog>([this, channel](const std::string& line) {
        if (out_ == &std::cerr) {
            // A failed line does not stop the session; the flag stays set for close().
            if (!toStderr_(line)) stderrFailed_ = true;
        } else if (out_) {
            *out_ << line << '\n' << std::flush;
        }
        observers_.wireLine(channel, line);
    });
}

std::optional<std::string> WireOutput::close() {
    // The flag is set only when the wire goes to standard error, where open() opened no file, so
    // returning early leaves none unclosed.
    if (stderrFailed_)
        return std::string(
            "--wire -: the wire could not be written whole to standard error; "
            "give --wire FILE to keep it in a file");
    return file_.close();
}

std::optional<std::string> drawingCutNote(const plotter::Simulator& sim) {
    if (!sim.drawing().truncated()) return std::nullopt;
    return "the drawing outgrew its memory bound; " + std::to_string(sim.drawing().leftOut()) +
           " later lines and texts are left out of the picture";
}

}  // namespace app
