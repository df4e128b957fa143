#pragma once

#include <optional>
#include <string>

namespace app {

// Refuses a --plot name that is neither FILE.svg, FILE.png nor - (standard output).
std::optional<std::string> checkPlotName(const std::string& name);

// Writes the picture where --plot names: SVG as it is, PNG rendered from it, - to standard
// output. Gives what failed, if anything.
std::optional<std::string> writePlot(const std::string& name, const std::string& svg);

}  // namespace app
