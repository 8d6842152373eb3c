// The readers of the model objective kinds: collect an item from placed models or interact with
// them, with models in the open world and at quest hubs, or inside generated terrain objects.
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestKindReaders.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestXmlValues.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/Ability.h"

namespace qkr = QuestKindReaders;

namespace ModelObjectiveReading {
namespace {

// Each reader serves two type codes and compares the code with one of these constants to tell
// collecting from interacting. The other code takes the interact path.
constexpr uint32_t kCollectItemFromModel = 7;
constexpr uint32_t kCollectItemFromModelTerrainObject = 8;

using QuestXml::Is;

/// The interaction settings every model kind reads.
struct ModelInteraction_t {
    // Separate from activate, because activation can go with either way of interacting.
    bool standOn = false;
    bool activate = false;
    std::string script;
    SharedPointer<const Ability> ability;

    /// Reads "interaction" and "ability"; false when `child` is neither.
    bool Read(const pugi::xml_node& child) {
        if (Is(child, "interaction")) {
            for (const pugi::xml_attribute a : child.attributes()) {
                const std::string_view name = a.name(), value = a.value();
                if (name == "Type") {
                    // "Regular" clears only standOn, and "Activate" leaves standOn alone. A lone
                    // "Activate" therefore gives a regular interaction that also activates the
                    // model, while an unknown value changes nothing.
                    if (value == "Regular")
                        standOn = false;
                    else if (value == "StandOn")
                        standOn = true;
                    else if (value == "Activate")
                        activate = true;
                } else if (name == "Lua") {
                    script = value;
                }
            }
        } else if (Is(child, "ability")) {
            // An ability that is not found leaves the earlier value in place, so the objective may
            // end up without one.
            if (SharedPointer<const Ability> found = qkr::FindAbility(child))
                ability = std::move(found);
        } else {
            return false;
        }
        return true;
    }

