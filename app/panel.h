#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/connection.h"
#include "devices/serial_line.h"
#include "machine/console_io.h"
#include "plotter/panel.h"
#include "plotter/simulator.h"

namespace app {

// The prefix key of the panel at a terminal: Ctrl-T, which none of the kit's programs reads.
inline constexpr std::uint8_t kPanelPrefix = 0x14;

// Picks the panel's keys out of what the terminal types: the prefix, then one key per action.
// Everything else passes through unchanged; the prefix twice passes one prefix. Whatever
// follows the prefix settles it, an extended key (an arrow) too.
class PanelKeys {
  public:
    struct Result {
        enum class Kind : std::uint8_t { key, none, command, help, status, quit, unknown };
        Kind kind = Kind::none;
        machine::Key key = 0;  // for key and unknown
        plotter::PanelCommand command;
    };
    Result feed(machine::Key key);

  private:
    bool armed_ = false;
};

// A key as the person at the terminal knows it: "x", "Ctrl-X", "Enter", "Up", "F1",
// "Backspace"; a Cyrillic letter as UTF-8.
std::string keyName(machine::Key key);

// "DSR on, CTS on, carrier on, ring off".
std::string modemText(const devices::ModemInputs& m);

// The list that "?" shows, one line per entry; `toPc`: the prefix twice reaches a PC.
std::vector<std::string> panelKeyHelp(bool toPc);
// How a line ends on `fd`: CR LF on a terminal that does not turn LF into CR LF itself.
std::string lineEndFor(int fd);
// The --panel values and what they do, for --help.
std::string panelOptionHelp();

// Parses "MS:ACTION" (ados and pa1175sim --panel); gives what is wrong instead.
struct TimedPanelCommand {
    devices::Nanos at = 0;
    plotter::PanelCommand command;
};
std::optional<std::string> parseTimedPanel(const std::string& value, TimedPanelCommand& out);

// The front panels of the session's simulated plotters: actions from the terminal or a
// script act on every one, and each action is confirmed in one line.
class Panel {
  public:
    using Say = std::function<void(const std::string&)>;  // one line, without its newline
    // `program` starts every line; `plotFile` is where the plot action writes (empty: none);
    // `slips` tells of limit sensors run into at full speed.
    Panel(const devices::TimeSource& time, std::string program, std::string plotFile, Say say,
          bool slips);

    // A plotter on a line; `name` names it in the lines ("plotter 1").
    void add(std::string name, plotter::Simulator& sim, devices::SerialLine& line);
    bool empty() const { return targets_.empty(); }

    // At once, on every plotter.
    void act(const plotter::PanelCommand& command);
    // Lets every plotter's line run up to now, so scheduled actions are told when due, and
    // carries out the actions `asked` gives (a browser's clicks) there, as if typed then.
    void catchUp();
    using Asked = std::function<std::vector<plotter::PanelCommand>()>;
    devices::Connection takeAsked(Asked asked) { return asked_.add(std::move(asked)); }
    // Carries out what `asked` gives now, and nothing else: cheap when it gives nothing.
    void actOnAsked();
    void say(const std::string& line) const { say_(program_ + ": " + line); }
    void sayUnknownKey(machine::Key key) const;
    void sayHelp(bool toPc) const;

    // "computer, full speed, power on" and a pending fault.
    static std::string stateText(const plotter::Simulator& sim);

  private:
    struct Target {
        std::string name;
        plotter::Simulator* sim;
        devices::SerialLine* line;
    };
    void observed(const Target& t, const plotter::PanelEvent& e) const;

    const devices::TimeSource& time_;
    std::string program_;
    std::string plotFile_;
    Say say_;
    bool slips_;
    std::vector<std::unique_ptr<Target>> targets_;
    devices::Connected<Asked> asked_;
    devices::Connections observing_;  // the plotters' panels; first to go
};

}  // namespace app
