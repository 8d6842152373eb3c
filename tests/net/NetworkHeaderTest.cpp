#include "net/NetworkHeader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <initializer_list>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Wire(NetworkHeader_t& h, bool compact = true, const uint8_t* payload = nullptr) {
    size_t n = h.Serialize(compact, payload);
    EXPECT_EQ(n, h.GetSize(compact));
    return Bytes(h.wire.begin(), h.wire.begin() + n);
}

NetworkHeader_t Parse(const Bytes& bytes) {
    NetworkHeader_t h;
    std::copy(bytes.begin(), bytes.end(), h.wire.begin());
    h.Deserialize();
    return h;
}

} // namespace

TEST(NetworkHeader, GoldenCompactAndLegacyBytes) {
    NetworkHeader_t small(5, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    small.SetPayloadLengthOnce(10);
    EXPECT_EQ(Wire(small), (Bytes{0x80, 0x05, 0x0A}));

    NetworkHeader_t wide(300, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    wide.SetPayloadLengthOnce(1);
    EXPECT_EQ(Wire(wide), (Bytes{0x84, 0x01, 0x2C, 0x01}));

    NetworkHeader_t ids(13, 0x01020304, 7, 0x1122334455667788ull, nullptr, 0);
    ids.SetPayloadLengthOnce(4);
    EXPECT_EQ(Wire(ids), (Bytes{0xA3, 0x0D, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x07, 0x04, 0x11, 0x22, 0x33,
                                0x44, 0x55, 0x66, 0x77, 0x88}));

    NetworkHeader_t legacy(5, -1, 7, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    legacy.SetPayloadLengthOnce(10);
    EXPECT_EQ(Wire(legacy, false),
              (Bytes{0x05, 0x00, 0x00, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x07}));
}

TEST(NetworkHeader, PayloadLengthWidths) {
    struct Case {
        uint64_t length;
        size_t width;
    };
    for (const Case& c : std::initializer_list<Case>{{0, 1},
                                                     {255, 1},
                                                     {256, 2},
                                                     {65535, 2},
                                                     {65536, 4},
                                                     {0xFFFFFFFFull, 4},
                                                     {0x100000000ull, 8}}) {
        NetworkHeader_t h(5, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
        h.SetPayloadLengthOnce(c.length);
        Bytes bytes = Wire(h);
        ASSERT_EQ(bytes.size(), 2 + c.width) << c.length;
        EXPECT_EQ(NetworkHeader_t::GetSizeFromFlagByte(bytes[0]), bytes.size());
        EXPECT_EQ(Parse(bytes).GetPayloadLength(), c.length);
    }
}

TEST(NetworkHeader, EveryFieldIs29BytesAndReadsBack) {
    NetworkHeader_t h(300, 0x7FFFFFFE, 0x10, 42, nullptr, 0);
    h.isSigned = true; // a forwarded packet: signed, signature already held
    h.signature = Bytes(5, 0xEE);
    h.signatureLength = 5;
    h.SetPayloadLengthOnce(0x100000000ull);
    Bytes bytes = Wire(h);
    ASSERT_EQ(bytes.size(), 29u);
    EXPECT_EQ(bytes[0], 0xFF);
    NetworkHeader_t back = Parse(bytes);
    EXPECT_EQ(back.type, 300);
    EXPECT_EQ(back.packetId, 0x7FFFFFFE);
    EXPECT_EQ(back.replyId, 0x10);
    EXPECT_EQ(back.GetPayloadLength(), 0x100000000ull);
    EXPECT_TRUE(back.hasPlayerId);
    EXPECT_EQ(back.playerId, 42u);
    EXPECT_TRUE(back.isSigned);
    EXPECT_EQ(back.signatureLength, 5);
}

TEST(NetworkHeader, ReadingClearsWhatTheWireDoesNotCarry) {
    Bytes legacy{0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(NetworkHeader_t::GetSizeFromFlagByte(legacy[0]), 13u);
    NetworkHeader_t h(5, 1, 1, 99, nullptr, 0);
    std::copy(legacy.begin(), legacy.end(), h.wire.begin());
    h.Deserialize();
    EXPECT_EQ(h.type, 5);
    EXPECT_EQ(h.GetPayloadLength(), 256u);
    EXPECT_EQ(h.packetId, 9);
    EXPECT_EQ(h.replyId, -1);
    EXPECT_FALSE(h.hasPlayerId);
    EXPECT_EQ(h.playerId, NetworkHeader_t::kNoPlayerId);
    EXPECT_FALSE(h.isSigned);

    Bytes compact{0x80, 0x05, 0x0A};
    std::copy(compact.begin(), compact.end(), h.wire.begin());
    h.playerId = 77;
    h.hasPlayerId = true;
    h.Deserialize();
    EXPECT_FALSE(h.hasPlayerId);
    EXPECT_EQ(h.playerId, NetworkHeader_t::kNoPlayerId);
}

TEST(NetworkHeader, PlayerIdChoiceFollowsLinkConnections) {
    uint64_t linkConnections = 0;
    auto has = [&linkConnections](int32_t type, uint64_t id = NetworkHeader_t::kNoPlayerId) {
        return NetworkHeader_t(type, -1, -1, id, nullptr, linkConnections).hasPlayerId;
    };
    EXPECT_FALSE(has(41));
    EXPECT_TRUE(has(41, 5));
    for (int32_t t : {6, 7, 28, 65, 66, 67})
        EXPECT_TRUE(has(t)) << t;
    {
        linkConnections = 1;
        EXPECT_TRUE(has(41));
        EXPECT_FALSE(has(60));
        EXPECT_FALSE(has(64));
        EXPECT_TRUE(has(60, 3));
        NetworkHeader_t h(41, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, linkConnections);
        h.SetPayloadLengthOnce(0);
        Bytes bytes = Wire(h);
        EXPECT_EQ(bytes, (Bytes{0xA0, 41, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
}

TEST(NetworkHeader, PayloadLengthIsSetOnce) {
    NetworkHeader_t h(5, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    EXPECT_EQ(h.GetPayloadLength(), NetworkHeader_t::kUnknownLength);
    EXPECT_EQ(h.SetPayloadLengthOnce(12), 12u);
    EXPECT_EQ(h.SetPayloadLengthOnce(99), 12u);
    EXPECT_EQ(h.GetPayloadLength(), 12u);
}

TEST(NetworkHeader, SignsThePayloadOnlyOnceAndReadsTheSignatureBack) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    const Bytes payload{1, 2, 3, 4, 5, 6, 7};
    NetworkHeader_t h(20, -1, -1, NetworkHeader_t::kNoPlayerId, key, 0);
    EVP_PKEY_free(key); // the header holds its own reference
    h.SetPayloadLengthOnce(payload.size());
    Bytes header = Wire(h, true, payload.data());
    ASSERT_EQ(h.signatureLength, 256);
    ASSERT_EQ(h.signature.size(), 256u);
    EXPECT_EQ(header, (Bytes{0xC0, 20, 7, 0x01, 0x00}));

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, h.signingKey), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, h.signature.data(), h.signature.size(), payload.data(), payload.size()), 1);
    EVP_MD_CTX_free(ctx);

    // Writing again keeps the signature, even over another payload.
    const Bytes first = h.signature;
    NetworkHeader_t copy = h;
    const Bytes other{9, 9, 9, 9, 9, 9, 9};
    Wire(copy, true, other.data());
    EXPECT_EQ(copy.signature, first);

    Bytes message = header;
    message.insert(message.end(), payload.begin(), payload.end());
    message.insert(message.end(), first.begin(), first.end());
    NetworkHeader_t received = Parse(header);
    ASSERT_TRUE(received.ReadSignature(message));
    EXPECT_EQ(received.signature, first);
    message.pop_back();
    EXPECT_FALSE(received.ReadSignature(message));
    EXPECT_TRUE(received.signature.empty());
}