    template <class T>
    void ApplyTo(T& o, uint64_t itemId, const QuestObjectiveValues_t& values) {
        // Item id 0 marks an interact kind: the objective's GetType and GetProgress both branch on
        // it.
        o.itemId = itemId;
        o.count = values.count;
        o.activate = activate;
        o.interactionType = standOn ? QuestModelInteractionStandOn : QuestModelInteractionRegular;
        o.itemObjective = values.itemSource;
        o.consumeItem = values.consumeItem;
        // The ability and the script are moved out, so these settings can be applied to one
        // objective only.
        o.ability = std::move(ability);
        o.script = std::move(script);
    }
};

/// Types 7 and 15 (also the entity "Model").
bool ReadItemModelObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                            QuestObjectiveValues_t& values) {
    using Base = QuestObjectiveItemModelBase;
    const bool collect = values.code == kCollectItemFromModel;
    const std::string_view kindName = collect ? "CollectItemModel" : "InteractModel";
    // Interact kinds read no item, and their id of 0 is valid. Only the collect kind is refused
    // for it below.
    const uint64_t itemId = collect ? qkr::LastChildId(element, "item") : 0;
    if ((collect && itemId == 0) || values.count == 0) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", kindName,
            "\" - invalid Item ID or count. Quest ID: ", quest.id);
        return false;
    }
    // Returns false so that the failing branches can log and leave in one statement.
    auto invalidModel = [&] {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", kindName,
            "\" - invalid model item ID. Quest ID: ", quest.id);
        return false;
    };

    // Everything is gathered in locals first and handed to an objective only after the last check,
    // so a failure partway files nothing.
    std::unordered_map<const BiomeIdentifier*, std::vector<Base::WorldModelDesc_t>> biomeModels;
    std::vector<QuestHubGroup_t<Base::HubModelDesc_t>> hubGroups;
    ModelInteraction_t interaction;
    for (const pugi::xml_node child : element.children()) {
        if (Is(child, "biome")) {
            // An unreadable biome rejects the whole objective, not just this element.
            const BiomeIdentifier* biome = qkr::ReadBiome(quest, child);
            if (!biome)
                return false;
            for (const pugi::xml_node model : child.children()) {
                // Skips comments and text between the elements. The name of an element is not
                // checked here, so each one inside a biome describes a model.
                if (model.type() != pugi::node_element)
                    continue;
                Base::WorldModelDesc_t d;
                // Attributes take effect in document order, which matters for the height limit: a
                // surface offset sets maxHeight to -1, and a MaxHeight of 50 written after it ends
                // as 50, while one written before it ends as -1.
                for (const pugi::xml_attribute a : model.attributes()) {
                    const std::string_view attribute = a.name();
                    if (attribute == "ItemID") {
                        d.itemId = a.as_ullong();
                    } else if (attribute == "GenerateOnLiquidSurfaceWithOffset") {
                        d.liquidSurfaceOffset = a.as_int();
                        d.maxHeight = -1;
                    } else if (attribute == "MinHeight") {
                        d.minHeight = a.as_int();
                    } else if (attribute == "MaxHeight") {
                        d.maxHeight = a.as_int();
                    }
                }
                // A missing ItemID also ends here, because the description starts with id 0.
                if (d.itemId == 0)
                    return invalidModel();
                // The map entry is created only for a valid model, so a biome without models
                // leaves the table empty for the check after the loop. A biome listed twice adds
                // to the same list.
                biomeModels[biome].push_back(d);
            }
        } else if (Is(child, "hub")) {
            // The reference stays valid while the children are read, because hubGroups grows only
            // at the next hub element.
            QuestHubGroup_t<Base::HubModelDesc_t>& group = hubGroups.emplace_back();
            for (const pugi::xml_node entry : child.children()) {
                if (entry.type() != pugi::node_element)
                    continue;
                if (!Is(entry, "model")) {
                    // Whatever is not a model goes to the hub name reader, so names and models may
                    // be mixed in any order within the group.
                    ReadHubNames(entry, group.HubNames);
                    continue;
                }
                Base::HubModelDesc_t d;
                d.itemId = QuestXml::U64(entry, "ItemID", 0);
                // A model may have several spawn elements, and each keeps its own type and change
                // conditions.
                for (const pugi::xml_node spawnElement : entry.children("spawn")) {
                    Base::ModelSpawn_t& spawn = d.spawns.emplace_back();
                    for (const pugi::xml_attribute a : spawnElement.attributes()) {
                        if (QuestXml::Named(a, "Type"))
                            spawn.type = a.value();
                        else if (QuestXml::Named(a, "All"))
                            spawn.all = a.as_bool();
                    }
                    for (const pugi::xml_node when : spawnElement.children()) {
                        // The element name decides which attribute counts: Index for an
                        // objective's completion, DecisionBranchID for the quest's. The other
                        // attribute is ignored, and any other element is skipped.
                        const bool objective = Is(when, "modifyAtObjectiveCompletion");
                        if (!objective && !Is(when, "modifyAtQuestCompletion"))
                            continue;
                        for (const pugi::xml_attribute a : when.attributes()) {
                            // The numbers go into sets, so one that is repeated is kept once.
                            if (objective && QuestXml::Named(a, "Index"))
                                spawn.modifyAtObjectiveCompletion.insert(uint16_t(a.as_uint()));
                            else if (!objective && QuestXml::Named(a, "DecisionBranchID"))
                                spawn.modifyAtQuestCompletion.insert(uint16_t(a.as_uint()));
                        }
                    }
                }
                if (d.itemId == 0)
                    return invalidModel();
                group.Entries.push_back(std::move(d));
            }
        } else {
            // The result is dropped on purpose of the loop's reach: elements such as "item", which
            // was read before the loop, arrive here too and must not fail the objective.
            interaction.Read(child);
        }
    }
    if (biomeModels.empty() && hubGroups.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", kindName,
            "\" - no models specified. Quest ID: ", quest.id);
        return false;
    }
    // Generic because the two objective classes are separate types with the same members. It moves
    // the gathered tables out, so only one of the calls below may run.
    auto build = [&](auto objective) {
        interaction.ApplyTo(*objective, itemId, values);
        objective->biomeModels = std::move(biomeModels);
        // The groups as read are turned into the lookup by hub name that the objective stores.
        objective->hubModels = ShareListsByHubName(hubGroups);
        // Filing comes last because it gives the objective away, so its fields must be complete by
        // then.
        qkr::File(quest, state, std::move(objective), values);
    };
    if (collect)
        build(std::make_unique<QuestObjectiveCollectItemModel>());
    else
        build(std::make_unique<QuestObjectiveInteractModel>());
    return true;
}

