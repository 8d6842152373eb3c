// The "start" elements of a quest: where and how a player can receive it.
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestXmlValues.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestStarts.h"
#include "terrain/objects/TerrainObjectRegistries.h"

namespace {

using namespace QuestXml;



void FileStart(QuestParseState_t& state, const BiomeIdentifier* biome, std::unique_ptr<QuestStart> start) {
    state.starts[biome].push_back(std::move(start));
}

// A biome by name; null (with the warning) when nothing matches.
const BiomeIdentifier* FindBiome(const Quest& quest, const std::string& name) {
    const BiomeIdentifier* biome = name.empty() ? nullptr : FindBiomeByName(name).get();
    if (!biome)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Unknown biome \"", name, "\". Quest ID: ", quest.id);
    return biome;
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
            // Stand-in (subsystem 23): the hub description's reader is not built; only its name is taken.
            PossibleQuestHubDesc_t hub;
            hub.name = child.attribute("Name").value();
            hubs.push_back(std::move(hub));
        } else if (name == "startAtPreQuestStart") {
            entries.push_back({0, 1, U64(child, "ID", kNotGiven)});
        } else if (name == "startAtPreQuestObjective") {
            const uint16_t objective = U16(child, "Objective", kNotGiven16);
            if (objective != kNotGiven16)
                entries.push_back({objective, 4, U64(child, "ID", kNotGiven)});
        } else if (name == "startAtPreQuestEnd") {
            entries.push_back({U16(child, "DecisionBranchID", 0), 2, U64(child, "ID", kNotGiven)});
        }
    }
    if (spawnTypes.empty() && hubs.empty())
        return true;
    auto start = std::make_unique<QuestStartCommunicator>(std::move(entries));
    start->entityTypes = std::move(spawnTypes);
    start->possibleHubs = std::move(hubs);
    start->hasHub = true;
    start->usesModels = models;
    FileStart(state, biome, std::move(start));
    return true;
}

// The starts that follow an earlier quest's start, objective, entity or end.
void ReadFromPreQuest(QuestParseState_t& state, const pugi::xml_node& element, std::string_view name) {
    const uint64_t preQuest = U64(element, "ID", kNotGiven);
    if (name == "fromPreQuestStart") {
        FileStart(state, nullptr, std::make_unique<QuestStartFromPreQuestStart>(preQuest, 0));
    } else if (name == "fromPreQuestEnd") {
        FileStart(state, nullptr, std::make_unique<QuestStartFromPreQuestEnd>(preQuest, U16(element, "DecisionBranchID", 0)));
    } else {
        const bool entity = name == "fromPreQuestEntity";
        const uint16_t number = U16(element, entity ? "Index" : "Objective", kNotGiven16);
        if (number == kNotGiven16)
            return;
        std::unique_ptr<QuestStartFromPreQuestObjective> start =
            entity ? std::make_unique<QuestStartFromPreQuestEntity>(preQuest, number)
                   : std::make_unique<QuestStartFromPreQuestObjective>(preQuest, number);
        start->itemId = U64(element, "ItemID", 0);
        start->itemChance = Double(element, "DropChance", 0.0);
        FileStart(state, nullptr, std::move(start));
    }
}

} // namespace

bool ReadQuestStartElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "comm" || name == "communicator") {
            FileStart(state, nullptr, std::make_unique<QuestStartCommunicator>());
        } else if (name == "sendToHub" || name == "hubViaCommunicator") {
            if (!ReadSendToHub(quest, state, child))
                return false;
        } else if (name == "fromPreQuestStart" || name == "fromPreQuestObjective" || name == "fromPreQuestEntity" ||
                   name == "fromPreQuestEnd") {
            ReadFromPreQuest(state, child, name);
        }
    }
    return true;
}
