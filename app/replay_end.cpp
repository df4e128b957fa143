/*
 * Plays the plotter's side of a recording to a live PC and stops at the first point where the PC
 * departs from it. A cursor, next_, walks the events: a byte recorded from the PC holds it until a
 * live byte arrives, while the plotter's events in between are performed on the port as they fall
 * due. Each matching byte ties recorded time to live time anew, so a slower or faster PC shifts
 * what follows. ReplayLine holds the recording and the line, and attaches the peer to side b.
 */
#include "app/replay_end.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "plotter/protocol.h"
#include "plottest/scripts.h"

namespace app {

namespace {

using Kind = RecordedEvent::Kind;
using By = RecordedEvent::By;

// "0Ah (LF)", "41h 'A'", with the receiver's errors.
std::string byteText(const devices::Received& ch) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s{kHex[ch.value >> 4], kHex[ch.value & 0xF], 'h'};
    if (ch.value == 0x0A) {
        s += " (LF)";
    } else if (ch.value == 0x0D) {
        s += " (CR)";
    } else if (ch.value >= 0x20 && ch.value < 0x7F) {
        s += std::string(" '") + static_cast<char>(ch.value) + "'";
    }
    if (ch.parityError) s += " with a parity error";
    if (ch.framingError) s += " with a framing error";
    if (ch.overrun) s += " after an overrun";
    if (ch.lineBreak) s += " from a break";
    return s;
}

// DTR comes first in each pair: (true, false) then (true, true) gives "DTR/RTS changes on/off,
// on/on".
std::string outputsText(const std::vector<std::pair<bool, bool>>& changes) {
    if (changes.empty()) return "no DTR/RTS change";
    std::string s = "DTR/RTS changes";
    for (std::size_t i = 0; i < changes.size(); ++i)
        s += std::string(i ? ", " : " ") + (changes[i].first ? "on/" : "off/") +
             (changes[i].second ? "on" : "off");
    return s;
}

}  // namespace

std::string Divergence::text() const {
    std::string where = "before the first block";
    // Block 0 means that no block has started, so there is no byte position to give.
    if (block != 0) {
        where = "block " + std::to_string(block);
        if (!blockName.empty()) where += " (" + blockName + ")";
        where += ", byte " + std::to_string(byte);
    }
    return where + ": the recording holds " + recorded + ", the PC sent " + sent;
}

std::string divergenceJson(int channel, std::optional<int> subtest, const Divergence& d) {
    nlohmann::ordered_json j = {{"channel", channel}, {"at_ns", d.at}};
    // Written as one hex digit, so subtest 10 becomes "A"; the mask keeps the index within the
    // sixteen digits. No subtest is null.
    j["subtest"] = subtest
                       ? nlohmann::ordered_json(std::string(1, "0123456789ABCDEF"[*subtest & 0xF]))
                       : nlohmann::ordered_json(nullptr);
    j["block"] = d.block;
    j["block_name"] =
        d.blockName.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.blockName);
    j["byte"] = d.byte;
    j["recorded"] = d.recorded;
    j["sent"] = d.sent;
    // Indent -1 keeps the object on one line. Invalid UTF-8 in a string becomes U+FFFD; the
    // default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The recording is kept by reference, since it cannot be copied, and must outlive the peer.
ReplayPeer::ReplayPeer(const Recording& recording, devices::PeerPort& port,
                       std::function<devices::Frame()> pcFrame, Diverged diverged, Told told)
    : rec_(recording),
      port_(port),
      pcFrame_(std::move(pcFrame)),
      onDiverged_(std::move(diverged)),
      told_(std::move(told)),
      atPc_(recording.header.end == "pc") {}

devices::Nanos ReplayPeer::wakeAt() const {
    if (diverged_ || done()) return devices::kNever;
    const RecordedEvent& e = events()[next_];
    // advance() leaves the cursor on a plotter's action not yet due, or the PC's next byte.
    if (e.by == By::pc && e.kind == Kind::byte) return devices::kNever;
    return dueAt(e);
}

void ReplayPeer::onWake(devices::Nanos at) {
    advance(at);
}

