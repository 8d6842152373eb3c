// The "start" elements of a quest: where and how a player can receive it.
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestXmlValues.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestStarts.h"
#include "terrain/VoxelModel.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/definitions/ModelVariationReader.h"
#include "world/npcs/definitions/Species.h"

namespace {

using namespace QuestXml;



// Takes ownership of the start and appends it to the list of its biome. The null key collects the
// starts that are not tied to a single biome.
void FileStart(QuestParseState_t& state, const BiomeIdentifier* biome, std::unique_ptr<QuestStart> start) {
    state.starts[biome].push_back(std::move(start));
}

// A biome by name; null (with the warning) when nothing matches.
const BiomeIdentifier* FindBiome(const Quest& quest, const std::string& name) {
    // An empty name skips the lookup but still ends in the warning. The raw pointer keeps no
    // reference to the biome, and its address is the key under which state.starts files the
    // biome's starts.
    const BiomeIdentifier* biome = name.empty() ? nullptr : FindBiomeByName(name).get();
    if (!biome)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Unknown biome \"", name, "\". Quest ID: ", quest.id);
    return biome;
}

// Appends the hub only when it parses. A false result is handed up through the calling readers to
// ReadQuestStartElement, so one bad hub rejects the whole quest, not just its start.
bool ReadHub(const Quest& quest, const pugi::xml_node& element, PossibleQuestHubs_t& hubs) {
    PossibleQuestHubDesc_t hub;
    if (!ParseQuestHub(element, quest.id, hub))
        return false;
    hubs.push_back(std::move(hub));
    return true;
}

// The attributes an NPC start reads.
struct NpcValues_t {
    uint64_t speciesId = 0;
    uint64_t aiId = 0;
    // Tells an explicit AI of 0 from a missing attribute; SetNpc falls back to the species' AI
    // only in the second case.
    bool aiGiven = false;
    uint64_t factionId = 0;
    int8_t levelOffset = 0;
    // Used by the structure NPC alone; ReadBiomeNpc reads the value but does not pass it on.
    bool useHubAI = false;
    // Decides the kind of start: nonzero makes MakeNpcStart build the loot form, and the drop
    // chance and count matter only then.
    uint64_t itemId = 0;
    double dropChance = 0.0;
    uint16_t count = 1;
};

// Gathers the attributes of both NPC elements in one pass. Attributes it does not know are
// ignored, missing ones keep the defaults of NpcValues_t, and text that is not a number reads as
// 0, which for the ID means that no start is made. The level offset is kept in 8 signed bits and
// the count in 16 unsigned bits.
NpcValues_t ReadNpcValues(const pugi::xml_node& element) {
    NpcValues_t values;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "ID")
            values.speciesId = attribute.as_ullong();
        else if (name == "AI") {
            values.aiId = attribute.as_ullong();
            values.aiGiven = true;
        } else if (name == "Faction")
            values.factionId = attribute.as_ullong();
        else if (name == "LevelOffset")
            values.levelOffset = int8_t(attribute.as_int());
        else if (name == "UseHubAI")
            values.useHubAI = attribute.as_bool();
        else if (name == "ItemID")
            values.itemId = attribute.as_ullong();
        else if (name == "DropChance")
            values.dropChance = attribute.as_double();
        else if (name == "Count")
            values.count = uint16_t(attribute.as_uint());
    }
    return values;
}

void ReadDistances(const Quest& quest, const pugi::xml_node& element, QuestDistanceRequirements_t& distances) {
    for (const pugi::xml_node child : element.children("distance"))
        ReadQuestDistance(quest, child, distances);
}

// Fills the fields that the NPC starts share through the QuestStart base, so it serves the plain
// and loot forms alike. The high word of a variation value goes to index 0 and the low word to
// index 1.
void SetNpc(QuestStart& start, const NpcValues_t& values, const Species& species,
            const std::pair<ModelVariationValue, ModelVariationValue>& variation) {
    start.speciesId = values.speciesId;
    start.aiId = values.aiGiven ? values.aiId : species.aiID;
    start.factionId = values.factionId;
    start.levelOffset = values.levelOffset;
    start.spawnParameters0 = {variation.first.high, variation.first.low};
    start.spawnParameters1 = {variation.second.high, variation.second.low};
}

