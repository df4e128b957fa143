#include "app/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/block_table.h"
#include "app/wire.h"
#include "host/charset.h"
#include "machine/hex.h"
#include "machine/session_end.h"
#include "plotter/protocol.h"
#include "plottest/layout.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// Command-line bytes need not be UTF-8: what is not shows as U+FFFD rather than failing.
std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* kindOf(plottest::Msg m) {
    using plottest::Msg;
    switch (m) {
        case Msg::outputError:
            return "output";
        case Msg::inputError:
            return "input";
        case Msg::mismatch:
            return "mismatch";
        case Msg::noAnswer:
            return "no answer";
        case Msg::subtest2Refused:
            return "refused";
        case Msg::lineInitError:
            return "line initialisation";
        default:
            return "verdict message";
    }
}

std::string hex2(int v) {
    return machine::hex2(static_cast<std::uint8_t>(v));
}

// Bytes as the wire shows them, without its quotes.
std::string quoted(const std::string& bytes) {
    const std::string q = WireLog::quote(bytes);
    return q.substr(1, q.size() - 2);
}

std::string subtestName(int k) {
    return std::string(1, plottest::layout::subtestDigit(k));
}

const char* lineKind(ChannelPlan::Kind k) {
    switch (k) {
        case ChannelPlan::Kind::absent:
            return "absent";
        case ChannelPlan::Kind::none:
            return "none";
        case ChannelPlan::Kind::sim:
            return "sim";
        case ChannelPlan::Kind::device:
            return "device";
    }
    return "absent";
}

}  // namespace

SessionReport::SessionReport(const std::vector<std::string>& commandLine, const Options& options,
                             machine::ClockMode clockMode, Board& board, bool listing)
    : board_(board),
      strictDrawing_(options.strictDrawing),
      maxErrors_(listing ? kMaxListedErrors : 0),
      maxCycles_(listing ? kMaxListedCycles : 0) {
    for (int ch = 0; ch < kChannels; ++ch)
        kinds_[static_cast<std::size_t>(ch)] = options.channels[static_cast<std::size_t>(ch)].kind;
    // Built as JSON only when the report is written: a session without --report never needs it.
    std::array<std::string, kChannels> lines;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan& plan = options.channels[static_cast<std::size_t>(ch)];
        lines[static_cast<std::size_t>(ch)] =
            plan.kind == ChannelPlan::Kind::device ? plan.path : lineKind(plan.kind);
    }
    head_ = [commandLine, programs = options.programs, monitor = options.monitor, lines,
             simulator = options.simulator, mhz = options.mhz, clockMode] {
        Json linesJson = Json::object();
        for (int ch = 0; ch < kChannels; ++ch)
            linesJson[std::to_string(ch)] = lines[static_cast<std::size_t>(ch)];
        Json simulatorJson = Json::object();
        for (const auto& [key, value] : simulator.values()) simulatorJson[key] = value;
        Json settings = {{"programs", programs},
                         {"monitor", monitor},
                         {"lines", linesJson},
                         {"simulator", simulatorJson},
                         {"cpu_mhz", mhz},
                         {"clock", clockMode == machine::ClockMode::fast ? "fast" : "realtime"}};
        const std::string command = dump(Json(commandLine));
        return "{\"command\":" + command + ",\"settings\":" + dump(settings) + ",\"cycles\":[";
    };
}

void SessionReport::subtestStarted(int k, int) {
    subtest_ = k;
    if (listedCycles_ < maxCycles_ && cycle_.subtests.size() < kMaxListedSubtests)
        cycle_.subtests.push_back(subtestName(k));
    ++cycle_.started;
}

