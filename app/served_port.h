#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "devices/line_end.h"
#include "devices/serial_line.h"
#include "devices/time.h"
#include "net/socket.h"

namespace app {

// The port pa1175sim serves, whichever kind it is: a serial device of this computer, a pty of
// its own, or a port on the network. The session moves characters between it and the line to
// its plotter, and waits for its descriptor and its next due time.
class ServedPort {
  public:
    virtual ~ServedPort() = default;

    // What the computer sends arrives here; what the plotter answers leaves here.
    virtual devices::LineEnd& end() = 0;
    virtual const devices::LineEnd& end() const = 0;
    // As the status line names it: the device's path, the pty's, or the address listened at.
    virtual std::string name() const = 0;
    // "device", "pty" or "network", as a recording names the line.
    virtual std::string kind() const = 0;
    // What to wait on for the next thing it has; -1 while it has none (a device gone).
    virtual int fd() const = 0;
    // When it next has something without its descriptor telling: a character read that comes
    // due, a try to reopen a device that went away; none while it waits for its descriptor.
    virtual std::optional<devices::Nanos> dueAt() const = 0;
    // A character from the plotter to the computer, its line errors and breaks included as
    // far as the port can carry them.
    virtual void toComputer(const devices::Received& r) = 0;
    // The plotter's modem outputs, as far as the port can show them.
    virtual void showModem(const devices::ModemInputs& modem) = 0;
    // Whether it went away and will not come back.
    virtual bool goneForGood() const { return false; }

    // The computer's side of the line as its client set it there, when that changed since the
    // last look: the frame the line's far end takes, and what to tell of it (none for a pty's
    // first setting, which is the plotter's own).
    struct ClientFrame {
        devices::Frame frame;
        std::optional<std::string> told;
    };
    virtual std::optional<ClientFrame> clientChanged() { return std::nullopt; }
    // A line for the start-up lines on what this kind of port carries; none when nothing.
    virtual std::optional<std::string> note() const { return std::nullopt; }
};

// Why a port could not be served: what failed, and whether the fault is this computer's (a
// pty it cannot make) rather than what it was asked (a device or an address it cannot use).
struct PortRefused {
    std::string message;
    bool hostFailed = false;
};

using PortWarn = std::function<void(const std::string&)>;

// A serial device at `path`, reopened when it comes back, its outputs set from `plotter`.
std::variant<std::unique_ptr<ServedPort>, PortRefused> serveDevice(const std::string& path,
                                                                   const devices::Frame& frame,
                                                                   bool dtr, bool rts,
                                                                   const devices::TimeSource& time,
                                                                   PortWarn warn);
// A new pty; its client finds the plotter's frame until it sets its own.
std::variant<std::unique_ptr<ServedPort>, PortRefused> servePty(const devices::Frame& frame,
                                                                const devices::TimeSource& time,
                                                                PortWarn warn);
// A port on the network at `url`, one client at a time.
std::variant<std::unique_ptr<ServedPort>, PortRefused> serveNetwork(const net::LineUrl& url,
                                                                    const devices::Frame& frame,
                                                                    const devices::TimeSource& time,
                                                                    PortWarn warn);

}  // namespace app
