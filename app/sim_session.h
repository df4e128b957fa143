#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/panel.h"
#include "app/plot_output.h"
#include "app/replayed_plotter.h"
#include "app/served_port.h"
#include "app/session_output.h"
#include "app/sim_records.h"
#include "app/wire.h"
#include "devices/serial_line.h"
#include "devices/watched_end.h"
#include "host/console.h"
#include "host/wall_clock.h"
#include "net/socket.h"
#include "plotter/settings.h"
#include "plotter/simulator.h"

namespace app {

// What pa1175sim is asked to do.
struct SimOptions {
    std::string device;                  // the serial device to serve; empty with pty or listen
    bool pty = false;                    // serve a new pty instead
    std::optional<net::LineUrl> listen;  // or serve a port on the network
    plotter::Settings simulator;
    std::string plotFile;
    plotter::PictureOptions picture;
    std::string wireFile;  // "-" for standard error
    bool verbose = false;  // start-up lines even when standard error is no terminal
    std::vector<TimedPanelCommand> panel;
    std::string view;        // --view [HOST:]PORT, empty for none
    std::string viewToken;   // --view-token FILE
    std::string recordFile;  // --record: the line kept as JSON Lines
    std::string replayFile;  // --replay: a recording's plotter in the simulator's place
    std::shared_ptr<const Recording> replay;  // its recording, once read and checked
    std::vector<std::string> commandLine;
};

// pa1175sim's exit statuses, one per cause (the manual page lists them).
inline constexpr int kSimEnded = 0;       // Ctrl-C, Ctrl-T q or a signal: the files written
inline constexpr int kSimDeviceLost = 1;  // the device went away for good
inline constexpr int kSimUsage = 2;       // an option, a file, the device or the address refused
inline constexpr int kSimReplayDiverged = 3;  // the computer left what the recording holds
inline constexpr int kSimHostFailed = 4;      // this computer failed: no signal watch, no pty
inline constexpr int kSimWriteFailed = 5;     // the picture, --wire or --record not written whole

// One session of pa1175sim: the plotter simulator on a host serial device, a pty of its own or
// a port on the network (a ServedPort), in the phases of ados's session: open the files and
// the port, build the line and the plotter, attach the observers, serve until a signal, the
// operator or the device's end, finish. Its observers hear the end on every path. The
// process's signals come through host::SessionSignals, which its caller installs first.
class SimSession {
  public:
    // `options` must outlive the session.
    explicit SimSession(const SimOptions& options);
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    // Someone else who watches the session; before run(). It is told while the connection
    // lasts, so either may go first.
    devices::Connection observe(SessionObserver& observer) { return observers_.add(observer); }
    // The whole session, once: the status to exit with.
    int run();

  private:
    std::optional<int> openFiles();
    std::optional<int> openPort();
    void buildPlotter();
    void attachObservers();
    int serve();
    // Waits for the port, the signals, the keys and the observers' wake-ups, until the next
    // thing due at the latest; false when the session is to end.
    bool wait(bool keys, std::optional<devices::Nanos> due);
    bool passCharacters();
    void followClient();
    std::optional<devices::Nanos> nextDue();
    bool takeKeys();
    int finish(int status);
    void sayLine(const std::string& line);
    void warn(const std::string& text);
    // The port, its frame, the modem lines the plotter shows, characters each way.
    std::string lineText() const;
    std::string statusLine() const;

    const SimOptions& opt_;
    SessionObservers observers_;
    std::unique_ptr<PlotOutput> plot_;
    host::WallClock clock_;
    bool startupLines_ = false;
    bool byOperator_ = false;  // Ctrl-C or Ctrl-T q ended it, not a signal
    WireOutput wire_;
    std::unique_ptr<WireLog> wireLog_;
    std::unique_ptr<ServedPort> port_;
    std::unique_ptr<devices::SerialLine> line_;
    std::unique_ptr<PlotterTap> wireTap_;
    SimRecords records_;  // --record and --replay; the peer and the plotter point into it
    devices::LineWatcher unwatched_;
    // A replay of a simulator's recording: its sheet drawn again, watching the plotter's end.
    ReplayedPlotter replayed_{ReplayedPlotter::End::plotter};
    std::unique_ptr<devices::WatcherPair> replayedPair_;
    std::unique_ptr<devices::WatchedPeer> peer_;
    std::unique_ptr<plotter::Simulator> sim_;
    // What --plot pictures: the replayed sheet, else the simulator's.
    plotter::Simulator& pictured() { return replayed_.model() ? *replayed_.model() : *sim_; }
    std::unique_ptr<host::Console> console_;
    std::unique_ptr<Panel> panel_;
    PanelKeys keys_;
    std::uint64_t in_ = 0, out_ = 0;  // characters from and to the computer
    // The line's break either way as the port shows it.
    bool breakIn_ = false, breakOut_ = false;
    // The plotter's hooks into the members above: last, so they are undone first.
    devices::Connections hooked_;
};

}  // namespace app
