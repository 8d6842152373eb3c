/*
 * Loads talent definitions into two process-wide tables, by id and by name, and answers value
 * events from them. Initialize clears the tables and reads the XML; LinkAbilities must follow once
 * abilities exist, because the XML refers to them by name. At run time HandleEvent runs an event's
 * script, rolls its buff entries and then returns the same modifier as GetEventModifier. Buff
 * changes are only appended to the caller's list, not applied here. The random state belongs to
 * the caller and advances with each seed and each roll.
 */
#include "rules/Talent.h"

#include <pugixml.hpp>

#include "core/Log.h"
#include "formulas/LoaderHelpers.h"
#include "rules/Ability.h"
#include "rules/DataValues.h"

namespace {

// 64-bit FNV-1a over the key's bytes.
struct TalentKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        return size_t(hash);
    }
    // The id is fed in low byte first through shifts, so the hash does not depend on the machine's
    // byte order. For example, 0x0102 feeds 02, 01 and then six zero bytes.
    size_t operator()(uint64_t id) const noexcept {
        uint64_t hash = 14695981039346656037ull;
        for (int i = 0; i < 8; ++i) {
            hash ^= (id >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
        return size_t(hash);
    }
};

// Written during start-up only, read afterwards without a lock.
struct TalentTables {
    // Both tables point to the same Talent objects, so what is filled in through one is seen
    // through the other.
    std::unordered_map<uint64_t, SharedPointer<Talent>, TalentKeyHash> byId;
    // The transparent hash together with std::equal_to<> lets a string_view be looked up without
    // building a std::string.
    std::unordered_map<std::string, SharedPointer<Talent>, TalentKeyHash, std::equal_to<>> byName;
};

TalentTables& Talents() {
    static TalentTables tables;
    return tables;
}

// Advances the state in place and returns it. The state must not be zero, since shifts and XORs of
// zero give zero forever.
uint64_t NextXorShift(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

using namespace RulesData;

// One element can name several value keys, through "Name" attributes and "name" children. The
// reaction is completed first and then copied under each name, so all its keys react alike.
void ReadEvent(pugi::xml_node element, Talent& talent) {
    Talent::Event_t event;
    std::vector<std::string> names;
    for (pugi::xml_attribute a : element.attributes()) {
        std::string_view attribute = a.name();
        if (attribute == "Name")
            names.push_back(a.value());
        else if (attribute == "Lua")
            event.script = a.value();
        else if (attribute == "ModifierName")
            event.modifierName = a.value();
        else if (attribute == "ModifierIsPercent")
            event.modifierIsPercent = ToBool(a.value()) ? 1 : 0;
    }
    for (pugi::xml_node child : element.children()) {
        std::string_view kind = child.name();
        if (kind == "name") {
            names.push_back(child.text().get());
        } else if (kind == "buff") {
            Buff::Trigger_t entry;
            if (ReadBuffProc(child, entry))
                event.buffs.push_back(std::move(entry));
        }
    }
    // A key already present keeps its first reaction; later elements with that name change
    // nothing.
    for (const std::string& name : names)
        talent.events.try_emplace(name, event);
}

void ReadRank(pugi::xml_node element, Talent& talent) {
    uint8_t rank = uint8_t(U64(element.attribute("Number"), 1));
    // A rank without children leaves no entry in either rank table.
    if (!element.first_child())
        return;
    // The entry is created here even when no child turns out to hold a limit.
    std::map<std::string, uint64_t>& limits = talent.rankFollowerLimits[rank];
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (std::string_view(child.name()) == "value") {
            std::string name = child.attribute("Name").value();
            // Unnamed values are dropped, and the first value of a name within a rank wins.
            if (!name.empty())
                talent.rankValues[rank].try_emplace(std::move(name), float(ToDouble(child.text().get())));
        }
        ParseFollowerLimit(child, limits);
    }
}

void ReadTalent(pugi::xml_node element) {
    // Id 0 stands for a missing or unusable id, and such an element is skipped.
    uint64_t id = U64(element.attribute("ID"), 0);
    if (id == 0)
        return;
    SharedPointer<Talent> talent(new Talent);
    talent->id = id;
    talent->name = element.attribute("Name").value();
    talent->numRanks = U64(element.attribute("NumRanks"), 1);
    talent->minTalentPoints = U64(element.attribute("MinTalentPoints"), 0);
    // Registered before the children are read; the tables share the object, so the loop below
    // still completes it. The first talent with a given id or name keeps its place in that table.
    Talents().byId.try_emplace(id, talent);
    Talents().byName.try_emplace(talent->name, talent);
    for (pugi::xml_node child : element.children()) {
        std::string_view kind = child.name();
        if (kind == "event") {
            ReadEvent(child, *talent);
        } else if (kind == "rank") {
            ReadRank(child, *talent);
        } else if (kind == "enableAbilityDamage") {
            // Repeated elements for one ability add up, in document order. The names wait here
            // until LinkAbilities can turn them into ids.
            talent->abilityDamageByName[child.attribute("Ability").value()].push_back(
                uint16_t(U64(child.attribute("DamageIndex"), 0)));
        } else if (kind == "dependsOn" || kind == "conflictsWith") {
            // One element may carry several "Name" attributes, and each of them is added to the
            // set.
            auto& into = kind == "dependsOn" ? talent->dependsOn : talent->conflictsWith;
            for (pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "Name")
                    into.insert(a.value());
        }
    }
}

} // namespace

bool Talent::Initialize(const std::string& dataFolder) {
    // Clearing comes first, so a failed load leaves no talents rather than those of an earlier
    // load.
    ClearAll();
    pugi::xml_document document;
    if (!LoadDocument(dataFolder, "talents.xml", document)) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load talents. The file data/talents.xml may be missing, could not be accessed, or is invalid.");
        return false;
    }
    // A document without a "talents" root gives an empty node here, so loading succeeds with no
    // talents.
    for (pugi::xml_node element : document.child("talents").children())
        if (element.type() == pugi::node_element)
            ReadTalent(element);
    return true;
}

