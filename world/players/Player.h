#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "items/PlayerInventory.h"
#include "net/NetworkPeer.h"
#include "world/characters/CharacterBase.h"
#include "world/players/DualRecord.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerAccount.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerChatBudget.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerPresence.h"
#include "world/players/PlayerRecords.h"
#include "world/players/PlayerSaveState.h"
#include "world/players/PlayerScriptMessages.h"
#include "world/players/PlayerServerLinks.h"
#include "world/players/PlayerSocial.h"
#include "world/players/PlayerTerrainState.h"
#include "world/players/PlayerTerrainCache.h"

class Ability;
class Item;
class NetworkPacket;
class NetworkPacketDamage;
class NetworkPacketPlayerPositionReceive;
class NetworkPacketPlayerUniversePositionReceive;
class Party;
class PlayerShip;
struct PlayerIgnoreList_t;
struct PlayerNetworkData_t;
struct WeaponType_t;
class PlayerJobQueue;
class Terrain;
class TickEvent;

/// The player's buffs and the entity that carries them, whose registry entries the record drops
/// when it is destroyed.
struct PlayerBuffs_t {
    explicit PlayerBuffs_t(const Entity* owner_);
    PlayerBuffs_t(const PlayerBuffs_t&);
    PlayerBuffs_t& operator=(const PlayerBuffs_t&);
    ~PlayerBuffs_t();

    BuffMap buffs;
    const Entity* owner;
};

/// A player: the character of one connection (made before login, with no character loaded), or
/// a player another game server handed over, carried by the connection of its host player.
/// Held by SharedPointer.
///
/// Locks: the player's own lock is entry `GetLockIndex()` of the player stripe table, held as a
/// reference for the player's life and returned by GetMutex as the capability the thread-safety
/// analysis checks; the members are read and written under it unless they say otherwise (those
/// marked GUARDED_BY and the functions marked REQUIRES are checked). Take it after an I/O set's
/// lock, never while holding a connection's send lock; two players only through MULTILOCK.
class Player_t : public Character_t, public NetworkPeer, public EnableSharedFromThis<Player_t> {
public:
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

    /// A player object on `connection` (may be empty for relayed or carried players) with login
    /// state 0, not waiting and not a link. A new connection passes -1, -1 and no host; a player
    /// taken over passes its id on the carrying server, the link number and the carrying player.
    Player_t(SharedPointer<PlayerNetworkData_t> connection, uint64_t homeId = kNone, uint64_t linkNumber = kNone,
             const SharedPointer<Player_t>& hostPlayer = {});
    ~Player_t() override;

    PlayerNetworkData_t* GetNetworkData() const override;
    /// True when the login state is LeavingWorld or Gone.
    bool IsRemovedFromWorld() const override;
    /// True only in login state InWorld: a player entering, leaving, or playing on another
    /// server (HandedOver, which always comes with its `links.linkedId`) is in no world of this
    /// server, so nothing here gathers, aims at or damages it. Takes no lock.
    bool IsInWorld() const override { return loginState.load() == ELoginState::InWorld; }
    bool IsLinkConnection() const override { return isLink_.load(); }
    uint64_t GetRecipientId() const override { return homeId; }
    uint64_t GetPlayerId() const override { return characterId; }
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
    /// the key being the low 32 bits of `GetLockIndex()`.
    SharedMutex& GetMutex() const override RETURN_CAPABILITY(lock_) { return lock_; }
    static SharedMutex& GetMutex(uint64_t key);
    /// The inventory lock of a player: entry (key AND 0x7F) of the same table.
    static SharedMutex& GetInventoryMutex(uint64_t key);

    void Disconnect(LOCK& lock) override;

    /// Takes over the account fields of `other` (the hand-over of a connection to a fresh
    /// player object when a character leaves the world).
    void CopyAccountFields(const Player_t& other) REQUIRES(lock_, other.lock_);

    // The online registries are world/players/OnlinePlayers.h.

    /// Players taken over from other game servers that exist now (any thread).
    static uint64_t GetTakenOverPlayerCount();

    // --- entity and character slots (under the player's lock) ----------------------------------

    EBuffCauser GetEntityType() const override { return BUFFCAUSER_PLAYER; }
    bool IsAttackable() const override { return true; }
    bool IsTargetable() const override { return true; }
    BuffMap& GetBuffs() override { return buffs->buffs; }
    const BuffMap& GetBuffsConst() const override { return buffs->buffs; }
    /// Another player observing this one inside a terrain instance sees its own level; an
    /// observer controlled by another entity sees what that entity sees.
    uint8_t GetLevel(const Entity* observer) const override;
    uint8_t GetOwnLevel(const Entity*) const override { return experienceRecord->level; }
    /// The position record's terrain.
    SharedPointer<Terrain> GetTerrain() const override;
    CharacterContext_t GetCharacterContext() const override;
    /// The block model of the player's character; empty when it has none.
    SharedPointer<VoxelModel_t> GetModel() const override;
    bool IsDead() const override { return vitals->health == 0; }
    VECTOR3<double> GetPosition() const override { return positionRecord->position; }
    VECTOR3<double> GetRotation() const override;
    const uint64_t* GetIDPointer() const override { return &characterId; }
    /// The extents in quarter blocks, rounded up: (1, 4, 1).
    VECTOR3<int64_t> GetBlockSize() const override;
    const PhaseSet_t& GetPhases() const override REQUIRES_SHARED(lock_) { return questState->phases; }
    bool IsInAllPhases() const override { return false; }
    double GetDamageMultiplier() const override REQUIRES_SHARED(lock_);
    /// The outgoing damage factor of an ability: the Willpower and main-stat factor, times 0.75
    /// unless the main hand holds a weapon that is not one-handed, or a one-handed weapon with a
    /// weapon of the same type in the off hand, or with one of another type whose off-hand
    /// abilities hold `abilityId`.
    double GetDamageMultiplier(uint64_t abilityId) const REQUIRES_SHARED(lock_);
    /// 1 - the Willpower percentage.
    double GetDamageTakenMultiplier() const override;
    /// The "CriticalHit" percentage of the player's rating.
    double GetCriticalHitChance() const override;
    double GetLevelScalingBase() const override { return 1.09; }
    /// Health / maximum health; 0 without maximum.
    double GetHealthFraction() const override;
    uint32_t GetCharacterType() const override { return 1; }
    double GetGroupScalingFactor() const override { return 1.0; }
    /// Empty without threat; else the character of `combatTarget`, or of the first threat entry
    /// when that one is gone from the threat map.
    SharedPointer<CharacterBase> GetCombatTarget() const override REQUIRES_SHARED(lock_);
    bool HasInteractionObject() const override { return positionRecord->interactionObjectId != kNone; }
    uint64_t GetInteractionObjectID() const override { return positionRecord->interactionObjectId; }
    /// True when any of the four words of the interaction block is not -1.
    bool HasInteractionBlock() const override;
    VECTOR3<int64_t> GetInteractionBlockPosition() const override;
    uint32_t GetInteractionType() const override { return positionRecord->interactionKind; }
    /// Stores the block (its model index -1) and the kind; true.
    bool SetInteractionBlock(const VECTOR3<int64_t>& position, uint32_t type) override;
    /// Stores the whole block record and the kind.
    void SetInteractionBlock(const TerrainModelPosition_t& block, uint32_t type);
    /// Block all -1, kind 0.
    void ClearInteraction() override;
    uint64_t GetTerrainInstanceID() const override { return positionRecord->terrainInstanceId; }
    bool IsInCombat() const override { return !threat.empty() || !combatPartners.empty(); }
    void SetRotation(const VECTOR3<double>& rotation) override;
    bool IsValidTarget() const override { return !IsDead(); }
    VECTOR3<double> GetExtents() const override { return {0.21875, 0.9375, 0.21875}; }
    /// Keeps `combatTarget` while the threat map holds it, else 0.
    void UpdateCombatTarget() override REQUIRES(lock_);
    /// Sends the client event 701 (left combat) on queue 0 (world/players/PlayerCombatState.cpp).
    void ReportLeftCombat() override;
    /// The sum of the species' attribute, the wielded weapon type's and those of the ranks the
    /// player chose in that type's talents; 0 when none names `name`.
    uint64_t GetAttribute(const std::string& name) const override REQUIRES_SHARED(lock_);
    uint64_t GetSpeciesID() const override { return speciesRecord->speciesId; }