// The start of an NPC, or, where the element names an item, of the NPC that drops it.
template <class Start, class LootStart>
std::unique_ptr<Start> MakeNpcStart(const NpcValues_t& values) {
    // LootStart must derive from Start, since the loot object is returned as a pointer to Start.
    // Without an item, a given drop chance or count is dropped.
    if (values.itemId == 0)
        return std::make_unique<Start>();
    auto loot = std::make_unique<LootStart>();
    loot->itemId = values.itemId;
    loot->dropChance = values.dropChance;
    loot->count = values.count;
    return loot;
}

// "npc" of a "biome": an NPC in the open world of the biome.
void ReadBiomeNpc(const Quest& quest, const BiomeIdentifier* biome, const pugi::xml_node& element,
                  std::vector<std::unique_ptr<QuestStart>>& list) {
    const NpcValues_t values = ReadNpcValues(element);
    // A missing ID, an unknown species or a species without a model leaves out this start without
    // a log line here, and the quest keeps its other starts.
    if (values.speciesId == 0)
        return;
    const auto variation = ReadModelVariation(element, values.speciesId);
    QuestDistanceRequirements_t distances;
    ReadDistances(quest, element, distances);
    const SharedPointer<const Species> species = Species::GetSpecies(values.speciesId);
    if (!species)
        return;
    const SharedPointer<VoxelModel_t> model = species->GetModel();
    if (!model)
        return;
    // The model is needed for its size alone: the extents, converted to quarter blocks, become the
    // space the spawn asks for, held in 16 bits per axis.
    const VECTOR3<int64_t> size = GetQuarterBlockSize(model->Extents);
    std::unique_ptr<QuestStartNPC> start = MakeNpcStart<QuestStartNPC, QuestStartNPCLoot>(values);
    SetNpc(*start, values, *species, variation);
    if (values.itemId != 0)
        start->factionId = 0; // the loot form does not keep its faction
    start->spawnInfo = {uint16_t(size.x), uint16_t(size.y), uint16_t(size.z)};
    start->biome = biome;
    start->distances = std::move(distances);
    list.push_back(std::move(start));
}

// The spawn types a "spawn" child names, each "Type" attribute in order.
void AppendSpawnTypes(const pugi::xml_node& spawn, std::vector<std::string>& out) {
    for (const pugi::xml_attribute attribute : spawn.attributes())
        if (Named(attribute, "Type"))
            out.emplace_back(attribute.value());
}

// "npcInStructure" of a "biome": an NPC in a quest terrain object. False rejects the quest.
bool ReadStructureNpc(const Quest& quest, const pugi::xml_node& element, std::vector<std::unique_ptr<QuestStart>>& list) {
    const NpcValues_t values = ReadNpcValues(element);
    std::vector<std::string> spawnTypes;
    PossibleQuestHubs_t hubs;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "spawn") {
            AppendSpawnTypes(child, spawnTypes);
        } else if (name == "hub" && !ReadHub(quest, child, hubs)) {
            // Hubs are read before the species is checked, so a bad hub rejects the quest even
            // when the element has no usable NPC.
            return false;
        }
    }
    // Unlike a bad hub, a missing ID or spawn type only skips this start, as does an unknown
    // species below; true lets the quest go on.
    if (values.speciesId == 0 || spawnTypes.empty())
        return true;
    const auto variation = ReadModelVariation(element, values.speciesId);
    const SharedPointer<const Species> species = Species::GetSpecies(values.speciesId);
    if (!species)
        return true;
    QuestDistanceRequirements_t distances;
    ReadDistances(quest, element, distances);
    std::unique_ptr<QuestStartNPCTerrainObject> start =
        MakeNpcStart<QuestStartNPCTerrainObject, QuestStartNPCLootTerrainObject>(values);
    // The faction stays set here for the loot form too, unlike for the open-world NPC, where
    // ReadBiomeNpc clears it.
    SetNpc(*start, values, *species, variation);
    start->useHubAI = values.useHubAI;
    start->entityNames = std::move(spawnTypes);
    start->possibleHubs = std::move(hubs);
    start->distances = std::move(distances);
    list.push_back(std::move(start));
    return true;
}

