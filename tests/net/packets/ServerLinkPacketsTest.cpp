// Golden bytes of the messages between this server and the login server, relay servers and
// other game servers.
#include "net/packets/ServerLinkPackets.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/ReceivedPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian bytes appended in order.
struct Be {
    Bytes b;
    // Appends the low n bytes of v, highest first: N(0x3039, 2) gives 0x30, 0x39. n must not
    // exceed 8, because a shift by 64 bits or more is undefined. Returning the object itself lets
    // the calls be chained in wire order.
    Be& N(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // Writes the same rising bytes as the free Block function below, so a key and its expected
    // bytes match when both start from the same value. Different starts tell the keys in one
    // message apart.
    Be& Block(uint8_t first, size_t n = 64) {
        for (size_t i = 0; i < n; ++i)
            b.push_back(uint8_t(first + i));
        return *this;
    }
    // Pass false for text that runs to the end of the payload and has no closing zero byte.
    Be& Text(std::string_view t, bool terminated = true) {
        b.insert(b.end(), t.begin(), t.end());
        if (terminated)
            b.push_back(0);
        return *this;
    }
};

// Rising values rather than one repeated byte, so a shifted or reversed key would not compare
// equal.
Hash64_t Block(uint8_t first) {
    Hash64_t h;
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = uint8_t(first + i);
    return h;
}

TEST(ServerLinkPackets, RegistrationWithAndWithoutKey) {
    NetworkPacketServerInfoOnline withKey(PacketIds_t{}, {}, NetworkPacketServerInfoOnline::kType);
    withKey.port = 0x3039;
    withKey.flags = 0x0022; // online mode 2, shutting down
    withKey.address = "relay.example";
    withKey.registrationKey = Block(0x40);
    const Bytes full = Be()
                           .N(0x3039, 2).N(0x0022, 2).N(1576979, 4).N(1576979, 4).N(kLoginServerProductNumbers[0], 4)
                           .Text("relay.example").Block(0x40)
                           .b;
    EXPECT_EQ(Payload(withKey), full);
    // 17 fixed bytes are two two-byte fields, three four-byte numbers and the zero after the
    // address; 13 letters and the 64-byte key bring it to 94.
    EXPECT_EQ(full.size(), 17u + 13 + 64);

    NetworkPacketServerInfoOnline noKey(PacketIds_t{}, {}, NetworkPacketServerInfoOnline::kType);
    noKey.port = 12345;
    // The flag turns 1 into the 9 expected below. It decides about the key by itself: the key is
    // filled in and still left out, and the empty address shrinks to its zero byte.
    noKey.flags = 1 | NetworkPacketServerInfoOnline::kFlagNoKey;
    noKey.registrationKey = Block(0x40); // not sent
    EXPECT_EQ(Payload(noKey), Be().N(12345, 2).N(9, 2).N(1576979, 4).N(1576979, 4).N(kLoginServerProductNumbers[0], 4).Text("").b);

    NetworkPacketServerInfoOnlineUpdate update(PacketIds_t{}, {}, NetworkPacketServerInfoOnlineUpdate::kType);
    update.onlineMode = 3;
    update.registrationKey = Block(1);
    update.address = "a";
    update.port = 0xBEEF;
    // The update has its own order: mode, key, address and the port last.
    EXPECT_EQ(Payload(update), Be().N(3, 2).Block(1).Text("a").N(0xBEEF, 2).b);
}

TEST(ServerLinkPackets, TokenConfirmationCarriesThePoolKeyOnlyForOption0x10) {
    // The pool key is filled in for all three options, so its absence for 0x00 and 0x20 comes from
    // the option and not from an empty key.
    for (uint8_t option : {uint8_t(0x00), uint8_t(0x10), uint8_t(0x20)}) {
        NetworkPacketGameServerLoginEx request(PacketIds_t{}, {}, NetworkPacketGameServerLoginEx::kType);
        request.token = Block(0x10);
        request.accountName = "Ann";
        request.options = option;
        request.signature = {0xAA, 0xBB};
        request.serverPoolKey = Block(0x80);
        Be want;
        want.Block(0x10).Text("Ann").N(2, 8).N(kLoginServerProductNumbers[0], 4).N(kLoginServerProductNumbers[1], 4);
        // The signature is preceded by its length in eight bytes, as its size can vary.
        want.N(option, 1).N(2, 8).N(0xAA, 1).N(0xBB, 1);
        if (option == 0x10)
            want.Block(0x80);
        EXPECT_EQ(Payload(request), want.b) << int(option);
        // 82 fixed bytes, 3 for the name, 8 for the signature's length and 2 for its bytes give
        // 95, or 159 with the pool key.
        EXPECT_EQ(want.b.size(), 82u + 3 + 8 + 2 + (option == 0x10 ? 64 : 0));
    }

    NetworkPacketCheckGameServerTokenForOtherServer check(PacketIds_t{}, {},
                                                         NetworkPacketCheckGameServerTokenForOtherServer::kType);
    check.token = Block(1);
    check.signature = {7};
    check.serverPoolKey = Block(0x41);
    check.otherServerKey = "KEY";
    // This message has no option byte, and the pool key is sent without condition, between the
    // signature and the other server's key.
    EXPECT_EQ(Payload(check), Be().Block(1).N(1, 8).N(7, 1).Block(0x41).Text("KEY").b);

    NetworkPacketCheckGameServerAddress where(PacketIds_t{}, {}, NetworkPacketCheckGameServerAddress::kType);
    where.token = Block(2);
    where.signature = {7, 8};
    where.serverPoolKey = Block(0x42);
    where.host = "game.example";
    where.port = 12000;
    EXPECT_EQ(where.kType, 124);
    // The same start as the previous message, but ending in a host name and a two-byte port.
    EXPECT_EQ(Payload(where), Be().Block(2).N(2, 8).N(7, 1).N(8, 1).Block(0x42).Text("game.example").N(12000, 2).b);
}

TEST(ServerLinkPackets, ReceivedAnswers) {
    auto info = Receive<NetworkPacketGameServerLoginInfo>(63, Be().N(1, 8).N(2, 8).N(0x0102030405060708, 8).b);
    EXPECT_EQ(info->values, (std::array<uint64_t, 3>{1, 2, 0x0102030405060708}));

    auto relay = Receive<NetworkPacketRelayServerInfo>(119, Be().N(9000, 2).Text("-----BEGIN", false).b);
    EXPECT_EQ(relay->port, 9000);
    // Whatever follows the two-byte port is kept as it came, without a closing zero.
    EXPECT_EQ(std::string(relay->rest.begin(), relay->rest.end()), "-----BEGIN");

    auto carried = Receive<NetworkPacketRelay>(117, Bytes{0x80, 1, 2, 3});
    // The relayed bytes are kept whole, including the first one, so the carried message can be
    // handled as a packet of its own.
    EXPECT_EQ(carried->carried, (Bytes{0x80, 1, 2, 3}));

    auto accepted = Receive<NetworkPacketSocialServerLoginID>(56, Be().Block(5).Text("203.0.113.7").b);
    // The key takes exactly 64 bytes, and the text behind it ends at its zero byte, which is not
    // part of the result.
    EXPECT_EQ(accepted->key, Block(5));
    EXPECT_EQ(accepted->text, "203.0.113.7");
}

} // namespace
