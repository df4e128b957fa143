/*
 * Finds blocks of the script table by their text, whether whole, followed by a trailer or cut
 * short, in plain linear searches. The searches compare against blockText, which views a table
 * entry without its first and last byte, and they answer with table indexes. The panel code lookup
 * stands apart and shares nothing with them.
 */
#include "app/block_table.h"

#include <algorithm>

#include "plotter/protocol.h"
#include "plottest/scripts.h"

namespace app {

std::string_view blockText(std::size_t i) {
    const std::string_view b = plottest::kBlocks[i];
    return b.substr(1, b.size() - 2);
}

std::optional<std::size_t> blockNamed(std::string_view text) {
    for (std::size_t i = 0; i < plottest::kBlockCount; ++i)
        if (blockText(i) == text) return i;
    return std::nullopt;
}

std::optional<std::size_t> blockWithTrailer(std::string_view text) {
    // A text no longer than a trailer has no block text before it; returning here also keeps the
    // unsigned subtraction below from wrapping.
    if (text.size() <= plotter::kTrailerLength) return std::nullopt;
    return blockNamed(text.substr(0, text.size() - plotter::kTrailerLength));
}

std::pair<int, std::size_t> blocksBegun(std::string_view text) {
    std::pair<int, std::size_t> found{0, 0};
    // Counts down so that the last match stored is the lowest index. With no match the index stays
    // 0 and means nothing.
    for (std::size_t i = plottest::kBlockCount; i-- > 0;) {
        const std::string_view t = blockText(i);
        const std::size_t n = std::min(text.size(), t.size());
        // For a 10-character block, texts of 0 to 11 characters can match: the first 10 are
        // compared, an 11th is not. An empty text matches every block.
        if (text.size() >= t.size() + 2 || text.substr(0, n) != t.substr(0, n)) continue;
        found = {found.first + 1, i};
    }
    return found;
}

std::string_view panelCodeMeaning(int code) {
    // The two lists of plottest's help: line and block errors (after R), command errors.
    switch (code) {
        case 0x01:
            return "line error, data lost";
        case 0x02:
            return "line error, character format garbled";
        case 0x03:
            return "line error, parity check";
        case 0x05:
            return "block checksum does not match";
        case 0x06:
            return "start of block lost";
        case 0x07:
            return "incomplete block received";
        case 0x08:
            return "block longer than allowed (end of block code present)";
        case 0x09:
            return "block longer than allowed (no end of block code)";
        case 0x0A:
            return "translation error (no such operation code)";
        case 0x0B:
            return "translation error (wrong operands)";
        case 0x0C:
            return "command syntax error";
        case 0x0D:
            return "wrong pen number in a command";
        case 0x0E:
            return "carriage on a limit switch";
        case 0x10:
            return "error while changing the pen";
        default:
            return {};
    }
}

}  // namespace app
