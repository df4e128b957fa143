#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "app/plot_output.h"
#include "host/log_file.h"
#include "host/output_file.h"

namespace app {

struct Options;

// The files a session of ados writes (--plot, --trace, --image-out, --report). All are checked
// before the session starts. The documents are written whole or not at all, whichever way it
// ends; the trace is a log, written line by line as it goes.
class SessionFiles {
  public:
    // Opens every file asked for; gives the message for the first that cannot be written.
    std::optional<std::string> open(const Options& opt);

    // Where the trace goes; null without --trace.
    std::ostream* trace() { return trace_ ? &trace_->stream() : nullptr; }
    // The plottest image as loaded; the first one only.
    void image(std::span<const std::uint8_t> bytes);
    // Whether the picture was asked for: only then is the drawing kept.
    bool wantsPicture() const { return plot_ != nullptr; }

    // Puts every file in place but the report. `picture` gives the SVG, or nothing when no
    // channel leads to the simulator. Tells `err` what was not written and why; false if
    // anything failed.
    bool finish(const std::function<std::optional<std::string>()>& picture, std::ostream& err);
    // The report, last, once the status it holds is the one the process ends with; what
    // failed, if anything. Nothing without --report.
    std::optional<std::string> finishReport(const std::function<std::string()>& report);

  private:
    std::unique_ptr<PlotOutput> plot_;
    std::unique_ptr<host::LogFile> trace_;
    std::unique_ptr<host::OutputFile> image_, report_;
    std::string plotPath_, imagePath_, imageError_;
};

}  // namespace app
