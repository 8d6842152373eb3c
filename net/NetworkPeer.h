#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"

class NetworkPacket;
struct PlayerNetworkData_t;

/// Where a player object stands between connecting and leaving.
enum class ELoginState : int32_t {
    NotLoggedIn = 0,     // nobody logged in on the connection
    AccountLoggedIn = 1, // an account is logged in, no character is in the world
    OutOfWorldTicking = 2, // not in the world, but hunger and regeneration go on
    InWorld = 3,
    LeavingWorld = 4, // leaving the world while the client stays connected
    Gone = 5,
    LinkConnection = 6, // the connection of another game server
    HandedOver = 7,     // playing on another game server; the client stays connected here
};

/// What the network layer needs of the object that owns a connection: the player object
/// (`Player_t` in world/players implements it, and makes it through PeerHost). Kept
/// narrow so that the network layer does not depend on the game objects above it. Besides the
/// calls it holds the admission state that the receive path and the wait list read and write.
class NetworkPeer {
public:
    /// A packet held while the peer waits for admission, with the priority it runs under.
    struct HeldPacket_t {
        SharedPointer<NetworkPacket> packet;
        EQueuePriority priority = EQueuePriority::Unset;
    };

    NetworkPeer();
    virtual ~NetworkPeer();
    NetworkPeer(const NetworkPeer&) = delete;
    NetworkPeer& operator=(const NetworkPeer&) = delete;

    /// The connection record; null for an object without a connection.
    virtual PlayerNetworkData_t* GetNetworkData() const = 0;
    /// True once the player has left the world (nothing is sent to it any more).
    virtual bool IsRemovedFromWorld() const = 0;
    /// True for a connection of another game server that carries several players.
    virtual bool IsLinkConnection() const = 0;
    /// The player id that packets addressed to this peer carry in their header (all ones for a
    /// direct connection).
    virtual uint64_t GetRecipientId() const = 0;
    /// The player id of the character bound to the peer; all ones until one is bound.
    virtual uint64_t GetPlayerId() const = 0;
    /// Appends `job` to the player's own ordered job queue; jobs of one player run one after
    /// the other.
    virtual void AddPlayerJob(const SharedPointer<QueueJob>& job) = 0;
    /// Releases every job still waiting in the player's own queue.
    virtual void DropPlayerJobs() = 0;
    /// The peer's lock (the player's stripe): the login state and the rank are written under
    /// it (the rank before the state). Taken after an I/O set's lock, never while holding a send
    /// lock. A network I/O thread only tries it (timeout 0): game code holds it for long and
    /// waits for other game locks under it.
    virtual SharedMutex& GetMutex() const = 0;
    /// Disconnects the player from the game. The caller holds GetMutex() in `lock` and cleans
    /// the connection up afterwards.
    virtual void Disconnect(LOCK& lock) = 0;

    std::atomic<ELoginState> loginState{ELoginState::NotLoggedIn};
    /// Bits 1 to 3 of the account flags on connections of the second listener, else 0 (see
    /// IsGameMasterRank).
    std::atomic<int32_t> accountRank{0};
    // Admission: a waiting player's packets are held, in order, until it is admitted. A leaf
    // lock of its own, so that the receive path never waits for the player's lock; it may be
    // taken under GetMutex().
    MUTEX admissionLock;
    /// Whether the peer waits for admission; takes admissionLock.
    bool IsWaiting() EXCLUDES(admissionLock) {
        LOCK guard(admissionLock);
        return waiting;
    }
    bool waiting GUARDED_BY(admissionLock) = false;
    std::vector<HeldPacket_t> heldPackets GUARDED_BY(admissionLock);
    /// Set once the save that follows the player's logout has been committed: only then is the
    /// client told that it has left (the connection passes to a fresh player object).
    std::atomic<bool> leaveSaved{false};
};

/// The objects behind connections belong to the player layer above the network layer, whose
/// implementation the composition root installs (Host<PeerHost>) before the network starts.
/// Safe for concurrent use once installed.
class PeerHost {
public:
    virtual ~PeerHost() = default;
    /// A new peer on `record`: login state NotLoggedIn, not waiting, ids all ones.
    virtual SharedPointer<NetworkPeer> CreatePeer(SharedPointer<PlayerNetworkData_t> record) = 0;
    /// A fresh peer on `record` that stays logged in (AccountLoggedIn) with the account, rank and
    /// play times of `leaving`, whose character leaves the world while the client stays
    /// connected. Takes `leaving`'s lock within `lockTimeoutMs`; null when it could not (nothing
    /// changed: the caller tries again later).
    virtual SharedPointer<NetworkPeer> HandOverPeer(NetworkPeer& leaving, SharedPointer<PlayerNetworkData_t> record,
                                                    uint32_t lockTimeoutMs = kLockInfinite) = 0;
};
