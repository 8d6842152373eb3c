#include "net/NetworkHeader.h"
#include "net/PacketTypes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

namespace Network {
std::atomic<uint64_t> linkConnectionCount{0};
}

namespace {

constexpr uint8_t kCompactBit = 0x80;
constexpr uint8_t kPacketIdBit = 0x01;
constexpr uint8_t kReplyIdBit = 0x02;
constexpr uint8_t kWideTypeBit = 0x04;
constexpr uint8_t kPlayerIdBit = 0x20;
constexpr uint8_t kSignedBit = 0x40;

constexpr unsigned WidthCode(uint64_t length) {
    if (length < 0x100)
        return 0;
    if (length < 0x10000)
        return 1;
    if (length < 0x100000000ull)
        return 2;
    return 3;
}

constexpr size_t WidthBytes(unsigned code) { return size_t(1) << code; }

size_t PutBE(uint8_t* at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
    return bytes;
}

uint64_t GetBE(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = (value << 8) | at[i];
    return value;
}

// Leaves `signature` empty on any failure; the thread's error queue is cleared.
void Sign(EVP_PKEY* key, const uint8_t* payload, uint64_t length, std::vector<uint8_t>& signature) {
    signature.clear();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t size = 0;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestUpdate(ctx, payload, length) == 1 && EVP_DigestSignFinal(ctx, nullptr, &size) == 1;
    if (ok) {
        signature.resize(size);
        ok = EVP_DigestSignFinal(ctx, signature.data(), &size) == 1 && size <= 0xFFFF;
        signature.resize(ok ? size : 0);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok)
        ERR_clear_error();
}

} // namespace

NetworkHeader_t::NetworkHeader_t(int32_t type_, int32_t packetId_, int32_t replyId_, uint64_t playerId_, EVP_PKEY* key,
                                 uint64_t linkConnections)
    : type(type_), packetId(packetId_), replyId(replyId_), playerId(playerId_), isSigned(key != nullptr),
      signingKey(key) {
    if (signingKey)
        EVP_PKEY_up_ref(signingKey);
    const Network::EPlayerIdRule rule = Network::GetPacketType(type).playerId;
    if (playerId != kNoPlayerId)
        hasPlayerId = true;
    else if (linkConnections > 0 && rule != Network::EPlayerIdRule::NotForLinks)
        hasPlayerId = true;
    else
        hasPlayerId = rule == Network::EPlayerIdRule::Always;
}

NetworkHeader_t::NetworkHeader_t(const NetworkHeader_t& other)
    : type(other.type), payloadLength(other.GetPayloadLength()), packetId(other.packetId), replyId(other.replyId),
      wire(other.wire), playerId(other.playerId), hasPlayerId(other.hasPlayerId), isSigned(other.isSigned),
      signingKey(other.signingKey), signatureLength(other.signatureLength), signature(other.signature) {
    if (signingKey)
        EVP_PKEY_up_ref(signingKey);
}

NetworkHeader_t& NetworkHeader_t::operator=(const NetworkHeader_t& other) {
    if (this == &other)
        return *this;
    if (other.signingKey)
        EVP_PKEY_up_ref(other.signingKey);
    if (signingKey)
        EVP_PKEY_free(signingKey);
    type = other.type;
    payloadLength.store(other.GetPayloadLength());
    packetId = other.packetId;
    replyId = other.replyId;
    wire = other.wire;
    playerId = other.playerId;
    hasPlayerId = other.hasPlayerId;
    isSigned = other.isSigned;
    signingKey = other.signingKey;
    signatureLength = other.signatureLength;
    signature = other.signature;
    return *this;
}

NetworkHeader_t::~NetworkHeader_t() {
    if (signingKey)
        EVP_PKEY_free(signingKey);
}

size_t NetworkHeader_t::GetSizeFromFlagByte(uint8_t flags) {
    if (!(flags & kCompactBit))
        return kLegacySize;
    return 2 + ((flags & kWideTypeBit) ? 1 : 0) + ((flags & kPacketIdBit) ? 4 : 0) + ((flags & kReplyIdBit) ? 4 : 0) +
           WidthBytes((flags >> 3) & 3) + ((flags & kPlayerIdBit) ? 8 : 0) + ((flags & kSignedBit) ? 2 : 0);
}

size_t NetworkHeader_t::GetSize(const uint8_t* bytes, bool compact) {
    if (!compact || !bytes)
        return kLegacySize;
    return GetSizeFromFlagByte(bytes[0]);
}

size_t NetworkHeader_t::GetSize(bool compact) const {
    if (!compact)
        return kLegacySize;
    return 2 + (type >= 256 ? 1 : 0) + (packetId != -1 ? 4 : 0) + (replyId != -1 ? 4 : 0) +
           WidthBytes(WidthCode(GetPayloadLength())) + (hasPlayerId ? 8 : 0) + (isSigned ? 2 : 0);
}

