#include "net/telnet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using net::ComPortCommand;
using net::TelnetCodec;
using Bytes = std::vector<std::uint8_t>;
using Fault = TelnetCodec::Fault;
using Role = TelnetCodec::Role;
namespace t = net::telnet;
namespace cp = net::comport;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes repeat(const Bytes& b, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out = out + b;
    return out;
}

struct StreamCase {
    const char* name;
    Role role;
    Bytes in;
    Bytes data;
    std::vector<ComPortCommand> commands;
    Bytes replies;
    std::vector<Fault> faults;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class Stream : public testing::TestWithParam<StreamCase> {};

// Each stream decodes the same fed whole and fed one byte at a time, after the codec's own
// opening requests (so BINARY has been asked for both ways).
TEST_P(Stream, DecodesAsAWholeAndByteByByte) {
    const StreamCase& c = GetParam();
    for (const bool byByte : {false, true}) {
        SCOPED_TRACE(byByte ? "byte by byte" : "whole");
        TelnetCodec codec(c.role);
        codec.open();
        TelnetCodec::Decoded out;
        if (byByte) {
            for (std::uint8_t b : c.in) codec.feed(std::span(&b, 1), out);
        } else {
            codec.feed(c.in, out);
        }
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.commands, c.commands);
        EXPECT_EQ(out.replies, c.replies);
        EXPECT_THAT(out.faults, testing::UnorderedElementsAreArray(c.faults));
    }
}

const Bytes kBaud9600 = {0, 0, 0x25, 0x80};

