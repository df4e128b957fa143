#include "app/panel.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>

#include "host/atomic_file.h"
#include "host/charset.h"

namespace app {

namespace {

constexpr std::uint8_t kCtrlC = 0x03;

using plotter::PanelAction;
using plotter::PanelCommand;
using plotter::RandomFault;

struct KeyAction {
    char key;
    PanelCommand command;
};

constexpr std::array<KeyAction, 8> kActionKeys = {{
    {'m', {PanelAction::manual, {}}},
    {'c', {PanelAction::computer, {}}},
    {'l', {PanelAction::lowSpeed, {}}},
    {'f', {PanelAction::fullSpeed, {}}},
    {'o', {PanelAction::powerOff, {}}},
    {'n', {PanelAction::powerOn, {}}},
    {'p', {PanelAction::plot, {}}},
    {'h', {PanelAction::newSheet, {}}},
}};

std::string seconds(devices::Nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) / 1e9);
    return buf;
}

}  // namespace

PanelKeys::Result PanelKeys::feed(machine::Key key) {
    using Kind = Result::Kind;
    if (!armed_) {
        if (key == kPanelPrefix) {
            armed_ = true;
            return {Kind::none, 0, {}};
        }
        return {Kind::key, key, {}};
    }
    armed_ = false;
    // The prefix twice is one for the PC; Ctrl-C keeps its meaning after a prefix too.
    if (key == kPanelPrefix || key == kCtrlC) return {Kind::key, key, {}};
    // No panel key is an extended one; its low byte (00h) must not be taken for a character.
    if (key > 0xFF) return {Kind::unknown, key, {}};
    const auto byte = static_cast<std::uint8_t>(key);
    const char k = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
    for (const KeyAction& a : kActionKeys)
        if (a.key == k) return {Kind::command, byte, a.command};
    if (k >= '1' && k <= '0' + static_cast<int>(plotter::kRandomFaults))
        return {Kind::command, byte, {PanelAction::fault, static_cast<RandomFault>(k - '1')}};
    if (k == 's') return {Kind::status, byte, {}};
    if (k == '?') return {Kind::help, byte, {}};
    if (k == 'q') return {Kind::quit, byte, {}};
    return {Kind::unknown, byte, {}};
}

std::string keyName(machine::Key key) {
    static constexpr std::array<std::pair<std::uint8_t, const char*>, 14> kScanNames = {{
        {0x0E, "Backspace"},
        {0x0F, "Shift-Tab"},
        {0x47, "Home"},
        {0x48, "Up"},
        {0x49, "PgUp"},
        {0x4B, "Left"},
        {0x4D, "Right"},
        {0x4F, "End"},
        {0x50, "Down"},
        {0x51, "PgDn"},
        {0x52, "Insert"},
        {0x53, "Delete"},
        {0x85, "F11"},
        {0x86, "F12"},
    }};
    char buf[32];
    if (key > 0xFF) {
        const auto scan = static_cast<std::uint8_t>(key >> 8);
        if (scan >= 0x3B && scan <= 0x44) return "F" + std::to_string(scan - 0x3B + 1);
        for (const auto& [code, name] : kScanNames)
            if (code == scan) return name;
        std::snprintf(buf, sizeof buf, "the key of scan code %02Xh", scan);
        return buf;
    }
    const auto byte = static_cast<std::uint8_t>(key);
    switch (byte) {
        case 0x09:
            return "Tab";
        case 0x0D:
            return "Enter";
        case 0x1B:
            return "Esc";
        case 0x20:
            return "Space";
        case 0x7F:
            return "Delete";
        default:
            break;
    }
    if (byte < 0x20) return std::string("Ctrl-") + static_cast<char>(byte + '@');
    if (byte < 0x7F) return std::string(1, static_cast<char>(byte));
    // C1 bytes have no key of their own; ISO 8859-5 letters are what was typed.
    if (byte < 0xA0) {
        std::snprintf(buf, sizeof buf, "%02Xh", byte);
        return buf;
    }
    return host::utf8FromIso8859_5(std::string(1, static_cast<char>(byte)));
}

std::string modemText(const devices::ModemInputs& m) {
    auto on = [](bool b) { return b ? " on" : " off"; };
    return std::string("DSR") + on(m.dsr) + ", CTS" + on(m.cts) + ", carrier" + on(m.carrier) +
           ", ring" + on(m.ring);
}

std::string lineEndFor(int fd) {
    termios t{};
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return "\n";
    return (t.c_oflag & OPOST) && (t.c_oflag & ONLCR) ? "\n" : "\r\n";
}

std::vector<std::string> panelKeyHelp(bool toPc) {
    std::string faults;
    for (std::size_t i = 0; i < plotter::kRandomFaults; ++i) {
        faults += (i ? ", " : "") + std::to_string(i + 1) + " " +
                  plotter::faultKindName(static_cast<RandomFault>(i));
    }
    return {
        "plotter panel: Ctrl-T, then one key:",
        "  m manual (off line: answers nothing)   c computer (on line)",
        "  l low speed (pen at a quarter)         f full speed (a limit sensor still stops it)",
        "  o power off (DSR, CTS, carrier drop; buffer lost)   n power on",
        "  p write the picture now (--plot FILE.svg)   h a new sheet: what is drawn next goes on "
        "it",
        "  1-9 one fault on the next reply: " + faults,
        std::string("  s where the check stands, line status   ? this list   q quit") +
            (toPc ? "   Ctrl-T sends Ctrl-T to the PC" : ""),
    };
}

