/*
 * Turns a recorded drawing into the text of an SVG document, appended to one string from front to
 * back. toSvg builds a Layout from the options and the count of kept sheets and hands it to the
 * functions that place things by sheet, so frames, strokes and marks agree on where a sheet lies.
 * Two coordinate systems meet: strokes keep plotter units under a flipping transform on their
 * sheet's group, while frames, marks, notes and legend are placed in document units with Y down.
 * SVG paints in document order, so the order in which toSvg appends the layers decides what covers
 * what.
 */
#include "plotter/svg.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace plotter {

namespace {

// Room round the field, so the frame's stroke and a mark on the edge are not cut off.
constexpr int kMargin = 200;
constexpr const char* kLayerNs = "http://www.inkscape.org/namespaces/inkscape";

// Index 0 is also the fallback: a pen outside 1 to 5 is drawn grey instead of reading past the
// array. The order must stay in step with penName, as toSvg puts both on the same layer.
const char* penColour(int pen) {
    static constexpr std::array<const char*, 6> colours = {"#888888", "#000000", "#d01010",
                                                           "#1030d0", "#108020", "#a020a0"};
    return pen >= 1 && pen <= 5 ? colours[pen] : colours[0];
}

const char* penName(int pen) {
    static constexpr std::array<const char*, 6> names = {"grey", "black", "red",
                                                         "blue", "green", "violet"};
    return pen >= 1 && pen <= 5 ? names[pen] : names[0];
}

// Rounds to one decimal and drops a trailing ".0" to keep the document short: 12.0 gives "12",
// 12.34 gives "12.3".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    // A small negative value such as -0.04 prints as "-0.0" and has just been cut to "-0".
    if (s == "-0") s = "0";
    return s;
}

// Makes text fit for element content and for attributes in double quotes, the kind written here; a
// single quote passes unchanged, so the result must not go into a single-quoted attribute.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The points go out as recorded, Y up; the sheet group around the line has to carry the flip.
std::string polyline(const Stroke& s) {
    std::string out = "<polyline class=\"pen" + std::to_string(s.pen) + "\" stroke=\"" +
                      penColour(s.pen) + "\" points=\"";
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (i > 0) out += ' ';
        out += number(s.points[i].x) + "," + number(s.points[i].y);
    }
    return out + "\"/>\n";
}

// The sheets in rows of up to kColumns, left to right and top to bottom, so that a long run's
// picture stays near the shape of one sheet.
class Layout {
  public:
    static constexpr int kColumns = 8;
    // At least one sheet is laid out even for an empty drawing, which also keeps columns_ from
    // being 0 as a divisor. columns_ is computed from sheets_, so sheets_ must stay declared
    // before it.
    Layout(const SvgOptions& o, int sheets)
        : o_(o),
          sheets_(o.oneSheet ? 1 : std::max(1, sheets)),
          columns_(std::min(sheets_, kColumns)) {}
    // With oneSheet every sheet number maps to 0; left, top and the grouping of strokes all go
    // through here, so they fold together.
    int sheetOf(int sheet) const { return o_.oneSheet ? 0 : sheet; }
    // Top left of a sheet's field in document units.
    int left(int sheet) const { return sheetOf(sheet) % columns_ * (o_.width + kMargin); }
    // With 12 sheets of the default size, sheet 9 (counted from 0) is in column 9 % 8 = 1 and row
    // 9 / 8 = 1, so its corner is at 8600, 6000.
    int top(int sheet) const { return sheetOf(sheet) / columns_ * (o_.height + kMargin); }
    // The transform that puts plotter units (Y up) on a sheet.
    std::string yUp(int sheet) const {
        // The origin moves to the field's bottom left before Y is flipped: on the first default
        // sheet the point 100, 200 lands at 100, 5600.
        return "translate(" + std::to_string(left(sheet)) + " " +
               std::to_string(top(sheet) + o_.height) + ") scale(1 -1)";
    }
    int sheets() const { return sheets_; }
    int docWidth() const { return columns_ * (o_.width + kMargin) + kMargin; }
    int docHeight() const {
        // Rows are rounded up: 9 sheets in 8 columns give (9 + 7) / 8 = 2 rows. The extra margin
        // adds to the one already counted per row, so there is room on both outer edges.
        return (sheets_ + columns_ - 1) / columns_ * (o_.height + kMargin) + kMargin;
    }

  private:
    // Held by reference, so the options must outlive the layout.
    const SvgOptions& o_;
    int sheets_;
    int columns_;
};

