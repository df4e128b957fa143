#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "devices/line_end.h"
#include "net/receiver.h"
#include "net/socket.h"
#include "net/telnet.h"

namespace net {

// A serial port across the network as one end of a line: a TCP client of an RFC 2217 server
// (telnet's COM-PORT option: the frame, DTR, RTS and break go to the remote port, its modem
// lines and line errors come back), or of a raw TCP port, where only bytes cross.
//
// As a host serial device does, it gives out what arrives one character time apart, holds a
// bounded amount each way, and reads a bounded amount per look. A connection that drops is a
// pulled cable: no modem signal, nothing arrives, nothing leaves; it is tried again every
// `reopenWhenBack` interval, and once it is made the remote port gets the line's settings back.
class NetworkLine final : public devices::LineEnd {
  public:
    using Warn = std::function<void(const std::string&)>;
    // How long a setting waits for the server's answer before it goes on without one.
    static constexpr devices::Nanos kAnswerWait = 500'000'000;

    // Connects to `url` (waiting a bounded time), or says why it could not and what to do.
    static std::variant<std::unique_ptr<NetworkLine>, std::string> open(
        const LineUrl& url, const devices::TimeSource& time, Warn warn);
    ~NetworkLine() override;
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    // The frame the server answered it took (or the one asked, until it answers).
    void setFrame(const devices::Frame& frame) override;
    devices::Frame frame() const override { return frame_; }
    void send(std::uint8_t value) override;
    devices::Nanos pollTransmitDoneAt() override;
    devices::Nanos sentUntil() const override { return lastSendDone_; }
    std::optional<devices::Received> receive() override;
    void setBreak(bool on) override;
    bool pollBreakDetected() override;
    void setOutputs(bool dtr, bool rts) override;
    devices::ModemInputs pollModemInputs() override;

    // As for a host serial device.
    void lookAtMostEvery(devices::Nanos interval);
    void reopenWhenBack(devices::Nanos every);

    bool vanished() const { return !connection_; }
    bool present() const override { return !vanished(); }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return taken_; }
    const LineUrl& url() const { return url_; }

  private:
    NetworkLine(LineUrl url, std::vector<Endpoint> endpoints, const devices::TimeSource& time,
                Warn warn);
    bool rfc2217() const { return url_.scheme == LineUrl::Scheme::rfc2217; }
    void connected(int fd);  // a connection is made: sets the remote port up
    void setUp();            // the line's settings to the server, once it agreed to COM-PORT
    void askFrame();
    void noAnswer(const devices::Frame& f);  // says once why the frame goes unconfirmed
    void command(std::uint8_t code, std::vector<std::uint8_t> value);
    void look();
    void pump();
    void retry();
    void lostIt();
    void toldBackOnceItStays();
    void answered(const ComPortCommand& c);
    void arrived(std::uint8_t value);
    void told(TelnetCodec::Fault f);

    LineUrl url_;
    std::vector<Endpoint> endpoints_;
    const devices::TimeSource& time_;
    Warn warn_;
    TelnetCodec codec_{TelnetCodec::Role::client};
    std::unique_ptr<Connection> connection_;
    int connecting_ = -1;  // a connection being made again
    std::size_t nextEndpoint_ = 0;
    devices::Nanos retryEvery_ = 0;
    devices::Nanos backOff_ = 0;  // between attempts: longer while it keeps dropping at once
    std::optional<devices::Nanos> nextTry_;
    std::optional<devices::Nanos> lastTry_;
    std::optional<devices::Nanos> backSince_;  // made again, not yet told back
    bool setUp_ = false;

    devices::Frame frame_;     // as the server answered it
    devices::Frame asked_;     // as the program set it
    unsigned awaiting_ = 0;    // settings asked and not yet answered, one bit each
    bool unanswered_ = false;  // a frame went unanswered: the next are not waited for
    bool frameWarned_ = false;
    std::optional<std::pair<bool, bool>> outputs_;  // DTR and RTS as the program set them
    bool breakOn_ = false;
    std::vector<TelnetCodec::Fault> faultsTold_;

    Receiver received_;
    devices::Received nextFlags_;  // the line errors the server told for the next character
    bool breakSeen_ = false;
    devices::Nanos breakFrom_ = 0;                   // when the break told began on the line
    std::optional<devices::Nanos> breakEndsAt_;      // when the character after it is due
    std::optional<devices::ModemInputs> modemTold_;  // as the server last notified them
    bool modemLines_ = false;  // the server answered for DTR or RTS: its port has the lines
    devices::Nanos lookInterval_ = 0;
    std::optional<devices::Nanos> lastLook_;
    devices::Nanos lastSendDone_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;
};

}  // namespace net
