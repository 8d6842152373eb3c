// The readers of the objective kinds about encounters, phase steps, game events, species,
// locations, item use and combined progress.
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "formulas/ModelVariationSlot.h"
#include "game/quests/EncounterObjectives.h"
#include "game/quests/EventObjectives.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestKindReaders.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestXmlValues.h"
#include "game/quests/SpeciesObjectives.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "world/npcs/definitions/ModelVariationReader.h"

namespace qkr = QuestKindReaders;

namespace LateObjectiveReading {
namespace {

using QuestXml::Is;

/// The last `attribute` of every `childName` child, as text; empty when none.
std::string LastChildText(const pugi::xml_node& element, const char* childName, std::string_view attribute) {
    // Later matches overwrite earlier ones, across children as well as within one child. Callers
    // treat an empty result as a missing attribute.
    std::string text;
    for (const pugi::xml_node child : element.children(childName))
        for (const pugi::xml_attribute a : child.attributes())
            if (QuestXml::Named(a, attribute))
                text = a.value();
    return text;
}

// Kinds 20 and 21.
bool ReadDefeatEncounter(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                         QuestObjectiveValues_t& values) {
    std::string name = LastChildText(element, "encounter", "Name");
    if (name.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"DefeatEncounter\" - invalid encounter name. Quest ID: ", quest.id);
        return false;
    }
    // Set only after the name has passed, so a rejected objective does not mark the quest as
    // having an encounter.
    quest.hasEncounterObjective = true;
    auto objective = std::make_unique<QuestObjectiveDungeonEncounter>();
    objective->encounter = std::move(name);
    // Ownership of the objective passes to File here; the pointer is empty afterwards, so all
    // fields have to be filled before this call.
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

bool ReadEncounterLoot(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                       QuestObjectiveValues_t& values) {
    // Name and item id are collected independently over all "encounter" children, the last value
    // of each winning. They may therefore come from different children: one with only a Name and
    // another with only an ItemID still give a complete objective.
    std::string name;
    uint64_t itemId = 0;
    for (const pugi::xml_node child : element.children("encounter"))
        for (const pugi::xml_attribute a : child.attributes()) {
            if (QuestXml::Named(a, "Name"))
                name = a.value();
            else if (QuestXml::Named(a, "ItemID"))
                itemId = a.as_ullong();
        }
    if (name.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"GetLootFromEncounter\" - invalid encounter name. Quest ID: ", quest.id);
        return false;
    }
    // Zero stands for "no item": it is the starting value and also what pugixml returns for text
    // that is not a number, so this one test covers both a missing and an unreadable id.
    if (itemId == 0) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"GetLootFromEncounter\" - invalid item ID. Quest ID: ", quest.id);
        return false;
    }
    quest.hasEncounterObjective = true;
    auto objective = std::make_unique<QuestObjectiveDungeonEncounterLoot>();
    objective->encounter = std::move(name);
    objective->itemId = itemId;
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

// Kind 22.
bool ReadPhasingTransition(Quest& quest, QuestParseState_t& state, const pugi::xml_node&, QuestObjectiveValues_t& values) {
    // This kind takes nothing from its element, so there is nothing to check and reading cannot
    // fail here.
    qkr::File(quest, state, std::make_unique<QuestObjectivePhasingTransition>(), values);
    return true;
}

// Kind 23.
bool ReadEvent(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element, QuestObjectiveValues_t& values) {
    auto objective = std::make_unique<QuestObjectiveEvent>();
    for (const pugi::xml_node child : element.children("event")) {
        // Name and definition are created anew for each child, so an attribute left out keeps the
        // default of the definition instead of the value of the previous event.
        std::string name;
        QuestObjectiveEvent::Definition_t definition;
        for (const pugi::xml_attribute a : child.attributes()) {
            const std::string_view attribute = a.name();
            if (attribute == "Name")
                name = a.value();
            else if (attribute == "MinValue")
                definition.minValue = a.as_double();
            else if (attribute == "MaxValue")
                definition.maxValue = a.as_double();
            else if (attribute == "StringValue")
                definition.stringValue = a.value();
        }
        objective->AddDefinition(name, std::move(definition));
    }
    // Checked after the loop because the definitions are collected directly in the objective. On
    // rejection the unique_ptr frees it and nothing has been filed.
    if (objective->definitions.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"Event\" - no evens specified. Quest ID: ",
            quest.id);
        return false;
    }
    objective->count = values.count;
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

