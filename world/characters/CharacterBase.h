#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/TerrainEffect.h"
#include "world/characters/CombatObjects.h"
#include "world/characters/Entity.h"

class Buff;
class CharacterBase;
class NetworkPacketCharacterPositionEx;
struct ApplyDamageCall_t;
struct DamageFollowUp_t;
class Terrain;
struct VoxelModel_t;

/// Attitude codes, as the data files' "Attitude" attribute gives them.
enum EAttitude : uint32_t {
    ATTITUDE_FRIENDLY = 0,
    ATTITUDE_NEUTRAL = 1,
    ATTITUDE_HOSTILE = 2,
};

/// Bits of `CharacterContext_t::flags`.
namespace ContextFlags {
inline constexpr uint32_t gameModeMask = 0x0F; // players: adventure 0, build 1, creative 2, spectator 4, admin 5
inline constexpr uint32_t protectedMode = 0x10; // a player in creative, spectator or admin mode
inline constexpr uint32_t spectator = 0x20;     // a player in game mode 4
inline constexpr uint32_t attackable = 0x10000; // NPC flag word from here on
inline constexpr uint32_t targetable = 0x20000;
inline constexpr uint32_t attackableMask = 0x30000;
inline constexpr uint32_t noInteraction = 0x40000;
inline constexpr uint32_t npcCombatant = 0x1000000;
inline constexpr uint32_t noPlayerInteraction = 0x8000000;
inline constexpr uint32_t npcHunter = 0x10000000;
} // namespace ContextFlags

/// Kinds of a character context.
inline constexpr uint32_t kContextNpc = 0;
inline constexpr uint32_t kContextPlayer = 1;

/// One personal attitude of an NPC toward a character; the last entry of a stack counts.
struct PersonalAttitude_t {
    uint32_t attitude = ATTITUDE_FRIENDLY;
    uint8_t interactionAllowed = 1;
    uint32_t hasAttitude = 0;
    uint32_t hasInteraction = 0;
};

/// An NPC's personal attitudes by the other character's identity, with its own lock (taken
/// shared to read).
struct PersonalAttitudeTable_t {
    mutable SharedMutex mutex;
    std::map<const CharacterBase*, std::vector<PersonalAttitude_t>> entries; // under `mutex`
};

/// An attitude and whether interaction is allowed.
struct Attitude_t {
    uint32_t attitude = ATTITUDE_FRIENDLY;
    bool interactionAllowed = true;
    friend bool operator==(const Attitude_t&, const Attitude_t&) = default;
};

/// The model a character shows: its species and the variation values of the species' model
/// slots. Never changed once made: a character that changes its looks makes a new record, so
/// a holder may keep one as long as it likes without a lock.
struct CharacterModelData_t {
    uint64_t speciesId = 0;
    std::array<uint64_t, 2> variation{};
    friend bool operator==(const CharacterModelData_t&, const CharacterModelData_t&) = default;
};

/// What the attitude rules read of a character, built by `CharacterBase::GetCharacterContext`
/// under the character's lock.
struct CharacterContext_t {
    uint32_t kind = 0xFFFFFFFF; // 0 NPC, 1 player, anything else: no attitude rules
    uint64_t factionId = 0;     // 0: none
    uint8_t isPlayer = 0;
    uint32_t flags = 0;         // ContextFlags
    /// Players: the model they show now; empty for NPCs. The attitude rules do not read it.
    SharedPointer<const CharacterModelData_t> modelData;
    uint32_t defaultAttitude = ATTITUDE_FRIENDLY; // players: always friendly (0)
    const CharacterBase* character = nullptr;     // the owner of the context: the character itself
    SharedPointer<PersonalAttitudeTable_t> personalAttitudes; // NPCs only; may be empty

    /// The attitude this side itself holds toward `other`, and whether it allows interaction.
    Attitude_t GetPersonalAttitude(const CharacterContext_t& other) const;
};

/// Whether two characters are friends or foes. Callers hold both characters' locks.
Attitude_t GetAttitude(const CharacterContext_t& a, const CharacterContext_t& b);

/// One area of a generated quest: the terrain it lies in, its origin and size in half-block
/// cells.
struct QuestArea_t {
    SpaceLocationKey location{};
    VECTOR3<int64_t> origin{};
    VECTOR3<int64_t> size{};
};

