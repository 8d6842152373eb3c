/*
 * Loads abilities.xml into records that can be looked up by id or by name.
 * AbilityLoader::Initialize empties the tables and passes each child element to ReadAbility, which
 * fills a record from the attributes first and the child elements second, gathers the damage
 * entries on the side and hands them over just before it registers the record. Buff names are
 * resolved during that read, so the buffs have to be loaded earlier. MakeBuffTickAbility builds a
 * record of the same type for a buff's ticks and leaves it out of the tables.
 */
#include "rules/Ability.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include <pugixml.hpp>

#include "core/Log.h"
#include "rules/DataValues.h"
#include "rules/PeriodicTicks.h"
#include "rules/TickEventCastAbilityBase.h"

Ability::Ability() = default;
Ability::~Ability() = default;
Ability::Ability(const Ability&) = default;
Ability& Ability::operator=(const Ability&) = default;

TickEventCastAbilityBase::~TickEventCastAbilityBase() = default;

// Takes over the entries and gives each a plain pointer back to this record and its position in
// the list. Call it on the record that will really be used, since the pointers name this very
// object. Null entries are not allowed, and earlier damage is discarded.
void Ability::AdoptDamage(std::vector<std::unique_ptr<AbilityDamage>> entries) {
    damage.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i]->ability = this;
        entries[i]->index = i;
        damage.emplace_back(std::move(entries[i]));
    }
}

// The record carries the buff's id in place of an ability id, with `source` set to 1. As it is
// never registered, GetAbility with that id finds either nothing or an unrelated ability.
SharedPointer<const Ability> Ability::MakeBuffTickAbility(uint64_t buffId,
                                                          std::vector<std::unique_ptr<AbilityDamage>> entries) {
    SharedPointer<Ability> record(new Ability);
    record->source = 1;
    record->id = buffId;
    record->allowUseInVehicle = true;
    record->interruptable = false;
    record->allowClientPrediction = false;
    record->castingMovementSpeed = 1.0;
    record->AdoptDamage(std::move(entries));
    return record;
}

namespace {

// Written during start-up only, read afterwards without a lock.
struct AbilityTables {
    std::unordered_map<uint64_t, SharedPointer<const Ability>> byId;
    RulesData::NameTable<SharedPointer<const Ability>> byName;
};

// The static is built on the first call, so the tables exist whichever code asks first. Callers
// get a reference, which is how ClearAll can replace the contents.
AbilityTables& Abilities() {
    static AbilityTables tables;
    return tables;
}

using namespace RulesData;

// A buff name with its "Target:" or "Self:" prefix taken off; `onCaster` tells the subject
// (`noPrefixOnCaster` when there is no prefix).
std::string_view SplitSubject(std::string_view name, bool noPrefixOnCaster, bool& onCaster) {
    // The result is a view into `name`, valid only as long as the caller's characters are.
    // "Target:Burning" gives "Burning" with `onCaster` false; "Burning" alone comes back whole
    // with the caller's default.
    if (name.starts_with("Target:")) {
        onCaster = false;
        return name.substr(7);
    }
    if (name.starts_with("Self:")) {
        onCaster = true;
        return name.substr(5);
    }
    onCaster = noPrefixOnCaster;
    return name;
}

Ability::Spawn_t ReadSpawn(pugi::xml_node element) {
    Ability::Spawn_t spawn;
    bool showInHud = false;
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view n = a.name(), v = a.value();
        if (n == "NpcID") {
            spawn.npcId = ToU64(v);
        } else if (n == "Count") {
            spawn.count = ToU64(v);
        } else if (n == "AI") {
            spawn.ai = ToU64(v);
        } else if (n == "Duration") {
            spawn.duration = ToU64(v);
        } else if (n == "Lua") {
            spawn.script = v;
        } else if (n == "ReuseSpawnpoints") {
            spawn.reuseSpawnpoints = ToBool(v);
        } else if (n == "ShowInHUD") {
            showInHud = ToBool(v);
        } else if (n == "MinDistance") {
            double distance = ToDouble(v);
            // std::clamp would hand a NaN straight back, because both of its comparisons are
            // false, so NaN is turned into 0 first. Otherwise 35 becomes 20 and -3 becomes 0.
            spawn.minDistance = std::isnan(distance) ? 0.0 : std::clamp(distance, 0.0, 20.0);
        } else if (n == "CloneLook") {
            if (ToBool(v))
                spawn.flags |= 0x80000;
        } else if (n == "CloneName") {
            spawn.cloneName = v;
        } else if (n == "HealthFactor") {
            spawn.healthFactor = ToDouble(v);
        } else if (n == "Strength") {
            // Bits 0x4 and 0x8 together form one code: 0x4 is Elite, 0x8 Boss and both Weak. Elite
            // and Boss therefore clear the other bit, or a leftover one would make the spawn Weak.
            // Other words leave the flags alone.
            if (v == "Elite")
                spawn.flags = (spawn.flags | 0x4) & ~uint64_t(0x8);
            else if (v == "Boss")
                spawn.flags = (spawn.flags | 0x8) & ~uint64_t(0x4);
            else if (v == "Weak")
                spawn.flags |= 0xC;
        } else if (n == "Dependency") {
            if (v == "None")
                spawn.dependency = 0;
            else if (v == "Combat")
                spawn.dependency = 1;
            else if (v == "Threat")
                spawn.dependency = 2;
        }
    }
    if (showInHud)
        spawn.flags |= 0x1000;
    std::vector<std::string> categories;
    for (pugi::xml_node child : element.children()) {
        std::string_view kind = child.name();
        if (kind == "category")
            categories.push_back(child.text().get());
        else if (kind == "spawnpoint")
            spawn.spawnpoints.push_back(child.text().get());
    }
    // Without a category child the spawn keeps the categories that Spawn_t starts with; assigning
    // the empty list would wipe them.
    if (!categories.empty())
        spawn.categories = std::move(categories);
    return spawn;
}

