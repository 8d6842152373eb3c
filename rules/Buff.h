#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"

template <class Result, class Context, class... Args> class CompiledFormula;

/// Operation bits of a value-modifier entry of a buff definition.
enum EBuffModifierOperation : uint8_t {
    modifierPercent = 0x01,       // "IsPercent": scales the running percentage by (100 + amount) / 100
    modifierPerStack = 0x10,      // "IsStackable": the amount is multiplied by the buff's stacks
    modifierDeferred = 0x20,      // "LimitToStoredValue": applied afterwards, limited by the stored amount
    modifierOwnSourceOnly = 0x40, // "LimitToCauser": only when the asking source is the buff's causer
};

/// One "modifier" element of a buff definition: the operation bits and the amount.
struct BuffModifier_t {
    uint8_t operation = 0;
    float amount = 0.0f;
};

/// The modifiers of a definition by value key (compared exactly, case matters).
using BuffModifierTable = std::unordered_map<std::string, BuffModifier_t>;

/// A "removeTrigger" element: the event takes `stacks` stacks off the carrier's buff.
struct BuffRemovalTrigger_t {
    uint64_t mask = ~uint64_t(0); // "TriggerMask"
    double probability = 1.0;     // "Probability"
    uint64_t stacks = 1;          // "Stacks"
};

namespace pugi {
class xml_node;
} // namespace pugi

/// A "requiresBuff" element of a trigger: a buff the carrier must hold for the trigger to apply.
struct BuffRequirement_t {
    uint64_t buffId = 0;             // "ID" (never 0: such requirements are dropped when loaded)
    uint64_t sourceWord = 0;         // "BuffAbilityID", 0 = any
    uint32_t minStacks = 1;          // "Stacks"
    uint32_t consumeStacks = 0;      // "RemoveStacks"; "All" is 0xFFFFFFFF
    bool checkSource = false;        // set when "BuffAbilityID" or "FromTrigger" is given
    bool fromTrigger = false;        // "FromTrigger": the source word must be the event's
};

/// A damage entry of the buff's tick ability that fires when the buff's time reaches an offset.
struct BuffTimedDamage_t {
    uint32_t offsetMs = 0;    // from the start of the buff's duration
    uint16_t damageIndex = 0; // into the tick ability's damage entries
};

/// How another application of a running buff changes its timing ("OnAddStack").
enum class EBuffStackMode : int32_t {
    KeepDuration = 0,
    ResetDuration = 1,
    IncreaseDuration = 2,
};

/// Pending damage of a cumulative-damage buff: element i holds, per damage type, the amount of
/// the i-th next tick.
using BuffTickDamage_t = std::list<std::map<std::string, int32_t>>;

/// One "requirement" element of a buff or talent definition: the buff, its stacks, whose use it
/// must come from, and how many stacks meeting it takes away.
BuffRequirement_t ReadBuffRequirement(const pugi::xml_node& element);

/// What a buff definition needs of the instance it drives; implemented by the characters' buff
/// code, which owns the tick events. Called under the carrier's lock.
class BuffEventAccess {
public:
    virtual ~BuffEventAccess() = default;
    /// Drives a new instance with a 50 ms countdown of `durationMs` (0 = no limit).
    virtual void StartCountdown(uint32_t durationMs, EBuffStackMode mode) = 0;
    /// Drives a new instance with a cumulative-damage event ticking every `intervalMs`.
    virtual void StartCumulativeTicks(uint32_t intervalMs) = 0;
    /// Adds `ticks` into the pending ticks of the instance's cumulative-damage event; false
    /// (nothing added) when the instance is driven by another kind of event or by none.
    virtual bool AddPendingTicks(const BuffTickDamage_t& ticks) = 0;
};

class Ability;

/// A buff definition from "data/buffs.xml": what a buff does. Read-only once loaded; shared
/// by every buff instance made from it (any thread may read it without a lock). The kinds are
/// `DefaultBuff`, `StackableBuff` and `CumulativeDamageBuff`.
class Buff {
public:
    struct Trigger_t;
    /// The context of the buff formulas: the one variable "Input:GetDamage()" reads `inputDamage`.
    struct Context_t {
        uint8_t inputUsed = 0;
        double inputDamage = 0.0;
    };
    using Formula_t = CompiledFormula<double, Context_t>;

