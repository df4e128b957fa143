#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plotter/protocol.h"

namespace plotter {

// A point of the field in plotter units, Y up.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A run of connected lines drawn with one pen (pen 0: moved with the pen up).
struct Stroke {
    int pen = 0;
    std::vector<Point> points;
    int label = -1;  // index of the text it belongs to, -1 for none
    int sheet = 0;
};

// A block the plotter did not take, where the pen stood when it answered.
struct Mark {
    Point at;
    char answer = reply::kDamaged;
    int code = 0;  // the panel code; -1 when it was not seen (another plotter's)
    std::uint64_t block = 0;
    int sheet = 0;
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
    // The sheets kept: what a later sheet holds is left out (and its sheets counted), so the
    // picture of an endless run stays a picture.
    static constexpr int kMaxSheets = 32;

    // A drawing copied piece by piece (a viewer keeps one), put together again.
    struct Parts {
        std::vector<Stroke> strokes;
        std::vector<Stroke> travels;
        std::vector<Mark> marks;
        std::vector<Label> labels;
        int sheets = 1;
        std::size_t leftOut = 0;
    };
    Drawing() = default;
    explicit Drawing(Parts parts);

    // A drawing not kept records nothing (no picture was asked for).
    void keep(bool on) { kept_ = on; }
    void line(int pen, Point from, Point to);
    // A move with the pen up.
    void travel(Point from, Point to);
    void mark(Mark m);
    // What is drawn next goes on a fresh sheet, unless nothing is on this one yet.
    void newSheet();
    // Lines drawn until endLabel() belong to this text.
    void beginLabel(Label label);
    void endLabel();

    const std::vector<Stroke>& strokes() const { return strokes_; }
    const std::vector<Stroke>& travels() const { return travels_; }
    const std::vector<Mark>& marks() const { return marks_; }
    // Every sheet drawn on (at least one), kept or not; the strokes, marks and labels kept
    // lie on the first keptSheets().
    int sheets() const { return sheet_ + 1; }
    int keptSheets() const { return sheet_ < kMaxSheets ? sheet_ + 1 : kMaxSheets; }
    int sheetsLeftOut() const { return sheets() - keptSheets(); }
    const std::vector<Label>& labels() const { return labels_; }
    bool truncated() const { return leftOut_ > 0; }
    // Lines and texts left out past the bound of bytes.
    std::size_t leftOut() const { return leftOut_; }

  private:
    void add(std::vector<Stroke>& to, int pen, Point from, Point end);

    std::vector<Stroke> strokes_;
    std::vector<Stroke> travels_;
    std::vector<Mark> marks_;
    std::vector<Label> labels_;
    // Marks the current sheet drawn on, first turning to the next one if one was asked for;
    // false when that sheet is past the bound.
    bool draw();
    int sheet_ = 0;
    bool sheetUsed_ = false;
    bool sheetAsked_ = false;
    int openLabel_ = -1;
    bool full(std::size_t more);
    std::size_t bytes_ = 0;
    std::size_t leftOut_ = 0;
    bool kept_ = true;
};

}  // namespace plotter