// "modelInStructure" of a "biome": a model in a quest terrain object. False rejects the quest.
bool ReadStructureModel(const Quest& quest, const pugi::xml_node& element,
                        std::vector<std::unique_ptr<QuestStart>>& list) {
    std::vector<std::string> spawnTypes;
    PossibleQuestHubs_t hubs;
    QuestDistanceRequirements_t distances;
    // One pass reads all three kinds of child, so their order in the element does not matter.
    // Repeated "spawn" and "hub" children add to their lists.
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "spawn") {
            AppendSpawnTypes(child, spawnTypes);
        } else if (name == "hub") {
            if (!ReadHub(quest, child, hubs))
                return false;
        } else if (name == "distance") {
            ReadQuestDistance(quest, child, distances);
        }
    }
    // Without a spawn type there is no place for the model, so the start is skipped and any hubs
    // and distances already read are thrown away.
    if (spawnTypes.empty())
        return true;
    auto start = std::make_unique<QuestStartModelTerrainObject>();
    start->entityNames = std::move(spawnTypes);
    start->possibleHubs = std::move(hubs);
    start->distances = std::move(distances);
    list.push_back(std::move(start));
    return true;
}

// "biome": the starts placed in one biome. A biome named again adds to its list.
bool ReadBiome(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    std::string biomeName;
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, "Name"))
            biomeName = attribute.value();
    const BiomeIdentifier* biome = FindBiome(quest, biomeName);
    // An unknown biome skips the whole element, so the starts inside it are not even parsed and
    // cannot reject the quest.
    if (!biome)
        return true;
    // Starts are gathered here first, so a child that rejects the quest returns before anything of
    // this element reaches the shared state.
    std::vector<std::unique_ptr<QuestStart>> list;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "npc")
            ReadBiomeNpc(quest, biome, child, list);
        else if (name == "npcInStructure" && !ReadStructureNpc(quest, child, list))
            return false;
        else if (name == "modelInStructure" && !ReadStructureModel(quest, child, list))
            return false;
    }
    // Indexing creates the biome's entry if it is new. A biome with two starts that is named again
    // with one more ends up with three.
    auto& filed = state.starts[biome];
    for (auto& start : list)
        filed.push_back(std::move(start));
    // Removes the entry that the indexing just created when no start came of it, so this element
    // leaves no biome with an empty list. A biome filled by an earlier element is not empty and
    // stays.
    if (filed.empty())
        state.starts.erase(biome);
    return true;
}

// The NPCs of the terrain objects a start names, as the start's spawn table (group 0 of each
// terrain object) and its references to earlier quests.
void FillSpawnTable(QuestStartInQuestTerrainObject& start, const TerrainObjectNpcTable_t& table,
                    const std::vector<QuestTerrainObjectReference_t>& references) {
    // The biome of the table is not carried over: when one terrain object id appears under two
    // biomes, the NPCs of both land in the same group of the spawn table.
    for (const auto& [biome, objects] : table)
        for (const auto& [terrainObjectId, npcs] : objects)
            for (const QuestTerrainObjectNpcDesc_t& npc : npcs) {
                QuestStartSpawnEntry_t entry;
                entry.speciesId = npc.speciesId;
                entry.entityNames = npc.spawnTypes;
                entry.dropChance = npc.dropChance;
                start.spawnTable[terrainObjectId][0].push_back(std::move(entry));
            }
    start.earlierTerrainObjects = references;
}