// A ship ability's periodic entry divides its duration by its tick count; a fixed count outside
// the bounds the ship combat accepts is reported here, and that entry then never runs.
void ReportShipTickCounts(const Ability& ability, const std::vector<std::unique_ptr<AbilityDamage>>& entries) {
    for (const auto& entry : entries) {
        // Only channeled entries with a constant tick count can be judged at load time. A formula
        // with variables has no value until there is something to evaluate it for.
        if (!entry || entry->time != AbilityDamage::ETime::Channeled || !entry->tickCountFormula ||
            !entry->tickCountFormula->GetVariableBindings().empty())
            continue;
        // A null context is enough here, because formulas that bind variables were skipped above.
        const double ticks = entry->tickCountFormula->Evaluate(nullptr);
        // Testing for the accepted range, not for the refused one, lets a NaN count fall through
        // to the report. A count of 1 passes and 0.5 is reported.
        if (ticks >= 1.0 && ticks <= double(kMaxPeriodicTicks))
            continue;
        std::ostringstream text;
        text << "Ability \"" << ability.name << "\": the tick count " << ticks << " is outside [1, "
             << kMaxPeriodicTicks << "]; its periodic damage is refused.";
        Log(LOGFILE_STARTUP, LOG_ERROR, text.str());
    }
}

