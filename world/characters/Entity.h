#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "world/characters/AtomicPlayerActionPart.h"

class Buff;
struct BuffModifier_t;
class CharacterBuff;
struct EntityScriptData; // the script variables of an entity, defined by the script layer
class NetworkPacket;
class NetworkPacketBuff;
class XOrShift_RNG_64;
struct BuffRequirement_t;

// The object model of everything that acts in the world. Every member of an entity (buff map,
// script data, threat and combat maps, followers) is read and changed only under the lock that
// `Entity::GetMutex` answers; the base classes take no lock themselves, their callers do.
//
// Lock order:
//   a chunk-container stripe (terrain) before an NPC registered in it;
//   an entity's lock before the process-wide buff registry lock (never the reverse);
//   several entities at once only through MULTILOCK, which orders them by address, so two
//   entities sharing a stripe are locked once.

/// The kind of an entity, as `Entity::GetEntityType` answers it and buff causer keys store it.
enum EBuffCauser : uint8_t {
    BUFFCAUSER_NPC = 0,
    BUFFCAUSER_PLAYER = 1,
    BUFFCAUSER_SPACESHIP = 2,
    BUFFCAUSER_VEHICLE = 3,
    BUFFCAUSER_OTHER = 255, // planets, stations and the other space objects
};

/// Who applied a buff: its kind and its id. Ordered by kind, then id (unsigned).
using BuffCauserKey_t = std::pair<EBuffCauser, uint64_t>;

/// The key of buffs that all casters share (definitions without "DistinctCausers", or no caster).
inline constexpr BuffCauserKey_t kSharedBuffCauser{BUFFCAUSER_NPC, std::numeric_limits<uint64_t>::max()};

/// The buffs of one entity: causer key → buff id → buff. A causer key whose inner map becomes
/// empty is erased.
using BuffsOfCauser = std::map<uint64_t, SharedPointer<CharacterBuff>>;
using BuffMap = std::map<BuffCauserKey_t, BuffsOfCauser>;

// AtomicPlayerActionParts: world/characters/AtomicPlayerActionPart.h.

/// The progress of a cast: {ability id, a second word, progress}; the empty record has id 0 and
/// a NaN progress.
struct CastProgress_t {
    uint64_t abilityId = 0;
    uint64_t value = 0;
    double progress = std::numeric_limits<double>::quiet_NaN();
};

class Entity;

/// Chooses the modifier entries of a buff definition that apply to one value request, calling
/// `sink` for each in order. Must not allocate on the hot path.
class ValueSelector {
public:
    using Sink = void (*)(void* state, const BuffModifier_t& entry);
    /// `dataWord` is the buff's source word; `base` the value before any modifier.
    virtual void Select(const Buff& definition, uint64_t dataWord, double base, Sink sink, void* state) const = 0;

protected:
    ~ValueSelector() = default;
};

/// The selector of one key: its entry when present.
class SingleKeySelector final : public ValueSelector {
public:
    explicit SingleKeySelector(const std::string& key) : key_(key) {}
    void Select(const Buff& definition, uint64_t dataWord, double base, Sink sink, void* state) const override;

private:
    const std::string& key_;
};

/// The selector of a key list: the entries of the listed keys that are present, in list order;
/// a key listed twice counts twice.
class KeyListSelector final : public ValueSelector {
public:
    explicit KeyListSelector(const std::vector<std::string>& keys) : keys_(keys) {}
    void Select(const Buff& definition, uint64_t dataWord, double base, Sink sink, void* state) const override;

private:
    const std::vector<std::string>& keys_;
};

/// Applies the deferred (absorbing) modifiers collected by `Entity::ModifyValueBuff` to a final
/// value; empty when there were none.
using ValueFinalFunction = std::function<double(double)>;

/// The state the damage and ability rules pass through the value slots (their random
/// generator, the modifiers that triggered, deferred actions and the characters they hold
/// locked). Defined by those rules; the base implementations ignore it.
struct ValueRequestState_t;

/// One request for a value: who carries it, who asks, a third party, a context word and the
/// time. The references must outlive the call.
struct ValueRequest_t {
    const SharedPointer<Entity>& target;
    const SharedPointer<Entity>& source; // may be empty
    const SharedPointer<Entity>& third;  // may be empty
    uint64_t contextWord = 0;
    TIME time;
    ValueRequestState_t* state = nullptr;
};

