#include "app/wire.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/block_table.h"
#include "app/panel.h"
#include "machine/hex.h"
#include "machine/serial_service.h"
#include "plotter/protocol.h"
#include "plottest/layout.h"
#include "plottest/scripts.h"

namespace app {

namespace {

using plottest::Block;
namespace serial = machine::serial;

// The line status of a send that did not go out.
constexpr std::uint8_t kSendFailed =
    serial::line::kTimeout | serial::line::kBreak | serial::line::kFraming | serial::line::kParity;

std::string seconds(devices::Nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(t) / 1e9);
    return buf;
}

using machine::hex2;
using plottest::layout::subtestDigit;

// What the plotter found a block to be, by its reply letter.
std::string verdictWord(char status) {
    namespace reply = plotter::reply;
    return status == reply::kTaken ? "good" : status == reply::kDamaged ? "damaged" : "refused";
}

std::string verdictText(const plotter::Simulator::Verdict& v) {
    const std::string code = ", panel " + hex2(static_cast<std::uint8_t>(v.code));
    if (v.status == 0) return "plotter: no answer";
    if (v.forced) return "plotter: answers R without looking, as set" + code;
    return "plotter: " + verdictWord(v.status) + code;
}

std::string lineError(const devices::Received& ch) {
    std::string what = ch.framingError ? "framing error" : ch.parityError ? "parity error" : "";
    if (ch.overrun) what += std::string(what.empty() ? "" : " and ") + "overrun";
    return what;
}

// Most entries wait for an open block or reply; past this many the oldest is let go.
constexpr std::size_t kMaxWaiting = 256;
// A reply longer than this without CR is noise, not a reply.
constexpr std::size_t kMaxReply = 16;
// Blocks that wait for their verdict at once; an older one is written without it.
constexpr std::size_t kMaxJudging = 2;

}  // namespace

struct WireLog::Entry {
    Nanos at;
    std::string text;
    bool done = false;
};

struct WireLog::Block {
    Entry* entry;
    std::string bytes;  // as sent, both LFs included once closed
    std::optional<int> subtest;
    std::string cut;  // why it stopped short, if it did
    std::optional<plotter::Simulator::Verdict> verdict;
    Nanos lastByteEnd = 0;
};

struct WireLog::Reply {
    Entry* entry;
    std::string bytes;
    std::optional<Nanos> sinceBlock;
    std::string note;
};

WireLog::WireLog(Write write) : write_(std::move(write)) {}
WireLog::~WireLog() = default;

