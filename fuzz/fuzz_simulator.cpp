// Any byte stream a computer can send the plotter, with line errors and breaks: the plotter
// answers every block it ends, and every answer is one status character four times and CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/serial_line.h"
#include "plotter/settings.h"
#include "plotter/simulator.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

class ManualTime final : public devices::TimeSource {
  public:
    devices::Nanos read() const override { return now_; }
    void advance(devices::Nanos by) { now_ += by; }

  private:
    devices::Nanos now_ = 0;
};

}  // namespace

// Byte 0 sets the switches: bit 0 checksum, bit 1 syntax control off, bit 2 eight-bit frame.
// Then every byte is sent as it is, except the escape FFh, whose next byte says what to do:
// bits 7-6 00 send the next byte with a parity error (bit 0) or framing error (bit 1),
// 01 start a break, 10 end it, 11 wait (bits 5-0) times 50 ms.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    ManualTime time;
    devices::SerialLine line(time);
    plotter::Settings settings;
    settings.checksum = data[0] & 1;
    settings.syntaxCheck = (data[0] & 2) == 0;
    if (data[0] & 4) settings.frame.dataBits = 8;
    settings.drawRate = 0;  // travel takes no time: replies come quickly
    plotter::Simulator sim(line.end(devices::SerialLine::Side::b), settings);
    line.attach(devices::SerialLine::Side::b, sim);
    devices::SerialLine::End& pc = line.end(devices::SerialLine::Side::a);
    pc.setFrame(settings.frame);
    pc.setOutputs(true, true);

    std::string replies;
    auto collect = [&] {
        while (auto r = pc.receive()) {
            check(!r->parityError && !r->framingError && !r->overrun);
            replies += static_cast<char>(r->value);
        }
    };
    const devices::Nanos charTime = settings.frame.charTime();
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            const std::uint8_t op = data[++i];
            switch (op >> 6) {
                case 0:
                    if (i + 1 < size) {
                        const std::uint8_t value = data[++i];
                        line.catchUp();
                        pc.sendAt(value, time.now(), op & 1, op & 2);
                        time.advance(charTime);
                    }
                    break;
                case 1:
                    pc.setBreak(true);
                    time.advance(charTime);
                    break;
                case 2:
                    pc.setBreak(false);
                    time.advance(charTime);
                    break;
                default:
                    time.advance(devices::Nanos{50'000'000} * (op & 0x3F));
                    break;
            }
        } else {
            pc.send(data[i]);
            time.advance(charTime);
        }
        collect();
    }
    pc.setBreak(false);
    // An open block times out; then every reply still queued arrives.
    time.advance(settings.blockTimeout + charTime);
    line.catchUp();
    const devices::Nanos lastOut = line.end(devices::SerialLine::Side::b).pollTransmitDoneAt();
    if (lastOut > time.now()) time.advance(lastOut - time.now());
    time.advance(charTime);
    collect();

    check(replies.size() == 5 * sim.blocks());
    for (std::size_t at = 0; at < replies.size(); at += 5) {
        const char status = replies[at];
        check(status == 'T' || status == 'R' || status == 'A');
        check(replies.compare(at, 4, std::string(4, status)) == 0);
        check(replies[at + 4] == '\r');
    }
    return 0;
}
