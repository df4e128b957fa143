#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plotter {

// A point of the field in plotter units, Y up.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A run of connected lines drawn with one pen.
struct Stroke {
    int pen = 0;
    std::vector<Point> points;
    int label = -1;  // index of the text it belongs to, -1 for none
};

// A text as written, for a reader of the drawing.
struct Label {
    int pen = 0;
    Point at;
    double height = 0;
    double angle = 0;  // degrees, anticlockwise from the X axis
    std::string text;  // UTF-8
};

// What the plotter has drawn, in order.
class Drawing {
  public:
    // Keeps endless drawing from eating the host's memory: past this many bytes of points,
    // strokes and texts, what follows is left out (and counted).
    static constexpr std::size_t kMaxBytes = 3u << 20;

    // A drawing not kept records nothing (no picture was asked for).
    void keep(bool on) { kept_ = on; }
    void line(int pen, Point from, Point to);
    // Lines drawn until endLabel() belong to this text.
    void beginLabel(Label label);
    void endLabel();

    const std::vector<Stroke>& strokes() const { return strokes_; }
    const std::vector<Label>& labels() const { return labels_; }
    bool truncated() const { return leftOut_ > 0; }
    // Lines and texts left out past the bound.
    std::size_t leftOut() const { return leftOut_; }

  private:
    std::vector<Stroke> strokes_;
    std::vector<Label> labels_;
    int openLabel_ = -1;
    bool full(std::size_t more);
    std::size_t bytes_ = 0;
    std::size_t leftOut_ = 0;
    bool kept_ = true;
};

// The drawing as an SVG document: the field of width × height plotter units (0.05 mm each),
// Y up, one colour per pen, each text a group carrying its characters in data-text.
// `legend` lines are written in the field's top left corner, above the drawing.
std::string toSvg(const Drawing& drawing, int width, int height,
                  const std::vector<std::string>& legend = {});

}  // namespace plotter
