#include "plottest/image.h"

#include <cassert>
#include <variant>

#include "plottest/layout.h"

namespace plottest {

namespace {

constexpr std::size_t kTrapSize = 4;
constexpr std::size_t kEntrySize = layout::kEntryCodeOffset + kTrapSize;

// A variable, its size and its stored value.
struct VarSpec {
    Var var;
    std::vector<std::uint8_t> initial;
};

// The standard parameters: no checksum, no error pause, one cycle, A2h, channel 1.
const std::vector<std::uint8_t> kStandardParams = {0, 0xFF, 0, 1, 1, 0xA2, 1};

const std::vector<VarSpec>& varTable() {
    static const std::vector<VarSpec> table = {
        {Var::checksumOn, {kStandardParams[0]}},
        {Var::errorLimit, {kStandardParams[1]}},
        {Var::stopOnError, {kStandardParams[2]}},
        {Var::repeatsLeft, {kStandardParams[3]}},
        {Var::repeatsSet, {kStandardParams[4]}},
        {Var::lineInitByte, {kStandardParams[5]}},
        {Var::channel, {kStandardParams[6]}},
        {Var::standardParams, kStandardParams},
        {Var::pendingParams, kStandardParams},
        {Var::lengthCode, {2}},
        {Var::baudBitsTable, {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}},
        {Var::runMode, {0}},
        {Var::dialogActive, {0}},
        {Var::errorSeen, {0}},
        {Var::runLevel, {0, 0}},
        {Var::errorCount, {0}},
        {Var::cycleCount, {0}},
        {Var::maxSubtest, {14}},
        {Var::selectedSubtest, {14}},
        {Var::replyBuffer, std::vector<std::uint8_t>(5, '?')},
        {Var::expectedReply, {0}},
        {Var::retryFlag, {0}},
        {Var::pollBudget, {0, 0}},
        {Var::bitTable, std::vector<std::uint8_t>(16, 0)},  // filled from the bit messages
        {Var::ownCall, {0}},
        {Var::fullCheckCall, {0}},
        {Var::runCounter, {0}},
    };
    return table;
}

struct Header {};
struct DirectoryTemplate {};
struct CodeTrap {
    Code code;
};
struct Entry {
    int subtest;
};
using Piece = std::variant<Header, Block, DirectoryTemplate, CodeTrap, Entry, Var, Msg>;

// The layout table: every piece of the image, in image order.
std::vector<Piece> pieces() {
    std::vector<Piece> p{Header{}};
    for (std::size_t b = 0; b < kBlocks.size(); ++b) p.emplace_back(static_cast<Block>(b));
    p.emplace_back(DirectoryTemplate{});
    p.emplace_back(CodeTrap{Code::standaloneStart});
    p.emplace_back(CodeTrap{Code::monitorEntry});
    for (int k = 1; k <= layout::kSubtests; ++k) p.emplace_back(Entry{k});
    for (const auto& v : varTable()) p.emplace_back(v.var);
    for (std::size_t m = 0; m < kTexts.size(); ++m) p.emplace_back(static_cast<Msg>(m));
    return p;
}

std::size_t pieceSize(const Piece& piece) {
    struct {
        std::size_t operator()(Header) const { return layout::kHeaderSize; }
        std::size_t operator()(Block b) const { return ImageLayout::blockLength(b); }
        std::size_t operator()(DirectoryTemplate) const { return 2 * layout::kSubtests; }
        std::size_t operator()(CodeTrap) const { return kTrapSize; }
        std::size_t operator()(Entry) const { return kEntrySize; }
        std::size_t operator()(Var v) const {
            return varTable()[static_cast<std::size_t>(v)].initial.size();
        }
        std::size_t operator()(Msg m) const {
            return kTexts[static_cast<std::size_t>(m)].size() + 2;
        }
    } size;
    return std::visit(size, piece);
}

void putWord(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t w) {
    image[at] = static_cast<std::uint8_t>(w);
    image[at + 1] = static_cast<std::uint8_t>(w >> 8);
}

void putJump(std::vector<std::uint8_t>& image, std::uint16_t at, std::uint16_t target) {
    image[at] = 0xE9;
    putWord(image, at + 1u, static_cast<std::uint16_t>(target - (at + 3)));
}

}  // namespace

std::array<char, 14> subtestName(int k) {
    assert(k >= 1 && k <= layout::kSubtests);
    static_assert(kFirstSubtestName.size() == 14);
    std::array<char, 14> name{};
    std::copy(kFirstSubtestName.begin(), kFirstSubtestName.end(), name.begin());
    name[6] = layout::subtestDigit(k);
    return name;
}

ImageLayout::ImageLayout() {
    for (std::size_t i = 0; i < varTable().size(); ++i)
        assert(varTable()[i].var == static_cast<Var>(i));
    std::size_t at = 0;
    for (const Piece& piece : pieces()) {
        const auto here = static_cast<std::uint16_t>(at);
        if (auto* b = std::get_if<Block>(&piece)) blocks_[static_cast<std::size_t>(*b)] = here;
        if (std::holds_alternative<DirectoryTemplate>(piece)) directoryTemplate_ = here;
        if (auto* c = std::get_if<CodeTrap>(&piece))
            (c->code == Code::standaloneStart ? standaloneStart_ : monitorEntry_) = here;
        if (auto* e = std::get_if<Entry>(&piece))
            entries_[static_cast<std::size_t>(e->subtest - 1)] = here;
        if (auto* v = std::get_if<Var>(&piece)) vars_[static_cast<std::size_t>(*v)] = here;
        if (auto* m = std::get_if<Msg>(&piece)) messages_[static_cast<std::size_t>(*m)] = here;
        at += pieceSize(piece);
    }
    size_ = at;
    assert(size_ <= 0xFFFF);
    assert(block(Block::checksumProbeBlock) == layout::kScripts);
    // Directory words hold twelve bits of entry offset.
    for ([[maybe_unused]] auto e : entries_) assert(e + kEntrySize <= 0x1000);
    // LineParams and its copies are copied as runs of seven bytes.
    assert(var(Var::channel) - var(Var::checksumOn) == kLineParamsSize - 1);
}

std::uint16_t ImageLayout::varSize(Var v) const {
    return static_cast<std::uint16_t>(varTable()[static_cast<std::size_t>(v)].initial.size());
}

void ImageLayout::putHeader(std::vector<std::uint8_t>& image) const {
    putJump(image, layout::kStandaloneJump, standaloneStart_);
    putJump(image, layout::kMonitorJump, monitorEntry_);
    putWord(image, layout::kReservedWord, 0);
    image[layout::kReservedByte] = 0xA2;
    image[layout::kNameLength] = static_cast<std::uint8_t>(kTestName.size());
    std::copy(kTestName.begin(), kTestName.end(), image.begin() + layout::kName);
    image[layout::kDirectorySize] = 2 * layout::kSubtests;
    static_assert(layout::kName + kTestName.size() == layout::kDirectorySize);
    for (int k = 1; k <= layout::kSubtests; ++k) {
        const std::uint16_t e = entry(k);
        const auto stored = static_cast<std::uint16_t>(k <= 8 ? layout::kFlag14 | e : e);
        const auto templ = static_cast<std::uint16_t>(layout::kFlag15 | stored);
        putWord(image, layout::directoryWord(k), stored);
        putWord(image, directoryTemplate_ + 2u * (k - 1), templ);
    }
    putWord(image, layout::kDirectoryEnd, 0);
}

std::vector<std::uint8_t> ImageLayout::build(
    const std::function<TrapBytes(Code, int)>& trap) const {
    std::vector<std::uint8_t> image(size_, 0);
    putHeader(image);
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
        std::copy(kBlocks[b].begin(), kBlocks[b].end(), image.begin() + blocks_[b]);

    auto putTrap = [&image](std::size_t at, const TrapBytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    putTrap(standaloneStart_, trap(Code::standaloneStart, 0));
    putTrap(monitorEntry_, trap(Code::monitorEntry, 0));
    for (int k = 1; k <= layout::kSubtests; ++k) {
        const std::uint16_t e = entry(k);
        image[e] = 0xEB;
        image[e + 1u] = layout::kEntryCodeOffset - 2;
        const auto name = subtestName(k);
        std::copy(name.begin(), name.end(), image.begin() + e + layout::kEntryNameOffset);
        putTrap(e + layout::kEntryCodeOffset, trap(Code::subtest, k));
    }

    for (const auto& v : varTable())
        std::copy(v.initial.begin(), v.initial.end(), image.begin() + var(v.var));
    putTexts(image);
    return image;
}

void ImageLayout::putTexts(std::vector<std::uint8_t>& image) const {
    for (std::size_t m = 0; m < kTexts.size(); ++m) {
        const std::string_view text = kTexts[m];
        assert(text.size() < 256);
        image[messages_[m]] = static_cast<std::uint8_t>(text.size());
        std::copy(text.begin(), text.end(), image.begin() + messages_[m] + 1);
        image[messages_[m] + 1 + text.size()] = '$';
    }

    // The bit table: the start (CR LF) of each line of the bit report, bit 7 first.
    std::size_t bit = 0;
    for (Msg m : {Msg::bitLines1, Msg::bitLines2, Msg::bitLines3}) {
        const std::string_view text = kTexts[static_cast<std::size_t>(m)];
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '\r' || text[i + 1] != '\n') continue;
            assert(bit < 8);
            putWord(image, var(Var::bitTable) + 2 * bit++,
                    static_cast<std::uint16_t>(message(m) + 1 + i));
        }
    }
    assert(bit == 8);
}

}  // namespace plottest
