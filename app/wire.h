#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/line_end.h"
#include "devices/time.h"
#include "devices/watched_end.h"
#include "plotter/simulator.h"

namespace app {

// The plotter line as a protocol analyser shows it, one event per line:
//   TIME > a block from the computer: its script-table name, the subtest that sends it, its
//          bytes, its checksum trailer and, with the simulator on the line, its verdict
//   TIME < a reply from the plotter, with the time since the block's last byte
//   TIME ! a line event: initialisation, break, line error, modem lines, device, panel
// TIME is emulated seconds with three decimals, when the event began. Blocks are framed as
// the plotter frames them (LF opens, LF closes, the trailer before the closing LF) and named
// from the script table, so a block that stops early shows as cut short. Lines come out in
// time order: an event waits while a block or reply that began before it is still open.
class WireLog {
  public:
    using Nanos = devices::Nanos;
    // Takes one finished line, without its line end.
    using Write = std::function<void(const std::string& line)>;

    explicit WireLog(Write write);
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // With a simulator on the line, a finished block waits for the plotter's verdict.
    void expectVerdicts(bool on) { expectVerdicts_ = on; }
    // The subtest chosen now (1 to 14): the blocks that follow belong to it. None while no
    // subtest runs.
    void subtestChosen(std::optional<int> k) { subtest_ = k; }
    // Starts every line's text with "[ch N] ", for a log that shares its output with others.
    void nameChannel(int channel) { label_ = "[ch " + std::to_string(channel) + "] "; }

    // A character from the computer; `endsAt` is when its last bit has crossed the line.
    void toPlotter(const devices::Received& ch, Nanos at, Nanos endsAt);
    // The computer's last character was replaced before it went out.
    void replaceLast(std::uint8_t value, Nanos at, Nanos endsAt);
    // A character from the plotter, as it was taken off the line.
    void toComputer(const devices::Received& ch, Nanos at);
    // The computer stopped the block it was sending (a refused send, a new start); false when
    // it was sending none.
    bool blockStopped(const std::string& why);
    void verdict(const plotter::Simulator::Verdict& v);
    void breakFrom(bool computer, bool on, Nanos at);
    void modemLines(const devices::ModemInputs& in, Nanos at);
    void event(const std::string& text, Nanos at);
    // What the plotter's answer to the latest block means beside a sound plotter's: on the
    // reply being received, or as an event when none is.
    void answerNote(const std::string& note, Nanos at);
    // An action on the plotter's front panel; a limit sensor's hint is the operator's only.
    void panel(const plotter::PanelEvent& e);
    // Writes out everything still open or waiting.
    void finish();

    // Bytes in double quotes, LF as \n, CR as \r, other control and non-ASCII bytes as \xHH.
    static std::string quote(std::string_view bytes);

  private:
    struct Entry;
    struct Block;
    struct Reply;

    Entry& open(Nanos at);
    void closeBlock(const std::string& cut);
    void finishBlock(Block& b);
    void closeReply();
    void flush();
    void limitWaiting();

    Write write_;
    std::optional<int> subtest_;
    std::string label_;
    bool expectVerdicts_ = false;
    std::deque<std::unique_ptr<Entry>> entries_;  // in order of their start
    std::unique_ptr<Block> block_;                // being sent
    std::deque<std::unique_ptr<Block>> judging_;  // sent, waiting for the plotter's verdict
    std::unique_ptr<Reply> reply_;                // being received
    std::optional<Nanos> lastBlockEnd_;
    std::optional<plotter::Simulator::Verdict> lastVerdict_;  // of the latest block
    std::optional<devices::ModemInputs> modem_;
};

// One channel of the PC on the wire log: what the chips or the serial service behind the
// channel hand to the line and take from it, and the INT 14h calls that set it up. The chips
// of a channel that no program uses still watch their lines; its modem lines and breaks show
// from the first INT 14h call on it, as they stand then.
class ChannelTap final : public devices::LineWatcher {
  public:
    using Nanos = devices::Nanos;
    ChannelTap(WireLog& log, int channel, std::string leadsTo);

    // The frame is told with the set-up call that sets it.
    void sent(std::uint8_t value, Nanos at, Nanos leavesAt) override;
    void replaced(std::uint8_t value, Nanos at, Nanos leavesAt) override;
    void received(const devices::Received& ch, Nanos at) override;
    void breakSeen(bool on, Nanos at) override;
    void breakSent(bool on, Nanos at) override;
    void modemSeen(const devices::ModemInputs& in, Nanos at) override;

    // An INT 14h call on this channel, once served; `frame` is the line's frame after it.
    void serialCall(std::uint8_t function, std::uint8_t al, std::uint8_t ah,
                    const devices::Frame& frame, Nanos at);

  private:
    WireLog& log_;
    int channel_;
    std::string leadsTo_;
    bool used_ = false;
    std::optional<devices::ModemInputs> modem_;  // as last seen before the channel was used
    bool breakIn_ = false;
    bool breakOut_ = false;
};

// The plotter's end of the line on the wire log (pa1175sim): what reaches the plotter and the
// computer's breaks. What the plotter sends is told as the computer's side takes it.
class PlotterTap final : public devices::LineWatcher {
  public:
    explicit PlotterTap(WireLog& log) : log_(log) {}
    void received(const devices::Received& ch, devices::Nanos at) override {
        log_.toPlotter(ch, at, at);
    }
    void breakSeen(bool on, devices::Nanos at) override { log_.breakFrom(true, on, at); }

  private:
    WireLog& log_;
};

}  // namespace app
