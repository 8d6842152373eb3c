#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "net/NetworkHeader.h"
#include "net/NetworkPeer.h"
#include "platform/Socket.h"

class NetworkPacket;
class NetworkConnection;
struct SendQueueEntry_t;
typedef struct ssl_st SSL;

/// State of a player connection.
enum class EConnectionState : int32_t {
    Open = 0,
    ClosedByPeer = 1,
    Failed = 2, // a fatal TLS or socket error, a refused packet, or a reader that does not keep up
};

/// Number of send queues per connection; index 0 is drained first.
inline constexpr int kSendQueueCount = 6;

/// Wire bytes that may wait in one connection's send queues. A peer that stops reading would
/// otherwise make the server hold every packet meant for it; above this the connection fails.
inline constexpr uint64_t kMaxQueuedSendBytes = 64ull << 20;

/// The connections one network I/O thread serves.
struct NetworkIOThreadSet {
    MUTEX lock; // guards `connections`; taken before a connection's send lock or a player's lock
    std::set<SharedPointer<NetworkPeer>> connections GUARDED_BY(lock);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> connectionCount{0};
    /// Set by senders so that the thread stops waiting for input; cleared by the thread.
    std::atomic<bool> wake{false};
    WeakPointer<NetworkIOThreadSet> self;
};

/// Everything the network layer keeps per player connection. Owned by the player object.
/// Lock order: the I/O set's lock, then `sendLock` or the player's lock.
struct PlayerNetworkData_t {
    PlayerNetworkData_t();
    ~PlayerNetworkData_t();
    PlayerNetworkData_t(const PlayerNetworkData_t&) = delete;
    PlayerNetworkData_t& operator=(const PlayerNetworkData_t&) = delete;

    /// The next packet id of this connection; never 0xFFFFFFFF.
    int32_t GetNextPacketId();

    SharedMutex lock; // guards linkPlayers
    std::map<uint64_t, SharedPointer<NetworkPeer>> linkPlayers GUARDED_BY(lock);

    /// The connection's socket and TLS object, owned by the record (freed with it); both empty
    /// after the connection was handed to another record and for relayed players.
    platform::Socket_t socket;
    SSL* tls = nullptr;
    /// Frees the TLS object and closes the socket now; a second call does nothing.
    void CloseTransport();

    MUTEX sendLock; // guards the send queues, the current entry and queuedSendBytes
    std::array<std::deque<SharedPointer<SendQueueEntry_t>>, kSendQueueCount> sendQueues GUARDED_BY(sendLock);
    SharedPointer<SendQueueEntry_t> currentSendEntry GUARDED_BY(sendLock);
    uint64_t queuedSendBytes GUARDED_BY(sendLock) = 0; // wire bytes of every queued entry, the current one included

    TIME lastReceiveTime;
    uint64_t remainingPayload = 0;
    uint64_t payloadOffset = 0;
    SharedPointer<NetworkPacket> packetBeingReceived;
    NetworkHeader_t header; // of the packet being received; idle between packets
    int32_t packetPriority = 7;
    int16_t headerBytesReceived = 0;
    std::atomic<EConnectionState> connectionState{EConnectionState::Open};

    bool relayed = false;
    WeakPointer<NetworkIOThreadSet> ioSet;
    bool secondListener = false; // accepted on the second listener (Port + 1)
    /// Set only for a link from another game server whose identity was checked; until server
    /// links are authenticated no connection is one.
    bool authenticatedServerLink = false;
    std::vector<uint8_t> pendingInput;
    WeakPointer<NetworkConnection> relayLink;
    uint64_t relayPlayerId = ~uint64_t(0);
    std::atomic<uint32_t> nextPacketId{0};
};