void SessionReport::blockAnswered(int channel, const Answer& a,
                                  std::optional<plotter::PanelCode> panel) {
    constexpr int kFirstDrawing = 9;
    if (channel < 0 || channel >= kChannels) return;
    const auto ch = static_cast<std::size_t>(channel);
    if (a.expected) divergences_[ch].judged = true;
    if (a.diverges()) divergence(channel, a);
    if (a.subtest < kFirstDrawing) return;
    DrawingTally& d = drawing_[ch];
    ++d.blocks;
    namespace reply = plotter::reply;
    if (a.status != reply::kDamaged && a.status != reply::kRefused) {
        if (a.status != 0) return;
        // No answer, or one that cannot be read: plottest counts most as errors; the block is
        // named here with what came back.
        ++d.unanswered;
        if (d.listedUnanswered >= maxErrors_) return;
        ++d.listedUnanswered;
        Json j = {{"block", a.block},
                  {"subtest", subtestName(a.subtest)},
                  {"received", quoted(a.received)}};
        if (a.lineError) j["line_error"] = true;
        if (!d.unreadable.empty()) d.unreadable += ',';
        d.unreadable += dump(j);
        return;
    }
    ++(a.status == reply::kDamaged ? d.damaged : d.refused);
    if (d.listed >= maxErrors_) return;
    ++d.listed;
    Json j = {{"block", a.block},
              {"subtest", subtestName(a.subtest)},
              {"answer", std::string(1, a.status)}};
    if (panel) j["panel_code"] = static_cast<int>(*panel);
    if (!d.notTaken.empty()) d.notTaken += ',';
    d.notTaken += dump(j);
}

void SessionReport::divergence(int channel, const Answer& a) {
    Divergences& d = divergences_[static_cast<std::size_t>(channel)];
    ++d.count;
    const std::string real = answerName(a);
    const std::string expected(1, a.expected->status);
    ++d.kinds[real + " for " + expected];  // a dozen kinds at most
    if (d.listed >= maxErrors_) return;
    ++d.listed;
    const int code = static_cast<int>(a.expected->code);
    Json j = {
        {"block", a.block},
        {"subtest", subtestName(a.subtest)},
        {"cycle", listedCycles_ + foldedCycles_ + 1},
        {"real", a.status != 0 ? Json(std::string(1, a.status)) : Json(nullptr)},
        {"received", quoted(a.received)},
        {"expected", expected},
        {"expected_panel_code", hex2(code)},
        {"expected_panel", code == 0 ? std::string("none") : std::string(panelCodeMeaning(code))}};
    if (a.status == plotter::reply::kDamaged || a.status == plotter::reply::kRefused)
        j["real_panel_codes"] = a.status == plotter::reply::kDamaged
                                    ? "01 to 07, line and block errors"
                                    : "0A to 10, command errors";
    if (!d.list.empty()) d.list += ',';
    d.list += dump(j);
}

bool SessionReport::drawingIncomplete() const {
    for (const DrawingTally& d : drawing_)
        if (d.notTakenCount() > 0 || d.unanswered > 0) return true;
    return false;
}

std::uint64_t SessionReport::drawingNotTaken() const {
    std::uint64_t n = 0;
    for (const DrawingTally& d : drawing_) n += d.notTakenCount();
    return n;
}

std::string SessionReport::drawingNote() const {
    std::uint64_t unanswered = 0;
    for (const DrawingTally& d : drawing_) unanswered += d.unanswered;
    const std::uint64_t notTaken = drawingNotTaken();
    auto blocks = [](std::uint64_t n) {
        return std::to_string(n) + (n == 1 ? " drawing block" : " drawing blocks");
    };
    if (notTaken == 0)
        return unanswered == 0 ? ""
                               : "the plotter gave no readable answer to " + blocks(unanswered);
    std::string note = "the plotter did not take " + blocks(notTaken);
    if (unanswered)
        note += " and gave no readable answer to " + std::to_string(unanswered) + " more";
    return note;
}