size_t NetworkHeader_t::Serialize(bool compact, const uint8_t* payload) {
    const uint64_t length = GetPayloadLength();
    uint8_t* at = wire.data();
    if (!compact) {
        at[0] = uint8_t(type);
        PutBE(at + 1, uint32_t(length), 4);
        PutBE(at + 5, uint32_t(packetId), 4);
        PutBE(at + 9, uint32_t(replyId), 4);
        return kLegacySize;
    }
    const unsigned widthCode = WidthCode(length);
    uint8_t flags = kCompactBit | uint8_t(widthCode << 3);
    if (type >= 256)
        flags |= kWideTypeBit;
    if (packetId != -1)
        flags |= kPacketIdBit;
    if (replyId != -1)
        flags |= kReplyIdBit;
    if (hasPlayerId)
        flags |= kPlayerIdBit;
    if (isSigned)
        flags |= kSignedBit;
    size_t n = 0;
    at[n++] = flags;
    n += (type >= 256) ? PutBE(at + n, uint16_t(type), 2) : PutBE(at + n, uint8_t(type), 1);
    if (packetId != -1)
        n += PutBE(at + n, uint32_t(packetId), 4);
    if (replyId != -1)
        n += PutBE(at + n, uint32_t(replyId), 4);
    n += PutBE(at + n, length, WidthBytes(widthCode));
    if (hasPlayerId)
        n += PutBE(at + n, playerId, 8);
    if (isSigned) {
        // The signature covers the payload only, so that the player id can differ per recipient.
        if (signatureLength == 0 && signature.empty() && payload && signingKey) {
            Sign(signingKey, payload, length, signature);
            signatureLength = uint16_t(signature.size());
        }
        n += PutBE(at + n, signatureLength, 2);
    }
    return n;
}

void NetworkHeader_t::Deserialize() {
    const uint8_t* at = wire.data();
    if (!(at[0] & kCompactBit)) {
        type = at[0];
        payloadLength.store(GetBE(at + 1, 4));
        packetId = int32_t(GetBE(at + 5, 4));
        replyId = int32_t(GetBE(at + 9, 4));
        playerId = kNoPlayerId;
        hasPlayerId = false;
        isSigned = false;
        signatureLength = 0;
        return;
    }
    const uint8_t flags = at[0];
    size_t n = 1;
    const size_t typeBytes = (flags & kWideTypeBit) ? 2 : 1;
    type = int32_t(GetBE(at + n, typeBytes));
    n += typeBytes;
    packetId = -1;
    replyId = -1;
    if (flags & kPacketIdBit) {
        packetId = int32_t(GetBE(at + n, 4));
        n += 4;
    }
    if (flags & kReplyIdBit) {
        replyId = int32_t(GetBE(at + n, 4));
        n += 4;
    }
    const size_t width = WidthBytes((flags >> 3) & 3);
    payloadLength.store(GetBE(at + n, width));
    n += width;
    hasPlayerId = (flags & kPlayerIdBit) != 0;
    playerId = kNoPlayerId;
    if (hasPlayerId) {
        playerId = GetBE(at + n, 8);
        n += 8;
    }
    isSigned = (flags & kSignedBit) != 0;
    signatureLength = isSigned ? uint16_t(GetBE(at + n, 2)) : 0;
}

bool NetworkHeader_t::ReadSignature(std::span<const uint8_t> message) {
    signature.clear();
    if (signatureLength == 0 || message.empty())
        return signatureLength == 0;
    const size_t headerSize = GetSize(message.data(), true);
    const uint64_t length = GetPayloadLength();
    if (headerSize > message.size() || length > message.size() - headerSize ||
        signatureLength > message.size() - headerSize - length)
        return false;
    const uint8_t* from = message.data() + headerSize + length;
    signature.assign(from, from + signatureLength);
    return true;
}

uint64_t NetworkHeader_t::SetPayloadLengthOnce(uint64_t length) {
    uint64_t expected = kUnknownLength;
    if (payloadLength.compare_exchange_strong(expected, length, std::memory_order_acq_rel))
        return length;
    return expected;
}

void NetworkHeader_t::ResetToIdle() {
    type = kIdleType;
    payloadLength.store(kUnknownLength);
    packetId = -1;
    replyId = -1;
    playerId = kNoPlayerId;
    hasPlayerId = false;
    isSigned = false;
    signatureLength = 0;
    signature.clear();
    if (signingKey)
        EVP_PKEY_free(signingKey);
    signingKey = nullptr;
}
