#pragma once
// The non-player character: a character that lives on one terrain, registered at one chunk
// container, with its species' look and its AI definition's behaviour.
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "items/InventoryItem.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"
#include "quests/PlayerQuestState.h"
#include "terrain/ChunkObjects.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainQuestSpawnInfo.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/NpcCombatState.h"
#include "world/npcs/NpcConversationState.h"
#include "world/npcs/NpcInteractionState.h"
#include "world/npcs/NpcLifeState.h"
#include "world/npcs/NpcLootState.h"
#include "world/npcs/NpcMovementState.h"
#include "world/npcs/NpcOverrideState.h"
#include "world/npcs/NpcPlayerViews.h"
#include "world/npcs/NpcSpawnValues.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/PlayerLootWindow.h"

class Terrain;

class Ability;
struct AbilityDamage_DamageDesc_t;
namespace Network {
struct CBuffer_t;
}
class NetworkPacket;
class Player_t;
class Species;
struct NpcMove_t;

/// An attitude code as NPC records keep it: 0 friendly, 1 neutral, 2 for any other code.
constexpr uint32_t ClampAttitude(int32_t attitude) { return attitude == 0 ? 0 : attitude == 1 ? 1 : 2; }

/// What NPCs need of the terrain instances (dungeons and scenarios) they belong to. Installed by
/// the composition root; safe for concurrent calls; takes the instance's own lock stripe.
class NpcInstanceHost {
public:
    virtual ~NpcInstanceHost() = default;
    /// The group scaling of the encounter NPCs of instance `instanceId` (the larger of the two
    /// counts the instance keeps for it); none when the instance does not exist.
    virtual std::optional<double> GetEncounterScaling(uint64_t instanceId) = 0;
    /// Tells encounter `encounterIndex` of the instance that NPC `npcId` evaded (nothing when
    /// either does not exist).
    virtual void NpcEvaded(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) = 0;
    /// Erases NPC `npcId` from the NPC sets of the encounter and recomputes its state.
    virtual void NpcRemoved(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) = 0;
    /// Whether an encounter of the instance is running (false when it does not exist).
    virtual bool IsEncounterRunning(uint64_t instanceId) = 0;
    /// Engages encounter `encounterIndex` of the instance (a dialogue option that starts a fight);
    /// false when either does not exist or the encounter is completed.
    virtual bool EngageEncounter(uint64_t instanceId, uint64_t encounterIndex) = 0;
    /// The number of the instance's encounters; 0 when it does not exist.
    virtual uint64_t GetEncounterCount(uint64_t instanceId) = 0;
};

/// The dependency of a follower on its master's combat.
enum class ENPCMasterDependency : uint32_t { None = 0, Combat = 1 };

/// What a temporary NPC takes beyond a saved NPC's creation values.
struct NpcTemporaryCreation_t {
    SharedPointer<Character_t> master;
    bool despawnWithMaster = false;
    bool despawnOutOfCombat = false;
    uint64_t durationMs = 0;     // 0: the default lifetime, not limited
    uint32_t dependency = 0;     // ENPCMasterDependency; other values: none of its bits
    std::map<uint64_t, std::vector<CharacterBase::QuestAreaRef_t>> questAreas; // moved in
    CharacterBase::PairSet pairs;                                               // moved in
};

/// What a creator hands the constructor; the members it names take these values.
struct NpcInit_t {
    uint64_t id = 0;
    TerrainRecords::ChunkContainer_t* chunk = nullptr;
    SharedPointer<Character_t> master{};
    SharedPointer<Terrain> terrain{};
    std::string name{};
    uint64_t speciesId = 0;
    ModelVariationValue variation{};
    uint64_t spawnInfo = 0;
    uint64_t encounterIndex = ~uint64_t(0);
    uint64_t aiId = 0;
    PhaseSet_t phases{}; // empty: every phase
    double healthFraction = 1.0;
    double spawnArg8 = 1.0;
    VECTOR3<double> position{0, 0, 0};
    double rotation = 0.0;
    uint32_t spawnArg9 = 1000;
    uint64_t flags = 0;
    uint8_t masterFlags = 0;
    uint8_t minLevel = 1;
    uint8_t maxLevel = 50;
    uint64_t terrainInstanceId = ~uint64_t(0);
    std::optional<int32_t> tickCounter{0};
    std::optional<uint64_t> lastTickTime{};
    std::optional<VECTOR3<double>> homePosition{}; // none: the position
    TerrainRecords::QuestInfo_t questInfo{};
    PersonalLoot_t personalLoot{};
    GroupLoot_t groupLoot{};
    LootTableRolls_t lootTableRolls{};
    double baseScale = 1.0;
    uint32_t lifetime = 1200;     // ticks
    uint32_t respawnDelay = 2400; // ticks
    std::map<std::string, std::vector<uint8_t>> scriptValues{}; // moved in
};