std::string WireLog::quote(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x" + hex2(b);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

WireLog::Entry& WireLog::open(Nanos at) {
    entries_.push_back(std::make_unique<Entry>(Entry{at, {}, false}));
    return *entries_.back();
}

void WireLog::flush() {
    while (!entries_.empty() && entries_.front()->done) {
        // Every text starts with its kind, "> ", "< " or "! "; the channel follows it.
        const std::string& text = entries_.front()->text;
        write_(seconds(entries_.front()->at) + ' ' +
               (label_.empty() ? text : text.substr(0, 2) + label_ + text.substr(2)));
        entries_.pop_front();
    }
    limitWaiting();
}

void WireLog::limitWaiting() {
    if (entries_.size() <= kMaxWaiting) return;
    // Something stays open far too long: let the oldest waiting block go as it is.
    if (!judging_.empty()) {
        finishBlock(*judging_.front());
        judging_.pop_front();
    } else if (block_ && block_->entry == entries_.front().get()) {
        closeBlock("still open");
        return;
    } else if (reply_ && reply_->entry == entries_.front().get()) {
        closeReply();
        return;
    }
    flush();
}

void WireLog::event(const std::string& text, Nanos at) {
    Entry& e = open(at);
    e.text = "! " + text;
    e.done = true;
    flush();
}

void WireLog::panel(const plotter::PanelEvent& e) {
    if (e.kind == plotter::PanelEvent::Kind::action)
        event("front panel: " + plotter::panelCommandName(e.command), e.at);
}

void WireLog::finishBlock(Block& b) {
    const std::string_view bytes = b.bytes;
    const bool started = !bytes.empty() && bytes.front() == plotter::kBlockStart;
    const bool closed =
        started && b.cut.empty() && bytes.size() >= 2 && bytes.back() == plotter::kBlockEnd;
    std::string_view inner = started ? bytes.substr(1) : std::string_view{};
    if (closed) inner.remove_suffix(1);
    std::optional<std::size_t> known;
    std::string trailer;
    if (closed) {
        known = blockNamed(inner);
        if (!known) {
            known = blockWithTrailer(inner);
            if (known) trailer = std::string(inner.substr(inner.size() - plotter::kTrailerLength));
        }
    } else if (started && !inner.empty()) {
        // A block cut short is named only when its bytes fit one block of the table.
        if (const auto [count, first] = blocksBegun(inner); count == 1) known = first;
    }
    std::string text = "> ";
    if (known) {
        const plottest::Script& script = plottest::kScripts[*known];
        text += script.name;
        const int k = script.subtest != 0 ? script.subtest : b.subtest.value_or(0);
        if (k >= 1 && k <= plottest::layout::kSubtests)
            text += std::string(", subtest ") + subtestDigit(k);
    } else {
        text += !started        ? "text without a block start"
                : b.cut.empty() ? "block not in plottest's table"
                                : "block";
    }
    if (!b.cut.empty()) {
        text += ", cut short after " + std::to_string(bytes.size()) +
                (bytes.size() == 1 ? " byte" : " bytes");
        if (known) text += " of " + std::to_string(plottest::kBlocks[*known].size());
        text += " (" + b.cut + ")";
    }
    text += ": " + quote(bytes);
    if (!trailer.empty()) {
        text += ", trailer " + trailer;
        const auto sum = plotter::trailerDigits(plotter::blockChecksum(blockText(*known), true));
        const std::string digits(sum.begin(), sum.end());
        if (trailer != digits) text += " (the sum gives " + digits + ")";
    }
    if (b.verdict) text += "; " + verdictText(*b.verdict);
    b.entry->text = std::move(text);
    b.entry->done = true;
}

void WireLog::closeBlock(const std::string& cut) {
    std::unique_ptr<Block> b = std::move(block_);
    b->cut = cut;
    lastBlockEnd_ = b->lastByteEnd;
    if (expectVerdicts_ && !b->verdict) {
        judging_.push_back(std::move(b));
        while (judging_.size() > kMaxJudging) {
            finishBlock(*judging_.front());
            judging_.pop_front();
        }
    } else {
        finishBlock(*b);
    }
    flush();
}

void WireLog::toPlotter(const devices::Received& ch, Nanos at, Nanos endsAt) {
    if (reply_) closeReply();
    if (ch.parityError || ch.framingError || ch.overrun)
        event(lineError(ch) + " in a character from the computer (" + hex2(ch.value) + "h)", at);
    const char c = static_cast<char>(ch.value);
    if (block_ && c == plotter::kBlockEnd) {
        const std::string_view inner = std::string_view(block_->bytes).substr(1);
        const bool started = block_->bytes.front() == plotter::kBlockStart;
        if (started && !blockNamed(inner) && !blockWithTrailer(inner) &&
            blocksBegun(inner).first > 0) {
            // The block stopped short: this LF opens the next one.
            closeBlock("the next block began");
        } else {
            block_->bytes += c;
            block_->lastByteEnd = endsAt;
            closeBlock("");
            return;
        }
    }
    if (!block_) {
        // Text before an opening LF runs, as the plotter sees it, up to the next LF.
        block_ = std::make_unique<Block>();
        block_->entry = &open(at);
        block_->subtest = subtest_;
        lastVerdict_.reset();
    }
    block_->bytes += c;
    block_->lastByteEnd = endsAt;
    if (block_->bytes.size() > plotter::Simulator::kMaxText + 2) closeBlock("no closing LF");
}

void WireLog::replaceLast(std::uint8_t value, Nanos at, Nanos endsAt) {
    // What was replaced never went out: the block goes on as if it had been this one.
    if (block_ && block_->bytes.size() > 1) {
        block_->bytes.pop_back();
        toPlotter({value}, at, endsAt);
    } else if (!block_) {
        toPlotter({value}, at, endsAt);
    } else {
        block_->bytes.back() = static_cast<char>(value);
    }
}

bool WireLog::blockStopped(const std::string& why) {
    if (!block_) return false;
    closeBlock(why);
    return true;
}

void WireLog::verdict(const plotter::Simulator::Verdict& v) {
    lastVerdict_ = v;
    if (!judging_.empty()) {
        judging_.front()->verdict = v;
        finishBlock(*judging_.front());
        judging_.pop_front();
        flush();
    } else if (block_ && !block_->verdict) {
        // The plotter gave up waiting for its end: as it frames the line, the block is over.
        block_->verdict = v;
        closeBlock("the plotter ended it");
    } else {
        event("the plotter ended a block of its own framing: " + verdictText(v), v.at);
    }
}

void WireLog::closeReply() {
    Reply& r = *reply_;
    std::string text = "< " + quote(r.bytes);
    if (r.sinceBlock)
        text += *r.sinceBlock >= 0 ? ", " + seconds(*r.sinceBlock) + " s after the block"
                                   : std::string(", before the block ended");
    if (lastVerdict_ && lastVerdict_->status != 0 && !r.bytes.empty() &&
        r.bytes.front() != lastVerdict_->status)
        text += "; the plotter found the block " + verdictWord(lastVerdict_->status) + ", panel " +
                hex2(static_cast<std::uint8_t>(lastVerdict_->code));
    if (!r.note.empty()) text += "; " + r.note;
    r.entry->text = std::move(text);
    r.entry->done = true;
    reply_.reset();
    flush();
}

void WireLog::toComputer(const devices::Received& ch, Nanos at) {
    if (ch.parityError || ch.framingError || ch.overrun)
        event(lineError(ch) + " in a character from the plotter (" + hex2(ch.value) + "h)", at);
    if (!reply_) {
        reply_ = std::make_unique<Reply>();
        reply_->entry = &open(at);
        if (lastBlockEnd_) reply_->sinceBlock = at - *lastBlockEnd_;
    }
    reply_->bytes += static_cast<char>(ch.value);
    if (ch.value == plotter::kReplyEnd || reply_->bytes.size() >= kMaxReply) closeReply();
}

void WireLog::answerNote(const std::string& note, Nanos at) {
    if (reply_) {
        reply_->note = note;
    } else {
        event(note, at);
    }
}

void WireLog::breakFrom(bool computer, bool on, Nanos at) {
    const std::string who = computer ? "the computer" : "the plotter";
    event(on ? "break from " + who : who + "'s break ended", at);
}

void WireLog::modemLines(const devices::ModemInputs& in, Nanos at) {
    std::string text;
    auto line = [&](const char* name, bool now, bool before) {
        if (modem_ && now == before) return;
        text += (text.empty() ? "" : ", ") + std::string(name) + (now ? " on" : " off");
    };
    const devices::ModemInputs old = modem_.value_or(devices::ModemInputs{});
    line("DSR", in.dsr, old.dsr);
    line("CTS", in.cts, old.cts);
    line("carrier", in.carrier, old.carrier);
    line("ring", in.ring, old.ring);
    modem_ = in;
    if (!text.empty()) event("modem lines from the plotter: " + text, at);
}

void WireLog::finish() {
    if (reply_) closeReply();
    if (block_) closeBlock("the session ended");
    while (!judging_.empty()) {
        finishBlock(*judging_.front());
        judging_.pop_front();
    }
    flush();
}

ChannelTap::ChannelTap(WireLog& log, int channel, std::string leadsTo)
    : log_(log), channel_(channel), leadsTo_(std::move(leadsTo)) {}

void ChannelTap::sent(std::uint8_t value, Nanos at, Nanos leavesAt) {
    log_.toPlotter({value, false, false, false}, at, leavesAt);
}

void ChannelTap::replaced(std::uint8_t value, Nanos at, Nanos leavesAt) {
    log_.replaceLast(value, at, leavesAt);
}

void ChannelTap::received(const devices::Received& ch, Nanos at) {
    log_.toComputer(ch, at);
}

void ChannelTap::breakSeen(bool on, Nanos at) {
    breakIn_ = on;
    if (used_) log_.breakFrom(false, on, at);
}

void ChannelTap::breakSent(bool on, Nanos at) {
    breakOut_ = on;
    if (used_) log_.breakFrom(true, on, at);
}

void ChannelTap::modemSeen(const devices::ModemInputs& in, Nanos at) {
    modem_ = in;
    if (used_) log_.modemLines(in, at);
}

void ChannelTap::serialCall(std::uint8_t function, std::uint8_t al, std::uint8_t ah,
                            const devices::Frame& frame, Nanos at) {
    if (!used_) {
        used_ = true;
        if (modem_) log_.modemLines(*modem_, at);
        if (breakIn_) log_.breakFrom(false, true, at);
        if (breakOut_) log_.breakFrom(true, true, at);
    }
    const std::string channel = "channel " + std::to_string(channel_);
    if (function == serial::kInitialise || function == serial::kDriverSetUp) {
        log_.blockStopped("the line was set up again");
        std::string text = channel + " (" + leadsTo_ + ") set up by INT 14h function " +
                           (function == 0 ? "0 with " + hex2(al) + "h" : std::string("FFh"));
        text += ": " + devices::frameText(frame) + ", status " + hex2(ah) + "h";
        log_.event(text, at);
    } else if (function == serial::kSend && (ah & kSendFailed)) {
        const std::string failed =
            "the send of " + hex2(al) + "h failed with status " + hex2(ah) + "h";
        if (!log_.blockStopped(failed)) log_.event(channel + ": " + failed, at);
    }
}

}  // namespace app