    /// A "damageOnHit" / "damageOnHeal" element: damage dealt when the carrier is hit or healed.
    struct DamageOnHit_t {
        std::shared_ptr<const Formula_t> minAmount;
        std::shared_ptr<const Formula_t> maxAmount;
        double probability = 1.0;  // clamped to [0, 1]
        std::string damageType;    // "Type"
        uint32_t targetAttacker = 0; // "Target" = "Attacker"
        uint8_t onHeal = 0;          // 1 for "damageOnHeal"
        uint8_t casterOnly = 0;      // "CasterOnly": only hits by the buff's own caster count
        uint64_t mask = ~uint64_t(0); // "TriggerMask"
    };

    /// The "ai" element: how NPC AI treats the carrier (the do-not flags are `doNotAttack` and
    /// `doNotHeal`).
    struct AiHints_t {
        double allyDistance = 0.0; // > 0 keep that distance from allies, < 0 stay within it
        std::set<uint64_t> moveToNpcs;
        std::map<uint64_t, double> keepDistanceToNpcs; // only positive distances
    };

    Buff();
    Buff(const Buff&) = delete;
    Buff& operator=(const Buff&) = delete;
    virtual ~Buff();

    uint64_t id = 0;
    std::string name;                  // "Name", used in value keys
    bool distinctCausers = false;      // "DistinctCausers": one instance per caster
    uint32_t duration = 0;             // "Duration", ms
    uint32_t durationPlayer = 0;       // "DurationPlayer", ms: used on attackable carriers
    uint32_t tickIntervalMs = 0;       // "TimeBetweenTicks" of a cumulative-damage buff, ms
    uint32_t maxStacks = 1;            // "MaxStacks"
    bool stacksDecrease = false;       // "StacksDecrease"
    bool removeIfStoredValueIsZero = false; // "RemoveIfStoredValueIsZero"
    bool doNotAttack = false;          // "doNotAttack"
    bool doNotHeal = false;            // "doNotHeal"
    bool limitToCombat = false;        // "LimitToCombat": removed when the carrier's combat with its causer ends
    bool limitToDungeon = false;       // "LimitToDungeon" (also set by "LimitToCombat")
    bool limitToQuest = false;         // "LimitToQuest"
    bool removeOnQuestAbort = true;    // "RemoveOnQuestAbort"
    bool persistsThroughDeath = false; // "PersistsThroughDeath" (never with "LimitToCombat")
    bool persistsOnLogout = true;      // "PersistsOnLogout", after the combat, dungeon and target-cap rules
    bool persistsOnServerTransfer = true; // derived: no combat or dungeon limit and no target cap
    bool timePassesWhenOffline = false; // "TimePassesWhenOffline"
    bool allowImmunity = true;         // "AllowImmunity"
    double maxStoredValue = 0.0;       // "MaxStoredValue" (the loader's default: +infinity)
    uint32_t maxTargets = 0;           // "MaxTargets", 0 = no limit
    // How a carrier's buff of this definition is saved: one mode for the character's own saves
    // ("PersistsOnLogout") and one for the hand-over to another game server (derived
    // "PersistsOnServerTransfer"). 0 leaves the buff out.
    uint8_t databaseSaveMode = 1;
    uint8_t handOverSaveMode = 1;
    std::string maxTargetsShareId;     // "MaxTargetsShareID"
    std::set<uint64_t> conflictSet;    // ids sharing this buff's "ConflictID" (empty: none)
    EBuffStackMode onAddStack = EBuffStackMode::KeepDuration; // "OnAddStack" (stackable kinds)
    uint64_t abilityId = 0;            // the tick ability's id (the buff's own); 0 none
    SharedPointer<const Ability> tickAbility; // the "damageEx" entries, empty when none
    std::vector<BuffTimedDamage_t> timedDamage; // the tick schedule, fired as the duration runs
    BuffModifierTable modifiers;
    std::map<std::string, BuffRemovalTrigger_t, std::less<>> removalTriggers; // by event name
    std::vector<DamageOnHit_t> damageOnHit;
    AiHints_t aiHints;

