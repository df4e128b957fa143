#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/line_end.h"
#include "net/receiver.h"
#include "net/socket.h"
#include "net/telnet.h"

namespace net {

// A serial port offered on the network, one client at a time: an RFC 2217 server (the
// client's frame, DTR, RTS and break come in; modem lines and line errors go out as
// notifications) or a raw TCP port. As a line end it is the far side of a serial device: what
// send() gives goes to the client, receive() gives what the client sent, one character time
// apart, and pollBreakDetected() the break it holds.
//
// A second client is told the port is busy and closed. Each look accepts and reads a bounded
// amount, and what waits for a client that never reads is bounded too, so no peer can hold
// up the owner or grow its memory.
class PortServer final : public devices::LineEnd {
  public:
    using Warn = std::function<void(const std::string&)>;
    static constexpr int kAcceptsPerLook = 16;

    // Listens at `url` (loopback unless it names a host; then `warn` says what is open), or
    // says why it cannot.
    static std::variant<std::unique_ptr<PortServer>, std::string> listen(
        const LineUrl& url, const devices::TimeSource& time, Warn warn);
    ~PortServer() override;
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Where it listens, with the port it took: "rfc2217://127.0.0.1:40123".
    const std::string& address() const { return address_; }
    // Readable whenever there is something to look at (a client, its bytes).
    int fd() const { return events_; }
    bool hasClient() const { return client_ != nullptr; }
    // The frame the current client set, once it set any of it.
    std::optional<devices::Frame> clientFrame() const { return clientFrame_; }

    // The frame of the serial side, which a client's settings find until it sets its own.
    void setFrame(const devices::Frame& frame) override;
    devices::Frame frame() const override { return frame_; }
    void send(std::uint8_t value) override;
    // A character as the serial side received it; its line errors go out before it, and one
    // that a break made goes out as the break.
    void sendReceived(const devices::Received& ch);
    devices::Nanos pollTransmitDoneAt() override;
    devices::Nanos sentUntil() const override { return lastSendDone_; }
    std::optional<devices::Received> receive() override;
    std::optional<devices::Nanos> nextArrivalAt() const { return received_.nextAt(); }
    void setBreak(bool on) override;
    bool pollBreakDetected() override;
    // What the client's DSR and CTS show (a serial device's DTR and RTS across a null modem).
    void setOutputs(bool dtr, bool rts) override;
    // All four modem lines the client sees.
    void showModem(const devices::ModemInputs& lines);
    // The client's DTR and RTS, as DSR and CTS.
    devices::ModemInputs pollModemInputs() override;

  private:
    PortServer(int listener, LineUrl url, std::string address, const devices::TimeSource& time,
               Warn warn);
    bool rfc2217() const { return url_.scheme == LineUrl::Scheme::rfc2217; }
    void look();
    void accept();
    void pump();
    std::size_t readable();  // how much to read now
    void dropClient();
    void handle(const ComPortCommand& c);
    // SET-BAUDRATE, -DATASIZE, -PARITY or -STOPSIZE, answered with what the port took.
    void setFrame(std::uint8_t command, const std::vector<std::uint8_t>& value, std::uint8_t v);
    // SET-CONTROL: carries out a setting and gives the value to answer.
    std::uint8_t control(std::uint8_t v);
    void answer(std::uint8_t code, std::vector<std::uint8_t> value);
    void notifyModem(std::uint8_t changes, bool always);
    void told(TelnetCodec::Fault f);

    int listener_;
    int events_;
    LineUrl url_;
    std::string address_;
    const devices::TimeSource& time_;
    Warn warn_;
    std::unique_ptr<Connection> client_;
    std::string clientName_;
    TelnetCodec codec_{TelnetCodec::Role::server};
    bool agreed_ = false;
    bool paused_ = false;  // the client's socket is not watched while the line is full
    std::vector<TelnetCodec::Fault> faultsTold_;
    std::uint64_t busyTurnedAway_ = 0;

    devices::Frame frame_;
    std::optional<devices::Frame> clientFrame_;
    Receiver received_;
    bool breakIn_ = false;   // the client holds break
    bool breakOut_ = false;  // the serial side does
    bool inBreak_ = false;   // the last character sent was a break's
    bool dtr_ = true, rts_ = true;
    devices::ModemInputs modem_;
    std::uint8_t linestateMask_ = 0;  // RFC 2217's initial masks
    std::uint8_t modemstateMask_ = 0xFF;
    devices::Nanos lastSendDone_ = 0;
};

}  // namespace net
