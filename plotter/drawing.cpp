#include "plotter/drawing.h"

#include <utility>

namespace plotter {

Drawing::Drawing(Parts parts)
    : strokes_(std::move(parts.strokes)),
      travels_(std::move(parts.travels)),
      marks_(std::move(parts.marks)),
      labels_(std::move(parts.labels)),
      sheet_(parts.sheets - 1),
      sheetUsed_(true),
      leftOut_(parts.leftOut) {}

bool Drawing::full(std::size_t more) {
    if (bytes_ + more <= kMaxBytes) {
        bytes_ += more;
        return false;
    }
    ++leftOut_;
    return true;
}

bool Drawing::draw() {
    if (sheetAsked_) {
        ++sheet_;
        sheetAsked_ = false;
    }
    sheetUsed_ = true;
    return sheet_ < kMaxSheets;
}

void Drawing::add(std::vector<Stroke>& to, int pen, Point from, Point end) {
    if (!kept_) return;
    const int label = pen == 0 ? -1 : openLabel_;
    const bool fresh = to.empty() || to.back().pen != pen || to.back().label != label ||
                       to.back().sheet != sheet_ || !(to.back().points.back() == from);
    if (full(fresh ? sizeof(Stroke) + 2 * sizeof(Point) : sizeof(Point))) return;
    if (fresh) {
        // Most strokes are a single line: one allocation for both of its points.
        to.push_back({pen, {}, label, sheet_});
        to.back().points.reserve(2);
        to.back().points.push_back(from);
    }
    to.back().points.push_back(end);
}

void Drawing::line(int pen, Point from, Point to) {
    if (draw()) add(strokes_, pen, from, to);
}

void Drawing::travel(Point from, Point to) {
    // A move alone starts no sheet: it stays on the one the pen last drew on.
    if (sheet_ < kMaxSheets) add(travels_, 0, from, to);
}

void Drawing::mark(Mark m) {
    if (!kept_ || !draw() || full(sizeof(Mark))) return;
    m.sheet = sheet_;
    marks_.push_back(m);
}

void Drawing::newSheet() {
    if (sheetUsed_) sheetAsked_ = true;
    sheetUsed_ = false;
}

void Drawing::beginLabel(Label label) {
    if (!kept_ || (sheetAsked_ ? sheet_ + 1 : sheet_) >= kMaxSheets ||
        full(sizeof(Label) + label.text.size())) {
        openLabel_ = -1;
        return;
    }
    labels_.push_back(std::move(label));
    openLabel_ = static_cast<int>(labels_.size()) - 1;
}

void Drawing::endLabel() {
    openLabel_ = -1;
}

}  // namespace plotter