void ReplayPeer::perform(const RecordedEvent& e, devices::Nanos at) {
    switch (e.kind) {
        case Kind::byte: {
            // Recorded at the PC's end, a byte was seen when it had arrived: it left a
            // character earlier.
            const devices::Nanos from = atPc_ ? std::max(at - plotterFrame_.charTime(), anchorAt_)
                                              : at + std::max<devices::Nanos>(e.from - e.t, 0);
            // Recorded at the plotter's end, an event with t 1000 and from 1400 performed at 5000
            // starts at 5400. Recorded at the PC's end, the start is never put before the PC's
            // last matched byte.
            port_.sendAt(e.ch.value, from, e.ch.parityError, e.ch.framingError, e.ch.overrun);
            break;
        }
        case Kind::frame:
            // Kept because the start of later bytes is worked out from this frame's character time
            // when the recording was made at the PC's end.
            plotterFrame_ = e.frame;
            port_.setFrame(e.frame);
            break;
        case Kind::outputs:
            port_.setOutputs(e.a, e.b);
            break;
        case Kind::signals:
            port_.setCarrierAndRing(e.a, e.b);
            break;
        case Kind::lineBreak:
            port_.setBreakAt(e.a, at + std::max<devices::Nanos>(e.from - e.t, 0));
            break;
        case Kind::withdraw:
            port_.withdraw(at);
            break;
        case Kind::panel:
            if (told_) told_("front panel: " + std::string(e.text), at);
            break;
        // Nothing is done to the port for these; advance() and onReceive() handle the cut through
        // the cursor.
        case Kind::lost:
        case Kind::back:
        case Kind::cut:
            break;
    }
}

void ReplayPeer::advance(devices::Nanos now) {
    while (!diverged_ && !done()) {
        const RecordedEvent& e = events()[next_];
        if (e.by == By::pc) {
            if (e.kind == Kind::byte) return;
            if (e.kind == Kind::frame) recordedPcFrame_ = e.frame;
            // Both lists of output changes stop at the same bound, so a long series is compared by
            // its first kOutputChanges entries.
            if (e.kind == Kind::outputs && recordedOutputs_.size() < kOutputChanges)
                recordedOutputs_.emplace_back(e.a, e.b);
            ++next_;  // its breaks: what it did, not what it sent
            continue;
        }
        if (e.by == By::plotter || e.kind == Kind::signals || e.kind == Kind::panel) {
            const devices::Nanos due = dueAt(e);
            if (due > now) return;
            // Performed at its due time, not at now, so a late wake does not shift the times
            // handed to the port.
            perform(e, due);
        }
        if (e.kind == Kind::cut) {
            next_ = events().size();  // nothing after a cut
            return;
        }
        ++next_;
    }
}

void ReplayPeer::pcOutputs(bool dtr, bool rts) {
    if (liveOutputs_.size() < kOutputChanges) liveOutputs_.emplace_back(dtr, rts);
}

void ReplayPeer::countBlock(std::uint8_t value) {
    ++byte_;
    // A start value inside an open block is an ordinary byte. byte_ is 1 at the start byte and
    // goes on counting after the end byte until the next block starts.
    if (!inBlock_ && value == plotter::kBlockStart) {
        inBlock_ = true;
        ++block_;
        byte_ = 1;
        blockStart_ = next_;
    } else if (inBlock_ && value == plotter::kBlockEnd) {
        inBlock_ = false;
    }
}

void ReplayPeer::nameBlock(Divergence& d) const {
    if (d.block == 0) return;
    std::string bytes;
    // Reads the recording, not what the PC sent, so the name is that of the expected block and
    // takes in bytes after the divergence too.
    for (std::size_t i = blockStart_; i < events().size() && bytes.size() < 256; ++i) {
        const RecordedEvent& e = events()[i];
        if (e.by != By::pc || e.kind != Kind::byte) continue;
        bytes += static_cast<char>(e.ch.value);
        if (bytes.size() > 1 && e.ch.value == plotter::kBlockEnd) break;
    }
    // As sent, or with the two digits of a checksum trailer before its closing LF.
    std::string bare = bytes;
    // For 10 bytes this removes indexes 7 and 8 and keeps the last one, 9.
    if (bare.size() >= 4) bare.erase(bare.size() - 3, 2);
    for (const plottest::Script& script : plottest::kScripts) {
        if (script.text != bytes && script.text != bare) continue;
        d.blockName = script.name;
        d.blockSubtest = script.subtest;
        return;
    }
}

void ReplayPeer::diverge(devices::Nanos at, std::string recorded, std::string sent) {
    // Set before the callback; from here on wakeAt(), advance() and onReceive() do nothing, so one
    // divergence at most is told.
    diverged_ = true;
    Divergence d{at, block_, byte_, std::move(recorded), std::move(sent), {}, 0};
    nameBlock(d);
    if (onDiverged_) onDiverged_(d);
}

