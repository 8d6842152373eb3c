/*
 * Matches the names a quest start asks for against the contents of a hub, and turns spawn tables
 * into candidates for generation to place. The hub checks share one counter assignment and hand it
 * the names as a set, so order and duplicates in a start's list do not matter.
 */
#include "game/quests/QuestStarts.h"

#include "game/quests/Quest.h"
#include "game/quests/QuestParts.h"

bool QuestStartInHub::AssignNamed(const QuestHubObjects_t& hub, const HubEntityNames_t& names, uint64_t questId) const {
    return Quest::AssignObjectsToCounter(possibleHubs, hub, names, std::set<std::string>(entityNames.begin(), entityNames.end()),
                                         questId);
}

void QuestStartInQuestTerrainObject::GetReferencedQuests(std::set<uint64_t>& ids) const {
    for (const QuestTerrainObjectReference_t& reference : earlierTerrainObjects)
        ids.insert(reference.questId);
}

void QuestStartInQuestTerrainObject::GetSpawnInfo(uint64_t terrainObjectId, uint64_t groupId,
                                                  std::vector<QuestStartSpawnCandidate_t>& out) const {
    auto groups = spawnTable.find(terrainObjectId);
    if (groups == spawnTable.end()) {
        // The entry of terrain object 0 serves every terrain object the table does not name.
        if (spawnTable.empty() || spawnTable.begin()->first != 0)
            return;
        // The map is sorted by unsigned id, so an entry for 0 can only be the first one.
        groups = spawnTable.begin();
    }
    // The fallback works per terrain object: one that the table names but without this group
    // yields nothing.
    const auto group = groups->second.find(groupId);
    if (group == groups->second.end())
        return;
    for (const QuestStartSpawnEntry_t& entry : group->second) {
        // For a loot entry with drop chance 0.25 this is 2.0 / 0.25 = 8, used as both needed and
        // maximum.
        const uint64_t npcs = NpcsFor(entry);
        out.push_back({entry, groupId, npcs, npcs, DropsItem() ? entry.dropChance : 0.0});
    }
}

bool QuestStartCommunicator::AssignObjects(const QuestHubObjects_t& hub, uint64_t questId) const {
    if (!hasHub)
        return false;
    return Quest::AssignObjectsToCounter(possibleHubs, hub, usesModels ? hub.modelNames : hub.npcNames,
                                         std::set<std::string>(entityTypes.begin(), entityTypes.end()), questId);
}
