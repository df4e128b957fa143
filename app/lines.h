#pragma once

#include <functional>
#include <string>

#include "app/board.h"
#include "app/replay_end.h"

namespace app {

// Where a channel's line end outside the PC is made from its plan, and named. A new kind of
// line (a network line, say) is a case in each of these two and in parseLine.

// What a channel leads to, as the start-up lines and the wire name it: "the plotter
// simulator", a device's path or network URL, "nothing", "no hardware".
std::string leadsTo(const ChannelPlan& plan);

// How often a device that went away is tried again (by ados and pa1175sim): soon enough to
// go on at once when it is back, rare enough to cost nothing while it is not.
inline constexpr devices::Nanos kDeviceRetry = 200'000'000;

// Takes a line end's warnings (a device that went away, say) with the time they came.
using LineWarning = std::function<void(int channel, const std::string& text, devices::Nanos at)>;

// Opens the line ends of the device plans: a host serial device or a port across the network
// (rfc2217:// or tcp://), looked at often enough that nothing waits long unseen and tried
// again while it is gone.
// A channel led to a recording (replay:FILE) plays it; `diverged` hears where the PC left it.
using ReplayDiverged = std::function<void(int channel, const Divergence& where)>;
// What a replayed plotter's panel did goes to `told`, as the wire tells a simulator's.
// `opened` is told each replayed line once it is open.
using ReplayOpened = std::function<void(int channel, const ReplayLine& line)>;
LineOpener lineOpener(LineWarning warn, ReplayDiverged diverged = {}, LineWarning told = {},
                      ReplayOpened opened = {});

}  // namespace app
