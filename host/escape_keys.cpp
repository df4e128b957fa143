#include "host/escape_keys.h"

#include <charconv>

namespace host {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
// No key's sequence has more parameter bytes than this.
constexpr std::size_t kMaxParams = 16;

// Scan codes of the PC keyboard.
constexpr std::uint8_t kF1 = 0x3B, kF6 = 0x40, kF11 = 0x85, kF12 = 0x86;
constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D,
                       kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53,
                       kBackTab = 0x0F, kBackspace = 0x0E;
constexpr std::uint8_t kBs = 0x08, kDelByte = 0x7F;

// A byte as the PC's key: the terminal's Backspace (DEL, or BS as Ctrl-H and some terminals
// send it) is the PC's Backspace, BS with its scan code; any other byte is its own character.
machine::Key plainKey(std::uint8_t byte) {
    if (byte == kBs || byte == kDelByte) return static_cast<machine::Key>(kBackspace << 8 | kBs);
    return byte;
}

// The key of a final letter (CSI or SS3): arrows, Home, End, F1-F4, Shift-Tab.
std::optional<std::uint8_t> letterKey(std::uint8_t final) {
    switch (final) {
        case 'A':
            return kUp;
        case 'B':
            return kDown;
        case 'C':
            return kRight;
        case 'D':
            return kLeft;
        case 'H':
            return kHome;
        case 'F':
            return kEnd;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return static_cast<std::uint8_t>(kF1 + (final - 'P'));
        case 'Z':
            return kBackTab;
        default:
            return std::nullopt;
    }
}

// The key of "CSI n ~" (VT220 and xterm numbering).
std::optional<std::uint8_t> tildeKey(int n) {
    if (n >= 11 && n <= 15) return static_cast<std::uint8_t>(kF1 + (n - 11));
    if (n >= 17 && n <= 21) return static_cast<std::uint8_t>(kF6 + (n - 17));
    switch (n) {
        case 1:
        case 7:
            return kHome;
        case 2:
            return kIns;
        case 3:
            return kDel;
        case 4:
        case 8:
            return kEnd;
        case 5:
            return kPgUp;
        case 6:
            return kPgDn;
        case 23:
            return kF11;
        case 24:
            return kF12;
        default:
            return std::nullopt;
    }
}

}  // namespace

void EscapeKeyDecoder::finish(std::uint8_t final, std::vector<machine::Key>& out) {
    std::optional<std::uint8_t> key;
    if (final == '~') {
        // The first parameter names the key; a modifier after ';' is not the PC's to see.
        int n = -1;
        const auto semi = params_.find(';');
        const std::string first = params_.substr(0, semi);
        auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), n);
        if (ec == std::errc{} && p == first.data() + first.size()) key = tildeKey(n);
    } else if (params_.empty() || params_.starts_with("1;")) {
        key = letterKey(final);
    }
    if (overlong_) key.reset();
    // A sequence for something the PC has no key for (a mouse, a focus report) is dropped.
    if (key) out.push_back(machine::extendedKey(*key));
    state_ = State::idle;
    params_.clear();
    overlong_ = false;
}

bool EscapeKeyDecoder::csiByte(std::uint8_t byte, std::vector<machine::Key>& out) {
    if (byte == '[' && params_.empty()) {
        state_ = State::linuxF;
        return true;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        // Past the bound the sequence is still swallowed whole, just not kept.
        if (params_.size() < kMaxParams)
            params_ += static_cast<char>(byte);
        else
            overlong_ = true;
        return true;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        finish(byte, out);
        return true;
    }
    // Not a sequence after all: what came so far is dropped, this byte goes on.
    state_ = State::idle;
    params_.clear();
    overlong_ = false;
    return false;
}

void EscapeKeyDecoder::feed(std::uint8_t byte, Clock::time_point now,
                            std::vector<machine::Key>& out) {
    switch (state_) {
        case State::idle:
            break;
        case State::escape:
            if (byte == '[') {
                state_ = State::csi;
                return;
            }
            if (byte == 'O') {
                state_ = State::ss3;
                return;
            }
            // ESC before any other byte is the Esc key itself (or Alt with that key).
            out.push_back(kEsc);
            state_ = State::idle;
            break;
        case State::ss3:
            state_ = State::idle;
            if (auto key = letterKey(byte)) {
                out.push_back(machine::extendedKey(*key));
                return;
            }
            if (byte >= 0x40 && byte <= 0x7E) return;  // an SS3 key the PC lacks
            break;
        case State::linuxF:
            // The Linux console's F1 to F5: ESC [ [ A to E.
            state_ = State::idle;
            if (byte >= 'A' && byte <= 'E') {
                out.push_back(machine::extendedKey(static_cast<std::uint8_t>(kF1 + (byte - 'A'))));
                return;
            }
            break;
        case State::csi:
            if (csiByte(byte, out)) return;
            break;
    }
    if (byte == kEsc) {
        state_ = State::escape;
        since_ = now;
        return;
    }
    out.push_back(plainKey(byte));
}

void EscapeKeyDecoder::expire(Clock::time_point now, std::vector<machine::Key>& out) {
    const auto due = deadline();
    if (!due || now < *due) return;
    // Only a lone ESC is a key; half a sequence that stopped coming is noise.
    if (state_ == State::escape) out.push_back(kEsc);
    state_ = State::idle;
    params_.clear();
    overlong_ = false;
}

std::optional<EscapeKeyDecoder::Clock::time_point> EscapeKeyDecoder::deadline() const {
    if (state_ == State::idle) return std::nullopt;
    return since_ + kLoneEscWait;
}

}  // namespace host
