#pragma once

// A command block as it goes out on the line, written out independently of the program and
// the simulator so that both can be checked against it.

#include <string>

namespace testing_support {

// In checksum mode every block but the 2-byte empty one loses its closing LF to the two
// decimal digits of its sum and an LF: bytes from 20h up as stored, counted with their low
// seven bits in a 7-bit frame; under subtest 2 the tens digit is raised by 2.
inline std::string wireForm(const std::string& block, bool checksum, bool sevenBit = true,
                            bool raiseTens = false) {
    if (!checksum || block.size() == 2) return block;
    unsigned sum = 0;
    for (unsigned char b : block) {
        if (b < 0x20) continue;
        sum += sevenBit ? (b & 0x7Fu) : b;
    }
    sum &= 0xFFFF;
    std::string wire = block.substr(0, block.size() - 1);
    wire += static_cast<char>('0' + sum / 10 % 10 + (raiseTens ? 2 : 0));
    wire += static_cast<char>('0' + sum % 10);
    return wire + '\n';
}

}  // namespace testing_support