/// Anything that acts in the world: characters, vehicles, spaceships, other space objects.
/// Held by SharedPointer; see the file comment for its lock.
class Entity {
public:
    Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;
    virtual ~Entity();

    // --- identity, kind, level ---------------------------------------------------------------

    /// The entity kind (EBuffCauser): 255 unless a concrete class says otherwise.
    virtual EBuffCauser GetEntityType() const { return BUFFCAUSER_OTHER; }
    virtual bool IsAttackable() const { return false; }
    virtual bool IsTargetable() const { return false; }
    /// Whether the entity refuses buffs of this definition.
    virtual bool IsImmuneToBuff(const Buff& definition) const;
    /// The entity's buff map (a member of each concrete class); under the entity's lock.
    virtual BuffMap& GetBuffs() = 0;
    virtual const BuffMap& GetBuffsConst() const = 0;
    /// The level as `observer` (may be null) sees it.
    virtual uint8_t GetLevel(const Entity* observer) const;
    /// The entity's own level as `observer` sees it (players: always their own).
    virtual uint8_t GetOwnLevel(const Entity* observer) const;
    /// The entity that controls this one (itself unless it is a controlled NPC).
    virtual Entity* GetControllingEntity() { return this; }

    // --- named values (see ModifyValueBuff) ---------------------------------------------------

