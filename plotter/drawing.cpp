#include "plotter/drawing.h"

#include <array>
#include <cstdio>

namespace plotter {

bool Drawing::full(std::size_t more) {
    if (bytes_ + more <= kMaxBytes) {
        bytes_ += more;
        return false;
    }
    ++leftOut_;
    return true;
}

void Drawing::line(int pen, Point from, Point to) {
    if (!kept_) return;
    const bool fresh = strokes_.empty() || strokes_.back().pen != pen ||
                       strokes_.back().label != openLabel_ ||
                       !(strokes_.back().points.back() == from);
    if (full(fresh ? sizeof(Stroke) + 2 * sizeof(Point) : sizeof(Point))) return;
    if (fresh) strokes_.push_back({pen, {from}, openLabel_});
    strokes_.back().points.push_back(to);
}

void Drawing::beginLabel(Label label) {
    if (!kept_ || full(sizeof(Label) + label.text.size())) {
        openLabel_ = -1;
        return;
    }
    labels_.push_back(std::move(label));
    openLabel_ = static_cast<int>(labels_.size()) - 1;
}

void Drawing::endLabel() {
    openLabel_ = -1;
}

namespace {

const char* penColour(int pen) {
    static constexpr std::array<const char*, 6> colours = {"#888888", "#000000", "#d01010",
                                                           "#1030d0", "#108020", "#a020a0"};
    return pen >= 1 && pen <= 5 ? colours[pen] : colours[0];
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    if (s == "-0") s = "0";
    return s;
}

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

std::string polyline(const Stroke& s) {
    std::string out = "<polyline class=\"pen" + std::to_string(s.pen) + "\" stroke=\"" +
                      penColour(s.pen) + "\" points=\"";
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (i > 0) out += ' ';
        out += number(s.points[i].x) + "," + number(s.points[i].y);
    }
    return out + "\"/>\n";
}

}  // namespace

std::string toSvg(const Drawing& drawing, int width, int height,
                  const std::vector<std::string>& legend) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width * 0.05) +
           "mm\" height=\"" + number(height * 0.05) + "mm\" viewBox=\"0 0 " + w + " " + h + "\">\n";
    out += "<rect class=\"field\" x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h +
           "\" fill=\"white\" stroke=\"#cccccc\" stroke-width=\"4\"/>\n";
    // Plotter units have Y up; SVG has it down.
    out += "<g transform=\"translate(0 " + h +
           ") scale(1 -1)\" fill=\"none\" stroke-width=\"8\" stroke-linecap=\"round\" "
           "stroke-linejoin=\"round\">\n";
    int open = -1;
    for (const Stroke& s : drawing.strokes()) {
        if (s.label != open) {
            if (open >= 0) out += "</g>\n";
            open = s.label;
            if (open >= 0) {
                const Label& l = drawing.labels()[open];
                out += "<g class=\"text\" data-text=\"" + escaped(l.text) + "\" data-x=\"" +
                       number(l.at.x) + "\" data-y=\"" + number(l.at.y) + "\" data-height=\"" +
                       number(l.height) + "\" data-angle=\"" + number(l.angle) + "\">\n";
            }
        }
        out += polyline(s);
    }
    if (open >= 0) out += "</g>\n";
    out += "</g>\n";
    if (drawing.truncated()) {
        out += "<text class=\"note\" x=\"60\" y=\"" + std::to_string(height - 60) +
               "\" font-family=\"monospace\" font-size=\"100\" fill=\"#d01010\">" +
               "Drawing cut short: " + std::to_string(drawing.leftOut()) +
               " later lines and texts are left out (memory bound)</text>\n";
    }
    if (!legend.empty()) {
        out +=
            "<g class=\"legend\" font-family=\"monospace\" font-size=\"100\" fill=\"#444444\">\n";
        for (std::size_t i = 0; i < legend.size(); ++i) {
            out += "<text x=\"60\" y=\"" + std::to_string(140 + 120 * i) + "\">" +
                   escaped(legend[i]) + "</text>\n";
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace plotter
