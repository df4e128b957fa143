/*
 * Splits the bytes a computer sends into blocks and matches each block with the reply that comes
 * back. sent and replaced feed frame, which collects a block until closeBlock queues it in
 * pending_; received fills the oldest queued block whose reply is unfinished. Answers leave
 * through tell_ in the order the blocks were sent. With a model, the same bytes also go to a
 * simulator, one character late through held_, and its verdicts return through modelVerdict. Times
 * passed to the model go through modelTime_, which never runs backwards.
 */
#include "app/line_judge.h"

#include <cstdio>

#include "app/block_table.h"
#include "plotter/protocol.h"
#include "plotter/svg.h"

namespace app {

namespace {

// Verdicts count as certain in subtests 9 to 14. The marks and counters in tellOne start at 9 as
// well but have no upper limit.
constexpr int kFirstDrawing = 9;
constexpr int kFullCheck = 14;
// Blocks kept waiting for their answer; a computer waits for each reply, so one or two.
constexpr std::size_t kMaxPending = 8;
constexpr std::size_t kShownMarks = plotter::Simulator::kKeptRefusals;

// The reply letter when `reply` has the reply's own form: the letter four times, then CR.
char statusOf(const std::string& reply) {
    // With 'T' as the taken letter, "TTTT" and CR give 'T'. One differing letter or any other
    // length gives 0, which means unreadable.
    if (reply.size() != 5 || reply[4] != plotter::kReplyEnd) return 0;
    const char c = reply[0];
    if (c != plotter::reply::kTaken && c != plotter::reply::kDamaged &&
        c != plotter::reply::kRefused)
        return 0;
    for (int i = 1; i < 4; ++i)
        if (reply[static_cast<std::size_t>(i)] != c) return 0;
    return c;
}

}  // namespace

std::string answerName(const Answer& a) {
    if (a.status != 0) return std::string(1, a.status);
    return a.received.empty() ? "no answer" : "unreadable";
}

LineJudge::LineJudge(Tell tell, bool model) : tell_(std::move(tell)) {
    if (!model) return;
    // A sound plotter as the test asks for it: computer mode, full speed, the defaults.
    plotter::Settings sound;
    frame_ = sound.frame;
    model_ = std::make_unique<plotter::Simulator>(port_, sound);
    model_->keepDrawing(false);
    model_->followCycles();
    // The callback holds `this`, so the connection must end before the members that modelVerdict
    // uses are destroyed.
    modelHeard_ =
        model_->onVerdict([this](const plotter::Simulator::Verdict& v) { modelVerdict(v); });
}

LineJudge::~LineJudge() = default;

void LineJudge::keepDrawing(bool on) {
    if (model_) model_->keepDrawing(on);
}

void LineJudge::frameSet(const devices::Frame& frame, Nanos) {
    frame_ = frame;
    if (model_) model_->setLineSwitches(frame_, checksum_);
}

void LineJudge::subtestStarted(int k, Nanos at) {
    subtest_ = k;
    if (!model_) return;
    // The last character belongs to the time before the change, so the model must have it before
    // its speed switch moves.
    deliverHeld();
    const bool sensors = k >= 5 && k <= 8;
    if (model_->settings().lowSpeed != sensors) {
        plotter::PanelCommand c;
        c.action = sensors ? plotter::PanelAction::lowSpeed : plotter::PanelAction::fullSpeed;
        wakeModel(at);
        // Delivering the held character may already have taken the model past `at`, hence the
        // later of the two times.
        model_->act(c, std::max(at, modelTime_));
    }
}

void LineJudge::cycleEnded() {
    if (model_) model_->cycleEnded();
}

void LineJudge::wakeModel(Nanos until) {
    if (!model_) return;
    // wakeAt is asked again after each wake, since a wake can set the next one. The loop ends when
    // nothing is due by `until`.
    for (Nanos w = model_->wakeAt(); w != devices::kNever && w <= until; w = model_->wakeAt()) {
        modelTime_ = std::max(modelTime_, w);
        model_->onWake(w);
    }
}

void LineJudge::deliverHeld() {
    if (!held_) return;
    const Held h = *held_;
    held_.reset();
    if (!model_) return;
    // Wakes due before the character arrives run first, so the model meets its events in order of
    // time.
    wakeModel(h.arrives);
    modelTime_ = std::max(modelTime_, h.arrives);
    model_->onReceive({h.value}, modelTime_);
}

void LineJudge::modelVerdict(const plotter::Simulator::Verdict& v) {
    // Verdicts carry no block number here, so each goes to the oldest block still without one.
    // Status 0 also marks the block as judged but leaves `expected` empty.
    for (Pending& p : pending_) {
        if (p.judged) continue;
        p.judged = true;
        if (v.status != 0) {
            const int k = p.answer.subtest;
            p.answer.expected =
                SoundAnswer{v.status, v.code, k >= kFirstDrawing && k <= kFullCheck};
        }
        return;
    }
}

void LineJudge::sent(std::uint8_t value, Nanos at, Nanos leavesAt) {
    // The previous character can no longer be replaced and goes to the model; the new one is held.
    // A block's end character is therefore still held when frame queues the block, so the entry is
    // in pending_ before the model can judge it.
    deliverHeld();
    if (model_) held_ = Held{value, leavesAt};
    frame(static_cast<char>(value), at);
}

void LineJudge::frame(char c, Nanos at) {
    if (!open_) {
        // A new block: whatever the earlier ones got is all they get.
        tellAll(at);
        open_.emplace();
        openStarted_ = c == plotter::kBlockStart;
        openSubtest_ = subtest_;
        if (!openStarted_) *open_ += c;
        return;
    }
    if (c == plotter::kBlockEnd) {
        const std::string& inner = *open_;
        if (openStarted_ && !blockNamed(inner) && !blockWithTrailer(inner) &&
            blocksBegun(inner).first > 0) {
            // The block stopped short (a refused send): this LF opens the next one.
            closeBlock(true, at);
            // The cut block counts as having its reply done, so it is told here before the next
            // one opens. closeBlock empties open_, which is why emplace has to follow it.
            tellAll(at);
            open_.emplace();
            openStarted_ = true;
            openSubtest_ = subtest_;
            return;
        }
        closeBlock(false, at);
        return;
    }
    // The text stops growing at kMaxText + 3 characters and the rest is dropped, so a line that
    // never sends the end character cannot fill memory. The block still closes normally.
    if (open_->size() <= plotter::Simulator::kMaxText + 2) *open_ += c;
}

void LineJudge::replaced(std::uint8_t value, Nanos at, Nanos) {
    // What was replaced never went out: the block goes on as if this had been sent.
    if (held_) held_->value = value;
    if (!open_) return;  // it closed a block: too late to tell, and no computer does that
    // With "ABC" collected and C replaced by D, the text goes back to "AB" and frame appends D. If
    // nothing is collected after an opening LF, the block is undone and the new character begins
    // one afresh.
    if (!open_->empty()) {
        open_->pop_back();
    } else if (openStarted_) {
        open_.reset();  // it was the opening LF
    }
    frame(static_cast<char>(value), at);
}

void LineJudge::closeBlock(bool cut, Nanos at) {
    const std::string inner = std::move(*open_);
    open_.reset();
    // The trailer shows how the checksum switch must stand for the plotter to take the block.
    if (model_ && openStarted_ && !cut) {
        bool checksum = checksum_;
        if (blockNamed(inner) && !inner.empty()) {
            checksum = false;
        } else if (blockWithTrailer(inner)) {
            checksum = true;
        }
        // The model still lacks the block's end character at this point, so the switch is set
        // before it judges the block. A block that fits neither form leaves the switch as it was.
        if (checksum != checksum_) {
            checksum_ = checksum;
            model_->setLineSwitches(frame_, checksum_);
        }
    }
    Pending p;
    p.answer.block = ++blocks_;
    p.answer.subtest = openSubtest_;
    p.answer.at = at;
    // Without a model no verdict will come, so the block counts as judged and tellReady waits for
    // the reply alone.
    p.judged = !model_;
    p.replyDone = cut;  // no reply is read for a block not sent whole
    pending_.push_back(std::move(p));
    // Past eight waiting blocks the oldest is told as it stands, even without a full reply or a
    // verdict.
    while (pending_.size() > kMaxPending) {
        tellOne(pending_.front(), at);
        pending_.pop_front();
    }
}

void LineJudge::received(const devices::Received& ch, Nanos at) {
    deliverHeld();
    wakeModel(at);
    // Each character goes to one block only, the oldest whose reply is unfinished. If no block is
    // waiting, it is dropped.
    for (Pending& p : pending_) {
        if (p.replyDone) continue;
        p.answer.received += static_cast<char>(ch.value);
        p.answer.lineError |= ch.parityError || ch.framingError || ch.overrun || ch.lineBreak;
        p.answer.at = at;
        if (ch.value == plotter::kReplyEnd || p.answer.received.size() >= kMaxReply)
            p.replyDone = true;
        break;
    }
    tellReady();
}

void LineJudge::tellReady() {
    // Only the front is looked at: a finished block behind an unfinished one waits, which keeps
    // the answers in sending order.
    while (!pending_.empty() && pending_.front().replyDone && pending_.front().judged) {
        tellOne(pending_.front(), pending_.front().answer.at);
        pending_.pop_front();
    }
}

void LineJudge::tellAll(Nanos at) {
    wakeModel(at);
    while (!pending_.empty()) {
        tellOne(pending_.front(), at);
        pending_.pop_front();
    }
}

void LineJudge::tellOne(Pending& p, Nanos at) {
    Answer& a = p.answer;
    if (!p.replyDone) a.at = at;
    // A parity, framing, overrun or break error on any character voids the status, even if the
    // letters look right.
    a.status = a.lineError ? 0 : statusOf(a.received);
    ++told_;
    const bool notTaken =
        a.status == plotter::reply::kDamaged || a.status == plotter::reply::kRefused;
    if (a.subtest >= kFirstDrawing && (notTaken || a.status == 0)) {
        ++(notTaken ? notTaken_ : unclear_);
        // Where the sound plotter drew it, unless it did not take it either (then its own mark
        // stands there).
        const char mark = a.status != 0 ? a.status : '?';
        if (model_ && (!a.expected || a.expected->status == plotter::reply::kTaken)) {
            model_->markOther(a.block, mark);
            // The list stops at kShownMarks while the counters go on; expectedOptions turns the
            // difference into its "and N more" line.
            if (legend_.size() < kShownMarks) {
                legend_.push_back("block " + std::to_string(a.block) + ": " + answerName(a));
            }
        }
    }
    tell_(a);
}

void LineJudge::computerGaveUp(Nanos at) {
    deliverHeld();
    tellAll(at);
}

void LineJudge::sendFailed(Nanos at) {
    if (open_) closeBlock(true, at);
}

void LineJudge::finish(Nanos at) {
    open_.reset();  // not sent whole: nothing to judge
    deliverHeld();
    wakeModel(at);
    // A complete reply is told even if the model has given no verdict; the other blocks are
    // dropped untold.
    for (Pending& p : pending_)
        if (p.replyDone) tellOne(p, at);
    pending_.clear();
}

std::string LineJudge::expectedSvg(plotter::PictureOptions options) const {
    return plotter::toSvg(model_->drawing(), expectedOptions(options));
}

std::string LineJudge::divergenceText(const Answer& a) {
    // Reads a.expected without a check, so call it only when it is set, as diverges() ensures.
    std::string note = "plotter: " + answerName(a) + ", a sound plotter: " + a.expected->status;
    if (a.expected->code != plotter::PanelCode::none) {
        const int code = static_cast<int>(a.expected->code);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(code));
        note += std::string(" (panel ") + hex + ", " + std::string(panelCodeMeaning(code)) + ")";
    }
    if (!a.expected->certain)
        note += ", as far as switches the kit cannot see (operating switch, limit sensors) allow";
    return note;
}