/// One amount of buff damage as the damage core receives it: a marked descriptor against the
/// target with every event bit, dealt by the causer (may be empty) with source id the buff's id
/// and source kind 5. With `requireBuff` only while the target still carries the buff under the
/// key its causer gives it.
struct BuffDamage_t {
    SharedPointer<CharacterBase> target;
    SharedPointer<CharacterBase> causer;
    double amount = 0.0;
    uint64_t flags = 0;
    std::string_view damageType;
    SharedPointer<const Buff> buff; // never empty
    bool requireBuff = false;
};

/// What the character rules need of the NPCs and their factions; the composition root installs
/// it before any character exists. Safe for concurrent use.
class NpcHost {
public:
    virtual ~NpcHost() = default;
    /// The comparable id of a faction; false when the faction table does not know it (every
    /// faction compare with it then answers friendly).
    virtual bool FindFaction(uint64_t factionId, uint64_t& comparableId) = 0;
    /// Removes the NPC with this id from the world when it still exists (takes its own lock).
    virtual void RemoveNpcFromWorld(uint64_t npcId) = 0;
};

/// What the character rules need of the generated quests' areas.
class QuestAreaHost {
public:
    virtual ~QuestAreaHost() = default;
    /// Copies area `index` of generated quest `generatedId` into `area`; false when the quest is
    /// unknown or has no such area. Takes the quest registry's own lock.
    virtual bool FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) = 0;
};

/// What buffs need of damage resolution and ability damage.
class CombatHost {
public:
    virtual ~CombatHost() = default;
    /// Deals one amount of buff damage through the damage core, with the target, the causer, the
    /// players that fought the target and the characters near it locked together; false when
    /// the buff it requires is gone (nothing dealt). Called with no character lock held.
    virtual bool ApplyBuffDamage(const BuffDamage_t& damage) = 0;
    /// Fires damage entry `damageIndex` of ability `abilityId` from `caster` at `target` for a
    /// buff whose time reached the entry (an index beyond the ability's entries fires nothing).
    /// Called with no character lock held.
    virtual void FireBuffAbilityDamage(const SharedPointer<CharacterBase>& caster,
                                       const SharedPointer<CharacterBase>& target, uint64_t abilityId,
                                       uint16_t damageIndex, TIME due) = 0;
};

/// What a character needs to fight: threat, combat partners, the players and parties that
/// fought it, its base scale. Members under the character's lock (Entity::GetMutex).
class CharacterBase : public Entity {
public:
    /// The loot group of a party that fought the character.
    struct LootGroupDesc_t {
        std::set<uint64_t> members; // tagged members' character ids
        uint32_t lootMethod = 0;
        uint32_t lootQuality = 0;
        uint64_t lootMaster = ~uint64_t(0);
    };
    /// The threat this character keeps for another one.
    struct ThreatEntry_t {
        int64_t threat = 0;
        SharedPointer<CharacterBase> other; // the opponent, held while the entry lasts; may be empty
        uint8_t flag = 0;                   // the NPC AI's mark; 0 when the entry is made
        TIME flaggedAt{};                   // when `flag` was set: an unreachable mark counts for a while only
    };
    using ThreatMap = std::map<const CharacterBase*, ThreatEntry_t>;
    /// The damage a caller that holds the locks of every character involved defers: each action
    /// runs once, in order, after the owner has released its locks.
    struct ApplyDamageNoLock_t {
        std::vector<std::function<void()>> actions;
        bool lockNeeded = false; // an evaluation wanted a lock the owner does not hold
        bool ignoreLockNeeded = false; // the owner accepts the work done without that lock
    };
    /// An area of a generated quest the character is bound to.
    struct QuestAreaRef_t {
        uint16_t areaIndex = 0;
        uint16_t horizontalMargin = 0;
        uint16_t verticalMargin = 0;
    };
    using InvolvedPlayers = std::map<uint64_t, uint64_t>;           // character id → party id (-1 none)
    using InvolvedParties = std::map<uint64_t, LootGroupDesc_t>;    // party id → its loot group
    using PairSet = std::set<std::pair<uint64_t, uint64_t>>;