/// A non-player character. Held by SharedPointer; the registry, its chunk container and jobs
/// hold handles. Every member is read and written under GetMutex() (its master's lock for a
/// follower), except `PlayerAttitudes` (the attitude table's lock) and those that say why they
/// need none. Members marked GUARDED_BY are checked; those that say they are not yet marked are
/// read through base-class accessors whose callers the analysis cannot tie to this lock.
class NPC_t final : public Character_t, public ChunkNpc {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);
    static constexpr uint64_t kAllPhases = ~uint64_t(0);

    /// Bits of `Flags`.
    struct FlagBits {
        static constexpr uint64_t attitudeMask = 0x3;
        static constexpr uint64_t strengthMask = 0x0C;
        static constexpr uint64_t weak = 0x0C;
        static constexpr uint64_t encounter = 0x80;
        static constexpr uint64_t attackable = 0x10000;
        static constexpr uint64_t targetable = 0x20000;
        static constexpr uint64_t perPlayerTarget = 0x40000;
        static constexpr uint64_t nameShown = 0x80000;
        static constexpr uint64_t limitedLifetime = 0x100000;
        static constexpr uint64_t fixedRespawn = 0x200000;
        static constexpr uint64_t scriptEncounter = 0x400000;
        static constexpr uint64_t optionalDefeat = 0x800000;
        static constexpr uint64_t transient = 0x2000000;
        static constexpr uint64_t perPlayerTargetForTargetable = 0x8000000;
        static constexpr uint64_t visibleMask = 0x8040003;
    };
    /// Bits of `spawn.MasterFlags`.
    struct MasterFlagBits {
        static constexpr uint8_t removeWithMaster = 0x01;
        static constexpr uint8_t removeOutOfCombat = 0x02;
        static constexpr uint8_t ownThreat = 0x04;
        static constexpr uint8_t ownCombat = 0x08;
    };

    /// A value whose changes the AI tick reports to the players of the NPC's chunk: a change
    /// sets the NPC's `views.Changed` byte; restoring copies the original back.
    template <class T> class Tracked_t {
    public:
        Tracked_t(T value, uint8_t* changed) : value_(value), original_(value), changed_(changed) {}
        const T& Get() const { return value_; }
        const T& Original() const { return original_; }
        void Set(const T& value) {
            if (!(value == value_))
                *changed_ = 1;
            value_ = value;
        }
        void Restore() { Set(original_); }

    private:
        T value_;
        T original_;
        uint8_t* changed_;
    };

    /// Builds the NPC from what its creator gives; only the creators call it (and tests).
    explicit NPC_t(NpcInit_t init);
    ~NPC_t() override;

    // --- the id counter and the registry ---------------------------------------------------

    /// Sets the object id counter NPCs and world vehicles share (world/characters/ObjectIdCounter.h);
    /// start-up hands it the value of "server.info".
    static void SetIdCounter(uint64_t value);
    /// The counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();
    /// The registered NPC of that id; empty when none is. Takes the registry lock shared.
    static SharedPointer<NPC_t> GetNPC(uint64_t id);
    /// Files the NPC under its id. An NPC already filed under that id stays; false then.
    static bool Register(const SharedPointer<NPC_t>& npc);
    /// Removes the entry of the NPC's id when it is this NPC (nothing otherwise).
    static void Unregister(const NPC_t& npc);

    // --- creation, evade, removal --------------------------------------------------------

    /// Makes a saved NPC with the next object id: the species and its block model must exist
    /// (else empty); applies the species' and the AI's buffs, queues the "CreateNPC" script
    /// event and files the NPC in the registry (a duplicate id is built but not filed). Does not
    /// touch the chunk container: the caller registers the NPC there.
    static SharedPointer<NPC_t> CreateNPC(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t* chunk,
                                          const NpcCreation_t& creation);
    /// The same for an NPC that is never saved: a temporary id (bit 63), every phase, levels 0 to
    /// 50, the master and lifetime of `temporary`.
    static SharedPointer<NPC_t> CreateTemporaryNPC(const SharedPointer<Terrain>& terrain,
                                                   TerrainRecords::ChunkContainer_t* chunk, const NpcCreation_t& creation,
                                                   NpcTemporaryCreation_t temporary);
    /// The common tail of the creators and the loader: the species' and the AI's buffs, the
    /// script event `eventName` (queued), the registry.
    static void FinishCreation(const SharedPointer<NPC_t>& npc, const char* eventName);
    /// Resets an NPC that evades, returns home or respawns: health, combat, loot, overrides and
    /// the buffs that neither its species nor its AI grant (their removal is sent by a job).
    /// The caller holds GetMutex().
    static void ClearOnEvade(const SharedPointer<NPC_t>& npc) REQUIRES(npc->GetMutex());
    /// Restores the original AI.
    void UpdateAI() REQUIRES(GetMutex());
    /// Switches the NPC to AI `aiId` (the default AI when there is no such definition); a change
    /// of id is reported to the chunk's players. `quest`: a quest made the change, which an evade
    /// takes back. The caller holds GetMutex().
    static void SetAI(const SharedPointer<NPC_t>& npc, uint64_t aiId, bool quest) REQUIRES(npc->GetMutex());
    /// Takes a temporary NPC, or with `permanent` any NPC, out of its chunk, the registry and
    /// its master's followers and tells the chunk's players. `heldLock` holds the NPC's lock;
    /// when the NPC is in a chunk that lock is given up (for the chunk stripe) and not retaken.
    static void RemoveFromWorld(const SharedPointer<NPC_t>& npc, Lockable& heldLock, bool permanent);
    /// Takes the NPC's lock and removes it, not permanently (so only a temporary NPC goes).
    static void RemoveFromWorld(const SharedPointer<NPC_t>& npc);
    /// Tells the players of the NPC's chunk that its body is gone (its timed life or its corpse
    /// time is over). `held` holds the NPC's lock and holds it again on return.
    static void SendRemovedEvent(NPC_t& npc, Lockable& held);
    /// Reads one side-file record of `version` and builds its NPC as the creators do (script
    /// event "LoadNPC"). A record that cannot be framed (its length out of bounds, a count beyond
    /// the bytes left, no zero unit ending the name, cut short) logs an ERROR, leaves `records`
    /// at the record's start and answers empty; a whole record whose species or model is gone,
    /// or whose position is not finite, is consumed with a WARNING and answers empty.
    static SharedPointer<NPC_t> ReadSideFileRecord(const SharedPointer<Terrain>& terrain,
                                                   TerrainRecords::ChunkContainer_t* chunk, Network::CBuffer_t& records,
                                                   uint32_t version, uint64_t instanceId);
    /// The temporary id counter (tests).
    static void SetTemporaryIdCounter(uint64_t value);

    // --- entity and character operations ---------------------------------------------------

    EBuffCauser GetEntityType() const override { return BUFFCAUSER_NPC; }
    bool IsAttackable() const override REQUIRES_SHARED(GetMutex());
    bool IsTargetable() const override REQUIRES_SHARED(GetMutex());
    /// Crowd-control immunity: a pure modifier buff whose "Silence", "Stun", "Root" and "Fear"
    /// entries are all covered by the AI's and species' immunity bits.
    bool IsImmuneToBuff(const Buff& definition) const override REQUIRES_SHARED(GetMutex());
    BuffMap& GetBuffs() override REQUIRES(GetMutex()) { return Buffs; }
    const BuffMap& GetBuffsConst() const override REQUIRES_SHARED(GetMutex()) { return Buffs; }
    /// The level rule: the observer's own level (50 without observer) clamped to
    /// [MinLevel, MaxLevel] of `spawn`, plus its LevelOffset, within 1..255; a follower's master answers.
    uint8_t GetLevel(const Entity* observer) const override;
    uint8_t GetOwnLevel(const Entity* observer) const override;
    Entity* GetControllingEntity() override;
    /// The NPC stripe of its id; a follower's is its master's lock.
    SharedMutex& GetMutex() const override;
    CastProgress_t GetCastProgress(TIME now) const override REQUIRES_SHARED(GetMutex());
    CastProgress_t GetCurrentCastProgress(TIME now) const override REQUIRES_SHARED(GetMutex());
    /// Kind 0 the global cooldown, kind 1 the ability's; others and negative values 0.
    uint32_t GetCooldown(uint64_t objectId, int32_t kind, TIME now) const override REQUIRES_SHARED(GetMutex());
    /// Kind 0 sets the global cooldown, kind 1 the ability's (made when missing); true.
    bool SetCooldown(const SharedPointer<Entity>& self, uint64_t objectId, int32_t kind, TIME now, uint32_t durationMs,
                     uint64_t charges) override REQUIRES(GetMutex());

    SharedPointer<Terrain> GetTerrain() const override;
    CharacterContext_t GetCharacterContext() const override REQUIRES_SHARED(GetMutex());
    bool IsDead() const override REQUIRES_SHARED(GetMutex()) { return HealthFraction == 0.0; }
    VECTOR3<double> GetPosition() const override REQUIRES_SHARED(GetMutex()) { return Position; }
    /// The facing: the timed override while it runs, else the facing of the last movement.
    VECTOR3<double> GetRotation() const override REQUIRES_SHARED(GetMutex());
    const uint64_t* GetIDPointer() const override { return &ID; }
    SharedPointer<VoxelModel_t> GetModel() const override REQUIRES_SHARED(GetMutex());
    VECTOR3<int64_t> GetBlockSize() const override { return QuarterBlockExtents; }
    const PhaseSet_t& GetPhases() const override;
    bool IsInAllPhases() const override;
    /// The group scaling, halved for weak NPCs.
    double GetDamageMultiplier() const override REQUIRES_SHARED(GetMutex()) { return GetDamageMultiplier(true); }
    double GetDamageMultiplier(bool scaled) const REQUIRES_SHARED(GetMutex());
    double GetDamageTakenMultiplier() const override { return 1.0; }
    double GetCriticalHitChance() const override { return 0.0; }
    double GetLevelScalingBase() const override { return 1.1; }
    /// -1 for the current target, else its threat (0 when it has none).
    int64_t GetThreat(const CharacterBase& other) const override REQUIRES_SHARED(GetMutex());
    double GetHealthFraction() const override REQUIRES_SHARED(GetMutex()) { return HealthFraction; }
    uint32_t GetCharacterType() const override { return 0; }
    double GetGroupScalingFactor() const override REQUIRES_SHARED(GetMutex());
    /// Takes the NPC's lock itself.
    bool IsRemovedFromWorld() const override;
    SharedPointer<CharacterBase> GetCombatTarget() const override REQUIRES_SHARED(GetMutex());
    bool HasInteractionObject() const override REQUIRES_SHARED(GetMutex()) {
        return interaction.InteractionObjectID != kNone;
    }
    uint64_t GetInteractionObjectID() const override REQUIRES_SHARED(GetMutex()) {
        return interaction.InteractionObjectID;
    }
    bool HasInteractionBlock() const override REQUIRES_SHARED(GetMutex());
    VECTOR3<int64_t> GetInteractionBlockPosition() const override REQUIRES_SHARED(GetMutex()) {
        return interaction.InteractionBlock;
    }
    uint32_t GetInteractionType() const override REQUIRES_SHARED(GetMutex()) { return interaction.InteractionType; }
    bool SetInteractionBlock(const VECTOR3<int64_t>& position, uint32_t type) override REQUIRES(GetMutex());
    void ClearInteraction() override REQUIRES(GetMutex());
    uint64_t GetTerrainInstanceID() const override { return TerrainInstanceID; }
    bool IsInCombat() const override;
    /// The areas of the running cast (every area entry of an ability aimed at itself, keyed by
    /// the entry's index and the cast's sequence) and of the channels (their one entry, keyed
    /// with 0x100 as well), then those of the buffs.
    std::vector<SharedPointer<TerrainEffectAttack>> CreateBuffTerrainEffects(const SharedPointer<CharacterBase>& self,
                                                                             TIME now) const override
        REQUIRES_SHARED(GetMutex());
    /// Sets the facing of the last movement.
    void SetRotation(const VECTOR3<double>& rotation) override REQUIRES(GetMutex()) { SetRotation(rotation, 0); }
    /// With a time, a facing that overrides the movement's for that many milliseconds.
    void SetRotation(const VECTOR3<double>& rotation, uint32_t timeMs) REQUIRES(GetMutex());
    bool IsValidTarget() const override REQUIRES_SHARED(GetMutex());
    VECTOR3<double> GetExtents() const override { return Extents; }
    /// The follower limit of that name: the AI definition's entry, else the species'; 0 none.
    uint64_t GetAttribute(const std::string& name) const override REQUIRES_SHARED(GetMutex());
    uint64_t GetSpeciesID() const override REQUIRES_SHARED(GetMutex()) { return SpeciesID.Get(); }

    // --- the chunk's view ----------------------------------------------------------------

    uint64_t GetNpcId() const override { return ID; }
    bool IsInWorld() const override REQUIRES_SHARED(GetMutex()) { return ChunkContainer != nullptr; }
    void DetachFromChunk() override;
    void RemoveFromRegistry() override { Unregister(*this); }
    bool IsPresent() const override REQUIRES_SHARED(GetMutex()) { return !Despawning; }
    PhaseSet_t GetPhaseIds() const override { return GetPhases(); }
    VECTOR3<double> GetVelocity() const override REQUIRES_SHARED(GetMutex());
    bool CanFly() const override REQUIRES_SHARED(GetMutex());
    /// Appends the NPC's side-file record; false for a temporary NPC. The caller holds GetMutex().
    bool WriteSideFileRecord(std::vector<uint8_t>& out) const override REQUIRES_SHARED(GetMutex());

    // --- NPC operations ----------------------------------------------------------------

    bool IsTemporary() const { return (ID & kTemporaryIdBit) != 0; }
    void MarkDespawning() REQUIRES(GetMutex()) { Despawning = 1; }
    /// A temporary NPC's removal is always final.
    void SetDespawnPermanent(bool permanent) REQUIRES(GetMutex()) { life.DespawnPermanent = IsTemporary() || permanent ? 1 : 0; }
    bool HasLimitedLifetime() const REQUIRES_SHARED(GetMutex()) { return (Flags & FlagBits::limitedLifetime) != 0; }
    /// Whether one of the NPC's ability rules that picks by threat (the species' first, unless
    /// the AI disables them, then the AI's) uses an ability aimed at a hostile character.
    bool HasTargetedAbility() const REQUIRES_SHARED(GetMutex());
    /// The valid-target test as `observer` (may be null) sees it.
    bool IsValidTargetFor(const Entity* observer) const REQUIRES_SHARED(GetMutex());
    /// Whether the corpse holds loot for that character: personal, its loot group's, or rolls.
    bool HasLootFor(uint64_t characterId) const REQUIRES_SHARED(GetMutex());
    /// The cast state of one ability: the running cast, else its channels; the empty record
    /// when `skip`, or when it is neither cast nor channelled.
    NpcCastProgress_t GetCastProgress(uint64_t abilityId, bool skip) const REQUIRES_SHARED(GetMutex());
    /// The running cast, else the channels that have an ability; else the empty record.
    NpcCastProgress_t GetCurrentCast() const REQUIRES_SHARED(GetMutex());
    /// Interrupts the running cast (or the first channel) when its ability is interruptible for
    /// the NPC at `now`: its cooldown becomes at least 8000 ms, the cast and channels end, and the
    /// answer is the event packet (type 43, kind 8) to send; empty and nothing changed
    /// otherwise. The caller holds GetMutex().
    SharedPointer<NetworkPacket> InterruptCast(const SharedPointer<NPC_t>& self, TIME now) REQUIRES(GetMutex());
    /// Makes `attacker` the target and raises its threat above the top of the list. Nothing
    /// without attacker or toward a friend or a character it may not interact with. The caller
    /// holds both locks.
    void Taunt(const SharedPointer<CharacterBase>& attacker) REQUIRES(GetMutex());
    /// The speed limit (units per second) of one movement step toward a waypoint `distance`
    /// away and `verticalDifference` higher: the speed that still brakes in time with
    /// `acceleration` (0: no braking), at least a quarter of `maxSpeed` (1 at least) while a next
    /// segment follows, and not faster than a fall from the last vertical velocity under
    /// `verticalAcceleration` lets the NPC land on a lower waypoint. A next segment along the last
    /// velocity lengthens the distance by up to 0.5.
    static double GetMovementSpeedLimit(double acceleration, double maxSpeed, double distance, double verticalDifference,
                                        const VECTOR3<float>& lastVelocity, double verticalAcceleration,
                                        const VECTOR3<double>& nextSegment);
    /// Stores the horizontal velocity and speed of a move; the vertical change adds to
    /// `VerticalTravel`.
    void SetMovementDelta(const VECTOR3<float>& velocity) REQUIRES(GetMutex());

    /// The NPC's lock and `other`'s, each once, for one MULTILOCK (a follower shares its
    /// master's lock).
    std::vector<MutexBase*> LocksWith(const Entity& other) const;
    /// Whether `player` is on `terrain` (not null) and instance `instanceId` within `range` of
    /// `position`, measured on the terrain: where a client's named NPC must be for the player to
    /// act on it. The caller holds the player's lock.
    static bool IsPlayerWithin(const Player_t& player, const SharedPointer<Terrain>& terrain, uint64_t instanceId,
                               const VECTOR3<double>& position, double range);

    /// Takes the stripe of the NPC's chunk in lock order while the caller holds the NPC's lock
    /// through `holder` (taken when it does not): answers the stripe held shared and the
    /// container, or {null, null} when the NPC has no chunk. On return `holder` holds the NPC's
    /// lock in every case.
    std::pair<std::unique_ptr<Lockable>, TerrainRecords::ChunkContainer_t*> LockChunkContainer(Lockable& holder);

    // --- what players see: the info packet and per-player changes --------------------------

    using PlayerChange_t = NpcPlayerChange_t;
    /// One attitude record for one player. States: 0 not set, 1 set here, 2 carried over.
    struct PlayerAttitude_t {
        std::string Key;
        int32_t Attitude = 0;
        int32_t Interactable = 0;
        int32_t AttitudeState = 0;
        int32_t InteractableState = 0;
    };
    struct PlayerState_t {
        WeakPointer<Player_t> Player;
        std::vector<PlayerAttitude_t> Attitudes;
    };

    /// Answers a player's request (type 35) for NPC `npcId`: the info packet as that player sees
    /// it, the NPC's buffs and its queued packets; an unknown id, a removed NPC or one off the
    /// player's terrain and instance is answered with character event 21.
    static void SendNPCInfo(const SharedPointer<Player_t>& player, uint64_t npcId);
    /// Builds and sends the info packet and the packets after it. The caller holds both locks.
    static void CreateNPCInfoPacket(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                    TIME now = TIME::Now());
    /// Files a change of the NPC for one player under `key`; species 0 and an absent optional
    /// leave that item. The caller holds GetMutex().
    static void AddPlayerChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                uint64_t speciesID, ModelVariationValue variationValues,
                                ModelVariationValue variationMask, std::optional<uint64_t> aiID,
                                std::optional<uint64_t> attitude, std::optional<uint8_t> interactable, bool send,
                                const std::string& key);
    /// Takes back every change filed under `key` for that player. The caller holds GetMutex().
    static void RemovePlayerChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                   const std::string& key);
    /// The flags word clients see, from `Flags` and the attitude toward one player.
    uint64_t GetPublishedFlags(const Attitude_t& attitude) const REQUIRES_SHARED(GetMutex());
    /// The attitude toward the player as the published flags word shows it; friendly and
    /// interactable when the player is gone. The caller holds both locks.
    Attitude_t GetAttitudeToward(const Player_t* player) const REQUIRES_SHARED(GetMutex());
    /// The change packet (type 78) as `player` sees the NPC now. The caller holds both locks.
    SharedPointer<NetworkPacket> MakeInfoChangeFor(const Player_t& player) const;
    /// The change packet (type 78) with the given appearance.
    SharedPointer<NetworkPacket> MakeChangePacket(uint64_t flags, uint64_t speciesId, uint64_t aiId,
                                                  const ModelVariationValue& variation) const
        REQUIRES_SHARED(GetMutex());

    // --- looting ------------------------------------------------------------------------

    /// The farthest a looting player may stand from the corpse, and the corpses looted together.
    static constexpr double kLootRadius = 10.0;

    /// Shows the player (takeAll: gives it) what it may loot from the corpse `npcId` and every
    /// NPC within 10 units of it; answers carry `requestId`. Takes the locks it needs.
    static void GetLoot(const SharedPointer<Player_t>& player, uint64_t npcId, uint32_t requestId, bool takeAll);

    // --- conversations --------------------------------------------------------------------

    /// How far a player may stand from the NPC it starts to talk to.
    static constexpr double kConversationRange = 30.0;
    /// The player starts to talk to the NPC: only a player in the world who talks to nobody, with
    /// a living NPC on its terrain and instance within the conversation range.
    static void StartConversation(const SharedPointer<Player_t>& player, uint64_t npcId);
    /// The player talks to nobody any more (whichever NPC it named) and leaves the NPC's partners.
    static void EndConversation(const SharedPointer<Player_t>& player, uint64_t npcId);

    // --- quest interactions ------------------------------------------------------------------

    /// A player's quest interaction with the NPC (`key` {-1, -1} and `objective` 0xFFFF: any):
    /// starts the timed interaction of the first of the NPC's quest entries whose objective
    /// allows it, or advances a talk objective named exactly; an NPC without quest entries
    /// serves the objectives of its species. Only a player in the world, alive, in reach
    /// (the conversation range) of a living NPC. Takes the locks it needs.
    static void QuestInteract(const SharedPointer<Player_t>& player, uint64_t npcId, const QuestID_t& key,
                              uint16_t objective);
    /// The completion of the timed interaction `event` (still the player's current cast):
    /// true when an objective advanced. Takes the locks it needs.
    static bool QuestInteract(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                              const TickEvent* event, const QuestID_t& key, uint16_t objective);
    /// How far a party member may stand from the player to share its interaction.
    static constexpr double kQuestShareRange = 40.0;

    // --- the AI tick ---------------------------------------------------------------------------

    /// The most ticks one tick catches up on.
    static constexpr uint32_t kMaxElapsedTicks = 0x100000;
    /// How far a conversation partner may walk away before the NPC lets it go.
    static constexpr double kConversationKeepRange = 30.0;
    /// Aggro reaches this far beyond the NPC's half width.
    static constexpr double kAggroReach = 11.0;
    // --- the quest-objective NPC registry -------------------------------------------------

    /// The quest-info flag of an objective that counts this NPC (a kill target): the quest
    /// runtime updates such NPCs for each player's progress.
    static constexpr uint16_t kQuestInfoRegisteredNpc = 0x04;
    /// Enters the NPC for each of its quest objectives flagged kQuestInfoRegisteredNpc (once).
    static void RegisterQuestObjectives(const SharedPointer<NPC_t>& npc);
    /// For every NPC registered for an objective of `questId` that still exists: calls `visit`
    /// with the objective index and the NPC under its lock. Takes the registry lock shared.
    static void ForEachQuestObjectiveNPC(uint64_t questId, const std::function<void(uint16_t, NPC_t&)>& visit);
    /// Entries of the registry (tests).
    static size_t GetQuestObjectiveRegistryCount(uint64_t questId);

    // --- members -------------------------------------------------------------------------

    TerrainRecords::ChunkContainer_t* ChunkContainer GUARDED_BY(GetMutex()) = nullptr;
    /// Unguarded: set by the constructor and never changed while the NPC is shared; GetMutex
    /// reads it to find the lock (a follower's is its master's), so that lock cannot guard it.
    SharedPointer<Character_t> Master;