std::vector<std::string> SessionReport::drawingLines(bool picture, bool page) const {
    std::vector<std::string> lines;
    for (int ch = 0; ch < kChannels; ++ch) {
        const DrawingTally& d = drawing_[static_cast<std::size_t>(ch)];
        if (d.notTakenCount() == 0 && d.unanswered == 0) continue;
        std::string why;
        auto add = [&why](std::uint64_t n, const char* what) {
            if (n) why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        add(d.damaged, "R");
        add(d.refused, "A");
        const std::string plotter = "ados: plotter " + std::to_string(ch);
        const std::string of = " of " + std::to_string(d.blocks) + " blocks";
        std::string line;
        if (d.notTakenCount() == 0) {
            line = plotter + " gave no readable answer to " + std::to_string(d.unanswered) + of;
        } else {
            line = plotter + " did not take " + std::to_string(d.notTakenCount()) + of + " (" +
                   why + ")";
            if (d.unanswered)
                line += " and gave no readable answer to " + std::to_string(d.unanswered) + " more";
        }
        lines.push_back(line + "; " +
                        (picture ? "see the picture"
                         : page  ? "the bench's page shows where, and downloads the drawing"
                                 : "--plot FILE.svg shows where"));
    }
    return lines;
}

std::vector<std::string> SessionReport::divergenceLines() const {
    std::vector<std::string> lines;
    for (int ch = 0; ch < kChannels; ++ch) {
        const Divergences& d = divergences_[static_cast<std::size_t>(ch)];
        if (d.count == 0) continue;
        std::string kinds;
        for (const auto& [kind, n] : d.kinds)
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
        lines.push_back("ados: plotter " + std::to_string(ch) + " answered " +
                        std::to_string(d.count) + (d.count == 1 ? " block" : " blocks") +
                        " otherwise than a sound plotter (" + kinds +
                        "); the report's divergences list them");
    }
    return lines;
}

// The drawing of the first plotter, the one the picture shows.
std::string SessionReport::drawingJson() const {
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan::Kind kind = kinds_[static_cast<std::size_t>(ch)];
        if (kind != ChannelPlan::Kind::sim && kind != ChannelPlan::Kind::device) continue;
        const DrawingTally& d = drawing_[static_cast<std::size_t>(ch)];
        std::string s =
            "{\"channel\":" + std::to_string(ch) + ",\"blocks\":" + std::to_string(d.blocks) +
            ",\"taken\":" + std::to_string(d.blocks - d.notTakenCount() - d.unanswered) +
            ",\"not_taken\":[" + d.notTaken + "]";
        if (d.notTakenCount() > d.listed)
            s += ",\"unlisted\":" + std::to_string(d.notTakenCount() - d.listed);
        s += ",\"unanswered\":[" + d.unreadable + "]";
        if (d.unanswered > d.listedUnanswered)
            s += ",\"unlisted_unanswered\":" + std::to_string(d.unanswered - d.listedUnanswered);
        return s + "}";
    }
    return "null";
}

// The divergences of the first line a model judged, with the panel codes named once.
std::string SessionReport::divergenceJson() const {
    for (int ch = 0; ch < kChannels; ++ch) {
        const Divergences& d = divergences_[static_cast<std::size_t>(ch)];
        if (!d.judged) continue;
        Json codes = Json::object();
        for (int code = 1; code <= 0x10; ++code)
            if (!panelCodeMeaning(code).empty()) codes[hex2(code)] = panelCodeMeaning(code);
        std::string s = "{\"channel\":" + std::to_string(ch) +
                        ",\"count\":" + std::to_string(d.count) + ",\"listed\":[" + d.list + "]";
        if (d.count > d.listed) s += ",\"unlisted\":" + std::to_string(d.count - d.listed);
        return s + ",\"panel_codes\":" + dump(codes) + "}";
    }
    return "null";
}

void SessionReport::errorCounted(const plottest::CountedError& e) {
    ++errors_;
    ++cycle_.errors;
    if (listedErrors_ >= maxErrors_) {
        ++cycle_.unlisted;
        return;
    }
    ++listedErrors_;
    Json j = {{"kind", kindOf(e.message)}, {"message", host::utf8FromIso8859_5(e.text)}};
    if (e.lineStatus) j["line_status"] = *e.lineStatus;
    if (e.message == plottest::Msg::mismatch) {
        j["expected"] = host::utf8FromIso8859_5(e.expected);
        j["received"] = host::utf8FromIso8859_5(e.received);
    }
    // The block the error arose at, as the simulator's panel showed it: none for a refusal
    // or a line initialisation, and none yet for a block cut off by an output error.
    const bool block = e.message != plottest::Msg::subtest2Refused &&
                       e.message != plottest::Msg::lineInitError &&
                       e.message != plottest::Msg::outputError;
    if (const plotter::Simulator* sim = board_.simulator(e.channel); sim && block) {
        if (sim->blocks() > 0) {
            const auto& refusals = sim->refusals();
            const bool refused = !refusals.empty() && refusals.back().block == sim->blocks();
            j["block"] = sim->blocks();
            j["panel_code"] = refused ? static_cast<int>(refusals.back().code) : 0;
        }
    }
    if (!cycle_.counted.empty()) cycle_.counted += ',';
    cycle_.counted += dump(j);
}

