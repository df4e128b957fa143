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
    // Keeps a day of endless drawing from eating the host's memory.
    static constexpr std::size_t kMaxPoints = 4'000'000;

    void line(int pen, Point from, Point to);
    // Lines drawn until endLabel() belong to this text.
    void beginLabel(Label label);
    void endLabel();

    const std::vector<Stroke>& strokes() const { return strokes_; }
    const std::vector<Label>& labels() const { return labels_; }
    bool truncated() const { return truncated_; }

  private:
    std::vector<Stroke> strokes_;
    std::vector<Label> labels_;
    int openLabel_ = -1;
    std::size_t points_ = 0;
    bool truncated_ = false;
};

// The drawing as an SVG document: the field of width × height plotter units (0.05 mm each),
// Y up, one colour per pen, each text a group carrying its characters in data-text.
// `legend` lines are written in the field's top left corner, above the drawing.
std::string toSvg(const Drawing& drawing, int width, int height,
                  const std::vector<std::string>& legend = {});

}  // namespace plotter