/// Every "ID" of every "species" child.
std::unordered_set<uint64_t> ReadSpeciesSet(const pugi::xml_node& element) {
    // A child without an ID adds nothing, and repeated ids collapse into one. Callers use an empty
    // set as the sign that no species was given.
    std::unordered_set<uint64_t> ids;
    for (const pugi::xml_node child : element.children("species"))
        for (const pugi::xml_attribute a : child.attributes())
            if (QuestXml::Named(a, "ID"))
                ids.insert(a.as_ullong());
    return ids;
}

// Kind 24.
bool ReadKillSpecies(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                     QuestObjectiveValues_t& values) {
    // Read before the objective is created, so a missing species list is rejected without building
    // anything.
    std::unordered_set<uint64_t> ids = ReadSpeciesSet(element);
    if (ids.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"KillSpecies\" - no species specified. Quest ID: ", quest.id);
        return false;
    }
    auto objective = std::make_unique<QuestObjectiveKillSpecies>();
    objective->neededCount = values.count;
    objective->speciesIds = std::move(ids);
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

// Kind 25.
bool ReadInteractSpecies(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                         QuestObjectiveValues_t& values) {
    // Settings are gathered in a local value and moved into the objective only at the end. The
    // values taken from the common objective attributes come first, so child elements read later
    // can replace them.
    QuestNpcInteraction_t i;
    i.neededCount = values.count;
    i.requiredItemObjective = values.itemSource;
    i.consumeRequiredItem = values.consumeItem;
    // The whole "Count", not the 16 bits the counter keeps: 65537 is no single NPC.
    i.forceUnique = QuestXml::U64(element, "Count", 0) == 1;
    // Kept apart from the interaction because the objective stores the changes in a field of its
    // own, grouped by species.
    QuestNpcChanges_t changes;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "npcInfo") {
            for (const pugi::xml_attribute a : child.attributes())
                if (QuestXml::Named(a, "MaxHealthOnInteract")) {
                    // Only fractions above 0 and up to 1 are accepted; other numbers fall back to
                    // full health. 0.35 stays 0.35, while 35, perhaps meant as a percentage,
                    // becomes 1.0.
                    const double v = a.as_double();
                    i.maxHealthFraction = v <= 0.0 || v > 1.0 ? 1.0 : v;
                }
        } else if (name == "onInteract" || name == "change") {
            // Both element names feed the same lists. Changes for one species stay in document
            // order, and a child without "Species" goes under key 0.
            changes[QuestXml::U64(child, "Species", 0)].push_back(ReadQuestNpcChange(child));
        } else if (name == "interaction") {
            // This runs after the uniqueness default was derived from "Count", so an explicit
            // ForceUnique wins: Count 1 with ForceUnique false ends up false. EndCombat and
            // TurnFriendly write the same flag, and whichever comes later in the element decides.
            for (const pugi::xml_attribute a : child.attributes()) {
                const std::string_view attribute = a.name();
                if (attribute == "Lua")
                    i.luaFunction = a.value();
                else if (attribute == "UseBuff")
                    i.buff = Buff::GetBuffByName(a.value());
                else if (attribute == "DespawnMs")
                    i.despawnMs = a.as_uint();
                else if (attribute == "EndCombat" || attribute == "TurnFriendly")
                    i.turnFriendly = a.as_bool();
                else if (attribute == "ForceUnique")
                    i.forceUnique = a.as_bool();
            }
        } else if (name == "defeat") {
            // Not checked here: an NPC of an unknown defeat species stays as it is.
            i.defeatMode = true;
            // These attributes must be read completely before the model variation below, which
            // needs the species id. Reading both in one pass would make the result depend on
            // attribute order.
            for (const pugi::xml_attribute a : child.attributes()) {
                if (QuestXml::Named(a, "SpeciesID"))
                    i.defeatSpeciesId = a.as_ullong();
                else if (QuestXml::Named(a, "AI"))
                    i.defeatAi = a.as_ullong();
            }
            // The variation comes back as a value and a mask, each in two halves. Both are stored
            // high half first, and they have to stay paired.
            const auto [value, mask] = ReadModelVariation(child, i.defeatSpeciesId);
            i.defeatModelVariation = {value.high, value.low};
            i.defeatModelVariationMask = {mask.high, mask.low};
        } else if (name == "item") {
            for (const pugi::xml_attribute a : child.attributes())
                if (QuestXml::Named(a, "ID"))
                    i.itemId = a.as_ullong();
        } else if (name == "ability") {
            // An ability that cannot be found leaves the id as it was and does not reject the
            // objective. Only the id is kept, not the shared pointer.
            if (const SharedPointer<const Ability> ability = qkr::FindAbility(child))
                i.abilityId = ability->id;
        }
    }
    std::unordered_set<uint64_t> ids = ReadSpeciesSet(element);
    // Up to this point neither the quest nor the parse state has been changed by this reader, so
    // returning false drops just the local data.
    if (ids.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"InteractSpecies\" - no species specified. Quest ID: ", quest.id);
        return false;
    }
    auto objective = std::make_unique<QuestObjectiveInteractSpecies>();
    // `i`, `ids` and `changes` are moved from here on and must not be read again.
    objective->interaction = std::move(i);
    objective->speciesIds = std::move(ids);
    objective->npcChanges = std::move(changes);
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