/// Types 8 and 16 (also the entity "ModelTerrainObject").
bool ReadTerrainObjectModelObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                                     QuestObjectiveValues_t& values) {
    using Base = QuestObjectiveItemModelTerrainObjectBase;
    const bool collect = values.code == kCollectItemFromModelTerrainObject;
    // As with world models, 0 is an error for the collect kind and the normal value for the
    // interact kind.
    const uint64_t itemId = collect ? qkr::LastChildId(element, "item") : 0;
    if ((collect && itemId == 0) || values.count == 0) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"CollectItemFromModelTerrainObject\" - invalid Item ID or count. Quest ID: ",
            quest.id);
        return false;
    }
    Base::TerrainModelTable_t models;
    ModelInteraction_t interaction;
    for (const pugi::xml_node child : element.children()) {
        // The interaction settings sit beside the biome elements and may come before or after
        // them, since they are applied only after the loop.
        if (!Is(child, "biome")) {
            interaction.Read(child);
            continue;
        }
        const BiomeIdentifier* biome = qkr::ReadBiome(quest, child);
        if (!biome)
            return false;
        for (const pugi::xml_node object : child.children()) {
            if (object.type() != pugi::node_element)
                continue;
            // An object without an id is skipped with its models, while a bad model id further
            // down rejects the whole objective.
            const uint64_t objectId = QuestXml::U64(object, "ID", 0);
            if (objectId == 0)
                continue;
            for (const pugi::xml_node model : object.children()) {
                if (model.type() != pugi::node_element)
                    continue;
                Base::ObjectModelDesc_t d;
                d.itemId = QuestXml::U64(model, "ID", 0);
                // The types of all spawn elements are gathered into one list in document order,
                // and repeats are kept.
                for (const pugi::xml_node spawn : model.children("spawn"))
                    for (const pugi::xml_attribute a : spawn.attributes())
                        if (QuestXml::Named(a, "Type"))
                            d.spawnTypes.emplace_back(a.value());
                // The item must exist and be a model, so the item definitions have to be available
                // before quests are read. A missing ID is looked up as 0.
                const SharedPointer<const Item> item = ItemManager::GetItem(d.itemId);
                if (!item || item->GetType() != Item::TypeModel) {
                    Log(LOGFILE_INITIALIZATION, LOG_ERROR,
                        "Invalid quest objective \"CollectItemFromModelTerrainObject\" - invalid model item ID. Quest ID: ",
                        quest.id);
                    return false;
                }
                // Both map levels are created on the first valid model, so biomes and objects
                // without models leave no entry.
                models[biome][objectId].push_back(std::move(d));
            }
        }
    }
    // Reached with an empty table when there was no biome, or when none of the objects had both an
    // id and a model.
    if (models.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective \"", values.type,
            "\" - no terrain objects specified. Quest ID: ", quest.id);
        return false;
    }
    // Like its counterpart for world models, this empties the locals and must run once.
    auto build = [&](auto objective) {
        interaction.ApplyTo(*objective, itemId, values);
        objective->terrainModels = std::move(models);
        qkr::File(quest, state, std::move(objective), values);
    };
    if (collect)
        build(std::make_unique<QuestObjectiveCollectItemModelTerrainObject>());
    else
        build(std::make_unique<QuestObjectiveInteractModelTerrainObject>());
    return true;
}

} // namespace
} // namespace ModelObjectiveReading

// Both codes of a pair share a reader, which finds the kind again from values.code. A code
// registered here without a matching branch in the reader would be read as an interact kind.
void RegisterModelObjectiveReaders(QuestObjectiveReaderTable& table) {
    using namespace ModelObjectiveReading;
    table.Register(7, &ReadItemModelObjective);
    table.Register(15, &ReadItemModelObjective);
    table.Register(8, &ReadTerrainObjectModelObjective);
    table.Register(16, &ReadTerrainObjectModelObjective);
}