// The strokes of one pen (or the travel), each sheet in a group of its own.
std::string strokesBySheet(const Drawing& d, const std::vector<Stroke>& strokes, int pen,
                           const Layout& layout) {
    std::string out;
    // The sheet and text groups now open, -1 for none. A group is opened when the value changes
    // from one stroke to the next, so strokes that come back to an earlier sheet or text start a
    // further group for it.
    int sheet = -1, label = -1;
    auto closeLabel = [&] {
        if (label >= 0) out += "</g>\n";
        label = -1;
    };
    for (const Stroke& s : strokes) {
        if (s.pen != pen) continue;
        if (layout.sheetOf(s.sheet) != sheet) {
            // The text group lies inside the sheet group and must be closed first, or the tags
            // would cross. Resetting label also makes a text that runs on to the next sheet open
            // its group again there.
            closeLabel();
            if (sheet >= 0) out += "</g>\n";
            sheet = layout.sheetOf(s.sheet);
            out += "<g class=\"sheet\" data-sheet=\"" + std::to_string(sheet + 1) +
                   "\" transform=\"" + layout.yUp(s.sheet) + "\">\n";
        }
        if (s.label != label) {
            closeLabel();
            label = s.label;
            if (label >= 0) {
                // A label of 0 or more is an index into the drawing's labels; a negative one marks
                // a stroke that belongs to no text.
                const Label& l = d.labels()[static_cast<std::size_t>(label)];
                out += "<g class=\"text\" data-text=\"" + escaped(l.text) + "\" data-x=\"" +
                       number(l.at.x) + "\" data-y=\"" + number(l.at.y) + "\" data-height=\"" +
                       number(l.height) + "\" data-angle=\"" + number(l.angle) + "\">\n";
            }
        }
        out += polyline(s);
    }
    closeLabel();
    if (sheet >= 0) out += "</g>\n";
    return out;
}

// Only the label is escaped here. The id, attrs and body go in as they are: attrs must start with
// a space, and any text in the body must have been escaped by its maker.
std::string layer(const std::string& id, const std::string& label, const std::string& attrs,
                  const std::string& body) {
    return "<g id=\"" + id + "\" inkscape:groupmode=\"layer\" inkscape:label=\"" + escaped(label) +
           "\"" + attrs + ">\n" + body + "</g>\n";
}

}  // namespace

namespace {

// Each sheet's field, with its number when there are several.
std::string sheetsLayer(const Layout& layout, const SvgOptions& o) {
    const std::string w = std::to_string(o.width), h = std::to_string(o.height);
    std::string sheets;
    for (int i = 0; i < layout.sheets(); ++i) {
        const std::string x = std::to_string(layout.left(i)), y = std::to_string(layout.top(i));
        sheets += "<rect class=\"field\" x=\"" + x + "\" y=\"" + y + "\" width=\"" + w +
                  "\" height=\"" + h +
                  "\" fill=\"white\" stroke=\"#cccccc\" stroke-width=\"4\"/>\n";
        // The number stands 40 units above the field, within the 200-unit margin or the equally
        // wide gap between rows.
        if (layout.sheets() > 1)
            sheets += "<text x=\"" + x + "\" y=\"" + std::to_string(layout.top(i) - 40) +
                      "\" font-family=\"monospace\" font-size=\"100\" fill=\"#888888\">sheet " +
                      std::to_string(i + 1) + "</text>\n";
    }
    return layer("sheets", "sheets", "", sheets);
}

// A mark for each block not taken, where the pen stood.
std::string marksLayer(const Drawing& drawing, const Layout& layout, const SvgOptions& o) {
    std::string marks;
    for (const Mark& m : drawing.marks()) {
        // In document units, Y down, so the letter beside it reads upright.
        const double x = layout.left(m.sheet) + m.at.x;
        // The same flip as Layout::yUp, done by hand because a mark lies outside the sheet groups.
        const double y = layout.top(m.sheet) + o.height - m.at.y;
        char info[80];
        if (m.code < 0) {
            std::snprintf(info, sizeof info, "block %llu: %c, its panel code not seen",
                          static_cast<unsigned long long>(m.block), m.answer);
        } else {
            // The mask keeps the code to two hex digits.
            std::snprintf(info, sizeof info, "block %llu: %c, code %02X",
                          static_cast<unsigned long long>(m.block), m.answer, m.code & 0xFF);
        }
        // The cross reaches 42 units each way, about 59 along the diagonal, so its ends just meet
        // the circle of radius 60.
        marks +=
            "<g class=\"refused\" data-block=\"" + std::to_string(m.block) + "\" data-answer=\"" +
            std::string(1, m.answer) + "\"><title>" + info + "</title><circle cx=\"" + number(x) +
            "\" cy=\"" + number(y) + "\" r=\"60\"/><path d=\"M" + number(x - 42) + " " +
            number(y - 42) + "L" + number(x + 42) + " " + number(y + 42) + "M" + number(x - 42) +
            " " + number(y + 42) + "L" + number(x + 42) + " " + number(y - 42) + "\"/><text x=\"" +
            number(x + 80) + "\" y=\"" + number(y - 30) + "\" stroke=\"none\" fill=\"#e00000\">" +
            std::string(1, m.answer) + "</text></g>\n";
    }
    return layer("refused", "blocks not taken",
                 " fill=\"none\" stroke=\"#e00000\" stroke-width=\"10\" "
                 "font-family=\"monospace\" font-size=\"100\"",
                 marks);
}

// What the bounds left out, at the foot of the first sheet.
std::string notesText(const Drawing& drawing, const SvgOptions& o) {
    std::vector<std::string> notes;
    if (drawing.sheetsLeftOut() > 0)
        notes.push_back("Sheets " + std::to_string(drawing.keptSheets() + 1) + " to " +
                        std::to_string(drawing.sheets()) + " are left out (at most " +
                        std::to_string(Drawing::kMaxSheets) + " sheets are pictured)");
    if (drawing.truncated())
        notes.push_back("Drawing cut short: " + std::to_string(drawing.leftOut()) +
                        " later lines and texts are left out (memory bound)");
    std::string out;
    // Stacked upwards from the foot, the last note 60 units above the edge: with two notes on the
    // default field they stand at 5620 and 5740.
    for (std::size_t i = 0; i < notes.size(); ++i)
        out += "<text class=\"note\" x=\"60\" y=\"" +
               std::to_string(o.height - 60 - 120 * static_cast<int>(notes.size() - 1 - i)) +
               "\" font-family=\"monospace\" font-size=\"100\" fill=\"#d01010\">" +
               escaped(notes[i]) + "</text>\n";
    return out;
}

std::string legendLayer(const SvgOptions& o) {
    std::string legend;
    for (std::size_t i = 0; i < o.legend.size(); ++i) {
        // Lines are 120 units apart from y = 140 (140, 260, 380). No sheet offset is needed, as
        // the first sheet's corner is the document's origin.
        legend += "<text x=\"60\" y=\"" + std::to_string(140 + 120 * i) + "\">" +
                  escaped(o.legend[i]) + "</text>\n";
    }
    return layer("legend", "legend",
                 " font-family=\"monospace\" font-size=\"100\" fill=\"#444444\"", legend);
}

}  // namespace