    /// Takes the three containers over (new characters hand in empty ones).
    CharacterBase(InvolvedPlayers&& players, InvolvedParties&& parties, PairSet&& pairs, double baseScale);
    ~CharacterBase() override;

    /// The terrain the character is on; empty when it is on none. Every concrete character
    /// answers its own; the base answers none.
    virtual SharedPointer<Terrain> GetTerrain() const;
    virtual CharacterContext_t GetCharacterContext() const = 0;
    virtual bool IsDead() const = 0;
    virtual VECTOR3<double> GetPosition() const = 0;
    /// The three rotation angles; the second is the facing angle about the vertical axis.
    virtual VECTOR3<double> GetRotation() const = 0;
    /// Address of the 64-bit id; GetID answers what it points to.
    virtual const uint64_t* GetIDPointer() const = 0;
    /// The character's block model; empty when it has none. Every concrete character answers
    /// its own; the base answers none.
    virtual SharedPointer<VoxelModel_t> GetModel() const;
    virtual VECTOR3<int64_t> GetBlockSize() const = 0;
    virtual const PhaseSet_t& GetPhases() const = 0;
    virtual bool IsInAllPhases() const = 0;
    virtual double GetDamageMultiplier() const = 0;
    virtual double GetDamageTakenMultiplier() const = 0;
    virtual double GetCriticalHitChance() const = 0;
    virtual double GetLevelScalingBase() const = 0;
    /// The stored threat for `other`, 0 when it has none.
    virtual int64_t GetThreat(const CharacterBase& other) const;
    virtual double GetHealthFraction() const = 0;
    /// NPC 0, player 1, vehicle 2.
    virtual uint32_t GetCharacterType() const = 0;
    virtual double GetGroupScalingFactor() const = 0;
    virtual bool IsRemovedFromWorld() const = 0;
    virtual bool IsInWorld() const { return !IsRemovedFromWorld(); }
    virtual SharedPointer<CharacterBase> GetCombatTarget() const = 0;
    virtual bool HasInteractionObject() const = 0;
    virtual uint64_t GetInteractionObjectID() const = 0;
    virtual bool HasInteractionBlock() const { return false; }
    virtual VECTOR3<int64_t> GetInteractionBlockPosition() const { return {-1, -1, -1}; }
    virtual uint32_t GetInteractionType() const { return 0; }
    virtual bool SetInteractionBlock(const VECTOR3<int64_t>& position, uint32_t type);
    virtual void ClearInteraction() {}
    /// The terrain instance the character is in, -1 outside instances.
    virtual uint64_t GetTerrainInstanceID() const = 0;
    virtual bool IsInCombat() const = 0;
    virtual void SetRotation(const VECTOR3<double>& rotation) = 0;
    virtual bool IsValidTarget() const = 0;
    /// Half-extents before scaling.
    virtual VECTOR3<double> GetExtents() const = 0;
    virtual void UpdateCombatTarget() {}
    /// The areas the character's running casts and its buffs leave in the terrain, built at
    /// `now` for the character `self` (this one). Here the buffs' own: one area around the
    /// character per buff with stacks whose definition keeps allies at a distance (after the buff
    /// has run for 2 s) or near (at once); friendly NPCs move out of, or into, it. The caller
    /// holds the character's lock.
    virtual std::vector<SharedPointer<TerrainEffectAttack>> CreateBuffTerrainEffects(
        const SharedPointer<CharacterBase>& self, TIME now) const;

    uint64_t GetID() const override { return *GetIDPointer(); }

    /// {0, true} without other character, else GetAttitude of both contexts. Holds both locks.
    Attitude_t GetAttitudeToward(const CharacterBase* other) const;

    // --- combat state (world/characters/CharacterCombatState.cpp) ---------------------------------------
    // A character's opponents are its `threat` entries, its friendly partners the weak handles
    // of `combatPartners` (a taunt leaves one as well); a relation is between opponents when
    // either side keeps threat for the other, else between friendly partners.

