#include "app/screen_log.h"

#include "host/charset.h"

namespace app {

namespace {

// A line this long without an end is cut, so that the buffer stays small.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

void ScreenLog::endLine() {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line_.data());
    write_(host::renderForUtf8Terminal(std::span(bytes, line_.size())) + '\n');
    line_.clear();
    told_.clear();
    returned_ = false;
}

void ScreenLog::tellOpen() {
    if (!open_ || line_ == told_) return;
    told_ = line_;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line_.data());
    open_(host::renderForUtf8Terminal(std::span(bytes, line_.size())));
}

void ScreenLog::screen(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        switch (b) {
            case '\n':
                endLine();
                break;
            case '\r':
                returned_ = true;
                break;
            case '\b':
                if (!line_.empty()) line_.pop_back();
                break;
            case '\a':
                break;
            default:
                if (returned_ && !line_.empty()) endLine();
                returned_ = false;
                line_ += static_cast<char>(b);
                if (line_.size() >= kMaxLine) endLine();
                break;
        }
    }
}

void ScreenLog::message(std::string_view text) {
    if (!line_.empty()) endLine();
    write_(std::string(text) + '\n');
}

void ScreenLog::finish() {
    if (!line_.empty()) endLine();
}

}  // namespace app
