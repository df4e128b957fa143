#include "app/bench_view.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "app/panel.h"
#include "app/replayed_plotter.h"

namespace app {

namespace {

constexpr const char* kModule = "pa1175view.so";

std::string exeFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// What keeps a file from being mapped as the module: the loader maps its segments as the
// header gives them, and a part beyond a short file's end faults on the first touch (SIGBUS).
std::optional<std::string> unfitModule(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat st {};
    Elf64_Ehdr h{};
    std::optional<std::string> why;
    if (::fstat(fd, &st) != 0 || ::pread(fd, &h, sizeof h, 0) != sizeof h ||
        std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_phentsize != sizeof(Elf64_Phdr)) {
        why = "it is no module of this computer's";
    } else {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t needs = h.e_phoff + std::uint64_t{h.e_phnum} * sizeof(Elf64_Phdr);
        for (unsigned i = 0; i < h.e_phnum && needs <= size; ++i) {
            Elf64_Phdr ph{};
            if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(h.e_phoff + i * sizeof ph)) !=
                sizeof ph)
                break;
            if (ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC)
                needs = std::max<std::uint64_t>(needs, ph.p_offset + ph.p_filesz);
        }
        if (needs > size)
            why = "it is cut short: " + std::to_string(size) + " bytes of the " +
                  std::to_string(needs) + " its header names";
    }
    ::close(fd);
    return why;
}

// The server module: beside the program in the build tree, in PREFIX/lib/pa1175/ once
// installed. Never closed: its threads end with the server, before the program does.
std::variant<view::StartFn, std::string> loadModule() {
    const std::string folder = exeFolder();
    std::string tried;
    for (const std::string& path : {folder + "/" + kModule, folder + "/../lib/pa1175/" + kModule}) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        if (auto why = unfitModule(path))
            return "the bench's server " + path + " cannot be loaded: " + *why +
                   "; build it again or install the kit again with make install";
        if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto start = reinterpret_cast<view::StartFn>(::dlsym(module, view::kStartSymbol)))
                return start;
            return "the bench's server " + path + " lacks its entry point; install the kit again";
        }
        tried = path + ": " + ::dlerror();
    }
    if (tried.empty())
        return "the bench's server " + std::string(kModule) + " is neither beside the program (" +
               folder + ") nor in " + folder +
               "/../lib/pa1175/; build it or install the kit with make install";
    return "cannot load the bench's server (" + tried +
           "); build it again or install the kit again with make install";
}

std::string onOff(bool on) {
    return on ? " on" : " off";
}

}  // namespace

std::optional<std::string> parseViewAddress(const std::string& text, ViewAddress& out) {
    const std::string usage = text +
                              " is no [HOST:]PORT; give a port from 0 (a free one) to 65535, for "
                              "instance --view 8080 or --view 192.168.1.5:8080";
    ViewAddress a;
    std::string port = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty()) return usage;
        a.host = host;
        // Only this computer reaches a loopback address.
        a.open = host != "localhost" && host != "::1" && !host.starts_with("127.");
        port = text.substr(colon + 1);
    }
    const char* end = port.data() + port.size();
    auto [ptr, ec] = std::from_chars(port.data(), end, a.port);
    if (port.empty() || ec != std::errc{} || ptr != end || a.port < 0 || a.port > 65535)
        return usage;
    out = a;
    return std::nullopt;
}

std::string viewOptionHelp() {
    return "serve the bench in a browser on PORT (0: any free), on loopback unless HOST is "
           "given; the start-up line gives its URL and token; the manual page lists the API";
}

