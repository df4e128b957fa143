#include "endbanner/endbanner.h"

#include <array>
#include <string>
#include <string_view>

#include "machine/dos.h"
#include "machine/iso8859_5.h"
#include "machine/platform.h"
#include "machine/serial_service.h"

namespace endbanner {

namespace {

constexpr std::string_view kNewLine = "\r\n";
constexpr std::string_view kFrame = "    <===============================>";
constexpr std::array<std::u8string_view, 1> kMessageSource = {
    u8"    <  Конец работы программы VKT   >"};
constexpr auto kMessageTable =
    machine::iso8859_5::table<machine::iso8859_5::totalLength(kMessageSource)>(kMessageSource);
constexpr std::string_view kMessage = kMessageTable.views()[0];
static_assert(kFrame.size() == 37 && kMessage.size() == 37);

namespace dos = machine::dos;
namespace serial = machine::serial;

constexpr std::uint8_t kWriteFailed = 1;

struct Piece {
    std::uint16_t offset;
    std::uint16_t length;
};

void terminate(machine::Platform& m, std::uint8_t code) {
    machine::Regs r;
    r.ax = machine::ax(dos::kEnd, code);
    m.interrupt(dos::kInterrupt, r);
}

}  // namespace

std::vector<std::uint8_t> EndBanner::buildImage(machine::Platform& m, std::uint16_t segment) {
    std::string texts;
    auto append = [&texts](std::string_view text) {
        Piece p{static_cast<std::uint16_t>(machine::Platform::kTrapSize + texts.size()),
                static_cast<std::uint16_t>(text.size())};
        texts += text;
        return p;
    };
    const Piece newLine = append(kNewLine);
    const Piece frame = append(kFrame);
    const Piece message = append(kMessage);
    const Piece failure = append(
        "endbanner: the banner could not be written to standard output; "
        "check the disk or pipe it goes to\r\n");

    const std::vector<Piece> banner = {newLine, frame, newLine, message, newLine, frame, newLine};
    const auto index = m.addRoutine([&m, segment, banner, failure](machine::Regs&) {
        // Write to a handle; true when every byte of the piece went out.
        auto write = [&m, segment](std::uint16_t handle, const Piece& piece) {
            machine::Regs r;
            r.ax = machine::ax(dos::kWriteHandle);
            r.bx = handle;
            r.cx = piece.length;
            r.ds = segment;
            r.dx = piece.offset;
            m.interrupt(dos::kInterrupt, r);
            return !r.flag(machine::Regs::CF) && r.ax == piece.length;
        };
        for (const Piece& piece : banner) {
            if (!write(dos::kStdout, piece)) {
                write(dos::kStderr, failure);
                terminate(m, kWriteFailed);
            }
        }
        // Function 4 on channel 0: the plotter's channel (1 by default) is never the one this
        // call could reconfigure, and no channel's line is touched by a service that lacks it.
        machine::Regs s;
        s.ax = machine::ax(serial::kExtendedControl);
        s.dx = 0;
        m.interrupt(serial::kInterrupt, s);
        terminate(m, 0);
    });
    // The entry trap, then the texts the routine prints from the image.
    std::vector<std::uint8_t> image(machine::Platform::kTrapSize + texts.size());
    const auto trap = machine::Platform::trapBytes(index);
    std::copy(trap.begin(), trap.end(), image.begin());
    std::copy(texts.begin(), texts.end(), image.begin() + machine::Platform::kTrapSize);
    return image;
}

}  // namespace endbanner
