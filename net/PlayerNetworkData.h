#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "net/NetworkHeader.h"
#include "net/NetworkPeer.h"
#include "platform/Poller.h"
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
    Closed = 3, // closed by this server (a kick, a shutdown): nothing more is queued
};

/// Number of send queues per connection; index 0 is drained first.
inline constexpr int kSendQueueCount = 6;

/// Wire bytes that may wait in one connection's send queues. A peer that stops reading would
/// otherwise make the server hold every packet meant for it; above this the connection fails.
inline constexpr uint64_t kMaxQueuedSendBytes = 64ull << 20;

namespace Network {
/// The clock of connection time-outs: TIME::Now unless a test set another one.
TIME ClockNow();
/// Replaces the clock of connection time-outs (nullptr: TIME::Now again). Tests only.
void SetClockForTesting(TIME (*now)());
} // namespace Network

/// The connections one network I/O thread serves. The thread sleeps in `poller` until one of
/// its sockets is ready or a sender wakes it.
struct NetworkIOThreadSet {
    MUTEX lock; // guards `connections`; taken before a connection's send lock or a player's lock
    std::set<SharedPointer<NetworkPeer>> connections GUARDED_BY(lock);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> connectionCount{0};
    /// Set by senders so that the thread stops waiting for input; cleared by the thread.
    std::atomic<bool> wake{false};
    WeakPointer<NetworkIOThreadSet> self;
    platform::Poller poller; // the sockets of `connections`, each with its record as token
    std::atomic<uint64_t> passCount{0}; // passes run, for diagnostics and tests

    /// Ends the thread's wait at once; cheap when the thread is awake already. Any thread.
    void Wake() {
        if (!wake.exchange(true))
            poller.Wake();
    }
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
    /// An entry is queued or current; written under sendLock, read by the I/O thread without.
    std::atomic<bool> outputPending{false};

    TIME lastReceiveTime;
    uint64_t remainingPayload = 0;
    uint64_t payloadOffset = 0;
    SharedPointer<NetworkPacket> packetBeingReceived;
    NetworkHeader_t header; // of the packet being received; idle between packets
    int32_t packetPriority = 7;
    int16_t headerBytesReceived = 0;
    std::atomic<EConnectionState> connectionState{EConnectionState::Open};

    bool relayed = false;
    /// The network the peer speaks from (platform::SocketAddress_t::NetworkKey), set when the
    /// connection is made and never changed; empty for relayed players and records without a
    /// socket. Logins are limited per such key.
    std::string peerNetwork;
    WeakPointer<NetworkIOThreadSet> ioSet;
    bool secondListener = false; // accepted on the second listener (Port + 1)
    /// Set once the login server vouched for the certificate key this connection presented and
    /// confirmed a player it handed over: it is then the link of another game server (see the
    /// type-100 handler).
    bool authenticatedServerLink = false;
    std::vector<uint8_t> pendingInput;
    WeakPointer<NetworkConnection> relayLink;
    uint64_t relayPlayerId = ~uint64_t(0);
    std::atomic<uint32_t> nextPacketId{0};

    // Readiness bookkeeping of the I/O thread that serves the connection (its set's lock).
    uint32_t readyEvents = 0;     // reported by the poller and not yet served
    uint32_t watchedEvents = 0;   // what the poller watches the socket for; 0 when not watched
    bool readMore = true;         // TLS may hold input: read without waiting for the socket
    bool readWantsWrite = false;  // TLS must write before it can read on
    bool writeBlocked = false;    // the last write found no room: wait until the socket has some
    TIME writeStalledSince;       // output waits and nothing was taken since then; 0: not stalled
    // What the connection has sent; before a login, beyond a small budget, it is closed.
    uint64_t messagesReceived = 0;
    uint64_t bytesReceived = 0;
    bool countedAsStranger = false; // counted among the second listener's connections before login
    /// The peer's address without the port ("" for connections not accepted here).
    std::string peerAddress;
    /// Holds one of its address's places for main-port connections before a login
    /// (Network::TryTakePreLoginPlace); given back at the login or the close.
    std::atomic<bool> holdsPreLoginPlace{false};
    /// When the connection joined its I/O set: the login time limit counts from here.
    TIME joinedTime;
};
