#pragma once

#include <cstdint>

namespace machine {

// AX for a service call: the function in AH, its argument in AL.
inline constexpr std::uint16_t ax(std::uint8_t function, std::uint8_t al = 0) {
    return static_cast<std::uint16_t>(function << 8 | al);
}

// The register file as handlers and far-called routines take and give it back.
struct Regs {
    static constexpr std::uint16_t CF = 0x0001;
    static constexpr std::uint16_t ZF = 0x0040;
    static constexpr std::uint16_t IF = 0x0200;

    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::uint16_t si = 0, di = 0, bp = 0, sp = 0;
    std::uint16_t cs = 0, ip = 0, ds = 0, es = 0, ss = 0;
    std::uint16_t flags = 0x0202;  // bit 1 always reads 1 on this processor

    static std::uint8_t lo(std::uint16_t r) { return static_cast<std::uint8_t>(r); }
    static std::uint8_t hi(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
    static void setLo(std::uint16_t& r, std::uint8_t v) {
        r = static_cast<std::uint16_t>((r & 0xFF00) | v);
    }
    static void setHi(std::uint16_t& r, std::uint8_t v) {
        r = static_cast<std::uint16_t>((r & 0x00FF) | v << 8);
    }

    std::uint8_t al() const { return lo(ax); }
    std::uint8_t ah() const { return hi(ax); }
    std::uint8_t bl() const { return lo(bx); }
    std::uint8_t bh() const { return hi(bx); }
    std::uint8_t cl() const { return lo(cx); }
    std::uint8_t ch() const { return hi(cx); }
    std::uint8_t dl() const { return lo(dx); }
    std::uint8_t dh() const { return hi(dx); }
    void setAl(std::uint8_t v) { setLo(ax, v); }
    void setAh(std::uint8_t v) { setHi(ax, v); }
    void setBl(std::uint8_t v) { setLo(bx, v); }
    void setBh(std::uint8_t v) { setHi(bx, v); }
    void setCl(std::uint8_t v) { setLo(cx, v); }
    void setCh(std::uint8_t v) { setHi(cx, v); }
    void setDl(std::uint8_t v) { setLo(dx, v); }
    void setDh(std::uint8_t v) { setHi(dx, v); }

    bool flag(std::uint16_t f) const { return (flags & f) != 0; }
    void setFlag(std::uint16_t f, bool on) {
        flags = static_cast<std::uint16_t>(on ? (flags | f) : (flags & ~f));
    }

    bool operator==(const Regs&) const = default;
};

}  // namespace machine
