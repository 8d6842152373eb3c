#pragma once
// Least implementation until the quest runtime is built: the quest information that a quest
// model or NPC carries for one objective of one quest. The terrain only holds and counts it.
struct TerrainQuestSpawnInfo {
    struct NpcQuestInfo_t {};
};