// Kind 26.
bool ReadLocation(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element, QuestObjectiveValues_t& values) {
    using Base = QuestObjectiveLocationBase;
    // The set holds plain pointers and owns nothing, so the biome objects have to outlive the
    // objective. Naming the same biome twice leaves one entry.
    std::unordered_set<const BiomeIdentifier*> biomes;
    std::vector<QuestHubGroup_t<Base::HubLocation_t>> hubs;
    std::vector<QuestReuse_t> reuse;
    // Used when the element has no "radius" child.
    double radius = 1.0;
    SharedPointer<const Ability> ability;
    bool consume = false;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "biome") {
            // A biome that cannot be resolved rejects the whole objective, while an unknown
            // ability further down is merely skipped. No message is logged at this point.
            const BiomeIdentifier* biome = qkr::ReadBiome(quest, child);
            if (!biome)
                return false;
            biomes.insert(biome);
        } else if (name == "hub") {
            // Each hub element is its own entry: the names it gives share it.
            QuestHubGroup_t<Base::HubLocation_t>& group = hubs.emplace_back();
            // `group` and `entry` refer to elements inside vectors. They are valid for this
            // iteration only, because the next hub's emplace_back may move the groups.
            Base::HubLocation_t& entry = group.Entries.emplace_back();
            for (const pugi::xml_node part : child.children()) {
                // pugixml also returns text and comment nodes as children. Without this test they
                // would fall into the else branch and be handed to the hub name reader.
                if (part.type() != pugi::node_element)
                    continue;
                if (Is(part, "location")) {
                    std::string type;
                    for (const pugi::xml_attribute a : part.attributes())
                        if (QuestXml::Named(a, "Type"))
                            type = a.value();
                    entry.locationTypes.insert(type);
                } else {
                    ReadHubNames(part, entry.hubNames);
                }
            }
            // Copied after the loop, since location types and names may appear in any order and
            // the entry's name list is complete only now.
            group.HubNames = entry.hubNames;
        } else if (name == "radius") {
            radius = child.text().as_double();
        } else if (name == "reuse") {
            AppendQuestReuse(quest, child, reuse);
        } else if (name == "ability") {
            // The last ability that resolves is kept; one that does not resolve leaves an earlier
            // one in place.
            if (SharedPointer<const Ability> found = qkr::FindAbility(child))
                ability = std::move(found);
        } else if (name == "consumeItem") {
            consume = true;
        }
    }
    // Either a biome or a hub is enough; only an objective with neither has no place to go and is
    // rejected.
    if (biomes.empty() && hubs.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", values.type,
            "\" - no locations specified. Quest ID: ", quest.id);
        return false;
    }
    // The two kinds share this reader. Without an interaction item the code below would build a
    // reach objective, so an element that asks for item use has to be stopped here.
    if (!values.interactionItem && values.type == "UseItemAtLocation") {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", values.type,
            "\" - no interaction item specified. Quest ID: ", quest.id);
        return false;
    }
    // Fills the fields both location kinds share. It moves the local containers out, so it may run
    // only once; exactly one of the branches below calls it.
    auto fill = [&](Base& o) {
        o.biomes = std::move(biomes);
        o.hubLocations = ShareListsByHubName(hubs);
        o.reuse = std::move(reuse);
        o.radius = radius;
    };
    // The interaction item, not the type name, decides which class is built. The ability and the
    // consume flag are stored only for item use; in a reach objective they are dropped.
    if (values.interactionItem) {
        auto objective = std::make_unique<QuestObjectiveUseItemAtLocation>();
        fill(*objective);
        objective->ability = std::move(ability);
        objective->consume = consume;
        qkr::File(quest, state, std::move(objective), values);
    } else {
        auto objective = std::make_unique<QuestObjectiveReachLocation>();
        fill(*objective);
        qkr::File(quest, state, std::move(objective), values);
    }
    return true;
}