    /// The position on the terrain (three doubles).
    void SetPosition(const VECTOR3<double>& position) { positionRecord->position = position; }
    /// Stores the interaction object and its kind.
    void SetInteractionObject(uint64_t id, uint32_t kind);
    std::array<uint64_t, 2> GetModelVariation() const { return speciesRecord->modelVariation; }
    /// The secondary group; empty when the player is in none.
    SharedPointer<SecondaryGroup_t> GetSecondaryGroup() const REQUIRES_SHARED(lock_) { return social.secondaryGroup; }

    // --- abilities, equipment and items (under the player's lock) ------------------------------

    /// True when the player may use `ability`: its playable species grants it at the player's
    /// level (at once, or once learned), a profession skill reaches what a profession asks for
    /// it, the main-hand weapon's type or a different off-hand weapon type makes it available
    /// (at the main-hand weapon level and talent ranks), or a piece of equipment names it. When a
    /// weapon grants it, `weaponType` gets that type's name and `fromOffHand` says whether it was
    /// the off-hand one; `fromOffHand` is false otherwise.
    bool HasAbility(const Ability& ability, std::string& weaponType, bool& fromOffHand) const REQUIRES_SHARED(lock_);
    /// HasAbility without the off-hand answer.
    bool HasAbility(const Ability& ability, std::string& weaponType) const REQUIRES_SHARED(lock_);
    /// The weapon type of the weapon in equipment slot `slot` (the main hand unless told); null
    /// when the slot holds no weapon.
    const WeaponType_t* GetWeaponType(uint16_t slot = PlayerInventory_t::kMainHandSlot) const
        REQUIRES_SHARED(lock_);

    /// What CountItems looks at: the general bags (7, 0 to 4, each up to its slot count) and
    /// the 13 equipment slots.
    enum EItemSearch : uint32_t { SearchBags = 1, SearchEquipment = 2 };
    using ItemFilter = std::function<bool(const InventoryItem_t&)>;
    /// Position → reservation key → items of the stack reserved under it.
    using ItemReservations = std::map<InventoryPosition_t, std::map<uint64_t, uint16_t>>;
    /// Counts up to `wanted` items of the stacks `filter` accepts, visiting the bags searched
    /// by `flags`, then the `extra` positions (bags below 8, slots below the bag's slot count),
    /// never an `excluded` one. Of each stack it counts what other keys have not reserved in
    /// `reserved` and, when `key` has no reservation there yet, reserves that under `key`.
    /// Returns the count (at most `wanted`).
    uint64_t CountItems(const ItemFilter& filter, uint64_t wanted, ItemReservations& reserved, uint32_t flags,
                        uint64_t key, std::span<const InventoryPosition_t> extra,
                        std::span<const InventoryPosition_t> excluded) const REQUIRES_SHARED(lock_);
    /// CountItems with no reservations made before, key 0 and no extra positions.
    uint64_t CountItemsWithFlags(const ItemFilter& filter, uint64_t wanted, uint32_t flags,
                                 std::span<const InventoryPosition_t> excluded = {}) const REQUIRES_SHARED(lock_);

    /// Takes the player off the position map of the model it uses (when it has a terrain) and
    /// forgets both model positions.
    void ReleaseUsedModels() REQUIRES(lock_);
    /// Removes the buffs limited to combat that the characters of `threat` and the live combat
    /// partners caused, then empties both maps and updates the combat target. Called when the
    /// player leaves.
    void DropCombatBuffs() REQUIRES(lock_);

    /// Re-checks every combat relation of the player and ends those that no longer hold
    /// (world/players/PlayerCombatState.cpp): its friendly partners through EndCombatWithAll,
    /// then each opponent that is out of combat reach, no longer hostile or neutral with
    /// interaction allowed, or an NPC that shares no phase with it. Takes the player's lock and
    /// each opponent's with it; the caller holds no character lock.
    static void UpdateCombatState(const SharedPointer<Player_t>& player);

    /// Sends `packet` on send queue `queue` to the player, its party and the players near it
    /// (the viewers of its chunk). Called with the player's lock held in `playerLock`, which it
    /// lets go while it reaches the players near it and takes again before it returns.
    static void SendNetworkPacketsToPartyAndNearby(const SharedPointer<Player_t>& player,
                                                   const SharedPointer<NetworkPacket>& packet, int queue,
                                                   Lockable& playerLock);