    /// The buffs a character lost when a combat ended, for the follow-up that reports them.
    using EndedCombatBuffs = std::vector<std::pair<BuffCauserKey_t, SharedPointer<const Buff>>>;
    /// Every character this one is in combat with, the opponents of its threat entries and its
    /// live partners, each once, by id (then address), itself left out. Under the character's lock.
    std::vector<SharedPointer<CharacterBase>> GetCombatRelations() const;
    /// Whether either of the two keeps threat for the other. Holds both locks.
    static bool AreOpponents(const CharacterBase& a, const CharacterBase& b);
    /// Whether a fight between the two can go on: both on terrains of one identity (location and
    /// kind) within 50 units (measured the short way on wrapping terrains), both valid targets,
    /// `other` in the world, both in the same terrain instance. Holds both locks.
    static bool IsWithinCombatReach(const CharacterBase& character, const CharacterBase& other);
    /// Ends the combat relation between `a` and `b` on both sides: each leaves the other's maps,
    /// a player whose last relation went hears it (ReportLeftCombat), buffs limited to combat
    /// with the other side (or with combat at all, once none is left) and buffs a dead side does
    /// not keep through death are removed, a side out of combat forgets the area effects it
    /// created, and one follow-up job per side reports the removed buffs (FinishEndCombat). The
    /// caller holds both locks.
    static void EndCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b);
    /// Re-checks the friendly partners of `character` and ends the partnership with each one
    /// that no longer is within combat reach, friendly and open to interaction. Partners that
    /// no longer exist are forgotten. Called with the character's lock held in `held`; lets it
    /// go while it locks the character with all its partners and holds it again on return.
    static void EndCombatWithAll(const SharedPointer<CharacterBase>& character, Lockable& held);
    /// The follow-up of EndCombatWith for one side, run as a job without locks held: builds
    /// the buff updates of `buffs` under the character's lock (a player stored elsewhere also
    /// sends their parts home), then delivers them to the character's observers.
    static void FinishEndCombat(const SharedPointer<CharacterBase>& character, const EndedCombatBuffs& buffs);
    /// Tells the character's client that its last combat relation ended; only players have one.
    /// Under the character's lock.
    virtual void ReportLeftCombat() {}
    /// Puts `a` and `b` into combat with each other (the combat rules, game/combat/): opponents
    /// with a threat entry on each side unless a's attitude toward b is friendly, partners
    /// otherwise; existing entries are kept; the players among them hear of a new opponent. The
    /// caller holds both locks.
    static void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b);
    /// Gives `character` a fresh threat entry for `other` unless it has one; no events. Under
    /// the character's lock.
    static std::pair<ThreatMap::iterator, bool> InsertThreatEntry(CharacterBase& character,
                                                                  const SharedPointer<CharacterBase>& other);
    /// Swaps in `newThreat` as the character's threat map; the buffs limited to combat that an
    /// opponent missing from it caused are removed first, and the combat target is updated
    /// after. Under the character's lock.
    static void ReplaceThreat(const SharedPointer<CharacterBase>& character, ThreatMap newThreat);
    /// Erases the combat partners that no longer exist.
    void PurgeCombatPartners();
    /// True when the character is bound to no quest area or stands inside one of them (with
    /// the area's margins; its height counts below the area). False without terrain. Under the
    /// character's lock; the NPC tick keeps quest NPCs inside their areas with it.
    static bool IsInsideQuestAreas(const SharedPointer<CharacterBase>& character, TIME time);

    /// Deals one amount of a buff's damage from `causer` (may be empty) to `target`. False when
    /// the target is gone or dead, has no terrain, or, with `requireBuff`, no longer carries the
    /// buff under the key its causer gives it. Locks the characters itself; the caller holds no
    /// character lock.
    static bool ApplyBuffDamage(const SharedPointer<CharacterBase>& target, const SharedPointer<CharacterBase>& causer,
                                double amount, uint64_t flags, std::string_view damageType,
                                const SharedPointer<const Buff>& buff, bool requireBuff);

    /// The extents scaled by the "Scale" value (base scale, own value, then buffs).
    static VECTOR3<double> GetScaledExtents(const SharedPointer<CharacterBase>& character, TIME time);
    /// True when the "Immortality" value (own, then buffs; from 0) is not 0.
    static bool IsImmortal(const SharedPointer<CharacterBase>& character, TIME time);
    /// Fills the direction and movement flags of the packet's current element: a standing
    /// character (direction exactly 0) sends its facing angle as (angle, 0, 0) with the
    /// facing-only flag added; a moving one its direction and the flags unchanged.
    static void SetMoveDirection(NetworkPacketCharacterPositionEx& packet, const VECTOR3<float>& direction,
                                 float facingAngle, uint16_t flags);
    /// floor(1.1^(L - 1) × 500 × f), f = 1 above level 10, else (L + 9) × 0.05.
    static uint64_t GetBaseHealthForLevel(uint8_t level);
    /// base^(b - 1) × 1.04^(a - b).
    static double GetLevelScaling(double base, uint8_t a, uint8_t b);

    /// The area effects the character created, by terrain-effect type id; cleared when it
    /// leaves combat.
    std::map<uint64_t, std::vector<SharedPointer<TerrainEffect>>> createdTerrainEffects;
    /// The terrain objects the character's own effects placed while it fought; undone when it
    /// leaves combat.
    CombatObjects_t combatObjects;
    double baseScale;
    std::map<uint64_t, std::vector<QuestAreaRef_t>> questAreas; // generated quest id → areas
    PairSet pairs;
    ThreatMap threat;
    std::map<const CharacterBase*, WeakPointer<CharacterBase>> combatPartners;
    InvolvedPlayers involvedPlayers;
    InvolvedParties involvedParties;
    uint64_t damageSequence = 0; // taken, then incremented, per damage element about the character
};

