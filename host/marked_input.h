#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "devices/line_end.h"

namespace host {

// Decodes what a terminal driver delivers with parity checking and error marking on:
// FF FF is the byte FFh, FF 00 00 a break, FF 00 c the byte c received with an error (the
// driver marks parity and framing errors alike; they are given as parity errors). Sequences
// may be split across reads: the decoder keeps the unfinished part.
class MarkedInputDecoder {
  public:
    using OnByte = std::function<void(const devices::Received&)>;
    using OnBreak = std::function<void()>;

    MarkedInputDecoder(OnByte onByte, OnBreak onBreak)
        : onByte_(std::move(onByte)), onBreak_(std::move(onBreak)) {}

    void feed(std::span<const std::uint8_t> bytes);

  private:
    enum class State { plain, afterFF, afterFF00 };
    OnByte onByte_;
    OnBreak onBreak_;
    State state_ = State::plain;
};

}  // namespace host