    /// The entity's own base value of the keys; the base answers `defaultValue`.
    virtual double GetValue(const std::vector<std::string>& keys, double defaultValue) const;
    virtual double GetValue(const std::string& key, double defaultValue) const;
    /// The entity's own modifiers (equipment, talents) applied to `value`; the base answers it.
    virtual double ModifyValue(const ValueRequest_t& request, const std::vector<std::string>& keys, double value);
    virtual double ModifyValue(const ValueRequest_t& request, const std::string& key, double value);
    /// The buff modifiers of the request's target applied to `value` in the request's context;
    /// the base applies `ModifyValueBuff` and ignores the rest of the context.
    virtual double ModifyValueInContext(const ValueRequest_t& request, const std::vector<std::string>& keys,
                                        double value);
    virtual double ModifyValueInContext(const ValueRequest_t& request, const std::string& key, double value);
    /// `ModifyValueBuff`(target, source, keys, value, time).
    virtual double ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                        const std::vector<std::string>& keys, double value, TIME time);
    virtual double ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                        const std::string& key, double value, TIME time);

    // --- lock, casts, cooldowns ---------------------------------------------------------------

    /// The lock that guards the entity: the process-wide entity lock unless a concrete class
    /// uses a stripe table (see GetNpcStripeMutex and the others below).
    virtual SharedMutex& GetMutex() const;
    virtual CastProgress_t GetCastProgress(TIME now) const;
    virtual CastProgress_t GetCurrentCastProgress(TIME now) const;
    /// Remaining milliseconds of the cooldown {kind, object}; 0 without cooldown store.
    virtual uint32_t GetCooldown(uint64_t objectId, int32_t kind, TIME now) const;
    /// The 64-bit id, unique within the entity's kind.
    virtual uint64_t GetID() const = 0;
    /// Recomputes stats and maximum health and tells the clients; nothing in the base.
    virtual void RecalculateStatsAndMaxHealthAndSend(const SharedPointer<Entity>& self);
    /// True when an active buff's definition carries "doNotAttack" / "doNotHeal".
    virtual bool HasDoNotAttackBuff() const;
    virtual bool HasDoNotHealBuff() const;
    /// Starts a cooldown; false for entities without cooldown store.
    virtual bool SetCooldown(const SharedPointer<Entity>& self, uint64_t objectId, int32_t kind, TIME now,
                             uint32_t durationMs, uint64_t charges);

    // --- values: the buff stage ---------------------------------------------------------------

    /// The buff modifiers of `target`'s active buffs applied to `base` at `time`: additive
    /// entries are summed onto the base, percentage entries multiply a running percentage, and
    /// the result is (base + sum) × max(percentage, 0) / 100 (NaN gives 0). Deferred entries
    /// are not applied; when there are any, `finalFunction` receives a function that applies
    /// them (absorbing through the buffs' stored amounts). Expects `target`'s lock held; changes
    /// nothing by itself.
    static double ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                  const ValueSelector& selector, double base, TIME time,
                                  ValueFinalFunction& finalFunction);
    static double ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                  const std::string& key, double base, TIME time, ValueFinalFunction& finalFunction);
    static double ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                  const std::vector<std::string>& keys, double base, TIME time,
                                  ValueFinalFunction& finalFunction);
    /// The forms above with the deferred modifiers applied to the result at once.
    static double ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                  const ValueSelector& selector, double base, TIME time);
    static double ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                  const std::string& key, double base, TIME time);
    static double ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                  const std::vector<std::string>& keys, double base, TIME time);
    /// Only the immediate modifiers; deferred ones are dropped.
    static double ApplyImmediateValueModifiers(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                               const ValueSelector& selector, double base, TIME time);
    /// Only the deferred modifiers, applied to `base` (the base itself when there are none).
    static double ApplyDeferredValueModifiers(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                              const ValueSelector& selector, double base, TIME time);

    /// GetValue(key, default), then ModifyValueWithBuffs(target, source, key, value, time).
    double GetModifiedValue(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                            const std::string& key, double defaultValue, TIME time);
    double GetModifiedValue(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                            const std::vector<std::string>& keys, double defaultValue, TIME time);
    /// ModifyValue, then ModifyValueInContext with its result.
    double ModifyValueAll(const ValueRequest_t& request, const std::string& key, double value);
    double ModifyValueAll(const ValueRequest_t& request, const std::vector<std::string>& keys, double value);

    // --- the buff map (all under the entity's lock) -------------------------------------------

    /// The causer key a buff of `definition` applied by `caster` (may be empty) is kept under:
    /// the caster's key for "DistinctCausers", else the shared key.
    static BuffCauserKey_t GetCauserKey(const SharedPointer<Entity>& caster, const Buff& definition);

    /// Stores `buff` under `key`. A buff id already present keeps its first instance. Members of
    /// the buff's conflict group under the same key are removed as RemoveBuff removes them. A
    /// definition with "MaxTargets" records the carrier in the buff registry, evicting (by a
    /// priority-0 job) the oldest carrier once the limit is reached. An empty buff is ignored.
    static void AddBuff(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key,
                        const SharedPointer<CharacterBuff>& buff);
    /// AddBuff under GetCauserKey(caster, the buff's definition).
    static void AddBuffFromCaster(const SharedPointer<Entity>& entity, const SharedPointer<Entity>& caster,
                                  const SharedPointer<CharacterBuff>& buff);
    /// The buff, or empty.
    static SharedPointer<CharacterBuff> GetBuff(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key,
                                                uint64_t buffId);
    /// The buff of `definition` under the key derived from `caster`; empty for an empty definition.
    static SharedPointer<CharacterBuff> FindBuff(const SharedPointer<Entity>& entity,
                                                 const SharedPointer<Entity>& caster,
                                                 const SharedPointer<const Buff>& definition);
    /// True when any causer key holds the definition's id; false for an empty definition.
    static bool HasBuff(const SharedPointer<Entity>& entity, const SharedPointer<const Buff>& definition);
    /// Stops the buff's event, drops it from the registry and erases it. Nothing when absent.
    static void RemoveBuff(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key, uint64_t buffId);
    /// Takes `n` stacks off; removes the buff when n reaches its stacks. Returns the stacks
    /// left (0 when removed or absent).
    static uint32_t RemoveBuffStacks(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key,
                                     uint64_t buffId, uint32_t n, TIME time);
    static uint32_t RemoveBuffStacksFromCaster(const SharedPointer<Entity>& entity,
                                               const SharedPointer<Entity>& caster,
                                               const SharedPointer<const Buff>& definition, uint32_t n, TIME time);
    /// Forgets the entity's entry for `buff` in the buff registry (and entries of entities
    /// that no longer exist). Takes the registry lock.
    static void UnregisterBuff(const Entity& entity, const BuffCauserKey_t& key, const CharacterBuff& buff);
    /// UnregisterBuff for every buff of `buffs`; the concrete classes call it in their destructors.
    static void UnregisterAllBuffs(const Entity& entity, const BuffMap& buffs);
    /// Number of registry entries for (key, share id) (diagnostics and tests). Takes the registry lock.
    static size_t GetBuffRegistryCount(const BuffCauserKey_t& key, const std::string& shareId);

    // --- packets about the entity --------------------------------------------------------------

    /// Puts `packet` on the entity's list of packets waiting to be sent about it and queues a
    /// priority-1 job that delivers it to the entity's observers and then takes it off the list.
    /// The caller holds the entity's lock (asserted in debug builds). Packets attached one after
    /// the other may be delivered in another order when several workers run their jobs.
    static void AttachNetworkPacket(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Entity>& entity);
    /// The attached packets whose delivery has not run yet, oldest first: whoever starts to
    /// observe the entity meanwhile gets them with its description. Under the entity's lock.
    const std::vector<SharedPointer<NetworkPacket>>& GetAttachedPackets() const { return attachedPackets_; }
    /// Forgets the attached packets (their queued deliveries still send them). Under the
    /// entity's lock.
    void ClearAttachedPackets();
    /// Delivers `packet` to the players who see the entity (NPCs: the players of its chunk;
    /// players: itself, its party and players nearby; other kinds: nobody). Takes the entity's
    /// lock (and for NPCs the chunk stripe first); the caller must not hold it.
    static void SendNetworkPacketToObservers(const SharedPointer<NetworkPacket>& packet,
                                             const SharedPointer<Entity>& entity);
    /// As SendNetworkPacketToObservers for a caller whose `lock` holds the entity's lock; the
    /// NPC host may release and retake it on the way.
    static void SendToObserversHeld(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Entity>& entity,
                                    Lockable& lock);
    /// A buff packet of one element: the buff's state, or a removal record when it is absent.
    static SharedPointer<NetworkPacketBuff> CreateBuffUpdate(const SharedPointer<Entity>& entity,
                                                             const BuffCauserKey_t& key, uint64_t buffId, TIME time,
                                                             AtomicPlayerActionParts& parts);
    /// CreateBuffUpdate under the key derived from `caster`; empty for an empty definition.
    static SharedPointer<NetworkPacketBuff> CreateBuffNetworkPacket(const SharedPointer<Entity>& entity,
                                                                    const SharedPointer<Entity>& caster,
                                                                    const SharedPointer<const Buff>& definition,
                                                                    TIME time, AtomicPlayerActionParts& parts);
    /// One packet with an element per buff of the entity (at the current time); empty when it
    /// has none.
    static SharedPointer<NetworkPacketBuff> CreateBuffListNetworkPacket(const SharedPointer<Entity>& entity,
                                                                        AtomicPlayerActionParts& parts);

    // --- buff triggers -------------------------------------------------------------------------

    /// What happened, to whom, and what the caller already changed.
    struct BuffEvent_t {
        SharedPointer<Entity> otherParty; // whose causer key applied buffs get; may be empty
        SharedPointer<Entity> carrier;
        std::string_view eventName;
        double amount = 0.0;
        double capFactor = 0.0;
        uint8_t level = 0;
        uint64_t sourceWord = 0;
        uint64_t eventMask = ~uint64_t(0);
        TIME time;
    };
    /// A buff the caller changed and wants reported in the same packet.
    using ReportedBuff_t = std::pair<BuffCauserKey_t, SharedPointer<CharacterBuff>>;

    /// Runs the removal triggers and the triggers of `event` on the carrier's buffs and answers
    /// one buff packet of every buff touched plus `report`, or empty when there is none. The
    /// caller holds the carrier's and the other party's locks, sends `parts` and delivers the
    /// packet. `rng` is the caller's generator, advanced once per roll.
    static SharedPointer<NetworkPacketBuff> TriggerBuffEvent(const BuffEvent_t& event, XOrShift_RNG_64& rng,
                                                             AtomicPlayerActionParts& parts,
                                                             const std::vector<const CharacterBuff*>& skip,
                                                             const std::vector<ReportedBuff_t>& report);

    /// Stacks to consume per (causer key, buff id).
    using ConsumedStacks = std::map<std::pair<BuffCauserKey_t, uint64_t>, uint64_t>;
    /// True when every requirement holds on the carrier; then their stacks to consume are added
    /// to `consumed`, which is left unchanged otherwise.
    static bool CheckBuffRequirements(const SharedPointer<Entity>& carrier, const SharedPointer<Entity>& otherParty,
                                      const Buff& definition, const std::vector<BuffRequirement_t>& requirements,
                                      uint64_t sourceWord, TIME time, ConsumedStacks& consumed);

    // --- busy count ----------------------------------------------------------------------------

    /// Raised while an operation holds a reference to the entity for work it finishes later,
    /// lowered when that work ends; any thread, no lock. Take it through `EntityBusyGuard`.
    void RaiseBusyCount() { busyCount_.fetch_add(1, std::memory_order_acq_rel); }
    void LowerBusyCount() { busyCount_.fetch_sub(1, std::memory_order_acq_rel); }
    /// How many operations hold the entity now; a snapshot that may change at once.
    uint64_t GetBusyCount() const { return busyCount_.load(std::memory_order_acquire); }

    /// Script variables of the entity ("GetData", "SetData", "SetDataEx"), under the entity's
    /// lock. Their type belongs to the script layer above, which makes them on first use.
    ForeignSlot<EntityScriptData> scriptData{nullptr, nullptr};
    ForeignSlot<EntityScriptData> scriptDataSecondary{nullptr, nullptr};