void Talent::LinkAbilities() {
    // In id order, so that the warnings come out the same on every start.
    std::map<uint64_t, Talent*> ordered;
    for (auto& [id, talent] : Talents().byId)
        ordered.emplace(id, talent.get());
    for (auto& [id, talent] : ordered) {
        for (auto& [abilityName, indexes] : talent->abilityDamageByName) {
            SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(abilityName);
            if (ability)
                talent->enabledAbilityDamage.try_emplace(ability->id, indexes);
            else
                Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                    "Talent \"" + talent->name + "\": Ability \"" + abilityName + "\" not found.");
        }
        // The names are no longer needed after this. A repeated call finds none to resolve and
        // leaves the ids already linked in place.
        talent->abilityDamageByName.clear();
        std::vector<std::string> eventNames;
        for (const auto& [eventName, unused] : talent->events)
            if (eventName.starts_with("Ability:"))
                eventNames.push_back(eventName);
        // Sorting fixes the order of the warnings, whatever order the event table has.
        std::sort(eventNames.begin(), eventNames.end());
        for (const std::string& eventName : eventNames) {
            // 8 is the length of "Ability:". In "Ability:Fire Ball:Cooldown" the next colon is at
            // 17, so the name is the 9 characters from 8, "Fire Ball". "Ability:Heal" has no
            // second colon and is reported.
            size_t colon = eventName.find(':', 8);
            if (colon == std::string::npos) {
                Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                    "Talent \"" + talent->name + "\", Event \"" + eventName + "\": Cannot parse ability name.");
                continue;
            }
            std::string abilityName = eventName.substr(8, colon - 8);
            // This is a check only: the event stays in the talent even when its ability is
            // unknown.
            if (!AbilityLoader::GetAbilityByName(abilityName))
                Log(LOGFILE_INITIALIZATION, LOG_WARNING,
                    "Talent \"" + talent->name + "\", Event \"" + eventName + "\": Ability \"" + abilityName +
                        "\" not found.");
        }
    }
}

SharedPointer<const Talent> Talent::GetTalent(uint64_t id) {
    auto found = Talents().byId.find(id);
    return found == Talents().byId.end() ? SharedPointer<const Talent>() : SharedPointer<const Talent>(found->second);
}

SharedPointer<const Talent> Talent::GetTalentByName(std::string_view name) {
    auto found = Talents().byName.find(name);
    return found == Talents().byName.end() ? SharedPointer<const Talent>()
                                           : SharedPointer<const Talent>(found->second);
}

void Talent::ClearAll() { Talents() = TalentTables(); }

// Follows event to modifier name to the value stored for this rank. With modifier name "Power", a
// percent flag and a rank 3 value of 12, rank 3 gives (true, 12); rank 2 without its own entry
// gives (false, 0), as no other rank is tried.
std::pair<bool, float> Talent::GetEventModifier(const SharedPointer<const Talent>& talent, std::string_view event,
                                                uint8_t rank) {
    if (!talent || rank == 0)
        return {false, 0.0f};
    auto found = talent->events.find(event);
    if (found == talent->events.end() || found->second.modifierName.empty())
        return {false, 0.0f};
    auto values = talent->rankValues.find(rank);
    if (values == talent->rankValues.end())
        return {false, 0.0f};
    auto value = values->second.find(found->second.modifierName);
    if (value == values->second.end())
        return {false, 0.0f};
    return {found->second.modifierIsPercent != 0, value->second};
}

std::pair<bool, float> Talent::HandleEvent(const SharedPointer<const Talent>& talent, std::string_view event,
                                           uint8_t rank, TalentEventContext* context, uint64_t& rngState,
                                           std::vector<ModifyValueTalentBuffDesc_t>& out) {
    if (!talent || rank == 0 || !context)
        return {false, 0.0f};
    auto found = talent->events.find(event);
    if (found == talent->events.end())
        return {false, 0.0f};
    const Event_t& reaction = found->second;
    if (!reaction.script.empty()) {
        // The generator moves only when there is a script, so adding or removing one shifts all
        // later rolls of the same state.
        uint64_t seed = NextXorShift(rngState);
        // The mask keeps the upper 32 bits of the id: 0x0000000500000007 becomes
        // 0x0000000500000000.
        context->CallScript(reaction.script, talent->id & ~uint64_t(0xFFFFFFFF), seed);
    }
    for (const Buff::Trigger_t& entry : reaction.buffs) {
        // Scales 64 random bits to 0 through 1, where the largest values round up to exactly 1.
        // The roll is made before any test, so the number of steps does not depend on the outcome.
        double draw = double(NextXorShift(rngState)) * 0x1p-64;
        TalentEventContext::Removals_t removals;
        // A probability of 1 passes on every roll, and the negated comparison makes NaN fail.
        // Requirements are asked only after a successful roll.
        if (!(entry.probability >= draw) || !context->RequirementsHold(entry, removals))
            continue;
        out.push_back({entry.definition, 0});
        for (const auto& [key, stacks] : removals) {
            // Only the buff id of the key is carried on; the causer is dropped. Removals of a buff
            // that no longer resolves are skipped.
            SharedPointer<const Buff> removed = Buff::GetBuff(std::get<2>(key));
            // Counts of 2^32 or more become all ones, which the record reads as every stack.
            if (removed)
                out.push_back({removed, stacks < (uint64_t(1) << 32) ? uint32_t(stacks) : ~uint32_t(0)});
        }
    }
    return GetEventModifier(talent, event, rank);
}