std::string toSvg(const Drawing& drawing, const SvgOptions& o) {
    const Layout layout(o, drawing.keptSheets());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // One unit is 0.05 mm, so a single default sheet, 8800 by 6200 units with its margins,
    // measures 440 by 310 mm. The viewBox starts at minus the margin, which leaves the first
    // field's corner at 0, 0.
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:inkscape=\"" + std::string(kLayerNs) +
           "\" width=\"" + number(layout.docWidth() * 0.05) + "mm\" height=\"" +
           number(layout.docHeight() * 0.05) + "mm\" viewBox=\"" + std::to_string(-kMargin) + " " +
           std::to_string(-kMargin) + " " + std::to_string(layout.docWidth()) + " " +
           std::to_string(layout.docHeight()) + "\">\n";
    if (!o.title.empty()) out += "<title>" + escaped(o.title) + "</title>\n";
    if (!o.desc.empty()) out += "<desc>" + escaped(o.desc) + "</desc>\n";
    // First of the layers, because the white fields would hide anything painted before them.
    out += sheetsLayer(layout, o);

    const std::string lineStyle =
        " fill=\"none\" stroke-width=\"8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
    // The set gives each pen used one layer, in ascending order; an unused pen gets none. Every
    // layer makes its own pass over the strokes.
    std::set<int> pens;
    for (const Stroke& s : drawing.strokes()) pens.insert(s.pen);
    for (int pen : pens) {
        out += layer("pen" + std::to_string(pen),
                     "pen " + std::to_string(pen) + " (" + penName(pen) + ")",
                     lineStyle + " stroke=\"" + penColour(pen) + "\"",
                     strokesBySheet(drawing, drawing.strokes(), pen, layout));
    }
    if (o.travel) {
        out += layer("travel", "pen-up travel",
                     " fill=\"none\" stroke=\"#40a0ff\" stroke-width=\"4\" "
                     "stroke-dasharray=\"20 20\"",
                     strokesBySheet(drawing, drawing.travels(), 0, layout));
    }
    // After the strokes, so that a mark stays visible on top of the lines it concerns.
    if (!drawing.marks().empty()) out += marksLayer(drawing, layout, o);
    out += notesText(drawing, o);
    if (!o.legend.empty()) out += legendLayer(o);
    out += "</svg>\n";
    return out;
}

}  // namespace plotter
