#include "devices/line_end.h"

namespace devices {

std::string frameCode(const Frame& f) {
    const char parity = f.parity == Parity::none ? 'N' : f.parity == Parity::odd ? 'O' : 'E';
    return std::to_string(f.dataBits) + parity + std::to_string(f.stopBits);
}

std::string frameText(const Frame& f) {
    return std::to_string(f.baud) + " baud " + frameCode(f);
}

}  // namespace devices