    /// Spectator or admin mode (4 or 5).
    bool IsSpectatorOrAdmin() const { return gameMode == 4 || gameMode == 5; }
    /// Creative, spectator or admin mode (2, 4 or 5).
    bool IsCreativeOrAbove() const { return gameMode == 2 || IsSpectatorOrAdmin(); }
    /// Outside terrain instances and not a spectator: may move items between the world and bags.
    bool IsOutsideInstancesAndNotSpectator() const {
        return positionRecord->terrainInstanceId == kNone && gameMode != 4;
    }
    /// Chunks are still loading for the player.
    bool IsLoading() const REQUIRES(lock_) { return movement.loadingCount != 0; }
    /// An interaction block and the interaction qualifier are both set.
    bool HasQualifiedInteractionBlock() const REQUIRES(lock_) {
        return HasInteractionBlock() && movement.interactionQualifier != 0;
    }

    /// The percentage a rating of the stat gives at the player's level (the stat's base for
    /// rating 0; a stat without row counts as base 0 and max 0).
    double GetStatPercentage(const std::string& stat, uint32_t rating) const;
    /// GetStatPercentage of "Willpower" with the player's rating of it (0 when it has none).
    double GetWillpowerPercentage() const;
    /// 1 - GetStatPercentage of "Haste" with the player's rating of it.
    double GetHasteFactor() const override;
    /// Evaluates the player's achievement conditions and objectives for the event. Under the
    /// player's lock.
    void HandleAchievementEvent(std::string_view eventName) override;
    /// Sends the client the progress of each achievement the character has progress in and that
    /// is defined (type 84, queue 2). Under the player's lock.
    static void SendAchievementProgress(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// Reads a character state blob of any version (world/players/PlayerStateRestore.cpp): breath,
    /// linked servers and client settings always; with `apply` also the buffs (rebuilt and added)
    /// and the cooldowns (entered and sent to the client in one packet), after which
    /// `save.storedState` is emptied; without `apply` they are stepped over, and a blob of version 4
    /// or older is not read past its version. `self` is this player's own handle, which restored
    /// buffs and the cooldown packet need; without it buffs are stepped over (a blob older than
    /// version 4, which stores no buff sizes, stops at its first buff) and nothing is sent.
    /// A damaged blob stops being read at the damage, with a WARNING. Under the player's lock.
    void RestoreState(bool apply, std::span<const uint8_t> blob, const SharedPointer<Player_t>& self = {})
        REQUIRES(lock_);
    /// The state blob version written; RestoreState reads 0 to this
    /// (world/players/store/PlayerState.h).
    static constexpr uint32_t kStateBlobVersion = 9;
    using CooldownCharge_t = PlayerCombat_t::CooldownCharge_t;
    using Cooldown_t = PlayerCombat_t::Cooldown_t;
    using Cast_t = PlayerCombat_t::Cast_t;
    using AcceptedQuest_t = ::AcceptedQuest_t;

    // Persistence: loading, saving, rested experience.
    /// Codes of EnterWorld.
    enum EnterWorldResult : uint32_t {
        kEnterLoadFailed = 1,
        kEnterAlreadyOnline = 51,
        kEnterNotAtSelection = 52, // the connection left the character selection meanwhile
        kEnterEntered = 54,
        kEnterStillLeaving = 57, // online, but its player is logging out or disconnected
    };
    /// Loads the character (by `key` with `byKey`, else by `characterId`) into `self`, a player
    /// in login state AccountLoggedIn, files it as online and sets it up for the world.
    /// Serialises world entries. The caller holds `self`'s lock in `callerLock`; it is let go
    /// while another player object of the character is looked at or saved (never two players'
    /// locks at once, nor a player's lock over the chunk locks of that save), and held again on
    /// return. On a failure `characterId` is all ones again.
    static uint32_t EnterWorld(const SharedPointer<Player_t>& self, LOCK& callerLock, uint64_t characterId,
                               const CharacterKey_t& key, bool byKey);
    /// Writes the player back (after adding the session's play time) and tells whether it
    /// stays in memory: false once it has left the world, is saved and nothing holds it, which
    /// also takes it out of the online registries. A failed write is logged once until a
    /// write succeeds again; the next save writes everything again. Takes the player's lock.
    static bool Save(const SharedPointer<Player_t>& player);
    /// The rested experience at load: `storedRested`, plus an eighth of a level per day since
    /// `storedTime` (seconds since 1970), at most three quarters of a level from the current
    /// experience. A stored time at or after `nowSeconds` keeps the stored amount. Under the lock.
    void ApplyRestedExperience(uint32_t storedRested, uint64_t storedTime, uint64_t nowSeconds);
    /// The stack at (bag, slot) of the inventory, or null (PlayerInventory_t::GetSlot).
    InventoryItem_t* GetInventorySlot(uint8_t bag, uint16_t slot) REQUIRES(lock_) {
        return inventory->GetSlot(bag, slot);
    }

    // SendAtomicPlayerAction: a free function (world/players/AtomicPlayerActions.h).

    // Talent points: SetTalentPoints (world/players/PlayerTalents.h).

    // Presence in the world and the play clock (world/players/PlayerPresence.cpp), under the
    // player's lock; their state is the `presence` record.
    /// Replays one movement report on the player's terrain (world/players/PlayerTerrainMovement.cpp):
    /// a report that is not finite, of another sequence, sent while a spawn is pending or beyond
    /// the step budget is not replayed (the last with a correction). Takes the player's lock and
    /// releases it for the physics step; the caller holds no lock.
    static void SetPlayerPosition(const SharedPointer<Player_t>& player, const NetworkPacketPlayerPositionReceive& report);
    /// Takes the player out of the world (`value` becomes the despawn flag when he was in it).
    static void Despawn(const SharedPointer<Player_t>& player, uint8_t value) REQUIRES(player->lock_);
    /// Ends one despawn; the last one puts the player back into the world.
    static void Spawn(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// Starts the play clock; a carried player's home server hears that he is in the world (502).
    static void SendSpawnPackets(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// Stops the play clock; a carried player's home server hears that he left the world (501).
    static void FlushPlayTime(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);

    // --- the client's copy of the character (world/players/PlayerQuestRefresh.cpp) --------------
    /// Sends the client, on queue 2, the whole state of the character as this server holds it:
    /// inventory, experience, the accepted quests with their progress and related quests,
    /// professions, recipes, learned abilities, talent points, buffs, currencies and weapon
    /// experience. On the way, this server's quests marked removed are ended and every quest is
    /// re-evaluated (QuestRefreshHost). Under the player's lock.
    static void UpdateQuestPhases(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    // UpdatePendingQuestPhases: a free function (world/players/PlayerQuestRefresh.h).
    /// Sends the progress of the quests related to `key`: breadth-first those its generated quest
    /// references (each quest's references taken once, so a cycle ends; a quest reached twice is
    /// sent twice), and, for a quest of the local quest source (`linkNumber`), once each the
    /// quests that depend on it. `flag` goes with every progress. Under the player's lock.
    static void SendRelatedQuestProgress(const QuestID_t& key, const SharedPointer<Player_t>& player, bool flag)
        REQUIRES(player->lock_);

    // --- the player's ticks and self damage (world/players/PlayerTicks.cpp) ---------------------
    /// Whether the ticks go on: in this server's world (and not linked away), or entered and not
    /// yet in it. Under the player's lock.
    bool TicksGoOn() const REQUIRES_SHARED(lock_);
    /// Files the hunger and regeneration ticks (once a second on the fast scheduler); ticks of an
    /// earlier stay are finished. Under the player's lock.
    static void StartTicks(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// Run `runCount` (from 1) of the hunger tick: evaluates the interval keys, then lowers food,
    /// handles breath, starvation and drowning, and reports a change to the player, its party and
    /// the players near it. Paused (true, nothing done) while chunks load; false once the player
    /// has left. Takes the player's lock and lets it go before the collected actions run.
    static bool HungerTick(const SharedPointer<Player_t>& player, uint64_t runCount);
    /// One run of the regeneration tick: the chunk-loading report, then health (out of combat,
    /// when fed) and mana, reported like the hunger tick. False once the player has left. Takes
    /// the player's lock.
    static bool Regenerate(const SharedPointer<Player_t>& player);
    /// A vitals report (type 24) of the player's health, mana, food and breath now, with the next
    /// damage sequence number. Under the player's lock.
    SharedPointer<NetworkPacketDamage> MakeVitalsReport(uint64_t casterId, uint64_t sourceId, uint16_t kind,
                                                        int64_t amount) REQUIRES(lock_);
    /// Changes health outside the combat rules: an amount above 0 takes up to its low 32 bits of
    /// health (at 0 health food becomes 0 and every buff not kept through death goes), 0 or less
    /// heals up to the maximum. Returns the report for the caller to send. Under the player's lock.
    static SharedPointer<NetworkPacketDamage> DamageSelf(const SharedPointer<Player_t>& player, int64_t amount,
                                                         uint64_t sourceId, uint16_t kind, int64_t shownAmount)
        REQUIRES(player->lock_);
    /// DamageSelf showing the amount itself.
    static SharedPointer<NetworkPacketDamage> DamageSelfShown(const SharedPointer<Player_t>& player, int64_t amount,
                                                              uint64_t sourceId, uint16_t kind) REQUIRES(player->lock_);

    // --- movement in space (world/players/PlayerSpaceMovement.cpp) -----------------------------
    /// A report of the player's vehicle or piloted ship in space (type 82), counted against the
    /// step budget at its receive time: dropped when the player does not play here, or its
    /// rotation or client time is not finite; otherwise replayed by the universe's flight check (PlayerSpaceMovementHost)
    /// at the update time. Takes the player's lock; the caller holds none of the player's.
    static void SetPlayerUniversePosition(const SharedPointer<Player_t>& player,
                                          const NetworkPacketPlayerUniversePositionReceive& report);
    /// The player's ships other than `except` (may be empty) brought along their courses to
    /// `universeTime` (PlayerShipsHost::UpdatePlayerShips). Under the player's lock.
    static void UpdatePlayerShips(const SharedPointer<Player_t>& player, double universeTime,
                                  const SharedPointer<PlayerShip>& except) REQUIRES(player->lock_);

    // --- respawn and position correction (world/players/PlayerRespawn.cpp) ----------------------
    /// In this server's world: session state InWorld and not linked to another server.
    bool IsPlayingHere() const REQUIRES_SHARED(lock_);
    /// Drops every substitute copy of the state records (the player plays with its own again),
    /// sets `refreshAll` and ends the substitute mode. Under the player's lock.
    void UseOwnRecords() REQUIRES(lock_);
    /// The client's respawn request: a dead player comes back at a spawn place near where it
    /// died with half its health, full breath and at least a quarter of its food; a living one
    /// out of combat is moved to such a place, unless "CanRespawn" is 0 (1201) or it fights
    /// (1200). Nothing for a player not playing here or without a terrain. Takes the player's
    /// lock and lets it go around the terrain calls; the caller holds no lock of the player.
    static void Respawn(const SharedPointer<Player_t>& player);
    /// Movement flags of a position correction (type 80).
    static constexpr uint8_t kCorrectionSubstitute = 32; // the player plays with substitute records
    static constexpr uint8_t kCorrectionRefresh = 16;    // the client reloads what it shows
    static constexpr uint8_t kCorrectionLoading = 8;     // a loading phase starts
    /// Places the player at `position` with `rotation` in terrain instance `instanceId`. Going to
    /// the open world from another instance in substitute mode brings the own records back and
    /// refreshes; a new instance, `forceLoading` or a refresh starts a loading phase (the play
    /// clock stops until the spawn that ends it). A rider, a player without a terrain or not
    /// playing here is not moved. Takes the player's lock; the caller holds none of it.
    static void CorrectPosition(const SharedPointer<Player_t>& player, const VECTOR3<double>& position,
                                const VECTOR3<float>& rotation, uint64_t instanceId, bool forceLoading,
                                bool forceRefresh);

    // --- leaving the world and the save tick (world/players/PlayerLogout.cpp) ------------------
    /// How a player leaves: the client logged out, or the connection (or the link that carried
    /// the player) is gone.
    enum class ELeaving { Logout, Disconnect };
    /// What both ways of leaving do, under the player's lock: the linked servers are forgotten,
    /// the combat buffs of its opponents dropped, the play clock stopped; the login state moves on
    /// (a logout only from InWorld or HandedOver, to LeavingWorld; a disconnect always to Gone)
    /// and the connection's I/O thread is woken; the server it was handed over to drops it, the
    /// friends are told, it leaves its terrain instance and the model it used.
    static void LeaveWorld(const SharedPointer<Player_t>& player, ELeaving how) REQUIRES(player->lock_);
    /// The client's logout; `lock` holds the player's lock. A save is queued at once; the client
    /// is answered (code 500) once it has been committed. The player stays in memory until a
    /// save retires it.
    static void Logout(const SharedPointer<Player_t>& player, LOCK& lock) REQUIRES(player->lock_);
    /// The call point of the vehicle the player rides: saved with the player, and left when the
    /// player is retired (`leaving`). Under the player's lock.
    void SaveRiddenVehicle(bool leaving) REQUIRES(lock_);
    /// Tells the server that stores a carried player that it has left this world (type 101 with its
    /// id there, over its host player's connection). Under the player's lock.
    static void ReportLeftToHomeServer(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// One run of the player's save tick: true when the player is due to be saved (every 24th
    /// run, or at once when it has left the world). Takes the player's lock.
    static bool SaveTickDue(const SharedPointer<Player_t>& player);

    /// Selects the player's lock; drawn from a process-wide counter at construction.
    uint32_t GetLockIndex() const { return lockIndex_; }
    /// Marks the player as the connection's own player object of a link from another server.
    void SetLinkConnection(bool link) { isLink_.store(link); }

    // --- the inventory block (world/players/PlayerInventoryOps.cpp) ----------------------------
    // Bag codes beyond the carried bags (0 to 8) and the cargo holds (200 to 204).
    static constexpr uint8_t kPartnerOfferBag = 102;  // the partner's offer, in packets only
    static constexpr uint8_t kVendorBag = 106;        // the interaction NPC's vendor list
    static constexpr uint8_t kModelStorageBag = 107;  // the storage of the placed model in use
    static constexpr uint8_t kSplitTargetBag = 108;   // wherever the split-off part fits
    static constexpr uint8_t kModuleSlotsBag = 109;   // the module slots of the player's ship
    static constexpr uint8_t kStorageAnywhereBag = 110;
    static constexpr uint8_t kUpgradeSocketsBag = 112; // the upgrade sockets of an item
    static constexpr uint8_t kExchangeOfferBag = 150;
    /// Positions an item operation changed, in bag and slot order.
    using ChangedSlots = PlayerInventory_t::ChangedSlots;
    /// The content each position had before an operation's first change of it.
    using InventoryOriginals = PlayerInventory_t::Originals;

    /// The character id and play time the stacks' instance data are checked against.
    InventoryOwner_t GetInventoryOwner() const REQUIRES_SHARED(lock_);
    /// Whether the player's location lets it reach its cargo holds: aboard its own ship, which
    /// the spaceships tell (`OwnShipPresenceHost`).
    bool CargoHoldsOpen() const REQUIRES_SHARED(lock_);
    /// Whether `stack` of definition `item` may go to (bag, slot) where `target` lies: the slot
    /// counts, bag holders take bags, the equipment its kinds up to the player's level, a model
    /// storage no bound item, module slots anything, upgrade sockets a fitting upgrade.
    bool CanPlaceItem(const Item* item, uint8_t bag, uint16_t slot, const InventoryItem_t& stack,
                      const InventoryItem_t& target) const REQUIRES_SHARED(lock_);
    /// Takes `count` items (all with a negative count) out of a general bag's slot; empty when
    /// the slot is offered, under use, outside a general bag or holds fewer items.
    InventoryItem_t TakeItemFromSlot(uint8_t bag, uint16_t slot, int count, ChangedSlots& changed,
                                     InventoryOriginals* originals) REQUIRES(lock_);
    /// Merges `stack` into (bag, slot) when the slot rules allow; with `placeRest` places what is
    /// left anywhere. `stack` keeps what found no room.
    void AddItem(InventoryItem_t& stack, ChangedSlots& changed, uint8_t bag, uint16_t slot, bool placeRest,
                 InventoryOriginals* originals) REQUIRES(lock_);
    /// Stores as much of `stack` as fits: bags into the bag holders, bound items into free
    /// equipment slots that take them, then onto the fullest partial stack of bags 7, 0 to 4,
    /// then into their first empty slot. Never into `excluded` or an offered slot. `stack` keeps
    /// the rest.
    void PlaceItemInInventory(InventoryItem_t& stack, ChangedSlots& changed, InventoryOriginals* originals,
                              const InventoryItem_t* excluded = nullptr) REQUIRES(lock_);
    /// Removes up to `count` items of `itemId` from bags 7 and 0 to 4; returns the removed stacks.
    std::vector<InventoryItem_t> RemoveItem(uint64_t itemId, uint16_t count, ChangedSlots& changed,
                                            InventoryOriginals* originals) REQUIRES(lock_);
    /// (count, limited): how many items of `stack` the player may still take (quest items by the
    /// quest's needs, items with a carry limit by what it holds).
    std::pair<uint16_t, bool> GetNumItemsToBeStored(const InventoryItem_t& stack) const REQUIRES(lock_);
    /// Writes each stack of `changes` into its slot of bags 0 to 8 (the slots' listeners run);
    /// `changes` is left with empty stacks.
    void ApplyInventoryChanges(InventoryOriginals& changes) REQUIRES(lock_);
    /// Sends the player the stacks now at `changed`, the character information to its observers
    /// when `equipmentCheck` and a worn slot changed, and the end marker. Takes the lock.
    static void SendInventoryUpdate(const SharedPointer<Player_t>& player, const ChangedSlots& changed,
                                    bool equipmentCheck);
    /// Sends the player every stack of bags 0 to 8. Takes the lock.
    static void SendInventory(const SharedPointer<Player_t>& player);
    /// One item packet (type 20) for `stack` at (bag, slot) to the player, on the item queue.
    static void SendItemPacket(const SharedPointer<Player_t>& player, const InventoryItem_t& stack, uint8_t bag,
                               uint16_t slot);
    /// Appends one set-item part per changed slot in use.
    void MakeSetItemActions(AtomicPlayerActionParts& parts, const ChangedSlots& changed) const REQUIRES_SHARED(lock_);
    /// Sets general bag `index` (0 to 4) to the size of the bag item in its holder slot.
    void UpdateBagSize(uint8_t index) REQUIRES(lock_);
    /// Sets the bags up: slot counts, (unless `keepContents` or stored elsewhere) the stored
    /// stacks, and the bag holders' listeners.
    void InitializeInventory(bool keepContents) REQUIRES(lock_);

    // --- moving items and vendor trade (world/players/PlayerItemMoves.cpp) ---------------------
    /// The move request: moves, splits, merges or swaps stacks, equips, exchanges bags, offers to
    /// the exchange partner, trades with the vendor, installs modules and upgrades, by the
    /// positions. `changed` collects what changed. False for a refused request (the handler then
    /// sends 1101); several refusals answer true and change nothing. Takes the locks it needs.
    static bool MoveItem(const SharedPointer<Player_t>& player, uint8_t sourceBag, uint16_t sourceSlot,
                         uint8_t secondBag, uint16_t secondSlot, uint8_t thirdBag, uint16_t thirdSlot,
                         ChangedSlots& changed, uint16_t count);
    /// Exchanges `bagItem` (a bag, in or for holder `bagIndex`) with `other`; a bag that shrinks
    /// (to the size of `sizeGiver`, 0 when it is no bag) keeps its stacks in its first slots and
    /// is refused, changing nothing, when they do not fit.
    bool ExchangeBag(InventoryItem_t& bagItem, InventoryItem_t& other, const Item* mustBeBag, const Item* sizeGiver,
                     uint8_t bagIndex, ChangedSlots& changed) REQUIRES(lock_);
    /// Installs one item of `upgrade` into upgrade socket `socket` of `item`, which lies in bag
    /// `itemBag` (replacing what was installed). False, changing nothing, when there is no such
    /// socket, a bound upgrade cannot bind the item there, or an equipped item would need a
    /// level above the player's. `upgrade` itself is not changed.
    bool ApplyItemUpgrade(uint16_t socket, uint8_t itemBag, InventoryItem_t& item, const InventoryItem_t& upgrade)
        REQUIRES(lock_);

    // --- character information (world/players/PlayerCharacterInfo.cpp) ------------------------
    // GetCharacterInfo: a free function (world/players/PlayerCharacterInfo.h).
    /// The faction of a player whose species is not playable: none, as the attitude rules know it.
    static constexpr uint64_t kNoFaction = 0;
    /// The faction of the player's playable species, which attitudes (stored at world entry) and
    /// chat compare; kNoFaction for any other species. Under the player's lock, shared or exclusive.
    uint64_t GetFactionId() const;
    /// Fills `context` with the player's side of the attitude rules: a player of the faction of
    /// its current appearance record, with the mode bits of its game mode (none with `hideMode`),
    /// the model it shows now (species and variation of the current appearance record; the
    /// same shared record while they stay the same), always friendly by default, owned by the
    /// player. Under the player's lock, shared or exclusive.
    void MakeCharacterContext(CharacterContext_t& context, bool hideMode) const;
    /// False while the link to the game server the player was handed over to still carries the
    /// player (among its players or those it just released); true otherwise, and for a player
    /// never handed over. Takes the player's lock (the save calls it holding it), then the link
    /// table's.
    static bool CheckOtherServerLink(const SharedPointer<Player_t>& player);

    // --- stats from the equipment (world/players/PlayerInventoryStats.cpp) ----------------------
    /// Recomputes the stats record from the level, the equipment that is not broken (stamina,
    /// stat ratings, the main stat of the wielded weapon type, the modifiers of the pieces and
    /// their upgrades) and the buffs: maximum health and breath clamp the current values, a
    /// higher maximum breath raises the breath by the difference. True when the maximum health
    /// or the maximum breath changed.
    static bool RecalculateStats(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// RecalculateStats; when a maximum changed, a job then sends the character information to
    /// the player, its party and the players near it. Under the player's lock.
    void RecalculateStatsAndMaxHealthAndSend(const SharedPointer<Entity>& self) override;
    /// Sends the player's character information (type 30) to the player, its party and the
    /// players near it (world/players/PlayerStats.cpp). Takes the player's lock.
    static void SendCharacterInfo(const SharedPointer<Player_t>& player);

    // --- cooldowns and casts (world/players/PlayerCooldowns.cpp), under the player's lock -------
    /// The most charges one cooldown keeps; a larger count asked for is held at it.
    static constexpr uint64_t kMaxCharges = 1000;
    /// Resizes the charges to `count` (at least 1, at most kMaxCharges): new charges are ready
    /// (at `now`) and go in front, surplus ones are dropped from the end.
    static void SetChargeCount(Cooldown_t& cooldown, uint64_t count, TIME now);
    /// Puts the charges in ready order, earliest first (equal times keep their order).
    static void SortCharges(Cooldown_t& cooldown);
    /// Whole milliseconds until the first charge of the cooldown {kind, object} is ready; 0
    /// without that cooldown or once it is ready. Under the player's lock.
    uint32_t GetCooldown(uint64_t objectId, int32_t kind, TIME now) const override;
    /// Starts the cooldown {kind, object} of `durationMs` at `now`: a new one gets `charges`
    /// charges (at least 1, at most kMaxCharges), all ready but the last; an existing one has its
    /// first charge started. Tells the player (type 86, send queue 1). True. Under the player's
    /// lock; `self` is this player.
    bool SetCooldown(const SharedPointer<Entity>& self, uint64_t objectId, int32_t kind, TIME now, uint32_t durationMs,
                     uint64_t charges) override;
    /// Starts the cooldowns of an action when it may run: the action gets the group's entry and
    /// the own entry's charges, and starts the own cooldown itself when it succeeds.
    using CooldownAction = std::function<bool(Cast_t& group, Cooldown_t& own)>;
    /// Asked to repeat the request after the given milliseconds.
    using CooldownQueue = std::function<void(uint32_t waitMs)>;
    /// The cooldown gate of (kind, id) under global-cooldown group `group`: when the group and
    /// the own entry are ready (less than 1 ms left), clears the queued flag, starts the group's
    /// cooldown of `groupDurationMs` and runs `action`; an action that fails without touching
    /// the group's cooldown leaves the group as it was. Otherwise, unless an action is queued
    /// already, calls `queue` with the longest wait when every wait is below 200 ms. Sends
    /// nothing. Under the player's lock.
    static void TryStartCooldowns(const SharedPointer<Player_t>& player, TIME now, uint32_t kind, uint64_t id,
                                  uint64_t group, const CooldownAction& action, const CooldownQueue& queue,
                                  uint32_t groupDurationMs, uint64_t chargeCount) REQUIRES(player->lock_);
    // AbortCast: a free function (world/players/PlayerCombat.h).

    /// Takes talent points of `weaponType` back, one at a time from the talents no other talent
    /// with points depends on and whose tier the points below still reach, until the points fit
    /// the weapon level's budget (level - 9) or no talent may lose one; then sends the points
    /// (type 83) unless the player is handed over. The same data always loses the same points.
    /// Under the player's lock (world/players/PlayerTalentLimits.cpp).
    static void TrimTalentPoints(const SharedPointer<Player_t>& player, const std::string& weaponType)
        REQUIRES(player->lock_);

    // --- values (world/players/PlayerValues.cpp), under the player's lock -----------------------
    /// The player's own value of the keys: the stat table's entries for its stat percentages,
    /// then the modifiers of the unbroken worn pieces and of their upgrades (level-scaled).
    double GetValue(const std::vector<std::string>& keys, double base) const override REQUIRES_SHARED(lock_);
    double GetValue(const std::string& key, double base) const override REQUIRES_SHARED(lock_);
    /// GetValue in combat: each stat entry and modifier first runs its script and its procs,
    /// drawing from the request state's generator; procs that fire append their buff (and the
    /// stacks their requirements take away) to the state's records. Without a state the draws
    /// come from a generator of its own and the records are dropped.
    double ModifyValue(const ValueRequest_t& request, const std::vector<std::string>& keys, double value) override
        REQUIRES(lock_);
    double ModifyValue(const ValueRequest_t& request, const std::string& key, double value) override REQUIRES(lock_);
    /// The talents of the wielded weapon type the player has ranks in; the base without a
    /// weapon or without ranks for its type.
    double ModifyValueWithTalents(const std::vector<std::string>& keys, double base) const REQUIRES_SHARED(lock_);
    double ModifyValueWithTalents(const std::string& key, double base) const REQUIRES_SHARED(lock_);
    /// The same in a computation's context: talent events also run their scripts and buff entries.
    double ModifyValueWithTalentsInContext(const ValueRequest_t& request, const std::vector<std::string>& keys,
                                           double base) REQUIRES(lock_);
    /// The talents, then the buffs.
    double ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                const std::vector<std::string>& keys, double value, TIME time) override
        REQUIRES(lock_);
    double ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                const std::string& key, double value, TIME time) override REQUIRES(lock_);
    /// The talents in context, then the buffs in context.
    double ModifyValueInContext(const ValueRequest_t& request, const std::vector<std::string>& keys,
                                double value) override REQUIRES(lock_);
    double ModifyValueInContext(const ValueRequest_t& request, const std::string& key, double value) override
        REQUIRES(lock_);
    /// Adds the damage-entry indices of `abilityId` that the ranked talents of the wielded
    /// weapon type enable.
    void GetTalentEnabledDamageEntries(std::set<uint16_t>& entries, uint64_t abilityId) const REQUIRES_SHARED(lock_);

    // --- weapon experience and ability bars (world/players/PlayerWeaponAbilities.cpp) ----------
    /// The ability bar of the weapons now wielded; null when there is none.
    WeaponAbilitySet_t* GetCurrentWeaponBar() REQUIRES(lock_);
    /// Makes the main-hand weapon type the one used last (a type wielded for the first time gets
    /// its entry at weapon level 1), sends `target` every entry (type 68) when that changed the
    /// use order or with `sendAnyway`, then runs UpdateWeaponAbilities. The equipment listener
    /// of the main hand calls it.
    static void SendWeaponExperience(const SharedPointer<Player_t>& player, const SharedPointer<Player_t>& target,
                                     bool sendAnyway) REQUIRES(player->lock_);
    /// Makes the bar of the wielded weapon combination current, building it the first time (its
    /// main-hand abilities in the slots of the bar of the same main-hand type, or in id order;
    /// then the off-hand and the species' abilities in the free slots); with `addNewlyLearned`
    /// puts the abilities the current weapon level has just granted into free slots. Sends
    /// `target` the bar (type 69) when it changed, with `sendAnyway`, or when no weapon is
    /// wielded, unless the player is linked to another server. The off-hand listener calls it.
    static void UpdateWeaponAbilities(const SharedPointer<Player_t>& player, const SharedPointer<Player_t>& target,
                                      bool sendAnyway, bool addNewlyLearned) REQUIRES(player->lock_);
    // The client's change of one slot: ChangeWeaponAbility (world/players/PlayerWeaponAbilities.h).

    // --- play time (world/players/PlayerPresence.cpp), under the player's lock ------------------
    /// Stored seconds, plus the whole seconds since the clock start while the clock runs (not
    /// for a character loaded by another account).
    uint64_t GetPlayTime() const REQUIRES_SHARED(lock_);
    /// GetPlayTime plus the stored play time of the account's other characters.
    uint64_t GetTotalPlayTime() const REQUIRES_SHARED(lock_);
    /// Folds the whole seconds since the clock start into the stored total (and the account's
    /// table) and moves the clock start on by them; the part of a second counts next time.
    void AccumulatePlayTime() REQUIRES(lock_);

    // --- state -------------------------------------------------------------------------------
    // Identity and connection, fixed at construction or by world entry.
    SharedPointer<PlayerNetworkData_t> connection; // shared by every player on one network connection
    uint64_t characterId = kNone; // the loaded character (players table row); all ones until one is bound
    uint64_t homeId;      // the character's id on the server that stores it; packets to the player carry it
    uint64_t linkNumber;  // taken over: the carrying server's link number; else all ones
    WeakPointer<Player_t> hostPlayer; // taken over: the player whose connection carries this one
    CharacterKey_t characterKey{};

    // The state records, each under the player's lock. Those held in two copies switch to
    // their substitute copies together (`movement.substituteMode`).
    DualRecord_t<PlayerNameRecord_t> nameRecord;
    DualRecord_t<PlayerSpeciesRecord_t> speciesRecord;
    DualRecord_t<PlayerPosition_t> positionRecord;
    DualRecord_t<PlayerVitals_t> vitals;
    DualRecord_t<PlayerExperience_t> experienceRecord;
    DualRecord_t<PlayerBuffs_t> buffs;
    DualRecord_t<PlayerQuestState_t> questState GUARDED_BY(lock_);
    DualRecord_t<PlayerAbilityState_t> abilityState;
    DualRecord_t<PlayerProfessionState_t> professionState;
    DualRecord_t<PlayerInventory_t> inventory GUARDED_BY(lock_);
    PlayerAccount_t account GUARDED_BY(lock_);           // the login's account (world/players/PlayerAccount.h)
    PlayerServerLinks_t links GUARDED_BY(lock_);         // other game servers (world/players/PlayerServerLinks.h)
    PlayerCombat_t combat GUARDED_BY(lock_);             // cooldowns, casts, combat target (world/players/PlayerCombat.h)
    PlayerPresence_t presence GUARDED_BY(lock_);         // despawns, play clock, play time (world/players/PlayerPresence.h)
    /// A ridden shuttle is high enough over its planet to take off (the client was told).
    bool takeOffPossible GUARDED_BY(lock_) = false;
    PlayerMovement_t movement GUARDED_BY(lock_);         // sequences, loaded terrains, used models (world/players/PlayerMovement.h)
    PlayerSocial_t social GUARDED_BY(lock_);             // party, groups, friend and ignore lists (world/players/PlayerSocial.h)
    PlayerProgress_t progress GUARDED_BY(lock_);         // achievements, weapon experience, favourite planets
    PlayerSaveState_t save GUARDED_BY(lock_);            // what load and save keep (world/players/PlayerSaveState.h)
    PlayerAtomicActionState_t atomicActions GUARDED_BY(lock_); // atomic player actions' bookkeeping
    // Terrains: the models the player interacted with, its waiting chunk requests
    // (world/players/PlayerTerrainState.h), and the terrain lookups of a chunk request.
    PlayerTerrainState_t terrainState GUARDED_BY(lock_);
    /// Whether the player interacted with the model anchored at `anchor` on the terrain of
    /// `location`.
    bool HasInteractedWithModel(const SpaceLocationKey& location, const VECTOR3<int64_t>& anchor) const
        REQUIRES_SHARED(lock_);
    /// The terrain of `location` the player has: its current terrain or one of its terrain
    /// cache; empty when it has none there. Never loads a terrain.
    SharedPointer<Terrain> FindCachedTerrain(const SpaceLocationKey& location) const REQUIRES_SHARED(lock_);
    /// Replaces the phase `removed` by `added` in the player's phase set and has the NPCs around
    /// it appear and disappear accordingly (the hidden ones `delayMs` later), in a job of the
    /// player. Nothing when the phases are equal or the player does not hold `removed`.
    static void ChangePhase(const SharedPointer<Player_t>& player, uint64_t removed, uint64_t added, uint32_t delayMs)
        REQUIRES(player->lock_);

    // --- terrain cache and placement (world/players/PlayerTerrainCache.cpp) ---------------------
    // GetTerrainAt: a free function (world/players/PlayerTerrainCache.h).
    /// Empties the player's terrain cache but for `keep` (and never the current terrain), then,
    /// with the player's lock let go, takes the player off every terrain it dropped. Takes the
    /// player's lock; the caller must not hold it.
    static void ReleaseTerrains(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& keep);
    /// Where the vehicle the player sits in, or the ship it is aboard, places the player in the
    /// universe; not valid while it is nowhere placed (in free space, on a ship flying its
    /// course). Under the player's lock; takes the vehicle's or the ship's stripe.
    using VehicleTransform_t = PlayerPlacement_t;
    VehicleTransform_t GetVehicleTransform() const REQUIRES_SHARED(lock_);
    // --- chunk-loading progress (world/players/PlayerTerrain.cpp) -----------------------------
    /// Keeps the chunk request (`release` false) or release of `key` in the requested chunks
    /// while the player keeps them; at most `maxKept` keys are kept.
    void NoteChunkRequest(const VECTOR2<int64_t>& key, bool release, size_t maxKept) REQUIRES(lock_);
    /// The chunk-loading step of the regeneration tick: outside a loading phase the requested
    /// chunks are cleared and kept again; during one, a job (priority 2) reports the progress of
    /// the requested chunks, or of the 3 x 3 chunks around the player, to the player.
    static void ReportChunkLoading(const SharedPointer<Player_t>& player) REQUIRES(player->lock_);
    /// The 3 x 3 chunk keys around `position` on `terrain`, wrapped by the terrain.
    static std::vector<VECTOR2<int64_t>> GetChunksAround(const Terrain& terrain, const VECTOR3<double>& position);
    /// Sends the player (send queue 5) the sum over `keys` of the generation progress of each
    /// key's big chunk (0 for a big chunk the terrain has no record of), each big chunk looked
    /// up once. Takes the terrain's big-chunk lock; the caller holds no lock of the player.
    static void SendChunkLoadingProgress(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player,
                                         std::span<const VECTOR2<int64_t>> keys);
    static constexpr int kChunkLoadingProgressQueue = 5;

    /// Counts a visit of the planet or space station at `location` (achievements, quest progress).
    void VisitsPlanet(const SpaceLocationKey& location) REQUIRES(lock_);
    void VisitsSpaceStation(const SpaceLocationKey& location) REQUIRES(lock_);

    uint32_t gameMode = 0;             // 0 adventure, 1 build, 2 creative, 4 spectator, 5 admin
    uint64_t npcPartnerId = ~uint64_t(0); // the NPC the player deals with; all ones: none
    PlayerScriptMessages_t scriptMessages; // how fast its script messages may call scripts (own lock)
    PlayerChatBudget_t chatBudget;         // how many chat lines it may still write (own lock)

private:
    void DisconnectFlooding();
    // The shared record of the model the player shows now; under the player's lock.
    SharedPointer<const CharacterModelData_t> CurrentModelData() const;

    const uint32_t lockIndex_;
    SharedMutex& lock_; // GetMutex(lockIndex_), fixed for the player's life
    std::atomic<bool> isLink_{false};
    SharedPointer<PlayerJobQueue> jobs_;
    LogOncePerCause floodLog_; // the disconnect for flooding is logged once
    // The record of the model the player showed when a context was last made, handed to every
    // context until its looks change (MakeCharacterContext). Contexts are made under a shared
    // hold of the player's lock too, so the record has a lock of its own, taken after it.
    mutable MUTEX modelDataLock_;
    mutable SharedPointer<const CharacterModelData_t> modelData_ GUARDED_BY(modelDataLock_);
};

/// What PlayerMutex (world/players/PlayerLock.h) returns, for the lock contracts that name it.
SharedMutex& PlayerMutex(const Player_t& player) RETURN_CAPABILITY(player.GetMutex());

/// Wakes the I/O thread that serves the player's connection, so that it looks at the player's
/// state at once (world/players/PlayerLogout.cpp). Takes no lock of the player.
void WakePlayerConnection(const Player_t& player);