plotter::SvgOptions LineJudge::expectedOptions(plotter::PictureOptions options) const {
    // Needs the model, as expectedSvg does: neither may be called on a judge built without one.
    plotter::SvgOptions o = model_->svgOptions(options);
    o.title = kExpectedTitle;
    std::vector<std::string> legend;
    if (!legend_.empty()) {
        legend.push_back("Blocks the plotter on the line did not take:");
        legend.insert(legend.end(), legend_.begin(), legend_.end());
        // Each legend entry was counted once in tellOne, so the subtraction cannot go below zero:
        // 12 counted with 10 listed gives "and 2 more".
        const std::uint64_t marked = notTaken_ + unclear_;
        if (marked > legend_.size())
            legend.push_back("and " + std::to_string(marked - legend_.size()) + " more");
    }
    // The model's own refusals, by its own count of blocks: a sound plotter does not take
    // these either.
    if (o.legend.size() > 1) {
        legend.push_back("A sound plotter does not take these either:");
        legend.insert(legend.end(), o.legend.begin() + 1, o.legend.end());
    }
    o.legend = std::move(legend);
    // The model's own desc is read at the end of this sum before the assignment replaces it, so it
    // is kept after the new text.
    o.desc =
        "What the computer asked the plotter to draw, drawn by a sound plotter's model "
        "(computer mode, full speed, " +
        devices::frameText(frame_) + ", checksum trailer " + (checksum_ ? "on" : "off") +
        "), not what the plotter on the line drew. Blocks sent: " + std::to_string(told_) +
        "; in the drawing subtests " + std::to_string(notTaken_) +
        " not taken by that plotter (R or A) and " + std::to_string(unclear_) +
        " without a readable answer, each marked where a sound plotter drew it. " + o.desc;
    return o;
}

}  // namespace app
