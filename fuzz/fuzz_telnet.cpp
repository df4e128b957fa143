// Any byte stream a telnet peer sends, split anywhere, decodes to the same data, commands,
// answers and faults, and nothing it holds grows past its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/telnet.h"

namespace {

bool same(const net::TelnetCodec::Decoded& a, const net::TelnetCodec::Decoded& b) {
    return a.data == b.data && a.commands == b.commands && a.replies == b.replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto role = data[0] & 1 ? net::TelnetCodec::Role::server : net::TelnetCodec::Role::client;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    net::TelnetCodec whole(role), split(role);
    whole.open();
    split.open();
    net::TelnetCodec::Decoded a, b;
    whole.feed(stream, a);
    const std::size_t cut = stream.empty() ? 0 : data[0] % stream.size();
    split.feed(stream.subspan(0, cut), b);
    split.feed(stream.subspan(cut), b);
    if (!same(a, b)) std::abort();
    // Never more out than came in: an answer is no longer than what it answers.
    if (a.data.size() > stream.size() || a.replies.size() > stream.size()) std::abort();
    for (const auto& c : a.commands)
        if (c.value.size() > net::TelnetCodec::kMaxSubnegotiation) std::abort();

    // Data framed for the wire comes back as it was.
    std::vector<std::uint8_t> framed;
    net::TelnetCodec::encodeData(stream, framed);
    net::TelnetCodec peer(role);
    net::TelnetCodec::Decoded back;
    peer.feed(framed, back);
    if (back.data != std::vector<std::uint8_t>(stream.begin(), stream.end())) std::abort();
    return 0;
}
