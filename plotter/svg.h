#pragma once

#include <string>
#include <vector>

#include "plotter/drawing.h"

namespace plotter {

// How the picture is laid out and what it tells besides the lines.
struct SvgOptions {
    int width = 8400;  // the field, plotter units (0.05 mm each)
    int height = 5800;
    bool travel = false;              // a layer of the moves with the pen up
    bool oneSheet = false;            // every sheet's drawing on the first
    std::string title;                // <title>
    std::string desc;                 // <desc>: the settings and the tally
    std::vector<std::string> legend;  // lines in the first sheet's top left corner
};

// The drawing as an SVG document. Each sheet is the field with a margin round it, the sheets
// in rows of up to eight, Y up inside each; what the drawing's bounds left out is said in a
// note on the first sheet. Every pen is a layer of its own (a <g> with an id and
// a label, as vector editors and plotter tools take layers), each text a group carrying its
// characters in data-text; a block not taken is a red mark where the pen stood.
std::string toSvg(const Drawing& drawing, const SvgOptions& options);

}  // namespace plotter
