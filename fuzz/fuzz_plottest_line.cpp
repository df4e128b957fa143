// plottest against a line that answers every block with whatever bytes, line errors and
// breaks: it reports, counts and goes on, and the session ends as the keys run out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "devices/serial_line.h"
#include "fuzz/session.h"

namespace {

// Frames blocks as the plotter does (LF opens, LF closes) and answers each with the next
// chunk of the input: a length byte (bits 3-0 characters, bit 4 a break after them, bits 7-5
// a line fault on the first character: 1 parity, 2 framing, 3 overrun), then the characters.
// When the input is spent it answers as a ready plotter, so the run goes on to its end.
class ScriptedPeer final : public devices::LinePeer {
  public:
    ScriptedPeer(devices::PeerPort& end, std::span<const std::uint8_t> script)
        : end_(end), script_(script) {}

    void onReceive(const devices::Received& ch, devices::Nanos at) override {
        if (ch.value != '\n') return;
        open_ = !open_;
        if (!open_) answer(at);
    }

  private:
    void answer(devices::Nanos at) {
        if (script_.empty()) {
            devices::Nanos start = std::max(at + kBusy, end_.pollTransmitDoneAt());
            for (char c : std::string_view("TTTT\r"))
                end_.sendAt(static_cast<std::uint8_t>(c), start);
            return;
        }
        const std::uint8_t head = script_.front();
        script_ = script_.subspan(1);
        const std::size_t n = std::min<std::size_t>(head & 0x0F, script_.size());
        const int fault = head >> 5;
        devices::Nanos start = std::max(at + kBusy, end_.pollTransmitDoneAt());
        for (std::size_t i = 0; i < n; ++i) {
            const bool first = i == 0;
            end_.sendAt(script_[i], start, first && fault == 1, first && fault == 2,
                        first && fault == 3);
        }
        script_ = script_.subspan(n);
        if (head & 0x10) {
            start = std::max(start, end_.pollTransmitDoneAt());
            end_.setBreakAt(true, start);
            end_.setBreakAt(false, start + kBreak);
        }
    }

    static constexpr devices::Nanos kBusy = 5'000'000;
    static constexpr devices::Nanos kBreak = 50'000'000;
    devices::PeerPort& end_;
    std::span<const std::uint8_t> script_;
    bool open_ = false;
};

}  // namespace

// Byte 0: bit 0 runs the resident driver first, bit 1 arms the error pause (answered by
// Enter), bit 2 asks for three cycles. The rest is the line's script.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 512) return 0;
    const bool driver = data[0] & 1;
    std::string keys = "N\r7\r\r\r\r";    // full dialog at 9600 baud: fewer polls a byte
    keys += (data[0] & 2) ? "Y01" : "N";  // pause at the first error
    keys += (data[0] & 4) ? "Y03" : "N";  // cycles
    keys += "\r";                         // subtest E
    if (data[0] & 2) keys += "H\r";       // help at the pause, then go on
    fuzzing::BudgetedPc pc(std::move(keys), fuzzing::Budget{8'000, 120'000'000'000}, driver);
    devices::SerialLine* line = pc.board().line(1);
    line->detach();
    ScriptedPeer peer(line->end(devices::SerialLine::Side::b), {data + 1, size - 1});
    line->end(devices::SerialLine::Side::b).setFrame({9600, 7, devices::Parity::none, 1});
    line->attach(devices::SerialLine::Side::b, peer);
    pc.runPlottest();
    line->detach();
    return 0;
}