// "loot" and "npcInQuestTerrainObject": NPCs in terrain objects of quests. False rejects the quest.
bool ReadInQuestTerrainObject(const Quest& quest, QuestParseState_t& state, const pugi::xml_node& element, bool loot) {
    uint64_t itemId = 0;
    if (loot) {
        std::string source;
        for (const pugi::xml_attribute attribute : element.attributes()) {
            if (Named(attribute, "ItemID"))
                itemId = attribute.as_ullong();
            else if (Named(attribute, "Source"))
                source = attribute.value();
        }
        // Checked before the source, so a "loot" element without an item rejects the quest
        // whatever its source is.
        if (itemId == 0 || !element.first_attribute()) {
            Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest start \"loot\" - invalid Item ID. Quest ID: ", quest.id);
            return false;
        }
        // Another source makes no start but keeps the quest.
        if (source != "NpcInQuestTerrainObject")
            return true;
    }
    // Filled through the callback while the references are read below, so it must be declared
    // before the callback and outlive it.
    TerrainObjectNpcTable_t table;
    std::vector<QuestTerrainObjectReference_t> references;
    QuestDistanceRequirements_t distances;
    const QuestNpcCallback_t callback = MakeTerrainObjectNpcCallback(
        loot ? EQuestTerrainObjectNpcKind::LootStart : EQuestTerrainObjectNpcKind::NpcStart, quest, table);
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "terrainObjectFromQuest") {
            if (!AppendTerrainObjectReference(quest, child, callback, references))
                return false;
        } else if (name == "distance") {
            ReadQuestDistance(quest, child, distances);
        }
    }
    // No NPC was collected, either because no terrain object was referenced or because none
    // yielded an NPC. The start could never be placed, and the quest is rejected rather than the
    // start skipped.
    if (table.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            loot ? "Invalid quest start \"loot\" with source \"NpcInQuestTerrainObject\" - no terrain objects specified. "
                   "Quest ID: "
                 : "Invalid quest start \"npcInQuestTerrainObject\" - no terrain objects specified. Quest ID: ",
            quest.id);
        return false;
    }
    std::unique_ptr<QuestStartInQuestTerrainObject> start;
    if (loot) {
        auto made = std::make_unique<QuestStartLootFromNpcInQuestTerrainObject>();
        made->itemId = itemId;
        start = std::move(made);
    } else {
        start = std::make_unique<QuestStartNpcInQuestTerrainObject>();
    }
    FillSpawnTable(*start, table, references);
    start->distances = std::move(distances);
    // Filed under the null key because the NPCs in its spawn table may come from several biomes.
    // The drop chance sits with each spawn entry, while the loot start holds just the item.
    FileStart(state, nullptr, std::move(start));
    return true;
}

// "sendToHub" and "hubViaCommunicator": a communicator start that sends the player to a hub.
bool ReadSendToHub(const Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    std::string biomeName;
    for (const pugi::xml_attribute attribute : element.attributes())
        if (std::string_view(attribute.name()) == "Biome")
            biomeName = attribute.value();
    const BiomeIdentifier* biome = FindBiome(quest, biomeName);
    if (!biome)
        return true;
    std::vector<std::string> spawnTypes;
    PossibleQuestHubs_t hubs;
    std::vector<QuestStartCommunicator::Entry_t> entries;
    // One flag serves the whole start and the last "Type" read sets it: an "npcSpawn" followed by
    // a "modelSpawn" gives true, the reverse order gives false.
    bool models = false;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "npcSpawn" || name == "modelSpawn") {
            for (const pugi::xml_attribute attribute : child.attributes())
                if (std::string_view(attribute.name()) == "Type") {
                    spawnTypes.emplace_back(attribute.value());
                    models = name == "modelSpawn";
                }
        } else if (name == "hub") {
            if (!ReadHub(quest, child, hubs))
                return false;
        } else if (name == "startAtPreQuestStart") {
            // An entry holds a number, a kind code and the earlier quest's id. The code is 1 for a
            // quest's start, 4 for an objective and 2 for an end; a start has no number, so it
            // gets 0.
            entries.push_back({0, 1, U64(child, "ID", kNotGiven)});
        } else if (name == "startAtPreQuestObjective") {
            const uint16_t objective = U16(child, "Objective", kNotGiven16);
            // Objective 0 is a valid number, so absence is told by the marker value, and such an
            // entry is skipped. A missing decision branch below simply counts as 0.
            if (objective != kNotGiven16)
                entries.push_back({objective, 4, U64(child, "ID", kNotGiven)});
        } else if (name == "startAtPreQuestEnd") {
            entries.push_back({U16(child, "DecisionBranchID", 0), 2, U64(child, "ID", kNotGiven)});
        }
    }
    // One spawn type or one hub is enough. References to earlier quests alone make no start, and
    // the entries read so far are dropped.
    if (spawnTypes.empty() && hubs.empty())
        return true;
    auto start = std::make_unique<QuestStartCommunicator>(std::move(entries));
    start->entityTypes = std::move(spawnTypes);
    start->possibleHubs = std::move(hubs);
    // Set even when just spawn types were given and the list of possible hubs is empty, so it does
    // not prove that the list has an entry.
    start->hasHub = true;
    start->usesModels = models;
    FileStart(state, biome, std::move(start));
    return true;
}

