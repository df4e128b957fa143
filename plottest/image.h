#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "plottest/scripts.h"
#include "plottest/texts.h"

namespace plottest {

// The program's variables, each at its own place in the image.
enum class Var : std::uint8_t {
    // LineParams, seven bytes in this order.
    checksumOn,
    errorLimit,
    stopOnError,
    repeatsLeft,
    repeatsSet,
    lineInitByte,
    channel,
    standardParams,  // 7 bytes
    pendingParams,   // 7 bytes
    lengthCode,
    baudBitsTable,  // 8 bytes
    runMode,
    dialogActive,
    errorSeen,
    runLevel,  // word: the call level the exits unwind to
    errorCount,
    cycleCount,
    maxSubtest,
    selectedSubtest,
    replyBuffer,  // 5 bytes
    expectedReply,
    retryFlag,
    pollBudget,     // word
    bitTable,       // 8 words: the start of the report line of bit 7 down to bit 0
    ownCall,        // 1 while the program itself calls a subtest entry
    fullCheckCall,  // 1 while the full check calls one of its members
    runCounter,     // the down-counter of a run of identical sends
    count
};

inline constexpr std::size_t kLineParamsSize = 7;

// Code that the image holds as callback traps.
enum class Code : std::uint8_t { standaloneStart, monitorEntry, subtest };

// Where everything lies in the image. One table, walked in order, places the header, the
// script table, the directory template, the entry points, the variables and the messages.
class ImageLayout {
  public:
    ImageLayout();

    std::uint16_t var(Var v) const { return vars_[static_cast<std::size_t>(v)]; }
    std::uint16_t varSize(Var v) const;
    // The length byte of a counted message.
    std::uint16_t message(Msg m) const { return messages_[static_cast<std::size_t>(m)]; }
    std::uint16_t block(Block b) const { return blocks_[static_cast<std::size_t>(b)]; }
    static std::uint16_t blockLength(Block b) {
        return static_cast<std::uint16_t>(kBlocks[static_cast<std::size_t>(b)].size());
    }
    std::uint16_t directoryTemplate() const { return directoryTemplate_; }
    std::uint16_t standaloneStart() const { return standaloneStart_; }
    std::uint16_t monitorEntry() const { return monitorEntry_; }
    // Entry point of subtest k, 1 to 14.
    std::uint16_t entry(int k) const { return entries_[static_cast<std::size_t>(k - 1)]; }
    std::size_t size() const { return size_; }

    // The image as stored; `trap` gives the callback trap bytes of each piece of code
    // (the subtest number for Code::subtest, 0 otherwise).
    using TrapBytes = std::array<std::uint8_t, 4>;
    std::vector<std::uint8_t> build(const std::function<TrapBytes(Code, int)>& trap) const;

  private:
    // The header with the subtest directory and its template; the counted texts and the bit
    // table that points into them.
    void putHeader(std::vector<std::uint8_t>& image) const;
    void putTexts(std::vector<std::uint8_t>& image) const;
    std::array<std::uint16_t, static_cast<std::size_t>(Var::count)> vars_{};
    std::array<std::uint16_t, static_cast<std::size_t>(Msg::count)> messages_{};
    std::array<std::uint16_t, static_cast<std::size_t>(Block::count)> blocks_{};
    std::array<std::uint16_t, 14> entries_{};
    std::uint16_t directoryTemplate_ = 0;
    std::uint16_t standaloneStart_ = 0;
    std::uint16_t monitorEntry_ = 0;
    std::size_t size_ = 0;
};

// The 14-character name of subtest k: "TECTA k PA1175".
std::array<char, 14> subtestName(int k);

}  // namespace plottest