// Kind 27: named, but no kind reads it.
bool RejectUnreadKind(Quest& quest, QuestParseState_t&, const pugi::xml_node&, QuestObjectiveValues_t&) {
    // Registered like a real reader, so an element of this kind fails with a message naming the
    // quest instead of yielding an objective.
    Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective type. Quest ID: ", quest.id);
    return false;
}

// Kind 28.
bool ReadUseItem(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element, QuestObjectiveValues_t& values) {
    // Without an ability that resolves, the objective's ability stays empty and a use then
    // completes the objective directly, with no cast before it.
    auto objective = std::make_unique<QuestObjectiveUseItem>();
    for (const pugi::xml_node child : element.children()) {
        if (Is(child, "consumeItem"))
            objective->consume = true;
        else if (Is(child, "ability"))
            if (SharedPointer<const Ability> found = qkr::FindAbility(child))
                objective->ability = std::move(found);
    }
    // The item itself is read elsewhere and arrives through `values`; without it there would be
    // nothing the player could use.
    if (!values.interactionItem) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", values.type,
            "\" - no interaction item specified. Quest ID: ", quest.id);
        return false;
    }
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

// Kind 29.
bool ReadCombined(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element, QuestObjectiveValues_t& values) {
    // Entities and objectives are numbered by separate counters, so the limit for the indices
    // below has to come from the counter this element belongs to.
    const uint64_t own = values.entity ? state.entityCounter : state.objectiveCounter;
    auto objective = std::make_unique<QuestObjectiveCombined>();
    for (const pugi::xml_node child : element.children("progress")) {
        // 0xFFFF marks a child that gave no ObjectiveIndex; such a child is skipped after its
        // attributes are read. The factor falls back to 0.75.
        uint16_t index = 0xFFFF;
        double factor = 0.75;
        for (const pugi::xml_attribute a : child.attributes()) {
            if (QuestXml::Named(a, "ObjectiveIndex")) {
                index = uint16_t(a.as_uint());
                // Sources have to come before the combined objective. With an own index of 2,
                // indices 0 and 1 pass while 2 and above reject the whole objective. This rules
                // out a reference to itself and cycles between combined objectives.
                if (index >= own) {
                    Log(LOGFILE_INITIALIZATION, LOG_ERROR,
                        "Invalid quest objective \"Combined\" - progress objective index must be smaller than own "
                        "objective index. Quest ID: ",
                        quest.id);
                    return false;
                }
            } else if (QuestXml::Named(a, "Factor")) {
                factor = a.as_double();
            }
        }
        // try_emplace keeps the first entry for an index: if two children name index 1 with
        // factors 0.5 and 0.9, 0.5 stays. The entry is added after the attribute loop, so Factor
        // may stand before or after ObjectiveIndex.
        if (index != 0xFFFF)
            objective->sources.try_emplace(index, factor);
    }
    qkr::File(quest, state, std::move(objective), values);
    return true;
}

} // namespace
} // namespace LateObjectiveReading

// Connects kind numbers 20 to 29 with their readers. The readers have internal linkage, so this
// table is the way other code reaches them, and a new reader has no effect until it is registered
// here. The number has to match the kind the reader handles, because the readers share one
// signature and the compiler cannot notice a swap.
void RegisterLateObjectiveReaders(QuestObjectiveReaderTable& table) {
    using namespace LateObjectiveReading;
    table.Register(20, &ReadDefeatEncounter);
    table.Register(21, &ReadEncounterLoot);
    table.Register(22, &ReadPhasingTransition);
    table.Register(23, &ReadEvent);
    table.Register(24, &ReadKillSpecies);
    table.Register(25, &ReadInteractSpecies);
    table.Register(26, &ReadLocation);
    table.Register(27, &RejectUnreadKind);
    table.Register(28, &ReadUseItem);
    table.Register(29, &ReadCombined);
}
