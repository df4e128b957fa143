#include "host/marked_input.h"

namespace host {

void MarkedInputDecoder::feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        switch (state_) {
            case State::plain:
                if (b == 0xFF) {
                    state_ = State::afterFF;
                } else {
                    onByte_({b, false, false});
                }
                break;
            case State::afterFF:
                if (b == 0xFF) {
                    onByte_({0xFF, false, false});
                    state_ = State::plain;
                } else if (b == 0x00) {
                    state_ = State::afterFF00;
                } else {
                    // Not a mark the driver makes: keep both bytes rather than lose data.
                    onByte_({0xFF, false, false});
                    onByte_({b, false, false});
                    state_ = State::plain;
                }
                break;
            case State::afterFF00:
                if (b == 0x00) {
                    onBreak_();
                } else {
                    onByte_({b, true, false});
                }
                state_ = State::plain;
                break;
        }
    }
}

}  // namespace host
