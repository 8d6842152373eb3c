#pragma once
// Stand-in (subsystem 24): until the NPC and model objectives are built: the quest information that a quest
// model or NPC carries for one objective of one quest, as far as the chunk files store it. The
// terrain only holds, counts and stores it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "items/InventoryItem.h"

struct TerrainQuestSpawnInfo {
    struct NpcQuestInfo_t {
        uint16_t value = 0;
        uint16_t key = 0; // equal to its objective index
        std::vector<std::pair<uint64_t, InventoryItem_t>> items;
        std::string text;
    };
};
