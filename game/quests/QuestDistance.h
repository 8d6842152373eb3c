#pragma once
// The distance requirements every quest part carries (read by the start-up order and by quest
// generation).
#include <cstdint>
#include <vector>

/// What a distance requirement measures from; the first four name a part of another quest.
enum class EQuestDistanceType : uint32_t {
    QuestStart = 0,
    QuestObjective = 1,
    QuestEnd = 2,
    Phasing = 3,
    QuestHub = 4,
    QuestHubTerrainObject = 5,
    PointOfInterest = 6,
    TerrainObject = 7,
};

/// One "distance" element of a quest part, as far as the start-up order of a quest group reads it.
struct QuestDistanceRequirement_t {
    EQuestDistanceType type = EQuestDistanceType::QuestStart;
    uint64_t questId = ~uint64_t(0); // all ones: none
};

using QuestDistanceRequirements_t = std::vector<QuestDistanceRequirement_t>;