// Builds one record from one element and registers it. Unknown attributes and child elements are
// ignored, and an element name other than the two tested below makes a Character ability.
void ReadAbility(pugi::xml_node element) {
    SharedPointer<Ability> a(new Ability);
    std::string_view elementName = element.name();
    a->kind = elementName == "spaceshipAbility"    ? Ability::EKind::SpaceShip
              : elementName == "professionAbility" ? Ability::EKind::Profession
                                                   : Ability::EKind::Character;
    bool targetDead = false;
    // CastingMovementSpeed and AllowCastingWhileMoving write the same field, so whichever stands
    // later in the element wins. AllowCastingWhileMoving gives 0.25 for true and 0 for false.
    for (pugi::xml_attribute at : element.attributes()) {
        std::string_view n = at.name(), v = at.value();
        if (n == "ID") a->id = ToU64(v);
        else if (n == "Name") a->name = v;
        else if (n == "Cooldown") a->cooldown = ToU32(v);
        else if (n == "GlobalCooldown") a->globalCooldown = ToU32(v);
        else if (n == "CastTime") a->castTime = ToU32(v);
        else if (n == "Charges") a->charges = ToU32(v);
        else if (n == "Mana") a->mana = ToU32(v);
        else if (n == "Range") a->range = ToDouble(v);
        else if (n == "CastingMovementSpeed") a->castingMovementSpeed = ToDouble(v);
        else if (n == "AllowCastingWhileMoving") a->castingMovementSpeed = ToBool(v) ? 0.25 : 0.0;
        else if (n == "TurnWhileCasting") a->turnWhileCasting = ToBool(v);
        else if (n == "AllowUseInVehicle") a->allowUseInVehicle = ToBool(v);
        else if (n == "GlobalCooldownAfterCast") a->globalCooldownAfterCast = ToBool(v);
        else if (n == "Interruptable") a->interruptable = ToBool(v);
        else if (n == "AllowUseInCombat") a->allowUseInCombat = ToBool(v);
        else if (n == "NeedsToSeeTarget") a->needsToSeeTarget = ToBool(v);
        else if (n == "AllowUseInInstance") a->allowUseInInstance = ToBool(v);
        else if (n == "AllowClientPrediction") a->allowClientPrediction = ToBool(v);
        else if (n == "FixedCastTime") a->fixedCastTime = ToBool(v);
    }
    // Entries wait here, outside the record, because a profession ability is swapped for a new
    // record further down and the entries must point to the final one.
    std::vector<std::unique_ptr<AbilityDamage>> damage;
    for (pugi::xml_node child : element.children()) {
        std::string_view kind = child.name();
        if (kind == "target") {
            std::string_view type = child.attribute("Type").value();
            if (type == "Hostile") a->targetType = Ability::ETargetType::Hostile;
            else if (type == "Friendly") a->targetType = Ability::ETargetType::Friendly;
            else if (type == "Self") a->targetType = Ability::ETargetType::Self;
            else if (type == "Position") a->targetType = Ability::ETargetType::Position;
            // The current value serves as the default, so a second target element that omits an
            // attribute keeps what an earlier one set.
            a->minHealth = Double(child.attribute("MinHealth"), a->minHealth);
            a->maxHealth = Double(child.attribute("MaxHealth"), a->maxHealth);
            targetDead = Bool(child.attribute("Dead"), targetDead);
        } else if (kind == "spawn") {
            a->spawns.push_back(ReadSpawn(child));
        } else if (kind == "callForHelp") {
            Ability::CallForHelp_t call;
            call.npcId = U64(child.attribute("NpcID"), 0);
            call.count = U32(child.attribute("Count"), ~uint32_t(0));
            call.lineOfSight = Bool(child.attribute("LineOfSight"), false);
            call.radius = Double(child.attribute("Radius"), 5.0);
            a->callsForHelp.push_back(call);
        } else if (kind == "terrainEffect") {
            Ability::TerrainEffect_t effect;
            effect.id = U64(child.attribute("ID"), ~uint64_t(0));
            effect.count = U64(child.attribute("Count"), 1);
            // Child nodes that are not elements, such as text between the tags, are passed over;
            // otherwise they would add empty names.
            for (pugi::xml_node name : child.children())
                if (name.type() == pugi::node_element)
                    effect.names.push_back(name.text().get());
            a->terrainEffects.push_back(std::move(effect));
        } else if (kind == "damage") {
            for (pugi::xml_node entryElement : child.children()) {
                if (entryElement.type() != pugi::node_element)
                    continue;
                std::unique_ptr<AbilityDamage> entry;
                // Parse may leave `entry` empty. Such entries are dropped, since the special-value
                // test and AdoptDamage below dereference every entry. The ability's name is
                // already known here because the attributes were read first.
                AbilityDamage::Parse(entryElement, entry, a->name);
                if (entry)
                    damage.push_back(std::move(entry));
            }
        } else if (kind == "requiresBuff") {
            Ability::RequiredBuff_t required;
            // A name without a prefix means the caster here, whereas under onUse it means the
            // target.
            std::string_view buffName = SplitSubject(child.attribute("Name").value(), true, required.onCaster);
            required.stacks = U32(child.attribute("Stacks"), 1);
            required.buff = Buff::GetBuffByName(buffName);
            if (required.buff)
                a->requiredBuffs.push_back(std::move(required));
        } else if (kind == "onUse") {
            for (pugi::xml_node action : child.children("removeBuff")) {
                Ability::RemoveBuffOnUse_t removal;
                std::string_view buffName = SplitSubject(action.attribute("Buff").value(), false, removal.onCaster);
                removal.stacks = U32(action.attribute("Stacks"), ~uint32_t(0));
                removal.buff = Buff::GetBuffByName(buffName);
                if (removal.buff)
                    a->onUse.push_back(std::move(removal));
                else
                    Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                        "Ability \"" + a->name + "\": Cannot find buff \"" + std::string(buffName) + "\".");
            }
        } else if (kind == "lua") {
            Ability::ScriptCall_t call{child.attribute("Func").value(), child.attribute("Args").value(),
                                       child.attribute("TestFunc").value(), child.attribute("TestArgs").value()};
            // Arguments alone are not worth keeping: a call needs a function or a test function to
            // be of use.
            if (!call.func.empty() || !call.testFunc.empty())
                a->scriptCalls.push_back(std::move(call));
        } else if (kind == "ai") {
            a->aiInterrupt = Bool(child.attribute("Interrupt"), a->aiInterrupt);
            std::string_view type = child.attribute("Type").value();
            if (type == "Damage") a->aiType = Ability::EAiType::Damage;
            else if (type == "Healing") a->aiType = Ability::EAiType::Healing;
        }
    }
    // An id of 0 is what a record has when no usable ID was given, so such an ability is left out
    // of both tables.
    if (a->id == 0)
        return;
    // Either the Dead attribute or a single damage entry with a special value is enough. This has
    // to run while `damage` still holds the entries, before AdoptDamage moves them out.
    a->targetMustBeDead = targetDead || std::any_of(damage.begin(), damage.end(), [](const auto& entry) {
                              return entry->HasSpecialValue();
                          });
    if (a->kind == Ability::EKind::Profession) {
        // A profession ability keeps only its identity, timing, use restrictions and scripts;
        // everything else takes the fixed values of crafting.
        SharedPointer<Ability> p(new Ability);
        p->id = a->id;
        p->kind = a->kind;
        p->name = a->name;
        p->cooldown = a->cooldown;
        p->castTime = a->castTime;
        p->charges = a->charges;
        p->allowUseInVehicle = a->allowUseInVehicle;
        p->allowUseInCombat = a->allowUseInCombat;
        p->allowUseInInstance = a->allowUseInInstance;
        p->scriptCalls = std::move(a->scriptCalls);
        p->castingMovementSpeed = a->castingMovementSpeed;
        p->interruptable = false;
        p->allowClientPrediction = false;
        p->fixedCastTime = true;
        a = p;
    }
    // Runs before the hand-over below, which would leave only null pointers to look at, and only
    // warns: the ability is registered all the same.
    if (a->kind == Ability::EKind::SpaceShip)
        ReportShipTickCounts(*a, damage);
    // Comes after the profession swap so that the entries point to the record that gets
    // registered, not to the one that was replaced.
    a->AdoptDamage(std::move(damage));
    // An id that is already taken keeps its first ability. The later one is still offered to the
    // name table, so an ability with a repeated id but a new name is found by name alone.
    Abilities().byId.try_emplace(a->id, a);
    Abilities().byName.try_emplace(a->name, a);
}

} // namespace

