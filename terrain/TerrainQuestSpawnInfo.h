#pragma once
// The quest information that a quest model or NPC carries for each objective of each quest it
// takes part in, and the merge by which quest generation gives one object the data of several
// objectives. The terrain holds, counts and stores it; NPC creation and movement read it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "items/InventoryItem.h"

struct TerrainQuestSpawnInfo {
    struct NpcQuestInfo_t {
        uint16_t value = 0; // role flags (a scenario-spawned model carries 32)
        uint16_t key = 0;   // equal to its objective index
        std::vector<std::pair<uint64_t, InventoryItem_t>> items;
        std::string text; // the name a scenario knows the object by; empty when none
    };
    /// An object's quest data: by quest id, then by objective index.
    using QuestInfoMap_t = std::map<uint64_t, std::map<uint16_t, NpcQuestInfo_t>>;

    /// Merges `info` into `map` under (`questId`, `objectiveIndex`): a new entry is a copy; an
    /// existing one gains `info`'s flags, and its items and text when it has none yet (the first
    /// non-empty list or text stays). Called by quest generation while it places NPC spawns.
    static void AddNpcQuestInfo(QuestInfoMap_t& map, uint64_t questId, uint16_t objectiveIndex,
                                const NpcQuestInfo_t& info);
    /// The same merge for the quest data of a placed model.
    static void AddModelQuestInfo(QuestInfoMap_t& map, uint64_t questId, uint16_t objectiveIndex,
                                  const NpcQuestInfo_t& info);
};
