#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"
#include "net/NetworkHeader.h"
#include "net/PlayerNetworkData.h"

class NetworkConnection;
class NetworkPeer;

/// One owned array of wire bytes, published once and read-only afterwards.
struct WireBytes_t {
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> data;

    std::span<const uint8_t> View() const { return {data.get(), size_t(size)}; }
};

/// Packet id and player id of a packet made to be sent.
struct PacketIds_t {
    int32_t packetId = -1;
    uint64_t playerId = NetworkHeader_t::kNoPlayerId;
};

/// A message of the game protocol and the job that handles it once received. A packet made to
/// be sent is serialised once into wire bytes that every recipient shares; a recipient whose
/// header needs another player id gets a cached copy while its send is in flight.
class NetworkPacket : public QueueJob {
public:
    NetworkPacket(SharedPointer<NetworkPeer> player, const NetworkHeader_t& header);
    ~NetworkPacket() override;

    /// Exact payload bytes the packet writes (received length for pass-through classes).
    virtual uint64_t GetPayloadSize() = 0;
    /// Fills the payload span (payload-length bytes behind the wire header).
    virtual void Serialize(Network::Buffer_t payload) = 0;
    /// Writes the class's fields (one element for multi packets); returns the span behind them.
    virtual Network::Buffer_t SerializeFields(Network::Buffer_t b) = 0;
    /// Reads the class's fields (one element for multi packets); fields that do not fit keep
    /// their values. Returns the span behind what was read.
    virtual Network::CBuffer_t Deserialize(Network::CBuffer_t b) = 0;

    /// Makes sure the bytes of the asked kind exist (built at most once, lock-free) and returns
    /// them. Not for sending: the received message (header copied, rest for the receiver to
    /// fill). For sending: header and payload, with the signature when `signedBytes` and the
    /// header is signed; `reuseReceived` copies the payload of the received bytes.
    const WireBytes_t& GetSerializedBuffer(bool forSending, bool signedBytes, bool reuseReceived = false);
    /// The bytes to send to `playerId`: the shared bytes, or a cached copy whose header carries
    /// that player id.
    const WireBytes_t& GetBufferForRecipient(uint64_t playerId, bool signedBytes);
    /// Frees the copy made for `playerId`, if any.
    void DropRecipientBuffer(uint64_t playerId);
    /// Number of recipient copies alive (diagnostics and tests).
    size_t GetRecipientCopyCount() const;

    /// Payload length, asking GetPayloadSize once when it is not known yet.
    uint64_t GetPayloadLength();
    /// Header size + signature length when signed + payload length.
    uint64_t GetWireSize(bool signedBytes);
    /// The received payload (the received bytes are made first when missing).
    std::span<const uint8_t> GetPayload();
    /// Copies `bytes` into the received message at payload offset `offset` (payload and
    /// signature). False when they would not fit.
    bool FillReceived(uint64_t offset, std::span<const uint8_t> bytes);
    /// The received message's payload and signature bytes made so far, for the receiver to read
    /// into in place, with room for at least the first `end` of them (never beyond the declared
    /// length). The room grows with what arrives rather than being made whole for the declared
    /// length, so a header alone costs little. Only the connection's receiving thread calls this,
    /// before the packet is queued; earlier spans are invalid after a call.
    std::span<uint8_t> GetReceiveArea(uint64_t end);
    /// Bytes made for the received message so far (header included).
    uint64_t GetReceivedBytesMade() const;

    /// The player the packet belongs to: its own player, or on a link connection the player
    /// named by the header's player id (empty when unknown).
    SharedPointer<NetworkPeer> GetPlayer() const;
    /// Readies a received packet to be sent on to `target`: new packet id, no player id,
    /// signed bytes built from the received payload. Does nothing for a packet made locally.
    void PrepareForward(PlayerNetworkData_t& target);

    /// Queues `packet` for `recipient` on send queue `queue` (0 to 5). Missing packet or
    /// recipient, a recipient out of the world, or a full queue: the packet is dropped (a full
    /// queue also fails the connection).
    static void Send(const SharedPointer<NetworkPacket>& packet, const SharedPointer<NetworkPeer>& recipient,
                     int queue);
    /// Sends `packet` to the player stored in it.
    static void SendBack(const SharedPointer<NetworkPacket>& packet, int queue);

    NetworkHeader_t header;
    WeakPointer<NetworkPacket> self;
    WeakPointer<NetworkConnection> linkOfOrigin;
    uint64_t receivedHeaderSize = 0;
    bool compact = true;
    SharedPointer<NetworkPeer> player;

private:
    MUTEX buildLock_; // taken only while the bytes for sending are built
    std::atomic<WireBytes_t*> signedBytes_{nullptr};
    std::atomic<WireBytes_t*> plainBytes_{nullptr};
    std::atomic<WireBytes_t*> receivedBytes_{nullptr};
    static MUTEX recipientCopiesLock_;
    std::map<uint64_t, std::unique_ptr<WireBytes_t>> recipientCopies_ GUARDED_BY(recipientCopiesLock_);
};

/// A packet of one record.
class NetworkSinglePacket : public NetworkPacket {
public:
    /// A received packet.
    NetworkSinglePacket(SharedPointer<NetworkPeer> player, const NetworkHeader_t& header);
    /// A packet to send: header (type, packet id, reply id, player id, key).
    NetworkSinglePacket(PacketIds_t ids, SharedPointer<NetworkPeer> player, int32_t type, int32_t replyId = -1,
                        EVP_PKEY* key = nullptr);

