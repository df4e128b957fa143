#pragma once

#include <string>
#include <variant>

namespace host {

// Renders an SVG document to PNG bytes at `dotsPerMm`, smaller where the picture would pass
// a bound of pixels; or says why it could not.
struct PngBytes {
    std::string bytes;
};
std::variant<PngBytes, std::string> svgToPng(const std::string& svg, double dotsPerMm = 4);

}  // namespace host