namespace {

using Tokens = std::variant<std::pair<std::string, std::string>, std::string>;

// The tokens of a file we keep: two different lines of hex digits, readable by its owner only.
Tokens readTokens(int fd, const std::string& path, const std::string& where) {
    struct stat st {};
    std::string text;
    char buf[512];
    ssize_t n = 0;
    const bool stated = ::fstat(fd, &st) == 0;
    while (text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (!stated || !S_ISREG(st.st_mode)) return where + "not a regular file; name a file";
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return where + "others than you may read it; chmod 600 " + path +
               " (or remove it, and a new one is made)";
    std::istringstream lines(text);
    std::string act, watch;
    auto good = [](const std::string& t) {
        return t.size() >= 16 && t.size() <= 128 &&
               t.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    if (!std::getline(lines, act) || !std::getline(lines, watch) || !good(act) || !good(watch) ||
        act == watch)
        return where +
               "holds no bench tokens (two different lines of 16 to 128 hex digits); remove "
               "it and a new one is made";
    return std::pair{act, watch};
}

bool randomToken(std::string& out) {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return true;
}

Tokens newTokens(const std::string& path, const std::string& where) {
    std::string act, watch;
    if (!randomToken(act) || !randomToken(watch)) return where + "no random numbers for the tokens";
    // A new file only: one that appeared meanwhile is not replaced.
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return where + "cannot be made (" + std::strerror(errno) + "); name another file";
    const std::string text = act + "\n" + watch + "\n";
    const bool written =
        ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(out) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        return where + "could not be written; name another file";
    }
    return std::pair{act, watch};
}

}  // namespace

std::variant<std::pair<std::string, std::string>, std::string> keptTokens(const std::string& path) {
    const std::string where = "--view-token " + path + ": ";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) return readTokens(fd, path, where);
    if (errno != ENOENT)
        return where + "cannot be read (" + std::strerror(errno) + "); name another file";
    return newTokens(path, where);
}

std::variant<std::unique_ptr<BenchView>, int> startBenchView(const std::string& value,
                                                             const std::string& tokenFile,
                                                             const std::string& program,
                                                             bool realTime) {
    if (value.empty()) {
        if (!tokenFile.empty()) {
            std::cerr << program << ": --view-token needs --view [HOST:]PORT\n";
            return 2;
        }
        return std::unique_ptr<BenchView>();
    }
    constexpr int kUsage = 2;  // both programs' usage status
    ViewAddress address;
    auto opened = [&]() -> std::variant<std::unique_ptr<BenchView>, std::string> {
        if (auto error = parseViewAddress(value, address)) return "--view " + *error;
        std::pair<std::string, std::string> tokens;
        if (!tokenFile.empty()) {
            auto kept = keptTokens(tokenFile);
            if (auto* error = std::get_if<std::string>(&kept)) return *error;
            tokens = std::get<0>(kept);
        }
        return BenchView::open(address, program, realTime, tokens);
    }();
    if (auto* error = std::get_if<std::string>(&opened)) {
        std::cerr << program << ": " << *error << "\n";
        return kUsage;
    }
    auto view = std::move(std::get<0>(opened));
    std::cerr << view->startLines() << "\n" << std::flush;
    return view;
}

BenchView::BenchView(const ViewAddress& address, std::string program, bool realTime)
    : address_(address),
      program_(std::move(program)),
      realTime_(realTime),
      log_([this](const std::string& text) { hub_.screen(text); }) {
    log_.onOpen([this](const std::string& text) { hub_.screenOpen(text); });
}

BenchView::~BenchView() {
    server_.reset();  // no reader wakes the session any more
    if (asked_ >= 0) ::close(asked_);
}

void BenchView::woken() {
    std::uint64_t count = 0;
    const ssize_t n = ::read(asked_, &count, sizeof count);
    (void)n;  // empty already: another look took it
}

std::variant<std::unique_ptr<BenchView>, std::string> BenchView::open(
    const ViewAddress& address, const std::string& program, bool realTime,
    std::pair<std::string, std::string> tokens) {
    auto loaded = loadModule();
    if (auto* error = std::get_if<std::string>(&loaded)) return "--view: " + *error;
    std::unique_ptr<BenchView> v(new BenchView(address, program, realTime));
    // A session that sleeps until something happens is woken by a browser's click.
    v->asked_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (v->asked_ < 0)
        return "--view: cannot make the descriptor that wakes the session (" +
               std::string(std::strerror(errno)) + "); free some file descriptors";
    v->hub_.onAsked([fd = v->asked_] {
        const std::uint64_t one = 1;
        const ssize_t n = ::write(fd, &one, sizeof one);
        (void)n;  // a counter that is full wakes the session already
    });
    view::ServerConfig config;
    config.host = address.host;
    config.port = address.port;
    config.program = program;
    config.token = std::move(tokens.first);
    config.watchToken = std::move(tokens.second);
    std::string error;
    v->server_.reset(std::get<view::StartFn>(loaded)(view::kAbi, config, v->hub_, error));
    if (!v->server_) return "--view: " + error;
    return v;
}

