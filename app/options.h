#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/board.h"
#include "app/channel_records.h"
#include "app/panel.h"
#include "host/charset.h"
#include "machine/clock.h"
#include "machine/keyboard.h"

namespace app {

// The defaults: channel 0 a port with nothing on it, channel 1 the plotter simulator.
ChannelPlans defaultChannels();
// Parses "N=WHAT" into `plans`; gives an error text when it is malformed.
std::optional<std::string> parseLine(const std::string& value, ChannelPlans& plans);
// Parses every --line value in turn; a second one for a channel is refused. `hint` adds to the
// message of a value that fails alone.
std::optional<std::string> parseLines(const std::vector<std::string>& values, ChannelPlans& plans,
                                      const std::function<std::string(const std::string&)>& hint);

// Two channels that lead to one device under two names (a link and its target, say), as a
// message that says so; none when every device channel has a device of its own.
std::optional<std::string> deviceNamedTwice(const ChannelPlans& plans);

// Whether the wire lines of channel `ch` name it ("[ch 2]") on an output shared by all
// channels: every channel's do but those of the one that alone leads somewhere (the simulator
// or a device), so at most one channel's lines go unnamed and a lone plotter line reads as
// before.
bool wireNamesChannel(const ChannelPlans& plans, int ch);

struct Options {
    std::vector<std::string> programs;
    double mhz = 4.77;
    std::optional<machine::ClockMode> clockMode;
    std::optional<double> replaySpeed;  // real time this many times as fast (a replay line's)
    host::Charset charset = host::Charset::automatic;
    std::vector<machine::ScheduledKeys> typed;
    std::string traceFile;
    bool stats = false;
    ChannelPlans channels = defaultChannels();
    plotter::Settings simulator;
    std::string plotFile;
    plotter::PictureOptions picture;
    bool monitor = false;  // plottest runs under the test monitor
    std::string imageOut;  // where the plottest image goes as loaded
    std::vector<TimedPanelCommand> panel;
    std::optional<double> maxSeconds;  // of emulated time
    std::string wireFile;              // the line decoded; "-" for standard error
    std::string view;                  // --view [HOST:]PORT, empty for none
    std::string viewToken;             // --view-token FILE, empty for a new token each run
    std::string logFile;               // the screen as UTF-8 text
    bool verbose = false;              // start-up lines even when standard error is no terminal
    std::string reportFile;            // the session's verdict as JSON
    bool strictDrawing = false;        // a drawing block not taken fails the session
    std::vector<RecordPlan> record;    // --record [N=]FILE
    std::vector<std::string> commandLine;
};

// Turns "MS:KEYS" into a scheduled key press; KEYS may use \r, \n (both Enter), \\ and \xHH.
// Gives an error text instead when the value is malformed.
std::optional<std::string> parseTyped(const std::string& value, machine::ScheduledKeys& out);

}  // namespace app
