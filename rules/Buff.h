#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"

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

/// A "requiresBuff" element of a trigger: a buff the carrier must hold for the trigger to apply.
struct BuffRequirement_t {
    uint64_t buffId = 0;             // "ID" (never 0: such requirements are dropped when loaded)
    uint64_t sourceWord = 0;         // "BuffAbilityID", 0 = any
    uint32_t minStacks = 1;          // "Stacks"
    uint32_t consumeStacks = 0;      // "RemoveStacks"; "All" is 0xFFFFFFFF
    bool checkSource = false;        // set when "BuffAbilityID" or "FromTrigger" is given
    bool fromTrigger = false;        // "FromTrigger": the source word must be the event's
};

/// A damage entry of the buff's ability that fires when the buff's time reaches an offset.
struct BuffTimedDamage_t {
    uint32_t offsetMs = 0;    // from the start of the buff's duration
    uint16_t damageIndex = 0; // into the ability's damage entries
};

/// How another application of a running buff changes its timing ("OnAddStack").
enum class EBuffStackMode : int32_t {
    KeepDuration = 0,
    ResetDuration = 1,
    IncreaseDuration = 2,
};

/// A buff definition from "data/buffs.xml": what a buff does. Read-only once loaded; shared
/// by every buff instance made from it.
class Buff {
public:
    struct Trigger_t;

    uint64_t id = 0;
    std::string name;                  // "Name", used in value keys
    bool distinctCausers = false;      // "DistinctCausers": one instance per caster
    uint32_t duration = 0;             // "Duration", ms
    uint32_t durationPlayer = 0;       // "DurationPlayer", ms: used on attackable carriers
    uint32_t tickIntervalMs = 0;       // the tick interval of a damage-over-time buff, ms
    uint32_t maxStacks = 1;            // "MaxStacks"
    bool stacksDecrease = false;       // "StacksDecrease"
    bool removeIfStoredValueIsZero = false; // "RemoveIfStoredValueIsZero"
    bool doNotAttack = false;          // "doNotAttack"
    bool doNotHeal = false;            // "doNotHeal"
    bool limitToCombat = false;        // "LimitToCombat": removed when the carrier's combat with its causer ends
    double maxStoredValue = 0.0;       // "MaxStoredValue"
    uint32_t maxTargets = 0;           // "MaxTargets", 0 = no limit
    // How a carrier's buff of this definition is saved: one mode for the character's own saves
    // ("PersistsOnLogout") and one for the hand-over to another game server (derived
    // "PersistsOnServerTransfer"). 0 leaves the buff out.
    uint8_t databaseSaveMode = 1;
    uint8_t handOverSaveMode = 1;
    std::string maxTargetsShareId;     // "MaxTargetsShareID"
    std::set<uint64_t> conflictSet;    // ids sharing this buff's "ConflictID" (empty: none)
    EBuffStackMode onAddStack = EBuffStackMode::KeepDuration; // "OnAddStack"
    uint64_t abilityId = 0;            // the ability whose damage entries the buff fires; 0 none
    std::vector<BuffTimedDamage_t> timedDamage; // fired as the duration runs
    BuffModifierTable modifiers;
    std::map<std::string, BuffRemovalTrigger_t, std::less<>> removalTriggers; // by event name

    /// The duration that applies to a carrier: "DurationPlayer" when `attackableCarrier`.
    uint32_t GetDuration(bool attackableCarrier) const { return attackableCarrier ? durationPlayer : duration; }

    /// Loads "data/buffs.xml".
    static bool Initialize();

    /// The definition with this id; empty when none is known.
    static SharedPointer<const Buff> GetBuff(uint64_t id);
    /// The definition with this "Name"; empty when none is known.
    static SharedPointer<const Buff> GetBuffByName(std::string_view name);
    /// The triggers registered for a character event, in registration order; empty when none.
    static const std::vector<Trigger_t>& GetTriggers(std::string_view eventName);

    /// Makes `definition` known by its id and name (a later one with the same id or name
    /// replaces the earlier). For the loader; before any lookup runs on other threads.
    static void Register(const SharedPointer<const Buff>& definition);
    /// Appends a trigger to an event's list. For the loader, like Register.
    static void AddTrigger(const std::string& eventName, Trigger_t trigger);
    /// Forgets every definition and trigger.
    static void ClearAll();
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
