// Any command stream, cut into blocks anywhere: the pen stays in the field, on a pen that
// exists, and the drawing stays renderable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plotter/drawing.h"
#include "plotter/interpreter.h"
#include "plotter/settings.h"
#include "plotter/svg.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkPen(const plotter::Interpreter& in, const plotter::Settings& s) {
    const plotter::Point p = in.position();
    check(p.x >= 0 && p.x <= s.limitX && p.y >= 0 && p.y <= s.limitY);
    check(in.pen() >= 0 && in.pen() <= 5);
}

}  // namespace

// Byte 0 sets the switches: bit 0 syntax control off, bits 1-4 dead sensors, bit 5 a small
// field. The rest is command text; a NUL byte ends a block, an 0x01 byte is the ready query.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    plotter::Settings settings;
    settings.syntaxCheck = (data[0] & 1) == 0;
    settings.deadSensors = static_cast<std::uint8_t>(data[0] >> 1 & 0x0F);
    if (data[0] & 0x20) settings.limitX = settings.limitY = 100;
    plotter::Drawing drawing;
    plotter::Interpreter in(settings, drawing);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t from = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\0' && text[i] != '\x01') continue;
        const auto out = in.feed(text.substr(from, i - from));
        check(std::isfinite(out.travel) && out.travel >= 0);
        checkPen(in, settings);
        if (i < text.size() && text[i] == '\x01') {
            check(std::isfinite(in.endStream().travel));
            checkPen(in, settings);
        }
        from = i + 1;
    }
    in.endStream();
    checkPen(in, settings);
    plotter::SvgOptions picture;
    picture.width = settings.limitX;
    picture.height = settings.limitY;
    picture.travel = true;
    check(!plotter::toSvg(drawing, picture).empty());
    return 0;
}