    /// Reads the fields and the signature, then runs the handler.
    void DoJob() override;
    void Serialize(Network::Buffer_t payload) override;
    /// The handler of a received packet.
    virtual void DoNetworkJob() = 0;
};

/// A packet of an optional fixed-size header and equal-size elements, without a count.
class NetworkMultiPacket : public NetworkPacket {
public:
    NetworkMultiPacket(SharedPointer<NetworkPeer> player, const NetworkHeader_t& header);
    /// A packet to send with room for `maxElements` elements; unsigned.
    NetworkMultiPacket(PacketIds_t ids, SharedPointer<NetworkPeer> player, int32_t type, uint32_t maxElements,
                       int32_t replyId = -1);

    /// Reads the multi header, runs DoJobStaticBefore, then per element Deserialize and
    /// DoJobPerPacket, then DoJobStaticAfter.
    void DoJob() override;
    uint64_t GetPayloadSize() override;
    void Serialize(Network::Buffer_t payload) override;

    /// Writes the element held in the element fields; false when the maximum is reached.
    virtual bool AddElement();
    /// Reads the next received element into the element fields; false past the last one.
    virtual bool ReadNextElement();
    virtual uint64_t GetHeaderSize() { return 0; }
    virtual uint64_t GetElementSize() = 0;
    virtual Network::Buffer_t SerializeHeader(Network::Buffer_t b) { return b; }
    virtual Network::CBuffer_t DeserializeHeader(Network::CBuffer_t b) { return b; }
    /// False stops the packet before any element.
    virtual bool DoJobStaticBefore() { return true; }
    virtual void DoJobStaticAfter() {}
    virtual void DoJobPerPacket() {}

    /// Elements a received payload holds: none when it is shorter than the multi header.
    uint64_t GetReceivedElementCount();

    uint32_t maxElements = 0;
    uint32_t elementCount = 0;
};

// Variants that concrete classes derive from.

/// Sent only: reads nothing and handles nothing.
class NetworkSinglePacketSendOnly : public NetworkSinglePacket {
public:
    using NetworkSinglePacket::NetworkSinglePacket;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override { return b; }
    void DoNetworkJob() override {}
};
class NetworkMultiPacketSendOnly : public NetworkMultiPacket {
public:
    using NetworkMultiPacket::NetworkMultiPacket;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override { return b; }
};
/// Received only: writes nothing; its size is the received payload length.
class NetworkSinglePacketReceiveOnly : public NetworkSinglePacket {
public:
    using NetworkSinglePacket::NetworkSinglePacket;
    uint64_t GetPayloadSize() override { return header.GetPayloadLength(); }
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override { return b; }
};
class NetworkMultiPacketReceiveOnly : public NetworkMultiPacket {
public:
    using NetworkMultiPacket::NetworkMultiPacket;
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override { return b; }
};

namespace Network {
/// Sends a packet to a relayed player through its relay link; installed by the relay code at
/// network start-up (until then packets for relayed players are dropped).
inline void (*relayedSend)(const SharedPointer<NetworkPacket>& packet, PlayerNetworkData_t& record) = nullptr;
} // namespace Network

/// Runs a packet in its player's own ordered job queue (dropped when there is no player).
void AddToPlayerQueue(NetworkPacket& packet, const SharedPointer<QueueJob>& self);

/// Received packets that run in the sender's own ordered job queue.
class CharacterNetworkSinglePacket : public NetworkSinglePacketReceiveOnly {
public:
    using NetworkSinglePacketReceiveOnly::NetworkSinglePacketReceiveOnly;
    void AddToQueue(const SharedPointer<QueueJob>& self) override { AddToPlayerQueue(*this, self); }
};
class CharacterNetworkMultiPacket : public NetworkMultiPacketReceiveOnly {
public:
    using NetworkMultiPacketReceiveOnly::NetworkMultiPacketReceiveOnly;
    void AddToQueue(const SharedPointer<QueueJob>& self) override { AddToPlayerQueue(*this, self); }
};

/// One packet waiting for, or being written to, one recipient.
struct SendQueueEntry_t {
    SharedPointer<NetworkPacket> packet;
    SharedPointer<NetworkPeer> player;
    uint64_t written = 0;
    uint64_t wireSize = 0; // counted against the connection's queued bytes
};

/// Outcome of one write to a connection's transport: bytes taken (0 when it would block) and
/// the connection state afterwards.
struct SendWriteResult_t {
    uint64_t written = 0;
    EConnectionState state = EConnectionState::Open;
};
/// Writes at most the given bytes to the connection (at most 32768 per call are offered).
using SendWriter_t = std::function<SendWriteResult_t(std::span<const uint8_t>)>;

/// Largest piece offered to the transport in one write.
inline constexpr uint64_t kMaxWritePiece = 32768;

/// Writes what the transport takes from `peer`'s queues: the entry in progress first, then the
/// lowest non-empty queue, oldest first. True when something was written or still waits.
/// Takes the connection's send lock.
bool DrainSendQueues(NetworkPeer& peer, const SendWriter_t& write);
/// Releases every queued entry unsent. Takes the connection's send lock.
void ClearSendQueues(NetworkPeer& peer);
/// Releases every queued entry unsent and refuses every later send: an open connection becomes
/// closed. Takes the connection's send lock.
void CloseSendQueues(NetworkPeer& peer);
