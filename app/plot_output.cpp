#include "app/plot_output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/svg_to_png.h"

namespace app {

namespace {

bool endsWith(std::string name, const std::string& suffix) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() > suffix.size() && name.ends_with(suffix);
}

std::optional<std::string> writeStdout(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return std::string("--plot -: cannot write the picture to standard output: ") +
                   (n < 0 ? std::strerror(errno) : "nothing was written");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<PlotOutput>, std::string> PlotOutput::open(const std::string& name) {
    if (name == "-") return std::unique_ptr<PlotOutput>(new PlotOutput(name, false, nullptr));
    const bool png = endsWith(name, ".png");
    if (!png && !endsWith(name, ".svg"))
        return "--plot " + name +
               ": write a name ending in .svg or .png, or - for SVG on standard output";
    auto file = host::OutputFile::open(name, "the picture");
    if (auto* error = std::get_if<std::string>(&file)) return *error;
    return std::unique_ptr<PlotOutput>(new PlotOutput(name, png, std::move(std::get<0>(file))));
}

std::optional<std::string> PlotOutput::write(const std::string& svg) {
    if (!file_) return writeStdout(svg);
    if (!png_) {
        file_->stream() << svg;
        return file_->commit();
    }
    auto png = host::svgToPng(svg);
    if (auto* error = std::get_if<std::string>(&png)) {
        file_->discard();
        return "--plot " + name_ + ": " + *error + "; the file is left as it was";
    }
    file_->stream() << std::get<host::PngBytes>(png).bytes;
    return file_->commit();
}

void PlotOutput::discard() {
    if (file_) file_->discard();
}

}  // namespace app
