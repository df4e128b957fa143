#include "app/report.h"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/atomic_file.h"
#include "host/charset.h"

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

std::string subtestName(int k) {
    return std::string(1, static_cast<char>(k < 10 ? '0' + k : 'A' + k - 10));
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
                             machine::ClockMode clockMode, Board& board)
    : board_(board) {
    Json lines = Json::object();
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPlan& plan = options.channels[static_cast<std::size_t>(ch)];
        lines[std::to_string(ch)] =
            plan.kind == ChannelPlan::Kind::device ? plan.path : lineKind(plan.kind);
    }
    Json simulator = Json::object();
    for (const auto& [key, value] : options.simulator.values()) simulator[key] = value;
    Json settings = {{"programs", options.programs},
                     {"monitor", options.monitor},
                     {"lines", lines},
                     {"simulator", simulator},
                     {"cpu_mhz", options.mhz},
                     {"clock", clockMode == machine::ClockMode::fast ? "fast" : "realtime"}};
    const std::string command = dump(Json(commandLine));
    head_ = "{\"command\":" + command + ",\"settings\":" + dump(settings) + ",\"cycles\":[";
    refresh();
}

SessionReport::~SessionReport() {
    if (signalFile_) host::writeOnSignal(nullptr);
}

void SessionReport::subtestStarted(int k) {
    cycle_.subtests.push_back(subtestName(k));
    refresh();
}

void SessionReport::errorCounted(const plottest::CountedError& e) {
    ++errors_;
    ++cycle_.errors;
    if (listedErrors_ >= kMaxListedErrors) {
        ++cycle_.unlisted;
        refresh();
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
    refresh((cycle_.counted.empty() ? "" : ",") + dump(j));
}

void SessionReport::tallyPrinted(std::uint8_t errors, std::uint8_t cycles) {
    const bool listed = listedCycles_ < kMaxListedCycles;
    const std::string done =
        listed ? cycleJson(cycle_, dump(Json{{"errors", errors}, {"cycles", cycles}})) : "";
    if (listed) {
        ++listedCycles_;
    } else {
        ++foldedCycles_;
        foldedErrors_ += cycle_.errors;
    }
    // The closed cycles and the open one change together, or a signal would see it twice.
    host::SignalHold hold;
    if (listed) {
        if (!closed_.empty()) closed_ += ',';
        closed_ += done;
    }
    cycle_ = Cycle{};
    openHead_ = openHead();
    openTail_ = openTail();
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
    return cycle_.errors > 0 || !cycle_.subtests.empty();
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

std::string SessionReport::openTail() const {
    return (cycleUnderWay() ? cycleTail(cycle_) : "") + "],\"errors\":" + std::to_string(errors_) +
           ",\"verdict\":\"" + (errors_ == 0 ? "pass" : "fail") + "\",\"status\":";
}

void SessionReport::refresh(const std::string& counted) {
    std::string head = openHead();
    std::string tail = openTail();
    host::SignalHold hold;
    cycle_.counted += counted;
    openHead_.swap(head);
    openTail_.swap(tail);
}

std::string SessionReport::json(int status, const std::string& end) const {
    return head_ + closed_ + openHead_ + cycle_.counted + openTail_ + std::to_string(status) +
           ",\"end\":" + dump(Json(end)) + "}\n";
}

void SessionReport::keepOnSignal(const std::string& path) {
    signalEnd_ = ",\"end\":\"signal\"}\n";
    signalFile_ = host::SignalFile{path,
                                   path + ".signal-" + std::to_string(::getpid()),
                                   {&head_, &closed_, &openHead_, &cycle_.counted, &openTail_},
                                   {&signalEnd_}};
    host::writeOnSignal(&*signalFile_);
    host::exitOnSignals();
}

std::optional<std::string> writeReport(const std::string& path, const SessionReport& report,
                                       int status, const std::string& end) {
    return host::writeFileAtomically(path, report.json(status, end));
}

std::optional<std::string> checkReportPath(const std::string& path) {
    // The report goes to a temporary file beside it first: that must be possible.
    std::string probe = path + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return "cannot write the report " + path + "; choose a path in a writable folder";
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace app