void ReplayPeer::onReceive(const devices::Received& ch, devices::Nanos at) {
    if (diverged_) return;
    advance(at);
    // The PC is ahead of the recording: what the plotter did before this byte comes first,
    // each thing no earlier than recorded.
    while (!done() && !(events()[next_].by == By::pc && events()[next_].kind == Kind::byte)) {
        const RecordedEvent& e = events()[next_];
        if (e.kind == Kind::cut) break;
        if (e.by == By::pc && e.kind == Kind::frame) recordedPcFrame_ = e.frame;
        if (e.by == By::pc && e.kind == Kind::outputs && recordedOutputs_.size() < kOutputChanges)
            recordedOutputs_.emplace_back(e.a, e.b);
        // With the byte at 700, an action due at 900 is still performed for 900; one due before
        // 700 is moved to 700.
        if (e.by == By::plotter || e.kind == Kind::signals || e.kind == Kind::panel)
            perform(e, std::max(dueAt(e), at));
        ++next_;
    }
    const bool ended = done() || events()[next_].kind == Kind::cut;
    // Counted before the checks so that a divergence carries this byte's position. The recorded
    // value decides where blocks begin and end; the live one serves only when no recorded byte is
    // left.
    countBlock(ended ? ch.value : events()[next_].ch.value);
    if (ended) {
        diverge(at, "nothing more from the PC (it ends there)", byteText(ch));
        return;
    }
    const RecordedEvent& e = events()[next_];
    if (recordedPcFrame_ && pcFrame_) {
        const devices::Frame now = pcFrame_();
        if (now != *recordedPcFrame_) {
            diverge(at, "the PC's line at " + devices::frameText(*recordedPcFrame_),
                    byteText(ch) + " at " + devices::frameText(now));
            return;
        }
    }
    // Compares the changes since the last matched byte by order and value; their times play no
    // part.
    if (outputsWatched_ && !atPc_ && recordedOutputs_ != liveOutputs_) {
        diverge(at, outputsText(recordedOutputs_) + " before " + byteText(e.ch),
                outputsText(liveOutputs_) + " before " + byteText(ch));
        return;
    }
    recordedOutputs_.clear();
    liveOutputs_.clear();
    if (e.ch != ch) {
        diverge(at, byteText(e.ch), byteText(ch));
        return;
    }
    // The PC's end notes a byte as it leaves, while at is its arrival here. With e.t 5000 and a
    // character time of 1000, recorded time 6000 is matched to at.
    anchorRec_ = atPc_ && recordedPcFrame_ ? e.t + recordedPcFrame_->charTime() : e.t;
    anchorAt_ = at;
    ++next_;
    // Must follow the new anchors and the step past this byte: replies already due go out now, and
    // wakeAt() then finds the next action.
    advance(at);
}

// --- the line end ------------------------------------------------------------------------------

std::variant<std::unique_ptr<ReplayLine>, std::string> ReplayLine::open(
    const std::string& path, const devices::TimeSource& clock, ReplayPeer::Diverged diverged,
    ReplayPeer::Told told, std::shared_ptr<const Recording> checked) {
    // A recording passed in is used as it is, and path is then not read.
    if (!checked) {
        auto read = readRecording(path);
        if (auto* error = std::get_if<std::string>(&read)) return *error;
        checked = std::make_shared<const Recording>(std::move(std::get<Recording>(read)));
    }
    return std::unique_ptr<ReplayLine>(
        new ReplayLine(std::move(checked), clock, std::move(diverged), std::move(told)));
}

// The peer refers to *rec_ and the lambda captures this, so the object must stay at one address
// and rec_ must be set before peer_.
ReplayLine::ReplayLine(std::shared_ptr<const Recording> rec, const devices::TimeSource& clock,
                       ReplayPeer::Diverged diverged, ReplayPeer::Told told)
    : rec_(std::move(rec)),
      line_(clock),
      peer_(
          *rec_, line_.end(devices::SerialLine::Side::b), [this] { return line_.end(kPc).frame(); },
          std::move(diverged), std::move(told)) {
    // Only a recording that kept the PC's outputs (one made by ados) can tell them.
    for (const RecordedEvent& e : rec_->events)
        if (e.by == RecordedEvent::By::pc && e.kind == RecordedEvent::Kind::outputs) {
            // Without this condition, a recording with no output events would diverge as soon as
            // the live PC set DTR or RTS.
            peer_.watchOutputs();
            break;
        }
    line_.attach(devices::SerialLine::Side::b, peer_);
    // The line's counts are this end's: a chip's status read then costs a load.
    showCounts(line_.end(kPc).countsShown());
}

ReplayLine::~ReplayLine() {
    // Detached first, while peer_ still exists, because members are destroyed only after this
    // body.
    line_.detach();
}

}  // namespace app