std::string BenchView::startLines() const {
    std::string lines = program_ + ": the bench: " + server_->url() + "\n" + program_ +
                        ": to watch only: " + server_->watchUrl();
    if (address_.open)
        lines += "\n" + program_ + ": --view " + address_.host +
                 ": the bench is open to every computer that reaches that address; whoever "
                 "has the address above can work the plotter's panel";
    return lines;
}

void BenchView::plotterReady(int channel, plotter::Simulator& sim, Panel& panel) {
    // The view draws what the plotter draws: the same drawing as the picture's.
    sim.keepDrawing(true);
    hooked_ += sim.onVerdict([this, s = &sim](const plotter::Simulator::Verdict&) {
        if (s == sim_) publish(false);
    });
    if (sim_) return;
    sim_ = &sim;
    channel_ = channel;
    hooked_ += panel.takeAsked([this] { return hub_.takeAsked(); });
    publish();
}

// A real line (a device, a network port) with no simulator in the session: the bench shows
// the sheet a sound plotter draws from what was sent, its marks, and the divergences.
void BenchView::replayedPlotterReady(int channel, plotter::Simulator& sim) {
    if (sim_ || replayed_) return;
    sim.keepDrawing(true);
    hooked_ += sim.onVerdict([this](const plotter::Simulator::Verdict&) { publish(false); });
    replayed_ = &sim;
    channel_ = channel;
    hub_.expectedSheet(ReplayedPlotter::kTitle,
                       "Channel " + std::to_string(channel) +
                           " replays a recording made at a simulator: this is its sheet, drawn "
                           "again from what the recorded plotter took and what its panel did. "
                           "Its front panel acts as recorded, not from here.");
    publish();
}

void BenchView::realLineReady(int channel, LineJudge& judge) {
    if (sim_ || judge_ || replayed_) return;
    judge.keepDrawing(true);
    judge_ = &judge;
    channel_ = channel;
    hub_.expectedSheet(LineJudge::kExpectedTitle,
                       "What the computer asked the plotter to draw, as a sound plotter draws it: "
                       "not what the plotter on channel " +
                           std::to_string(channel) +
                           " drew. Hold its paper against this sheet; each red mark is a block "
                           "it did not take, where a sound plotter drew it. Its front panel is "
                           "on the plotter: the kit does not see it.");
    publish();
}

void BenchView::answered(int channel, const Answer& a) {
    if (!judge_ || channel != channel_) return;
    if (a.diverges())
        hub_.divergence("block " + std::to_string(a.block) + ", subtest " + subtestKey(a.subtest) +
                        ": " + LineJudge::divergenceText(a));
    publish(false);
}

void BenchView::lineDescribed(int, std::function<std::string()> describe) {
    // pa1175sim serves one line, the first plotter's.
    if (!describeLine_) describeLine_ = std::move(describe);
}

void BenchView::wireLine(int channel, const std::string& line) {
    (void)channel;  // a channel that is not the only one is named in its lines
    hub_.wire(line);
}

void BenchView::panel(int, const plotter::PanelEvent&) {
    publish();
}

void BenchView::clockOffered(const std::string& refusal) {
    pauseRefusal_ = refusal;
    hub_.clock(refusal, false, "");
}

void BenchView::clockPaused(bool paused, devices::Nanos at) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(at) / 1e9);
    hub_.clock(pauseRefusal_, paused,
               std::string(paused ? "paused at " : "going on from ") + seconds);
    publish();
}

void BenchView::errorCounted(const plottest::CountedError&) {
    ++errors_;
}

