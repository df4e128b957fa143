/*
 * Carries the requested output files from opening to their last write. open() fills a slot only
 * when its option names a path, and the other methods pass over an empty slot, so open() has to
 * come first. Failures travel as message strings: returned by open() and finishReport(), printed
 * by finish().
 */
#include "app/session_files.h"

#include "app/options.h"

namespace app {

// Stops at the first file that fails, in the order plot, trace, image, report; nothing returned
// means every requested one is open.
std::optional<std::string> SessionFiles::open(const Options& opt) {
    auto take = [](const std::string& path, const std::string& what,
                   auto& into) -> std::optional<std::string> {
        if (path.empty()) return std::nullopt;
        // The slot's own type picks which open() runs, so one lambda serves three slots.
        auto opened = std::decay_t<decltype(*into)>::open(path, what);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        into = std::move(std::get<0>(opened));
        return std::nullopt;
    };
    plotPath_ = opt.plotFile;
    imagePath_ = opt.imageOut;
    if (!opt.plotFile.empty()) {
        auto opened = PlotOutput::open(opt.plotFile);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        plot_ = std::move(std::get<0>(opened));
    }
    if (auto e = take(opt.traceFile, "the trace file", trace_)) return e;
    if (auto e = take(opt.imageOut, "the image file", image_)) return e;
    if (auto e = take(opt.reportFile, "the report", report_)) return e;
    return std::nullopt;
}

void SessionFiles::image(std::span<const std::uint8_t> bytes) {
    // Once the image is finished, later calls change nothing.
    if (!image_ || image_->finished()) return;
    image_->stream().write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
    // There is no return value here, so the message waits for finish().
    if (auto error = image_->commit()) imageError_ = *error;
}

bool SessionFiles::finish(const std::function<std::optional<std::string>()>& picture,
                          std::ostream& err) {
    // One file's failure does not keep the others from being closed.
    bool ok = true;
    auto fail = [&](const std::string& message) {
        err << "ados: " << message << '\n';
        ok = false;
    };
    if (plot_) {
        if (auto svg = picture()) {
            if (auto error = plot_->write(*svg)) fail(*error);
        } else {
            // Having no picture is told to the person but leaves the result true.
            plot_->discard();
            err << "ados: --plot " << plotPath_
                << ": no channel leads to the simulator, a device or a network port, so no picture "
                   "was written\n";
        }
    }
    if (trace_) {
        if (auto error = trace_->close()) fail(*error);
    }
    if (image_) {
        // Checked before finished(), so a failed commit is not mistaken for an image that never
        // came.
        if (!imageError_.empty()) {
            fail(imageError_);
        } else if (!image_->finished()) {
            image_->discard();
            err << "ados: --image-out " << imagePath_
                << ": no plottest image was loaded, so none was written; the file is left as "
                   "it was\n";
        }
    }
    return ok;
}

// Nothing returned means written or not requested; report() runs only when requested.
std::optional<std::string> SessionFiles::finishReport(const std::function<std::string()>& report) {
    if (!report_) return std::nullopt;
    report_->stream() << report();
    return report_->commit();
}

}  // namespace app