// The starts that follow an earlier quest's start, objective, entity or end.
void ReadFromPreQuest(QuestParseState_t& state, const pugi::xml_node& element, std::string_view name) {
    // A missing ID is not rejected here: the marker value goes into the start as its earlier
    // quest.
    const uint64_t preQuest = U64(element, "ID", kNotGiven);
    if (name == "fromPreQuestStart") {
        FileStart(state, nullptr, std::make_unique<QuestStartFromPreQuestStart>(preQuest, 0));
    } else if (name == "fromPreQuestEnd") {
        FileStart(state, nullptr, std::make_unique<QuestStartFromPreQuestEnd>(preQuest, U16(element, "DecisionBranchID", 0)));
    } else {
        const bool entity = name == "fromPreQuestEntity";
        const uint16_t number = U16(element, entity ? "Index" : "Objective", kNotGiven16);
        // Without its number, an objective or entity start is left out while the quest goes on.
        // Start and end forms need no such check, as they use 0 instead.
        if (number == kNotGiven16)
            return;
        // Both arms convert to the objective type because the entity start derives from it, which
        // lets the item fields below be set in one place for both.
        std::unique_ptr<QuestStartFromPreQuestObjective> start =
            entity ? std::make_unique<QuestStartFromPreQuestEntity>(preQuest, number)
                   : std::make_unique<QuestStartFromPreQuestObjective>(preQuest, number);
        // The item is optional: without the attributes, the id is 0 and the chance 0.0.
        start->itemId = U64(element, "ItemID", 0);
        start->itemChance = Double(element, "DropChance", 0.0);
        FileStart(state, nullptr, std::move(start));
    }
}

} // namespace

// Sends each child to its reader and stops at the first one that rejects the quest. Starts filed
// before that point stay in the state, so after false the caller must not use it as a complete
// result. Children with other names are ignored, and an element that yields no start still returns
// true.
bool ReadQuestStartElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "comm" || name == "communicator") {
            // Built without entries, spawn types or hubs, unlike the communicator start that
            // ReadSendToHub makes, and filed under no biome.
            FileStart(state, nullptr, std::make_unique<QuestStartCommunicator>());
        } else if (name == "sendToHub" || name == "hubViaCommunicator") {
            if (!ReadSendToHub(quest, state, child))
                return false;
        } else if (name == "fromPreQuestStart" || name == "fromPreQuestObjective" || name == "fromPreQuestEntity" ||
                   name == "fromPreQuestEnd") {
            ReadFromPreQuest(state, child, name);
        } else if (name == "biome") {
            if (!ReadBiome(quest, state, child))
                return false;
        } else if (name == "loot" || name == "npcInQuestTerrainObject") {
            // Both elements share one reader; the flag adds the item and source checks and picks
            // the loot form of the start.
            if (!ReadInQuestTerrainObject(quest, state, child, name == "loot"))
                return false;
        }
    }
    return true;
}
