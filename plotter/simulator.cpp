#include "plotter/simulator.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "plotter/protocol.h"
#include "plotter/svg.h"

namespace plotter {

namespace {

// The data bit that line noise turns in a character.
constexpr std::uint8_t kNoiseBit = 0x01;

}  // namespace

Simulator::Simulator(devices::PeerPort& end, const Settings& settings)
    : end_(end),
      settings_(settings),
      interpreter_(settings_, drawing_),
      rrrrLeft_(settings.rrrr),
      random_(settings.faultSeed) {
    end_.setFrame(settings_.frame);
    end_.setOutputs(settings_.power && settings_.dtr, settings_.power && settings_.rts);
    end_.setCarrierAndRing(settings_.power && settings_.carrier, settings_.power && settings_.ring);
}

void Simulator::schedule(devices::Nanos at, const PanelCommand& command) {
    auto pos = std::upper_bound(scheduled_.begin(), scheduled_.end(), at,
                                [](devices::Nanos t, const Scheduled& s) { return t < s.at; });
    scheduled_.insert(pos, {at, command});
    end_.wakeChanged();
}

void Simulator::tell(PanelEvent::Kind kind, devices::Nanos at, const PanelCommand& command) {
    panelObservers_({kind, at, command});
}

void Simulator::powerOff(devices::Nanos at) {
    settings_.power = false;
    end_.setOutputs(false, false);
    end_.setCarrierAndRing(false, false);
    // What it was taking in and what it had still to say go with the power.
    framing_ = Framing::idle;
    heldLfAt_.reset();
    overrunNext_ = false;
    text_.clear();
    damage_ = noiseError_ = PanelCode::none;
    interpreter_.dropOpenCommand();
    end_.withdraw(at);
    busyUntil_ = breakEndsAt_ = at;
}

void Simulator::act(const PanelCommand& command, devices::Nanos at) {
    switch (command.action) {
        case PanelAction::manual:
        case PanelAction::computer:
            settings_.manual = command.action == PanelAction::manual;
            break;
        case PanelAction::lowSpeed:
        case PanelAction::fullSpeed:
            settings_.lowSpeed = command.action == PanelAction::lowSpeed;
            break;
        case PanelAction::powerOff:
            if (settings_.power) powerOff(at);
            break;
        case PanelAction::powerOn:
            settings_.power = true;
            end_.setOutputs(settings_.dtr, settings_.rts);
            end_.setCarrierAndRing(settings_.carrier, settings_.ring);
            break;
        case PanelAction::fault:
            pendingFault_ = command.fault;
            break;
        case PanelAction::plot:
            break;  // the observer holds the file
        case PanelAction::newSheet:
            drawing_.newSheet();
            break;
    }
    tell(PanelEvent::Kind::action, at, command);
}

devices::Nanos Simulator::cutGap() const {
    // Characters of a block come back to back: one character time apart and a little.
    return 3 * settings_.frame.charTime();
}

devices::Nanos Simulator::cutWait() const {
    return 4 * settings_.frame.charTime() + 10'000'000;
}

void Simulator::onReceive(const devices::Received& ch, devices::Nanos at) {
    if (!settings_.power) return;
    if (heldLfAt_) {
        // The computer did not wait for a reply: the held LF opened this block.
        heldLfAt_.reset();
        damage_ = PanelCode::incomplete;
        endBlock(at);
        framing_ = Framing::block;
        text_.clear();
        damage_ = PanelCode::none;
    }
    const devices::Nanos silence = at - lastCharAt_;
    lastCharAt_ = at;
    const bool lf = ch.value == kBlockStart;  // a block's opening LF and its closing one alike
    const PanelCode error = ch.framingError  ? PanelCode::format
                            : ch.parityError ? PanelCode::parity
                                             : PanelCode::none;
    auto damage = [this](PanelCode c) {
        if (damage_ == PanelCode::none) damage_ = c;
    };
    switch (framing_) {
        case Framing::idle:
            text_.clear();
            damage_ = PanelCode::none;
            if (lf) {
                framing_ = Framing::block;
                damage(error);
            } else {
                framing_ = Framing::lostStart;
                damage(PanelCode::lostStart);
                noiseError_ = error;
            }
            break;
        case Framing::block:
            damage(error);
            if (lf && silence > cutGap()) {
                heldLfAt_ = at;
            } else if (lf) {
                endBlock(at);
            } else if (text_.size() >= kMaxText) {
                damage(PanelCode::tooLong);
            } else {
                text_ += static_cast<char>(ch.value);
            }
            break;
        case Framing::lostStart:
            if (noiseError_ == PanelCode::none) noiseError_ = error;
            if (lf) endBlock(at);
            break;
    }
}

void Simulator::onBreak(bool on, devices::Nanos at) {
    if (!settings_.power) return;
    if (heldLfAt_) {
        heldLfAt_.reset();
        endBlock(at);
    }
    lastCharAt_ = at;
    if (on && framing_ == Framing::block && damage_ == PanelCode::none)
        damage_ = PanelCode::dataLoss;
}

devices::Nanos Simulator::wakeAt() const {
    devices::Nanos wake = devices::kNever;
    if (heldLfAt_) {
        wake = std::min(*heldLfAt_ + cutWait(), lastCharAt_ + settings_.blockTimeout);
    } else if (framing_ != Framing::idle) {
        wake = lastCharAt_ + settings_.blockTimeout;
    }
    if (!scheduled_.empty()) wake = std::min(wake, scheduled_.front().at);
    return wake;
}

void Simulator::onWake(devices::Nanos at) {
    while (!scheduled_.empty() && scheduled_.front().at <= at) {
        const PanelCommand command = scheduled_.front().command;
        scheduled_.erase(scheduled_.begin());
        act(command, at);
    }
    if (heldLfAt_) {
        if (*heldLfAt_ + cutWait() > at && lastCharAt_ + settings_.blockTimeout > at) return;
        // Nothing followed the LF: it closed its block.
        heldLfAt_.reset();
        endBlock(at);
        return;
    }
    if (framing_ == Framing::idle || lastCharAt_ + settings_.blockTimeout > at) return;
    if (framing_ == Framing::block) {
        if (damage_ == PanelCode::none) damage_ = PanelCode::incomplete;
        endBlock(at);
    } else {
        // Characters without an opening LF and then silence: most likely a computer at another
        // speed or frame. The panel shows the line error, or the lost block start, and the
        // computer gets R for it.
        damage_ = noiseError_ != PanelCode::none ? noiseError_ : PanelCode::lostStart;
        endBlock(at);
    }
}

char Simulator::take(double& travel) {
    if (damage_ != PanelCode::none) {
        lastCode_ = damage_;
        return reply::kDamaged;
    }
    Interpreter::Outcome out;
    if (text_.empty()) {
        afterReady_ = true;
        out = interpreter_.endStream();
        travel = out.travel;
        if (out.code != PanelCode::none) lastCode_ = out.code;
        return reply::kTaken;
    }
    std::string_view body = text_;
    if (settings_.checksum) {
        if (body.size() < kTrailerLength) {
            lastCode_ = PanelCode::checksum;
            return reply::kDamaged;
        }
        const char tens = body[body.size() - 2];
        const char units = body[body.size() - 1];
        body.remove_suffix(kTrailerLength);
        const int sum = blockChecksum(body, settings_.frame.dataBits == 7);
        const bool digits = tens >= '0' && tens <= '9' && units >= '0' && units <= '9';
        if (settings_.checksumCheck && (!digits || (tens - '0') * 10 + (units - '0') != sum)) {
            lastCode_ = PanelCode::checksum;
            return reply::kDamaged;
        }
    }
    if (std::exchange(afterReady_, false) && !followCycles_) {
        const std::size_t opening = std::hash<std::string_view>{}(body);
        if (std::find(openings_.begin(), openings_.end(), opening) != openings_.end()) {
            drawing_.newSheet();  // the check starts over: its next cycle
            openings_.clear();
        }
        if (openings_.size() < kMaxOpenings) openings_.push_back(opening);
    }
    out = interpreter_.feed(body);
    travel = out.travel;
    if (out.code == PanelCode::none) return reply::kTaken;
    lastCode_ = out.code;
    return reply::kRefused;
}

void Simulator::endBlock(devices::Nanos at) {
    framing_ = Framing::idle;
    auto verdict = [&](char status, PanelCode code, bool forced) {
        verdicts_({blocks_, status, code, forced, at});
    };
    if (settings_.manual || !settings_.power) return verdict(0, PanelCode::none, false);
    ++blocks_;
    if (settings_.silentAfter >= 0 &&
        answered_ >= static_cast<std::uint64_t>(settings_.silentAfter)) {
        return verdict(0, PanelCode::none, false);
    }
    const bool faulty = blocks_ >= static_cast<std::uint64_t>(settings_.faultsFrom) &&
                        (settings_.faultsUntil == 0 || blocks_ <= settings_.faultsUntil);
    std::optional<RandomFault> fault;
    if (faulty && settings_.faultRate > 0 &&
        random_() % 100 < static_cast<std::uint32_t>(settings_.faultRate)) {
        fault = static_cast<RandomFault>(random_() % kRandomFaults);
        ++randomFaults_[static_cast<std::size_t>(*fault)];
    }
    if (pendingFault_) fault = std::exchange(pendingFault_, std::nullopt);
    double travel = 0;
    char status = reply::kDamaged;
    if (fault == RandomFault::rrrr) {
        // Answered without being taken.
        verdict(reply::kDamaged, PanelCode::none, true);
    } else if (faulty && rrrrLeft_ > 0) {
        --rrrrLeft_;
        refuse({blocks_, reply::kDamaged, PanelCode::none});
        verdict(reply::kDamaged, PanelCode::none, true);
    } else {
        status = take(travel);
        if (status != reply::kTaken) refuse({blocks_, status, lastCode_});
        verdict(status, status == reply::kTaken ? PanelCode::none : lastCode_, false);
        if (status == reply::kRefused && lastCode_ == PanelCode::limit && !settings_.lowSpeed)
            tell(PanelEvent::Kind::fullSpeedLimit, at);
    }
    devices::Nanos drawing = 0;
    if (settings_.drawRate > 0) {
        const double slowed = settings_.lowSpeed ? 4 : 1;
        drawing = static_cast<devices::Nanos>(travel * slowed * 1e9 / settings_.drawRate);
    }
    busyUntil_ = std::max(at, busyUntil_) + settings_.busy + drawing;
    ++answered_;

    ReplyPlan reply = plan((faulty && !settings_.replyText.empty()
                                ? settings_.replyText
                                : std::string(faulty ? settings_.replyCount : 4, status)) +
                           kReplyEnd);
    if (!forcedReply(reply)) return;
    if (faulty) replyFaults(reply);
    if (fault && !randomFault(reply, *fault, status)) return;
    if (faulty) replyError(reply);
    send(reply, std::max(busyUntil_, breakEndsAt_));
}

Simulator::ReplyPlan Simulator::plan(const std::string& text) {
    ReplyPlan p;
    for (char c : text) p.chars.push_back({c});
    return p;
}

// The first replies as forced (replies=LIST); false for a silent one.
bool Simulator::forcedReply(ReplyPlan& reply) const {
    if (answered_ > settings_.replies.size()) return true;
    const Settings::ForcedReply& forced = settings_.replies[answered_ - 1];
    if (forced.kind == Settings::ForcedReply::Kind::silent) return false;
    reply = plan(forced.kind == Settings::ForcedReply::Kind::text ? forced.text + kReplyEnd
                                                                  : forced.text);
    return true;
}

void Simulator::replyFaults(ReplyPlan& reply) const {
    if (settings_.replyCut >= 0 &&
        reply.chars.size() > static_cast<std::size_t>(settings_.replyCut))
        reply.chars.resize(static_cast<std::size_t>(settings_.replyCut));
    if (settings_.breakAt >= 0)
        reply.breakBefore =
            std::min(reply.chars.size(), static_cast<std::size_t>(settings_.breakAt));
}

// A random fault (fault-rate, or the panel's); false when it silences the reply.
bool Simulator::randomFault(ReplyPlan& reply, RandomFault fault, char status) {
    switch (fault) {
        case RandomFault::status: {
            using namespace reply;
            const std::array<char, 2> others = status == kTaken     ? std::array{kDamaged, kRefused}
                                               : status == kDamaged ? std::array{kTaken, kRefused}
                                                                    : std::array{kTaken, kDamaged};
            reply.chars = plan(std::string(4, others[random_() % 2]) + kReplyEnd).chars;
            return true;
        }
        case RandomFault::count:
            reply.chars = plan(std::string(random_() % 2 == 0 ? 3 : 5, status) + kReplyEnd).chars;
            return true;
        case RandomFault::cut:
            reply.chars.resize(std::min<std::size_t>(reply.chars.size(), 1 + random_() % 4));
            return true;
        case RandomFault::silent:
            return false;
        case RandomFault::rrrr:
            return true;
        case RandomFault::parity:
        case RandomFault::framing:
        case RandomFault::overrun:
        case RandomFault::lineBreak:
            break;
    }
    const std::size_t n = reply.chars.size();
    const std::size_t spoilt = n == 0 ? n : random_() % n;
    if (fault == RandomFault::lineBreak) {
        reply.breakBefore = std::min(reply.breakBefore.value_or(n + 1), spoilt);
    } else if (spoilt < n) {
        noise(reply.chars[spoilt], fault == RandomFault::parity, fault == RandomFault::framing,
              fault == RandomFault::overrun);
    }
    return true;
}

// Noise on the wire: parity and framing turn a bit of the character as well as the check
// that finds it; an overrun loses it, and the next character the computer takes says so.
void Simulator::noise(ReplyChar& c, bool parity, bool framing, bool overrun) {
    c.parityError = c.parityError || parity;
    c.framingError = c.framingError || framing;
    c.turned = c.turned || parity || framing;
    c.lost = c.lost || overrun;
}

// reply-error: one character of the reply as it finally stands, its value intact.
void Simulator::replyError(ReplyPlan& reply) const {
    if (settings_.replyErrorAt < 0) return;
    const auto at = static_cast<std::size_t>(settings_.replyErrorAt);
    if (at >= reply.chars.size()) return;
    ReplyChar& c = reply.chars[at];
    c.parityError = c.parityError || settings_.replyError == Settings::Spoil::parity;
    c.framingError = c.framingError || settings_.replyError == Settings::Spoil::framing;
}

void Simulator::send(const ReplyPlan& reply, devices::Nanos start) {
    using LineError = Settings::LineError;
    const std::size_t n = reply.chars.size();
    for (std::size_t i = 0; i <= n; ++i) {
        if (reply.breakBefore == i) {
            const devices::Nanos from = std::max(start, end_.pollTransmitDoneAt());
            end_.setBreakAt(true, from);
            end_.setBreakAt(false, from + settings_.breakLength);
            start = from + settings_.breakLength;
        }
        if (i == n) break;
        ReplyChar c = reply.chars[i];
        if (settings_.lineError != LineError::none && ++sent_ == settings_.lineErrorAt) {
            if (settings_.lineError == LineError::lineBreak) {
                // Break in place of this character and the rest of the reply.
                const devices::Nanos from = std::max(start, end_.pollTransmitDoneAt());
                end_.setBreakAt(true, from);
                end_.setBreakAt(false, from + settings_.breakLength);
                breakEndsAt_ = from + settings_.breakLength;
                break;
            }
            noise(c, settings_.lineError == LineError::parity,
                  settings_.lineError == LineError::framing,
                  settings_.lineError == LineError::overrun);
        }
        if (c.lost) {
            overrunNext_ = true;
            continue;
        }
        auto value = static_cast<std::uint8_t>(c.value);
        if (c.turned) value ^= kNoiseBit;
        end_.sendAt(value, start, c.parityError, c.framingError, overrunNext_);
        overrunNext_ = false;
    }
}

void Simulator::refuse(const Refusal& r) {
    if (refusals_.size() < kKeptRefusals) refusals_.push_back(r);
    ++refused_;
    if (r.answer == reply::kDamaged) ++damaged_;
    // Where the pen stood: a damaged block did not move it, a refused one up to its error.
    drawing_.mark({interpreter_.position(), r.answer, static_cast<int>(r.code), r.block});
}

void Simulator::setLineSwitches(const devices::Frame& frame, bool checksum) {
    settings_.checksum = checksum;
    if (frame == settings_.frame) return;
    settings_.frame = frame;
    end_.setFrame(frame);
}

void Simulator::markOther(std::uint64_t block, char answer) {
    drawing_.mark({interpreter_.position(), answer, -1, block});
}

std::string Simulator::svg(PictureOptions options) const {
    return toSvg(drawing_, svgOptions(options));
}

SvgOptions Simulator::svgOptions(PictureOptions options) const {
    constexpr std::size_t kShown = kKeptRefusals;  // more would cover the drawing
    SvgOptions o;
    o.width = settings_.limitX;
    o.height = settings_.limitY;
    o.travel = options.travel;
    o.oneSheet = options.oneSheet;
    if (!refusals_.empty()) o.legend.push_back("Panel codes of the blocks not taken:");
    for (std::size_t i = 0; i < refusals_.size() && i < kShown; ++i) {
        const Refusal& r = refusals_[i];
        char line[64];
        std::snprintf(line, sizeof line, "block %llu: %c, code %02X",
                      static_cast<unsigned long long>(r.block), r.answer,
                      static_cast<unsigned>(r.code));
        o.legend.push_back(line);
    }
    if (refused_ > kShown) o.legend.push_back("and " + std::to_string(refused_ - kShown) + " more");
    o.title = "PA1175 plotter simulator: what it drew";
    const std::string changed = settings_.changed();
    o.desc = "Settings: " + (changed.empty() ? std::string("the defaults") : changed) +
             ". Blocks: " + std::to_string(blocks_) + ", " + std::to_string(blocks_ - refused_) +
             " taken (T), " + std::to_string(damaged_) + " damaged (R), " +
             std::to_string(refused_ - damaged_) +
             " refused (A). Sheets: " + std::to_string(options.oneSheet ? 1 : drawing_.sheets()) +
             (drawing_.sheetsLeftOut() > 0 && !options.oneSheet
                  ? ", the first " + std::to_string(drawing_.keptSheets()) + " pictured."
                  : std::string("."));
    return o;
}

}  // namespace plotter
