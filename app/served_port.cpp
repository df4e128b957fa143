#include "app/served_port.h"

#include <iostream>

#include "app/lines.h"
#include "host/pty.h"
#include "host/serial_device.h"
#include "net/port_server.h"

namespace app {

namespace {

// A serial device, or the master side of a pty of our own.
class DevicePort : public ServedPort {
  public:
    explicit DevicePort(std::unique_ptr<host::SerialDevice> device) : device_(std::move(device)) {}
    devices::LineEnd& end() override { return *device_; }
    const devices::LineEnd& end() const override { return *device_; }
    std::string name() const override { return device_->path(); }
    std::string kind() const override { return "device"; }
    int fd() const override { return device_->fd(); }
    std::optional<devices::Nanos> dueAt() const override {
        auto due = device_->nextArrivalAt();
        if (auto retry = device_->retryAt()) due = due ? std::min(*due, *retry) : *retry;
        return due;
    }
    // A break goes out as a break, not as the character a receiver makes of it; a device that
    // can hold a break carries the plotter's itself (pollBreakDetected on the line).
    void toComputer(const devices::Received& r) override {
        if (!r.lineBreak) device_->send(r.value);
    }
    // A device that has the lines shows the plotter's power as DSR and CTS.
    void showModem(const devices::ModemInputs& modem) override {
        if (shown_ == std::pair{modem.dsr, modem.cts}) return;
        shown_ = {modem.dsr, modem.cts};
        device_->setOutputs(modem.dsr, modem.cts);
    }
    bool goneForGood() const override { return device_->goneForGood(); }

  protected:
    std::unique_ptr<host::SerialDevice> device_;

  private:
    std::optional<std::pair<bool, bool>> shown_;
};

// A pty of our own: the client sets the speed and stop bits there; data bits and parity,
// which a pty does not keep, stay the plotter's.
class PtyPort final : public DevicePort {
  public:
    PtyPort(host::Pty pty, const devices::Frame& frame, const devices::TimeSource& time,
            PortWarn warn)
        : DevicePort(nullptr), pty_(std::move(pty)), frame_(frame) {
        // A client that sets nothing finds the plotter's own speed.
        pty_.presetClient({frame.baud, frame.stopBits});
        device_ =
            host::SerialDevice::adoptPlain(pty_.master(), pty_.slavePath(), time, std::move(warn));
        device_->setFrame(frame);
    }
    ~PtyPort() override { device_.reset(); }
    std::string kind() const override {
        return "pty";
    }  // the device goes before the master it serves
    std::optional<ClientFrame> clientChanged() override {
        const auto setting = pty_.clientSetting();
        if (!setting || setting == client_) return std::nullopt;
        const bool first = !client_;
        client_ = setting;
        devices::Frame far = frame_;
        far.baud = setting->baud;
        far.stopBits = setting->stopBits;
        device_->setFrame(far);
        ClientFrame changed{far, std::nullopt};
        if (!first)
            changed.told = "the computer set its side of the pty to " +
                           std::to_string(setting->baud) + " baud, " +
                           std::to_string(setting->stopBits) + " stop bit" +
                           (setting->stopBits == 1 ? "" : "s") + ": taken as " +
                           devices::frameText(far) + " (a pty keeps no data bits or parity)";
        return changed;
    }
    std::optional<std::string> note() const override {
        return "a pty carries the speed and stop bits that the computer sets there, not its "
               "data bits or parity";
    }

  private:
    host::Pty pty_;
    devices::Frame frame_;
    std::optional<host::Pty::ClientSetting> client_;
};

// A port on the network: a client sets the whole frame, as on a wire, and is told the line's
// errors, its breaks and all four modem lines.
class NetworkPort final : public ServedPort {
  public:
    explicit NetworkPort(std::unique_ptr<net::PortServer> server) : server_(std::move(server)) {}
    devices::LineEnd& end() override { return *server_; }
    const devices::LineEnd& end() const override { return *server_; }
    std::string name() const override { return server_->address(); }
    std::string kind() const override { return "network"; }
    int fd() const override { return server_->fd(); }
    std::optional<devices::Nanos> dueAt() const override { return server_->nextArrivalAt(); }
    void toComputer(const devices::Received& r) override { server_->sendReceived(r); }
    void showModem(const devices::ModemInputs& modem) override { server_->showModem(modem); }
    std::optional<ClientFrame> clientChanged() override {
        const auto frame = server_->clientFrame();
        if (!frame || frame == client_) return std::nullopt;
        client_ = frame;
        return ClientFrame{*frame, "the client set the line to " + devices::frameText(*frame)};
    }

  private:
    std::unique_ptr<net::PortServer> server_;
    std::optional<devices::Frame> client_;
};

}  // namespace

std::variant<std::unique_ptr<ServedPort>, PortRefused> serveDevice(const std::string& path,
                                                                   const devices::Frame& frame,
                                                                   bool dtr, bool rts,
                                                                   const devices::TimeSource& time,
                                                                   PortWarn warn) {
    auto opened = host::SerialDevice::open(path, time, std::move(warn));
    if (auto* error = std::get_if<std::string>(&opened)) return PortRefused{*error, false};
    auto device = std::move(std::get<0>(opened));
    // A device that goes away (a USB adapter pulled, socat ended) is waited for, as ados does.
    device->reopenWhenBack(kDeviceRetry);
    device->setFrame(frame);
    device->setOutputs(dtr, rts);
    return std::make_unique<DevicePort>(std::move(device));
}

std::variant<std::unique_ptr<ServedPort>, PortRefused> servePty(const devices::Frame& frame,
                                                                const devices::TimeSource& time,
                                                                PortWarn warn) {
    auto created = host::Pty::create();
    if (auto* error = std::get_if<std::string>(&created)) return PortRefused{*error, true};
    return std::make_unique<PtyPort>(std::move(std::get<host::Pty>(created)), frame, time,
                                     std::move(warn));
}

std::variant<std::unique_ptr<ServedPort>, PortRefused> serveNetwork(const net::LineUrl& url,
                                                                    const devices::Frame& frame,
                                                                    const devices::TimeSource& time,
                                                                    PortWarn warn) {
    auto listening = net::PortServer::listen(url, time, std::move(warn));
    if (auto* error = std::get_if<std::string>(&listening)) return PortRefused{*error, false};
    auto server = std::move(std::get<0>(listening));
    server->setFrame(frame);
    return std::make_unique<NetworkPort>(std::move(server));
}

}  // namespace app