private:
    // Sends an attached packet and takes it off the list; the job of AttachNetworkPacket.
    static void DeliverAttachedPacket(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Entity>& entity);

    std::vector<SharedPointer<NetworkPacket>> attachedPackets_; // under the entity's lock
    std::atomic<uint64_t> busyCount_{0};
};

/// Holds an entity's busy count raised for its own lifetime, so every way out of the holder's
/// scope (returns and exceptions alike) lowers it again. Not copyable or movable.
class EntityBusyGuard {
public:
    explicit EntityBusyGuard(Entity& entity) : entity_(entity) { entity_.RaiseBusyCount(); }
    ~EntityBusyGuard() { entity_.LowerBusyCount(); }
    EntityBusyGuard(const EntityBusyGuard&) = delete;
    EntityBusyGuard& operator=(const EntityBusyGuard&) = delete;

private:
    Entity& entity_;
};

/// The process-wide lock of entities without a stripe of their own (space objects, vehicles).
SharedMutex& GetEntityProcessMutex();
/// The NPC stripe table: 128 locks by the low seven bits of the NPC's id.
SharedMutex& GetNpcStripeMutex(uint64_t npcId);
/// The spaceship stripe table: 128 locks by the low seven bits of the ship's id.
SharedMutex& GetSpaceShipStripeMutex(uint64_t shipId);

