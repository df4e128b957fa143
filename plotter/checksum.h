#pragma once

#include <string_view>

namespace plotter {

// The block checksum its trailer carries: the sum of the text bytes from 20h up (each cut to
// its low 7 bits in a 7-bit frame), modulo 100.
int blockChecksum(std::string_view text, bool sevenBit);

}  // namespace plotter