void SessionReport::tallyPrinted(std::uint8_t errors, std::uint8_t cycles) {
    const bool listed = listedCycles_ < maxCycles_;
    const std::string done =
        listed ? cycleJson(cycle_, dump(Json{{"errors", errors}, {"cycles", cycles}})) : "";
    if (listed) {
        ++listedCycles_;
        if (!closed_.empty()) closed_ += ',';
        closed_ += done;
    } else {
        ++foldedCycles_;
        foldedErrors_ += cycle_.errors;
    }
    cycle_ = Cycle{};
}

std::string SessionReport::cycleJson(const Cycle& c, const std::string& tally) const {
    return cycleHead(c, tally) + c.counted + cycleTail(c);
}

std::string SessionReport::cycleHead(const Cycle& c, const std::string& tally) const {
    return "{\"tally\":" + tally + ",\"errors\":" + std::to_string(c.errors) +
           ",\"subtests\":" + dump(Json(c.subtests)) + ",\"counted\":[";
}

std::string SessionReport::cycleTail(const Cycle& c) const {
    if (c.unlisted == 0) return "]}";
    return "],\"unlisted\":" + std::to_string(c.unlisted) + "}";
}

bool SessionReport::cycleUnderWay() const {
    return cycle_.errors > 0 || cycle_.started > 0;
}

std::string SessionReport::openHead() const {
    // Cycles beyond the listed ones, then the one under way (no tally printed for it yet).
    std::string s;
    auto add = [&](const std::string& object) {
        if (!closed_.empty() || !s.empty()) s += ',';
        s += object;
    };
    if (foldedCycles_ > 0) {
        add("{\"tally\":null,\"folded_cycles\":" + std::to_string(foldedCycles_) +
            ",\"errors\":" + std::to_string(foldedErrors_) + ",\"subtests\":[],\"counted\":[]}");
    }
    if (cycleUnderWay()) add(cycleHead(cycle_, "null"));
    return s;
}

std::string SessionReport::openTail(const Verdict* verdict) const {
    std::string said;
    if (verdict)
        said = std::string(kindName(verdict->kind)) +
               "\",\"verdict_text\":" + dump(Json(verdict->text));
    else
        said = std::string(errors_ == 0 && !(strictDrawing_ && drawingIncomplete()) ? "pass"
                                                                                    : "fail") +
               "\"";
    return (cycleUnderWay() ? cycleTail(cycle_) : "") + "],\"errors\":" + std::to_string(errors_) +
           ",\"verdict\":\"" + said + ",\"status\":";
}

std::string SessionReport::json(int status, const std::string& end, const Verdict* verdict) const {
    return head_() + closed_ + openHead() + cycle_.counted + openTail(verdict) +
           std::to_string(status) + ",\"end\":" + dump(Json(end)) +
           ",\"drawing\":" + drawingJson() + ",\"divergences\":" + divergenceJson() +
           (replay_.empty() ? "" : ",\"replay\":" + replay_) + "}\n";
}

std::string endReason(int status, bool normally) {
    if (normally) return "normal";
    switch (status) {
        case machine::status::inputEnded:
            return "input ended";
        case machine::status::timeLimit:
            return "time limit";
        case machine::status::interrupted:
            return "interrupted";
        case machine::status::fault:
            return "program failed";
        case machine::status::replayDiverged:
            return "replay diverged";
        default:
            break;
    }
    return status > 128 ? "signal" : "program failed";
}

}  // namespace app
