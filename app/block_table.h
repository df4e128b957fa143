#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace app {

// The script table's blocks as the line carries them, for whoever frames what the computer
// sent: the text of each is its bytes between the two LFs.
std::string_view blockText(std::size_t index);
// The block whose text is `text`.
std::optional<std::size_t> blockNamed(std::string_view text);
// The block whose text `text` is with a checksum trailer after it.
std::optional<std::size_t> blockWithTrailer(std::string_view text);
// How many blocks of the table `text` begins without reaching their end (or the end of their
// trailer), and the first of them: a block that stopped short.
std::pair<int, std::size_t> blocksBegun(std::string_view text);

// What a panel code (01h to 10h) means, as plottest's help names it; empty for 00h and a code
// it does not list.
std::string_view panelCodeMeaning(int code);

}  // namespace app
