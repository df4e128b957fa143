#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/time.h"

namespace plotter {

enum class RandomFault : std::uint8_t;  // simulator.h

// What the operator can do on the plotter's front panel while it runs.
enum class PanelAction : std::uint8_t {
    manual,     // operating switch to manual: off line, takes and answers nothing
    computer,   // and back on line
    lowSpeed,   // speed switch: the pen at a quarter of its rate
    fullSpeed,  //
    powerOff,   // DSR, CTS and carrier drop; the block being received and the reply not yet
                // sent are lost
    powerOn,    //
    fault,      // one fault of a RandomFault kind on the next reply
    plot,       // write the picture now (done by whoever holds the file name)
    newSheet,   // a fresh sheet put in: what is drawn next goes on it
};

struct PanelCommand {
    PanelAction action = PanelAction::manual;
    RandomFault fault{};  // for PanelAction::fault
    bool operator==(const PanelCommand&) const = default;
};

// "manual", "computer", "low-speed", "full-speed", "power-off", "power-on", "fault=KIND",
// "plot" or "new-sheet"; gives what is wrong instead.
std::optional<std::string> parsePanelCommand(std::string_view text, PanelCommand& out);
// The name parsePanelCommand takes.
std::string panelCommandName(const PanelCommand& c);
// The names of the fault kinds, in RandomFault order, comma-separated.
std::string faultKindNames();
std::string faultKindName(RandomFault f);

// What the panel tells its observer: an action carried out, or a limit sensor run into at
// full speed (the operator forgot to lower the speed).
struct PanelEvent {
    enum class Kind : std::uint8_t { action, fullSpeedLimit };
    Kind kind = Kind::action;
    devices::Nanos at = 0;
    PanelCommand command;
};

}  // namespace plotter
