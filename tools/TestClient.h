#pragma once
// A small client of the game protocol for tests, benchmarks and manual checks: it connects
// with TLS (accepting any certificate: the server's is self-signed), writes messages in either
// header form and reads the server's messages by type. Also sends LAN discovery queries.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Socket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tools {

/// One message as read from the server.
struct ReceivedPacket_t {
    int32_t type = -1;
    int32_t packetId = -1;
    int32_t replyId = -1;
    std::optional<uint64_t> playerId;
    bool compact = true;
    std::vector<uint8_t> header; // the wire bytes of the header
    std::vector<uint8_t> payload;
    std::vector<uint8_t> signature;
};

enum class EReceive { Packet, Timeout, Closed };

/// Wire bytes of a header: the compact form, or the 13-byte legacy form (`legacy`), for a
/// payload of `payloadLength` bytes.
std::vector<uint8_t> EncodeHeader(int32_t type, uint64_t payloadLength, bool legacy = false, int32_t packetId = -1,
                                  int32_t replyId = -1, std::optional<uint64_t> playerId = std::nullopt);

class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    /// Connects to `host` (a numeric address) and `port` and completes the TLS handshake
    /// within `timeoutMs`. With `fromHost` the connection comes from that local address (one of
    /// the 127.0.0.0/8 loopback addresses, to look like another machine). False on any failure.
    bool Connect(const std::string& host, uint16_t port, int timeoutMs = 30000, const std::string& fromHost = {});
    /// Connects to the IPv4 loopback address.
    bool Connect(uint16_t port, int timeoutMs = 30000) { return Connect("127.0.0.1", port, timeoutMs); }

    /// Writes one message: header (compact or legacy) and payload. False when the connection
    /// fails or the bytes cannot be written within 30 s.
    bool SendPacket(int32_t type, std::span<const uint8_t> payload, bool legacy = false, int32_t packetId = -1,
                    int32_t replyId = -1);
    /// Writes raw bytes through TLS.
    bool SendRaw(std::span<const uint8_t> bytes);

    /// Reads the next message within `timeoutMs`.
    EReceive Receive(ReceivedPacket_t& out, int timeoutMs);
    /// Reads messages until one of `type` arrives; earlier ones are dropped.
    EReceive ReceiveType(int32_t type, ReceivedPacket_t& out, int timeoutMs);
    /// True when the server closes the connection (in order or by a reset) within `timeoutMs`;
    /// messages that arrive before are dropped.
    bool WaitForClose(int timeoutMs);

    /// Sends a TLS close and closes the socket.
    void Close();
    bool IsConnected() const { return tls_ != nullptr; }
    /// The server's certificate in PEM form (empty before a handshake).
    std::string PeerCertificatePem() const;

private:
    // Reads exactly `n` bytes into `out` before `deadlineMs` (steady clock milliseconds).
    EReceive ReadExact(uint8_t* out, size_t n, int64_t deadlineMs);

    platform::Socket_t socket_;
    SSL_CTX* context_ = nullptr;
    SSL* tls_ = nullptr;
};

/// Type 9: one movement report of a character on a terrain, as the client sends it: where it
/// believes it stands after the step, the step's displacement, its facing, the movement
/// sequence it is in, its movement flags and the highest speed it claims.
struct PositionReport_t {
    std::array<double, 3> position{};
    std::array<float, 3> movement{};
    std::array<float, 3> rotation{};
    uint32_t sequence = 0;
    uint8_t flags = 0;
    float speedCap = 0;
};
std::vector<uint8_t> EncodePositionReport(const PositionReport_t& report);

/// The fixed part of type 80, the server's placing or correction of the player's movement.
struct PlayerMovement_t {
    std::array<int64_t, 3> sector{};
    uint64_t locationIndex = 0;
    std::array<double, 3> position{};
    std::array<float, 3> rotation{};
    float carriedSpeed = 0;
    float verticalSpeed = 0;
    uint32_t sequence = 0; // the sequence the client's next reports carry
    uint8_t flags = 0;
    std::array<float, 3> velocity{};
    uint64_t instanceId = 0;
};
/// Nothing when the payload is shorter than the fixed part.
std::optional<PlayerMovement_t> DecodePlayerMovement(std::span<const uint8_t> payload);

/// One element of type 34, a character's position as the players who see it get it.
struct CharacterPosition_t {
    uint64_t characterId = 0;
    std::array<double, 3> position{};
    std::array<float, 3> rotation{};
    std::array<float, 3> direction{};
    uint16_t flags = 0;
    uint32_t counter = 0; // the character's count of accepted steps
    std::array<float, 3> velocity{};
    float verticalSpeed = 0;
    float carriedSpeed = 0;
};
/// The elements of a type-34 payload; a trailing partial element is left out.
std::vector<CharacterPosition_t> DecodeCharacterPositions(std::span<const uint8_t> payload);

/// One item packet (type 20): the item's id and the count, slot and bag it is shown in.
struct ItemPacket_t {
    uint64_t id = 0;
    uint16_t count = 0, slot = 0;
    uint8_t bag = 0;
};
/// Nothing when the payload is shorter than its item data says.
std::optional<ItemPacket_t> DecodeItemPacket(std::span<const uint8_t> payload);

/// Sends `query` to UDP `port` on the IPv4 loopback address and returns the first answer
/// datagram, or nothing within `timeoutMs`.
std::optional<std::vector<uint8_t>> QueryDiscovery(uint16_t port, std::span<const uint8_t> query, int timeoutMs);

} // namespace tools
