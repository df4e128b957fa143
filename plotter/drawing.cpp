#include "plotter/drawing.h"

namespace plotter {

void Drawing::add(std::vector<Stroke>& to, int pen, Point from, Point end) {
    if (points_ >= kMaxPoints) {
        truncated_ = true;
        return;
    }
    const int label = pen == 0 ? -1 : openLabel_;
    if (to.empty() || to.back().pen != pen || to.back().label != label ||
        to.back().sheet != sheet_ || !(to.back().points.back() == from)) {
        to.push_back({pen, {from}, label, sheet_});
        ++points_;
    }
    to.back().points.push_back(end);
    ++points_;
}

void Drawing::line(int pen, Point from, Point to) {
    sheetUsed_ = true;
    add(strokes_, pen, from, to);
}

void Drawing::travel(Point from, Point to) {
    add(travels_, 0, from, to);
}

void Drawing::mark(Mark m) {
    if (marks_.size() >= kMaxMarks) {
        truncated_ = true;
        return;
    }
    sheetUsed_ = true;
    m.sheet = sheet_;
    marks_.push_back(m);
}

void Drawing::newSheet() {
    if (!sheetUsed_) return;
    ++sheet_;
    sheetUsed_ = false;
}

void Drawing::beginLabel(Label label) {
    labels_.push_back(std::move(label));
    openLabel_ = static_cast<int>(labels_.size()) - 1;
}

void Drawing::endLabel() {
    openLabel_ = -1;
}

}  // namespace plotter