void BenchView::progress(const Progress& p) {
    view::ProgressState state;
    if (p.subtest != 0) {
        state.subtest = subtestKey(p.subtest);
        state.what = subtestWhat(p.subtest);
    }
    state.block = p.block;
    state.blocks = p.blocks;
    state.cycle = p.cycle;
    state.cycles = p.cycles;
    state.errors = p.errors;
    state.secondsLeft = p.secondsLeft;
    state.text = p.text;
    hub_.progress(state);
}

void BenchView::tallyPrinted(std::uint8_t errors, std::uint8_t cycles) {
    publish();
    hub_.tally(errors, cycles);
}

void BenchView::ended(int status, const std::string& reason) {
    publish();
    log_.tellOpen();
    log_.finish();
    if (board_) {
        const Verdict v = verdict_.value_or(
            Verdict{errors_ == 0 ? Verdict::Kind::pass : Verdict::Kind::fail, ""});
        hub_.verdict(kindName(v.kind), v.text, errors_, status, reason);
    }
    // Written here, before the streams wake, so that they only send it.
    hub_.writeLast();
    hub_.end();
    // The streams send the verdict and end while the program winds up.
    if (server_) server_->finish();
}

void BenchView::publish(bool all) {
    const plotter::Simulator* shownSim = shown();
    if (!shownSim) return;
    const auto now = std::chrono::steady_clock::now();
    // A fast session ends blocks by the thousand a second: the pen and what it drew go out in
    // batches the eye cannot tell apart, at a fraction of the cost of one a block.
    if (!all && !realTime_ && now - drew_ < kDrawEvery) return;
    drew_ = now;
    const plotter::Drawing& d = shownSim->drawing();
    // Down while it drew since the last look.
    const std::pair<std::size_t, std::size_t> drawn{
        d.strokes().size(), d.strokes().empty() ? 0 : d.strokes().back().points.size()};
    const bool down = drawn != drawn_;
    drawn_ = drawn;
    all = all || now - told_ >= std::chrono::milliseconds(100);
    hub_.drawing(d, !all              ? std::nullopt
                    : !judge_ || sim_ ? std::optional(shownSim->svgOptions())
                                      : std::optional(judge_->expectedOptions()));
    hub_.pen(shownSim->position(), shownSim->pen(), down);
    if (!all) return;
    told_ = now;
    if (!sim_) return tellLine(*shownSim);
    const plotter::Settings& s = sim_->settings();
    view::PanelState state{s.manual, s.lowSpeed, s.power, ""};
    if (auto f = sim_->pendingFault()) state.fault = plotter::faultKindName(*f);
    hub_.panel(state);
    // Only what can be read without moving the line on, so the session runs as without.
    std::string line;
    if (board_) {
        line = "channel " + std::to_string(channel_) + " (the plotter simulator)";
        if (const devices::LineEnd* end = board_->lineEnd(channel_))
            line += ": " + devices::frameText(end->frame());
        const LineTraffic t = board_->traffic(channel_);
        line += "; " + std::to_string(t.fromPc) + " characters out, " + std::to_string(t.toPc) +
                " in; plotter shows DSR" + onOff(s.power && s.dtr) + ", CTS" +
                onOff(s.power && s.rts) + ", carrier" + onOff(s.power && s.carrier);
    } else if (describeLine_) {
        line = describeLine_();  // pa1175sim: its port as its status line tells it
    }
    hub_.line({line, "panel: " + Panel::stateText(*sim_)});
}

// A real line's state, as far as the PC's end tells it.
void BenchView::tellLine(const plotter::Simulator&) {
    std::string line = "channel " + std::to_string(channel_) +
                       (replayed_ ? " (a recording)" : " (a real plotter)");
    if (board_) {
        if (const devices::LineEnd* end = board_->lineEnd(channel_))
            line += ": " + devices::frameText(end->frame());
        const LineTraffic t = board_->traffic(channel_);
        line +=
            "; " + std::to_string(t.fromPc) + " characters out, " + std::to_string(t.toPc) + " in";
    } else if (describeLine_) {
        line = describeLine_();  // pa1175sim: its port as its status line tells it
    }
    hub_.line({line, replayed_ ? "the sheet: what the recorded plotter drew, drawn again"
                               : "the sheet: what a sound plotter draws from the blocks sent"});
}

}  // namespace app