INSTANTIATE_TEST_SUITE_P(
    Telnet, Stream,
    testing::Values(
        StreamCase{"PlainData", Role::client, text("TTTT\r"), text("TTTT\r"), {}, {}, {}},
        StreamCase{"DoubledIacIsOneByte",
                   Role::client,
                   text("A") + Bytes{t::kIac, t::kIac},
                   text("A") + Bytes{0xFF},
                   {},
                   {},
                   {}},
        StreamCase{"ServerAnswerOfASetting",
                   Role::client,
                   Bytes{t::kIac, t::kSb, t::kComPort, 101} + kBaud9600 + Bytes{t::kIac, t::kSe} +
                       text("T"),
                   text("T"),
                   {{cp::kSetBaudrate, kBaud9600}},
                   {},
                   {}},
        StreamCase{"IacDoubledInsideAValue",
                   Role::server,
                   Bytes{t::kIac, t::kSb, t::kComPort, cp::kSetModemstateMask, t::kIac, t::kIac,
                         t::kIac, t::kSe},
                   {},
                   {{cp::kSetModemstateMask, {0xFF}}},
                   {},
                   {}},
        StreamCase{"AgreedOptionsAnsweredOnce",
                   Role::server,
                   Bytes{t::kIac, t::kWill, t::kComPort, t::kIac, t::kWill, t::kComPort, t::kIac,
                         t::kWill, t::kBinary, t::kIac, t::kDo, t::kSuppressGoAhead},
                   {},
                   {},
                   Bytes{t::kIac, t::kDo, t::kComPort, t::kIac, t::kWill, t::kSuppressGoAhead},
                   {}},
        StreamCase{"UnknownOptionsRefusedOnceEach",
                   Role::client,
                   repeat({t::kIac, t::kWill, 1}, 3) + repeat({t::kIac, t::kDo, 24}, 3),
                   {},
                   {},
                   Bytes{t::kIac, t::kDont, 1, t::kIac, t::kWont, 24},
                   {Fault::refusedOption}},
        StreamCase{"AnAgreedOptionWithdrawn",
                   Role::client,
                   Bytes{t::kIac, t::kWill, t::kBinary, t::kIac, t::kWont, t::kBinary, t::kIac,
                         t::kWont, t::kBinary},
                   {},
                   {},
                   Bytes{t::kIac, t::kDont, t::kBinary},
                   {}},
        StreamCase{"OtherCommandsMeanNothing",
                   Role::client,
                   Bytes{t::kIac, 241, 'A', t::kIac, 249, t::kIac, t::kSe, t::kIac, 243, 'B'},
                   text("AB"),
                   {},
                   {},
                   {}},
        StreamCase{
            "SubnegotiationWithoutEndThenACommand",
            Role::client,
            Bytes{t::kIac, t::kSb, t::kComPort, 107, 0x30, t::kIac, t::kWill, 1} + text("ok"),
            text("ok"),
            {},
            Bytes{t::kIac, t::kDont, 1},
            {Fault::strayCommand, Fault::refusedOption}},
        StreamCase{"AMegabyteOfSubnegotiationIsDropped",
                   Role::server,
                   Bytes{t::kIac, t::kSb, t::kComPort, cp::kSignature} + Bytes(1 << 20, 'x') +
                       Bytes{t::kIac, t::kSe} + text("go on"),
                   text("go on"),
                   {},
                   {},
                   {Fault::longSubnegotiation}},
        StreamCase{"ACommandForTheOtherSide",
                   Role::client,
                   Bytes{t::kIac, t::kSb, t::kComPort, cp::kSetBaudrate} + kBaud9600 +
                       Bytes{t::kIac, t::kSe, t::kIac, t::kSb, t::kComPort, t::kIac, t::kSe,
                             t::kIac, t::kSb, t::kComPort, 200, t::kIac, t::kSe},
                   {},
                   {},
                   {},
                   {Fault::strayCommand}},
        StreamCase{
            "OtherOptionsSubnegotiationIgnored",
            Role::server,
            Bytes{t::kIac, t::kSb, 24, 0, 'x', t::kIac, t::kSe, t::kIac, t::kSb, t::kIac, t::kSe} +
                text("A"),
            text("A"),
            {},
            {},
            {}},
        StreamCase{"AnIacFloodIsData",
                   Role::server,
                   repeat({t::kIac, t::kIac}, 10000),
                   Bytes(10000, 0xFF),
                   {},
                   {},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetCodec, OpensWithItsRequestsAndAgreesComPort) {
    TelnetCodec client(Role::client), server(Role::server);
    const Bytes asked = client.open();
    EXPECT_EQ(asked, (Bytes{t::kIac, t::kWill, t::kComPort, t::kIac, t::kWill, t::kBinary, t::kIac,
                            t::kDo, t::kBinary}));
    EXPECT_EQ(server.open(), (Bytes{t::kIac, t::kWill, t::kBinary, t::kIac, t::kDo, t::kBinary}));
    // The server answers the client's requests; the client, having asked, answers nothing.
    TelnetCodec::Decoded atServer, atClient;
    server.feed(asked, atServer);
    EXPECT_TRUE(server.comPortAgreed());
    EXPECT_FALSE(client.comPortAgreed());
    client.feed(atServer.replies, atClient);
    EXPECT_TRUE(client.comPortAgreed());
    EXPECT_THAT(atClient.replies, testing::IsEmpty());
}

TEST(TelnetCodec, CommandsAndDataCrossBothWays) {
    TelnetCodec client(Role::client), server(Role::server);
    Bytes wire;
    TelnetCodec::encodeData(Bytes{'A', 0xFF, 'B'}, wire);
    EXPECT_EQ(wire, (Bytes{'A', 0xFF, 0xFF, 'B'}));
    client.encode({cp::kSetDatasize, {0xFF}}, wire);
    TelnetCodec::Decoded atServer;
    server.feed(wire, atServer);
    EXPECT_EQ(atServer.data, (Bytes{'A', 0xFF, 'B'}));
    EXPECT_EQ(atServer.commands, (std::vector<ComPortCommand>{{cp::kSetDatasize, {0xFF}}}));

    Bytes back;
    server.encode({cp::kNotifyModemstate, {cp::modem::kDsr}}, back);
    EXPECT_EQ(back, (Bytes{t::kIac, t::kSb, t::kComPort, 107, 0x20, t::kIac, t::kSe}));
    TelnetCodec::Decoded atClient;
    client.feed(back, atClient);
    EXPECT_EQ(atClient.commands,
              (std::vector<ComPortCommand>{{cp::kNotifyModemstate, {cp::modem::kDsr}}}));
}

TEST(Rfc2217Values, FrameSettingsAndModemState) {
    EXPECT_EQ(net::baudValue(9600), kBaud9600);
    EXPECT_EQ(net::baudFrom(kBaud9600), 9600u);
    EXPECT_EQ(net::baudFrom(Bytes{0, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(net::baudFrom(Bytes{0x25, 0x80}), std::nullopt);
    for (auto p : {devices::Parity::none, devices::Parity::odd, devices::Parity::even})
        EXPECT_EQ(net::parityFrom(net::parityValue(p)), p);
    EXPECT_EQ(net::parityFrom(4), std::nullopt);  // mark
    const devices::ModemInputs on{true, true, true, false};
    EXPECT_EQ(cp::modemState(on), 0xB0);
    EXPECT_EQ(cp::modemInputs(0xB3), on);  // the change bits are no state
}

}  // namespace