std::string panelOptionHelp() {
    return "manual, computer, low-speed, full-speed, power-off, power-on, fault=KIND (" +
           plotter::faultKindNames() + "), plot or new-sheet";
}

std::optional<std::string> parseTimedPanel(const std::string& value, TimedPanelCommand& out) {
    const auto colon = value.find(':');
    if (colon == std::string::npos || colon == 0)
        return "--panel " + value + ": expected MS:ACTION, for instance --panel 3000:manual";
    double ms = 0;
    const char* last = value.data() + colon;
    auto [ptr, ec] = std::from_chars(value.data(), last, ms);
    // Beyond a year of emulated time the nanoseconds would no longer fit.
    if (ec != std::errc{} || ptr != last || !(ms >= 0) || ms > 3.2e10)
        return "--panel " + value + ": the time before ':' must be milliseconds, 0 or more";
    PanelCommand command;
    if (auto error = plotter::parsePanelCommand(std::string_view(value).substr(colon + 1), command))
        return "--panel " + value + ": " + *error;
    out = {static_cast<devices::Nanos>(ms * 1e6), command};
    return std::nullopt;
}

Panel::Panel(const devices::TimeSource& time, std::string program, std::string plotFile, Say say,
             bool slips)
    : time_(time),
      program_(std::move(program)),
      plotFile_(std::move(plotFile)),
      say_(std::move(say)),
      slips_(slips) {}

void Panel::add(std::string name, plotter::Simulator& sim, devices::SerialLine& line) {
    targets_.push_back(std::make_unique<Target>(Target{std::move(name), &sim, &line}));
    const Target* t = targets_.back().get();
    observing_ += sim.observePanel([this, t](const plotter::PanelEvent& e) { observed(*t, e); });
}

void Panel::act(const PanelCommand& command) {
    for (const auto& t : targets_) {
        // Everything before now happens first, as it would have on the plotter.
        t->line->catchUp();
        t->sim->act(command, time_.now());
    }
    if (targets_.empty()) say("no channel leads to the plotter simulator; the panel does nothing");
}

void Panel::actOnAsked() {
    asked_.each([this](const Asked& asked) {
        for (const auto& command : asked()) act(command);
    });
}

void Panel::catchUp() {
    actOnAsked();
    for (const auto& t : targets_) t->line->catchUp();
}

void Panel::sayUnknownKey(machine::Key key) const {
    say("Ctrl-T " + keyName(key) + " is no panel key; Ctrl-T ? lists them");
}

void Panel::sayHelp(bool toPc) const {
    // A real line's plotter has its own panel: only the keys that act here are listed.
    if (targets_.empty()) {
        say_(
            "no channel leads to the plotter simulator: its panel keys do nothing; work the "
            "plotter's own switches");
        say_(std::string("Ctrl-T, then: s where the check stands and the line status   ? this "
                         "list   q quit") +
             (toPc ? "   Ctrl-T sends Ctrl-T to the PC" : ""));
        return;
    }
    for (const auto& line : panelKeyHelp(toPc)) say_(line);
}

std::string Panel::stateText(const plotter::Simulator& sim) {
    const plotter::Settings& s = sim.settings();
    std::string text = std::string(s.manual ? "manual" : "computer") + ", " +
                       (s.lowSpeed ? "low" : "full") + " speed, power " + (s.power ? "on" : "off");
    if (auto f = sim.pendingFault()) text += ", a " + plotter::faultKindName(*f) + " fault next";
    return text;
}

void Panel::observed(const Target& t, const plotter::PanelEvent& e) const {
    const std::string head = t.name + ", " + seconds(e.at) + ": ";
    if (e.kind == plotter::PanelEvent::Kind::fullSpeedLimit) {
        if (slips_)
            say(head + "a limit sensor tripped at full speed; lower the speed (Ctrl-T l) first");
        return;
    }
    std::string what;
    switch (e.command.action) {
        case PanelAction::manual:
            what = "manual, off line: it answers nothing";
            break;
        case PanelAction::computer:
            what = "computer, on line";
            break;
        case PanelAction::lowSpeed:
            what = "low speed";
            break;
        case PanelAction::fullSpeed:
            what = "full speed";
            break;
        case PanelAction::powerOff:
            what = "power off: DSR, CTS and carrier dropped, its buffer lost";
            break;
        case PanelAction::powerOn:
            what = "power on";
            break;
        case PanelAction::fault:
            what = "a " + plotter::faultKindName(e.command.fault) + " fault on the next reply";
            break;
        case PanelAction::plot:
            if (plotFile_.empty()) {
                what = "no picture written: give --plot FILE.svg";
            } else if (t.sim != targets_.front()->sim) {
                what = "no picture written: --plot writes " + targets_.front()->name + "'s";
            } else if (auto error = host::writeFileAtomically(plotFile_, t.sim->svg())) {
                what = *error;
            } else {
                what = "picture written to " + plotFile_;
            }
            break;
        case PanelAction::newSheet:
            what = "a new sheet: what is drawn next goes on it";
            break;
    }
    say(head + what);
}

}  // namespace app
