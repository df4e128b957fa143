#include "plotter/panel.h"

#include <array>
#include <utility>

#include "plotter/simulator.h"

namespace plotter {

namespace {

constexpr std::array<std::pair<RandomFault, const char*>, kRandomFaults> kFaultNames = {{
    {RandomFault::status, "status"},
    {RandomFault::count, "count"},
    {RandomFault::cut, "cut"},
    {RandomFault::silent, "silent"},
    {RandomFault::rrrr, "rrrr"},
    {RandomFault::parity, "parity"},
    {RandomFault::framing, "framing"},
    {RandomFault::overrun, "overrun"},
    {RandomFault::lineBreak, "break"},
}};

constexpr std::array<std::pair<PanelAction, const char*>, 8> kActionNames = {{
    {PanelAction::manual, "manual"},
    {PanelAction::computer, "computer"},
    {PanelAction::lowSpeed, "low-speed"},
    {PanelAction::fullSpeed, "full-speed"},
    {PanelAction::powerOff, "power-off"},
    {PanelAction::powerOn, "power-on"},
    {PanelAction::plot, "plot"},
    {PanelAction::newSheet, "new-sheet"},
}};

}  // namespace

std::string faultKindName(RandomFault f) {
    for (auto [kind, name] : kFaultNames)
        if (kind == f) return name;
    return "?";
}

std::string faultKindNames() {
    std::string all;
    for (auto [kind, name] : kFaultNames) all += (all.empty() ? "" : ", ") + std::string(name);
    return all;
}

std::optional<std::string> parsePanelCommand(std::string_view text, PanelCommand& out) {
    for (auto [action, name] : kActionNames) {
        if (text == name) {
            out = {action, {}};
            return std::nullopt;
        }
    }
    if (text.starts_with("fault=")) {
        const std::string_view kind = text.substr(6);
        for (auto [f, name] : kFaultNames) {
            if (kind == name) {
                out = {PanelAction::fault, f};
                return std::nullopt;
            }
        }
        return "panel action " + std::string(text) + ": the fault KIND is one of " +
               faultKindNames();
    }
    return "panel action \"" + std::string(text) +
           "\" is unknown; use manual, computer, low-speed, full-speed, power-off, power-on, "
           "fault=KIND, plot or new-sheet";
}

std::string panelCommandName(const PanelCommand& c) {
    if (c.action == PanelAction::fault) return "fault=" + faultKindName(c.fault);
    for (auto [action, name] : kActionNames)
        if (action == c.action) return name;
    return "?";
}

}  // namespace plotter
