#pragma once
// Talents: traits of a weapon type that a player learns in ranks. Definitions are loaded once
// at start-up from "data/talents.xml" and read-only afterwards (any thread, no lock).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "rules/Buff.h"
#include "rules/DataValues.h"

/// A buff change that a value computation collected: `count` 0 applies the buff once; any
/// other count removes that many stacks (all ones: every stack). The characters' code turns it
/// into a deferred action run after the computation's locks are released.
struct ModifyValueTalentBuffDesc_t {
    SharedPointer<const Buff> buff;
    uint32_t count = 0;
};

/// What a talent event needs of the talent's holder and of the computation that raised it; the
/// player's value computation implements it for one event.
class TalentEventContext {
public:
    /// A requirement's stacks to take away: (causer kind, causer id, buff id) -> stacks.
    using Removals_t = std::map<std::tuple<uint8_t, uint64_t, uint64_t>, uint64_t>;

    virtual ~TalentEventContext() = default;
    /// Calls the event's script ("plugin::function" or a function of the plugin that
    /// `defaultPluginId` names) with `seed`; a missing plugin skips the call.
    virtual void CallScript(const std::string& script, uint64_t defaultPluginId, uint64_t seed) = 0;
    /// Whether the holder satisfies the entry's requirements (with the causer and the ability
    /// that raised the event); adds the stacks its requirements take away to `removals`.
    virtual bool RequirementsHold(const Buff::Trigger_t& entry, Removals_t& removals) = 0;
};

class Talent {
public:
    /// The reaction of a talent to one value key.
    struct Event_t {
        std::vector<Buff::Trigger_t> buffs; // each with its buff as the trigger's definition
        std::string modifierName;           // "ModifierName": the rank value that modifies
        uint8_t modifierIsPercent = 0;      // "ModifierIsPercent"
        std::string script;                 // "Lua"
    };

    uint64_t id = 0;
    std::string name;
    std::map<uint8_t, std::map<std::string, float>> rankValues;             // "rank" / "value"
    std::map<uint64_t, std::vector<uint16_t>> enabledAbilityDamage;          // by ability id, after linking
    std::map<uint8_t, std::map<std::string, uint64_t>> rankFollowerLimits;   // "rank" / "followerLimit"
    uint64_t numRanks = 1;        // "NumRanks"
    uint64_t minTalentPoints = 0; // "MinTalentPoints": the tier
    std::unordered_set<std::string> conflictsWith; // "conflictsWith"
    std::unordered_set<std::string> dependsOn;     // "dependsOn"
    RulesData::NameTable<Event_t> events; // looked up by the event name without a copy
    std::map<std::string, std::vector<uint16_t>> abilityDamageByName; // until LinkAbilities

    uint64_t GetId() const { return id; }

    /// Loads "data/talents.xml" from `dataFolder` (buffs first); false, with an ERROR line in
    /// the start-up log, when the file cannot be opened or parsed. Start-up only.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// Resolves the talents' ability names once the abilities are loaded; WARNING lines for
    /// the names no ability has. Start-up only.
    static void LinkAbilities();
    /// The talent with that id or name; empty when there is none.
    static SharedPointer<const Talent> GetTalent(uint64_t id);
    static SharedPointer<const Talent> GetTalentByName(std::string_view name);
    /// Forgets every talent (tests).
    static void ClearAll();

    /// The modifier of `event` at exactly `rank`: (is percent, value); (false, 0) when the
    /// rank is 0, the talent has no such event or the rank no such value.
    static std::pair<bool, float> GetEventModifier(const SharedPointer<const Talent>& talent, std::string_view event,
                                                   uint8_t rank);
    /// As GetEventModifier, and first the event's script (one generator step for its seed)
    /// and its buff entries (one draw each, fired or not) through `context` (null: no holder,
    /// nothing happens). Fired entries append to `out`: the buff with count 0, then the
    /// removals their requirements ask for.
    static std::pair<bool, float> HandleEvent(const SharedPointer<const Talent>& talent, std::string_view event,
                                              uint8_t rank, TalentEventContext* context, uint64_t& rngState,
                                              std::vector<ModifyValueTalentBuffDesc_t>& out);
};
