#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace Network {

/// Connections that carry the players of another game server. While any exists, headers of
/// most types carry a player id (the packets pass it to NetworkHeader_t's constructor).
extern std::atomic<uint64_t> linkConnectionCount;

} // namespace Network

/// The header in front of every message of the game protocol, in memory and on the wire.
/// Two wire forms: the compact form (flag byte with bit 7 set, 3 to 29 bytes), which is the only
/// one written for sending, and the fixed 13-byte legacy form. Both are read.
struct NetworkHeader_t {
    static constexpr uint64_t kUnknownLength = ~uint64_t(0);
    static constexpr uint64_t kNoPlayerId = ~uint64_t(0);
    static constexpr size_t kMaxCompactSize = 29;
    static constexpr size_t kLegacySize = 13;
    static constexpr int32_t kIdleType = 255;

    int32_t type = kIdleType;
    /// All ones until known; set once by SetPayloadLengthOnce while others may read it.
    std::atomic<uint64_t> payloadLength{kUnknownLength};
    int32_t packetId = -1;
    int32_t replyId = -1;
    /// The serialised header: written by Serialize, or filled by the receiver before Deserialize.
    std::array<uint8_t, kMaxCompactSize> wire{};
    uint64_t playerId = kNoPlayerId;
    bool hasPlayerId = false;
    bool isSigned = false;
    /// One reference owned by this header (taken on construction and copy, dropped on destruction).
    EVP_PKEY* signingKey = nullptr;
    uint16_t signatureLength = 0;
    std::vector<uint8_t> signature;

    /// The idle header of a connection that is between packets: type 255, length unknown.
    NetworkHeader_t() = default;
    /// A header for sending. Signed exactly when `key` is given; the payload length stays unknown
    /// until someone asks the packet for it. Carries a player id when one is given, or while
    /// link connections exist (`linkConnections` above 0; except types 60 and 64), or always for
    /// types 6, 7, 28, 65, 66, 67. Senders pass Network::linkConnectionCount.
    NetworkHeader_t(int32_t type, int32_t packetId, int32_t replyId, uint64_t playerId, EVP_PKEY* key,
                    uint64_t linkConnections);
    NetworkHeader_t(const NetworkHeader_t& other);
    NetworkHeader_t& operator=(const NetworkHeader_t& other);
    ~NetworkHeader_t();

    /// Header size announced by the first byte of a received header: 13 when bit 7 is clear,
    /// else the compact size its flags give.
    static size_t GetSizeFromFlagByte(uint8_t firstByte);
    /// Size of `bytes`' header (13 when `compact` is false; read from bytes[0] otherwise).
    static size_t GetSize(const uint8_t* bytes, bool compact);
    /// Size the writer would produce now from the fields (13 when `compact` is false).
    size_t GetSize(bool compact = true) const;

    /// Writes the wire bytes from the fields. A signed header whose signature is still empty
    /// signs `payload` (payloadLength bytes) first, when given; a held signature is kept.
    /// The payload length must be known. Returns the header size written.
    size_t Serialize(bool compact, const uint8_t* payload);
    /// Parses the header held in the wire bytes (copied there by the receiver) into the fields.
    void Deserialize();
    /// Copies the signature that follows the payload of a received message. Returns false (and
    /// leaves the signature empty) when the message is too short to hold it.
    bool ReadSignature(std::span<const uint8_t> message);

    uint64_t GetPayloadLength() const { return payloadLength.load(std::memory_order_acquire); }
    /// Stores `length` unless a length is already known; returns the length that holds now.
    uint64_t SetPayloadLengthOnce(uint64_t length);
    /// Back to the idle state of a connection between packets (drops key and signature).
    void ResetToIdle();
};
