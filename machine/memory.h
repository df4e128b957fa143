#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace machine {

// The 1 MiB real-mode address space. Offsets wrap inside their segment, addresses at 1 MiB.
class Memory {
  public:
    static constexpr std::uint32_t kSize = 0x100000;

    // Zeroed by the system as pages are first touched: a session pays only for the memory
    // its programs use.
    Memory() : bytes_(static_cast<std::uint8_t*>(std::calloc(kSize, 1))) {
        if (!bytes_) throw std::bad_alloc();
    }

    static constexpr std::uint32_t linear(std::uint16_t seg, std::uint16_t off) {
        return ((std::uint32_t{seg} << 4) + off) & (kSize - 1);
    }

    std::uint8_t byte(std::uint16_t seg, std::uint16_t off) const {
        return bytes_[linear(seg, off)];
    }
    void setByte(std::uint16_t seg, std::uint16_t off, std::uint8_t v) {
        std::uint8_t& b = bytes_[linear(seg, off)];
        if (b == v) return;
        b = v;
        ++changes_;
    }
    std::uint16_t word(std::uint16_t seg, std::uint16_t off) const {
        return static_cast<std::uint16_t>(byte(seg, off) |
                                          byte(seg, static_cast<std::uint16_t>(off + 1)) << 8);
    }
    void setWord(std::uint16_t seg, std::uint16_t off, std::uint16_t v) {
        setByte(seg, off, static_cast<std::uint8_t>(v));
        setByte(seg, static_cast<std::uint16_t>(off + 1), static_cast<std::uint8_t>(v >> 8));
    }

    void write(std::uint16_t seg, std::uint16_t off, std::span<const std::uint8_t> data) {
        // In one piece unless it wraps inside its segment or at 1 MiB.
        if (off + data.size() <= 0x10000 && linear(seg, off) + data.size() <= kSize) {
            if (!data.empty()) std::memcpy(&bytes_[linear(seg, off)], data.data(), data.size());
            ++changes_;
            return;
        }
        for (std::size_t i = 0; i < data.size(); ++i)
            setByte(seg, static_cast<std::uint16_t>(off + i), data[i]);
    }
    std::vector<std::uint8_t> read(std::uint16_t seg, std::uint16_t off, std::size_t n) const {
        std::vector<std::uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = byte(seg, static_cast<std::uint16_t>(off + i));
        return out;
    }

    // Counts the writes that changed something (a block written counts as one, changed or
    // not): a poll turn that changed memory left state that the next turn may read.
    std::uint64_t changes() const { return changes_; }

  private:
    std::uint64_t changes_ = 0;
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
};

}  // namespace machine
