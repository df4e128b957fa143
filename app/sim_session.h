#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/panel.h"
#include "app/plot_output.h"
#include "app/session_output.h"
#include "app/sim_records.h"
#include "app/wire.h"
#include "devices/serial_line.h"
#include "devices/watched_end.h"
#include "host/console.h"
#include "host/pty.h"
#include "host/serial_device.h"
#include "host/wall_clock.h"
#include "net/port_server.h"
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
    std::string recordFile;  // --record: the line kept as JSON Lines
    std::string replayFile;  // --replay: a recording's plotter in the simulator's place
    std::vector<std::string> commandLine;
};

// pa1175sim's exit statuses besides 0.
inline constexpr int kSimDeviceLost = 1;
inline constexpr int kSimUsage = 2;
inline constexpr int kSimReplayDiverged = 3;  // the computer left what the recording holds

// One session of pa1175sim: the plotter simulator on a host serial device, a pty of its own or
// a port on the network,
// in the phases of ados's session: open the files and the device, build the line and the
// plotter, attach the observers, serve until a signal or the device's end, finish.
class SimSession {
  public:
    // `options` must outlive the session.
    explicit SimSession(const SimOptions& options);
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    // Someone else who watches the session; before run().
    void observe(SessionObserver& observer) { observers_.add(observer); }
    // The whole session, once: the status to exit with.
    int run();

  private:
    class ClientFollower;
    std::optional<int> openFiles();
    std::optional<int> openPort();
    void buildPlotter();
    void attachObservers();
    int serve();
    bool passCharacters(ClientFollower& client);
    devices::Nanos sleepFor();
    bool takeKeys();
    int finish(int status);
    void sayLine(const std::string& line);
    void warn(const std::string& text);
    // The port, its frame, the modem lines the plotter shows, characters each way.
    std::string lineText() const;
    std::string statusLine() const;
    // The port served, whichever kind it is.
    devices::LineEnd& port();
    std::string portName() const;

    const SimOptions& opt_;
    SessionObservers observers_;
    int signals_ = -1;
    std::unique_ptr<PlotOutput> plot_;
    host::WallClock clock_;
    bool startupLines_ = false;
    WireOutput wire_;
    std::unique_ptr<WireLog> wireLog_;
    std::unique_ptr<host::Pty> pty_;
    std::unique_ptr<host::SerialDevice> port_;  // a device or a pty
    std::unique_ptr<net::PortServer> server_;   // or the network port
    std::unique_ptr<devices::SerialLine> line_;
    std::unique_ptr<PlotterTap> wireTap_;
    devices::LineWatcher unwatched_;
    std::unique_ptr<devices::WatchedPeer> peer_;
    std::unique_ptr<plotter::Simulator> sim_;
    std::unique_ptr<host::Console> console_;
    std::unique_ptr<Panel> panel_;
    PanelKeys keys_;
    std::uint64_t in_ = 0, out_ = 0;  // characters from and to the computer
    // The line's break either way and the modem lines as the device shows them.
    bool breakIn_ = false, breakOut_ = false;
    std::optional<std::pair<bool, bool>> shown_;
    SimRecords records_;
};

}  // namespace app
