#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "net/NetworkPeer.h"
#include "world/players/PlayerRecords.h"

class NetworkPacket;
struct PlayerNetworkData_t;
class PlayerJobQueue;

/// A player: the object behind one connection (or one player carried by a link or relay).
/// This is the part the network layer uses; the game state of the character joins it later.
///
/// Locks: the player's own lock is a stripe of the player table (GetMutex). Take it after an
/// I/O set's lock, never while holding a connection's send lock.
class Player_t : public NetworkPeer {
public:
    /// A player object on `network` (may be empty for relayed or carried players) with login
    /// state 0, not waiting and not a link. The network layer passes all ones for both ids.
    Player_t(SharedPointer<PlayerNetworkData_t> network, uint64_t playerId, uint64_t recipientId);
    ~Player_t() override;

    PlayerNetworkData_t* GetNetworkData() const override;
    /// True when the login state is LeavingWorld or Gone.
    bool IsRemovedFromWorld() const override;
    bool IsLinkConnection() const override { return isLink.load(); }
    uint64_t GetRecipientId() const override { return recipientId; }
    uint64_t GetPlayerId() const override { return playerId; }
    /// Jobs, and bytes of received packets, a player's ordered queue holds at most; a player
    /// whose queue is full is disconnected.
    static constexpr size_t kMaxQueuedPlayerJobs = 4096;
    static constexpr uint64_t kMaxQueuedPlayerJobBytes = uint64_t(64) << 20;
    /// Appends `job` to this player's ordered queue and queues one runner at priority 0; jobs of
    /// the queue run one at a time in the order they were added. Takes the job-queue stripe, not
    /// the player's lock. A full queue refuses the job, logs once and disconnects the player.
    void AddPlayerJob(const SharedPointer<QueueJob>& job) override;
    /// Runs the queued jobs in order unless another worker is already doing so.
    void RunPlayerJobs();
    void DropPlayerJobs() override;
    /// Jobs waiting in this player's queue.
    size_t GetPlayerJobCount() const;

    /// This player's lock: entry 128 + (key AND 0x7F) of the 256-entry player stripe table,
    /// the key being the low 32 bits of the player id.
    SharedMutex& GetMutex() const override { return GetMutex(playerId); }
    static SharedMutex& GetMutex(uint64_t playerId);
    /// The inventory lock of a player: entry (key AND 0x7F) of the same table.
    static SharedMutex& GetInventoryMutex(uint64_t playerId);

    void Disconnect(LOCK& lock) override;

    /// Takes over the account fields of `other` (the hand-over of a connection to a fresh
    /// player object when a character leaves the world).
    void CopyAccountFields(const Player_t& other);

    SharedPointer<PlayerNetworkData_t> network;
    uint64_t playerId;    // all ones until a character is bound; set under the player's lock
    uint64_t recipientId; // the id packets addressed to this player carry (all ones: direct)

    // Account fields, set by the login under the player's lock.
    std::string accountName;
    uint64_t accountId = 0;
    uint64_t loginServerAccountId = 0;
    std::map<uint64_t, int64_t> playTimePerCharacter;

    std::atomic<bool> isLink{false};

    // Character fields, under the player's lock.
    // Least implementation until the character's game state joins the player: the fields that
    // the dialog and settings requests use.
    uint64_t interactionNpcId = ~uint64_t(0); // the NPC the player interacts with; all ones: none
    std::vector<uint8_t> clientSettings;      // the client's settings block, kept with the character

    // Stored state that atomic player actions change, under the player's lock.
    using AcceptedQuest_t = ::AcceptedQuest_t;
    PlayerInventory_t inventory;
    std::map<uint64_t, AchievementProgress_t> achievements; // by achievement id
    PlayerQuestState_t questState;
    PlayerAbilityState_t abilityState;
    PlayerProfessionState_t professionState;
    BuffCauserTables_t buffCausers;
    SharedPointer<SocialList_t> friendList; // empty until loaded
    SharedPointer<SocialList_t> ignoreList; // empty until loaded
    /// The stack at (bag, slot) of the inventory, or null (PlayerInventory_t::GetSlot).
    InventoryItem_t* GetInventorySlot(uint8_t bag, uint16_t slot) { return inventory.GetSlot(bag, slot); }

    // Atomic player actions.
    std::atomic<uint64_t> pendingAtomicActions{0}; // batches built for the player and not yet destroyed
    bool atomicActionFailed = false; // a received batch failed: no later batch is applied (player's lock)
    uint64_t otherServerSourceId = ~uint64_t(0); // the player's id on the server he is linked to; all ones: none
    /// Sends `parts` to the server that stores `player` (world/players/AtomicPlayerActions.h).
    static void SendAtomicPlayerAction(const SharedPointer<Player_t>& player, AtomicPlayerActionParts&& parts);

private:
    void DisconnectFlooding();

    SharedPointer<PlayerJobQueue> jobs_;
    std::atomic<bool> floodReported_{false};
};
