#pragma once

#include <sys/types.h>
#include <termios.h>

#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "devices/line_end.h"
#include "host/marked_input.h"

namespace host {

// A serial device of this computer (a tty, a USB adapter, a pty) as one end of a line.
// Opened without becoming the controlling terminal, non-blocking and held exclusively; raw,
// with parity and framing errors and breaks taken from marked input. A device that goes away
// (hang-up, I/O error, end of file) is closed and looks like a pulled cable: no modem signal,
// nothing arrives, nothing leaves; until it is back, if the owner asks for that.
//
// The driver hands over at once what its buffer holds; here the characters are given out one
// character time apart, as a receiver takes them off the wire, so a serial service polling a
// one-byte register sees them as it would on a line. A device without modem lines (a pty)
// has no wire of its own: it carries whole bytes at any setting, and stands for a device that
// is switched on (DSR, CTS and carrier on) while it is open. Like a UART, it holds a bounded
// amount: past it characters are lost and the next one carries the overrun flag, and each look
// reads a bounded amount, so a device that floods the line costs neither memory nor time.
class SerialDevice final : public devices::LineEnd {
  public:
    using Warn = std::function<void(const std::string&)>;

    // Opens `path`, or says why it could not and what to do.
    static std::variant<std::unique_ptr<SerialDevice>, std::string> open(
        const std::string& path, const devices::TimeSource& time, Warn warn);
    // Serves an open descriptor that delivers plain bytes (the master side of a pty); the
    // descriptor stays the caller's.
    static std::unique_ptr<SerialDevice> adoptPlain(int fd, std::string name,
                                                    const devices::TimeSource& time, Warn warn);
    ~SerialDevice() override;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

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

    // Looks at the device itself at most once per `interval` of the time source, so a program
    // polling the line in a tight loop costs the host little; 0 (the default) looks at every
    // call, for a caller that waits in poll() on fd().
    void lookAtMostEvery(devices::Nanos interval);

    // From now on a device that went away is tried again every `every` of the time source;
    // once it opens, it gets the line's settings back and the warning says so. A pty named by
    // its number never comes back (the number goes to the next pty made, someone else's), and
    // one named through a link only once the link has been made anew.
    void reopenWhenBack(devices::Nanos every);

    bool vanished() const { return fd_ < 0; }
    bool present() const override { return !vanished(); }
    // Gone and not tried again: no retry asked for, or a pty named by its number.
    bool goneForGood() const { return fd_ < 0 && retryEvery_ == 0; }
    // When it next tries to reopen a device that went away; none while it is open or when it
    // is not to be reopened.
    std::optional<devices::Nanos> retryAt() const {
        if (fd_ >= 0 || retryEvery_ == 0) return std::nullopt;
        return nextTry_.value_or(0);
    }
    // Characters handed to send() and taken by receive() so far.
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return taken_; }
    // When the next character already read from the device is due; none if none waits.
    std::optional<devices::Nanos> nextArrivalAt() const;
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    struct Opened {
        int fd;
        termios original;
    };
    static std::variant<Opened, std::string> openPort(const std::string& path);
    void retry();

    SerialDevice(int fd, std::string path, const devices::TimeSource& time, Warn warn, bool owned,
                 bool marked);
    void look();   // pump() and the modem lines, unless looked at just now
    void pump();   // moves what the device has delivered into the queue
    void flush();  // writes what the device would not take before
    void lost(const std::string& why);
    void release();      // puts the device back as found and closes it
    void notePtyName();  // what tells a pty that is back from someone else's

    // The link a pty was opened through, as it was then; none for a pty named by its number.
    struct LinkId {
        dev_t dev;
        ino_t ino;
        timespec changed;
    };

    int fd_;
    std::optional<termios> original_;  // the settings found at open
    std::string path_;
    const devices::TimeSource& time_;
    Warn warn_;
    devices::Frame frame_;
    bool owned_;
    bool marked_;
    bool frameWarned_ = false;
    bool hasModemLines_ = true;
    devices::Nanos retryEvery_ = 0;  // 0: a device that went away stays away
    std::optional<devices::Nanos> nextTry_;
    bool isPty_ = false;
    std::optional<LinkId> ptyLink_;
    struct Arrival {
        devices::Received ch;
        devices::Nanos at;
    };
    void arrived(const devices::Received& r);

    std::deque<Arrival> received_;
    std::optional<devices::Nanos> lastArrival_;
    std::vector<std::uint8_t> pending_;
    bool breakSeen_ = false;
    bool breakOn_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;
    std::optional<std::pair<bool, bool>> outputs_;  // DTR and RTS as last set
    devices::Nanos lookInterval_ = 0;
    std::optional<devices::Nanos> lastLook_;
    devices::ModemInputs modem_;
    devices::Nanos lastSendDone_ = 0;
    MarkedInputDecoder decoder_;
};

}  // namespace host