    /// The duration that applies to a carrier: "DurationPlayer" when `attackableCarrier`.
    uint32_t GetDuration(bool attackableCarrier) const { return attackableCarrier ? durationPlayer : duration; }

    /// Whether a carrier's crowd-control immunity may refuse the buff: "AllowImmunity" set, no
    /// damage on hit and no tick schedule.
    virtual bool IsSubjectToImmunity() const;
    /// Starts the event of a new instance on `event` and gives it what `storedValue` adds to
    /// its pending ticks (cumulative damage only).
    virtual void ScheduleTick(BuffEventAccess& event, bool attackableCarrier, double storedValue) const = 0;
    /// The kind's own part of feeding `amount` into an existing instance (before the stored
    /// value itself grows): the cumulative kind adds the per-tick damage of `amount`.
    virtual void AddToStoredValue(BuffEventAccess& event, double amount) const;

    /// Loads "data/buffs.xml" from `dataFolder`; false (with an ERROR line in the start-up log)
    /// when the file cannot be loaded. Start-up only: replaces every table.
    static bool Initialize(const std::string& dataFolder = "data/");

    /// The definition with this id; empty when none is known.
    static SharedPointer<const Buff> GetBuff(uint64_t id);
    /// The definition with this "Name"; empty when none is known.
    static SharedPointer<const Buff> GetBuffByName(std::string_view name);
    /// The id of the definition with this "Name"; 0 when none is known.
    static uint64_t GetBuffIdByName(std::string_view name);
    /// The triggers registered for a character event, in registration order; empty when none.
    static const std::vector<Trigger_t>& GetTriggers(std::string_view eventName);

    /// Makes `definition` known by its id and name (an id or name already known keeps its first
    /// definition). For the loader and tests; before any lookup runs on other threads.
    static void Register(const SharedPointer<const Buff>& definition);
    /// Appends a trigger to an event's list. For the loader, like Register.
    static void AddTrigger(const std::string& eventName, Trigger_t trigger);
    /// Forgets every definition, trigger and conflict group.
    static void ClearAll();
};

/// A buff driven by a 50 ms countdown of its duration, holding up to "MaxStacks" stacks.
class StackableBuff : public Buff {
public:
    void ScheduleTick(BuffEventAccess& event, bool attackableCarrier, double storedValue) const override;
};

/// A stackable buff fixed at one stack whose duration restarts with each application.
class DefaultBuff final : public StackableBuff {
public:
    DefaultBuff();
};

/// A buff that deals, tick by tick, damage accumulated from the amounts fed into it.
class CumulativeDamageBuff final : public Buff {
public:
    /// One "damage" element's share of one tick.
    struct Entry_t {
        std::shared_ptr<const Formula_t> formula; // empty when the text did not compile: 0
        std::string damageType;                   // "Type"
        uint32_t tickIndex = 0;                   // 0 is the next tick
    };

    bool IsSubjectToImmunity() const override { return false; }
    void ScheduleTick(BuffEventAccess& event, bool attackableCarrier, double storedValue) const override;
    void AddToStoredValue(BuffEventAccess& event, double amount) const override;

    /// The per-tick damage of feeding `amount`: one element per tick index up to the highest,
    /// each the truncated (saturated) totals by damage type.
    BuffTickDamage_t GetTickDamage(double amount) const;

    std::vector<Entry_t> entries;
};

/// A "trigger" element: when the event happens to a carrier, `definition` is applied to it
/// (with `stacks` stacks), provided the requirements hold.
struct Buff::Trigger_t {
    std::vector<BuffRequirement_t> requirements;
    double probability = 1.0;
    uint64_t stacks = 1;
    uint64_t mask = ~uint64_t(0);
    SharedPointer<const Buff> definition;
};

/// A "buff" child that may apply a buff when its key or event comes up: the buff of its "ID"
/// (looked up, so buffs load first), "Probability" (1.0), "Stacks" (1) and its "requiresBuff"
/// children that name a buff. False, with `proc` partly filled, when the buff is not defined.
bool ReadBuffProc(const pugi::xml_node& element, Buff::Trigger_t& proc);