// Clearing comes first, so a failed load leaves the tables empty instead of holding an earlier
// set. False is returned only when the document cannot be loaded; an ability dropped for its id
// does not fail the load.
bool AbilityLoader::Initialize(const std::string& dataFolder) {
    ClearAll();
    pugi::xml_document document;
    if (!LoadDocument(dataFolder, "abilities.xml", document)) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load abilities. The file data/abilities.xml may be missing, could not be accessed, or is "
            "invalid.");
        return false;
    }
    for (pugi::xml_node element : document.child("abilities").children())
        if (element.type() == pugi::node_element)
            ReadAbility(element);
    return true;
}

// An unknown id gives an empty pointer, which callers have to test for. The lookup uses find, so
// asking never adds an entry.
SharedPointer<const Ability> AbilityLoader::GetAbility(uint64_t id) {
    auto found = Abilities().byId.find(id);
    return found == Abilities().byId.end() ? SharedPointer<const Ability>() : found->second;
}

SharedPointer<const Ability> AbilityLoader::GetAbilityByName(std::string_view name) {
    auto found = Abilities().byName.find(name);
    return found == Abilities().byName.end() ? SharedPointer<const Ability>() : found->second;
}

// Replaces both indexes together, so no ability stays reachable through just one of them. No
// lookup may run at the same time, as nothing here locks.
void AbilityLoader::ClearAll() { Abilities() = AbilityTables(); }