/// The common base of the characters that walk the terrain (NPCs and players).
class Character_t : public CharacterBase {
public:
    using CharacterBase::CharacterBase;

    /// The character's attribute of this name (follower limits and the like).
    virtual uint64_t GetAttribute(const std::string& name) const = 0;
    virtual uint64_t GetSpeciesID() const = 0;

    // --- what only players answer (the player overrides; other characters keep the default) ---

    /// The factor ability use and casts scale their times by: players 1 - their "Haste" stat
    /// percentage (HasteFactorForRating); 1 for every other character.
    virtual double GetHasteFactor() const { return 1.0; }
    /// Evaluates the character's achievement conditions and objectives for one event and adds
    /// the progress; nothing for characters without achievements. Under the character's lock.
    virtual void HandleAchievementEvent(std::string_view /*eventName*/) {}

    /// Runs HandleAchievementEvent for a player (character type 1); nothing for others.
    static void RaiseAchievementEvent(CharacterBase& character, std::string_view eventName);
    /// RaiseAchievementEvent with "DefeatNPC:" and the species id in decimal.
    static void RaiseDefeatNpcAchievementEvent(CharacterBase& character, uint64_t speciesId);

    /// Erases `id` from every followers set; true when one held it. Under the character's lock.
    bool EraseIdFromIdSets(uint64_t id);
    /// Removes the lowest followers of every set that holds more ids than its attribute allows,
    /// one at a time, removing each such NPC from the world with this character unlocked.
    /// Takes the character's lock itself.
    static void EnforceFollowerLimits(const SharedPointer<Character_t>& character);

    /// Atomic player-action batches sent and not finished; read without the lock.
    std::atomic<uint64_t> pendingAtomicActions{0};
    /// Attribute name → the NPC ids (followers) that count against it.
    std::map<std::string, std::set<uint64_t>> followers;
};

/// base + (1 - 1.2^(r / d × -9)) × max with d = ⌊1.015^(5L + 19) × 100⌋: the percentage a stat
/// rating r gives at level L for a stat {base, max} of the stat table.
double GetStatPercentage(double statBase, double statMax, uint8_t level, uint32_t rating);
/// 1 - GetStatPercentage of the "Haste" stat {base, max} for rating r at level L: the haste
/// factor of a player.
double HasteFactorForRating(double hasteBase, double hasteMax, uint8_t level, uint32_t rating);
/// A coordinate in half-block cells, truncated toward zero; out-of-range values saturate and NaN
/// gives 0, where a plain conversion would be undefined.
int64_t HalfBlockCell(double coordinate);
/// The block size of a character with these half-extents, in quarter blocks: ceil(4·x),
/// ceil(4·y), ceil(4·z).
VECTOR3<int64_t> GetQuarterBlockSize(const VECTOR3<double>& extents);