/// What entities need of the players, which live in a layer above: the composition root
/// installs the player layer's implementation before any entity exists. Safe for concurrent use.
class PlayerEntityHost {
public:
    virtual ~PlayerEntityHost() = default;
    /// True for a player whose stored state lives on another server (`homeId` not -1).
    virtual bool IsStoredElsewhere(const Entity& player) = 0;
    /// Appends the part that records a buff's state for such a player (empty buff: its removal).
    virtual void AppendBuffUpdatePart(const Entity& player, TIME time, const BuffCauserKey_t& key, uint64_t buffId,
                                      const SharedPointer<CharacterBuff>& buff, AtomicPlayerActionParts& parts) = 0;
    /// Sends collected parts home for such a player.
    virtual void SendAtomicPlayerAction(const Entity& player, AtomicPlayerActionParts& parts) = 0;
    /// Sends to the player, its party and the players nearby; the player's lock is held in `lock`.
    virtual void SendToPartyAndNearby(const SharedPointer<Entity>& player, const SharedPointer<NetworkPacket>& packet,
                                      Lockable& lock) = 0;
};

/// What entities need of the NPCs; the composition root installs it before any entity exists.
class NpcObserverHost {
public:
    virtual ~NpcObserverHost() = default;
    /// Sends on queue 2 to the players registered in the NPC's chunk container. Called with the
    /// NPC's lock held in `lock`; it may release and retake it to take the chunk stripe first,
    /// and holds it again when it returns.
    virtual void SendToNpcObservers(const SharedPointer<Entity>& npc, const SharedPointer<NetworkPacket>& packet,
                                    Lockable& lock) = 0;
};
