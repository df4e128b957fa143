#include "app/plot_output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/atomic_file.h"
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
            return std::string("cannot write the drawing to standard output: ") +
                   (n < 0 ? std::strerror(errno) : "nothing was written");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkPlotName(const std::string& name) {
    if (name == "-" || endsWith(name, ".svg") || endsWith(name, ".png")) return std::nullopt;
    return "--plot " + name +
           ": write a name ending in .svg or .png, or - for SVG on standard output";
}

std::optional<std::string> writePlot(const std::string& name, const std::string& svg) {
    if (name == "-") return writeStdout(svg);
    if (!endsWith(name, ".png")) return host::writeFileAtomically(name, svg);
    auto png = host::svgToPng(svg);
    if (auto* error = std::get_if<std::string>(&png)) return "--plot " + name + ": " + *error;
    return host::writeFileAtomically(name, std::get<host::PngBytes>(png).bytes);
}

}  // namespace app