private:
    SharedPointer<Terrain> terrain_;

public:
    BuffMap Buffs GUARDED_BY(GetMutex());
    const uint64_t ID;
    /// Unguarded, as the two below: fixed by the constructor (the species' model), and answered
    /// without the lock by GetExtents and GetBlockSize to whoever measures the NPC.
    VECTOR3<double> Extents{0, 0, 0};
    VECTOR3<int64_t> QuarterBlockExtents{0, 0, 0};
    std::string Name GUARDED_BY(GetMutex());
    /// A quest's defeat look changes it; the tick and an evade restore it.
    Tracked_t<uint64_t> SpeciesID GUARDED_BY(GetMutex());
    /// Per-player attitudes and interaction (the landed per-player state table, with its lock).
    /// The handle itself is set by the constructor and never replaced, so it needs no lock.
    SharedPointer<PersonalAttitudeTable_t> PlayerStates;
    Tracked_t<ModelVariationValue> ModelVariation GUARDED_BY(GetMutex());
    Tracked_t<uint64_t> AIID GUARDED_BY(GetMutex());
    PhaseSet_t SavedPhases GUARDED_BY(GetMutex());
    /// Unguarded: set by the constructor, or by the loader before the NPC is filed anywhere, and
    /// never changed after; GetPhases answers it to every thread that tests a phase.
    PhaseSet_t Phases;
    double HealthFraction GUARDED_BY(GetMutex()) = 1.0;
    uint64_t Flags GUARDED_BY(GetMutex()) = 0;
    uint64_t VisibleFlags GUARDED_BY(GetMutex()) = 0;
    uint8_t Despawning GUARDED_BY(GetMutex()) = 0;
    /// Unguarded: set by the constructor and never changed after, so the quest runtime reads it
    /// wherever it meets the NPC, with or without the NPC's lock.
    TerrainRecords::QuestInfo_t QuestInfo;
    /// Replaced by SetAI, UpdateAI and a scenario's NPC modifier; the definition it names is
    /// never changed once loaded, so a copy of the handle may be read without the lock.
    SharedPointer<AI_Base> AI GUARDED_BY(GetMutex());
    /// Unguarded: set by the constructor and never changed after; GetTerrainInstanceID answers it
    /// without the lock.
    uint64_t TerrainInstanceID = kNone;
    /// Unguarded: only the NPC's own tick reads and sets it, after giving up the NPC's lock to
    /// take the quest-objective registry's.
    uint8_t QuestObjectivesRegistered = 0;
    VECTOR3<double> Position GUARDED_BY(GetMutex()) {0, 0, 0};
    /// Script values saved with the NPC, by name: each its type byte and payload.
    std::map<std::string, std::vector<uint8_t>> StoredScriptValues GUARDED_BY(GetMutex());
    /// Per-player attitude records by the player object, under `PlayerStates->mutex`; the last
    /// record of each is published into `PlayerStates`, which the attitude rules read.
    std::map<const CharacterBase*, PlayerState_t> PlayerAttitudes GUARDED_BY(PlayerStates->mutex);

    /// Constant after creation: the level rule and the character context read it for whoever
    /// asks, without the NPC's lock.
    NpcSpawnValues_t spawn;
    // Records of the subsystems that act on the NPC, each guarded by the NPC's lock.
    NpcCombatState_t combat GUARDED_BY(GetMutex());             // targets, casts, channels, hits, cooldowns, fear, aggro
    NpcMovementState_t movement GUARDED_BY(GetMutex());         // home, behaviour wishes, path, facing, last move
    NpcLifeState_t life GUARDED_BY(GetMutex());                 // tick clock, lifetime, corpse and respawn
    NpcConversationState_t conversation GUARDED_BY(GetMutex()); // partners and rumours
    NpcLootState_t loot GUARDED_BY(GetMutex());                 // what the corpse still holds
    NpcInteractionState_t interaction GUARDED_BY(GetMutex());   // the object or block it uses
    NpcOverrideState_t overrides GUARDED_BY(GetMutex());        // what quests changed, taken back on evade
    NpcPlayerViews_t views GUARDED_BY(GetMutex());              // what changed for players, per-player looks

    /// The species of `SpeciesID`; empty when unknown.
    SharedPointer<const Species> GetSpecies() const REQUIRES_SHARED(GetMutex());

private:
    /// The level rule of an NPC without master.
    uint8_t ApplyLevelRule(const Entity* observer) const;
    /// Dead, leaving, off its terrain, or healed to where its AI ends combat: nobody's target.
    bool IsOutOfPlay() const REQUIRES_SHARED(GetMutex());
    /// The new value of the object id counter.
    static uint64_t NextObjectId();
};

