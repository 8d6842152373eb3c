#pragma once
// The distance requirements every quest part carries: how far the place quest generation picks
// for the part must be from a part of a quest, a quest hub, a point of interest or a terrain
// object. Read by the quest parser, read-only afterwards (start-up order, quest generation).
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

/// What a distance requirement measures to; the first four name a part of a quest (4 unused).
enum class EQuestDistanceType : uint32_t {
    QuestStart = 0,
    QuestObjective = 1,
    QuestEnd = 2,
    Phasing = 3,
    QuestHub = 5,
    QuestHubTerrainObject = 6,
    PointOfInterest = 7,
    TerrainObject = 8,
};

/// How the distance between the place tested and the target's box is taken.
enum class EDistanceMeasurement : uint32_t {
    CenterToCenterLine = 0,
    CenterToCenter = 1,
    CenterToBoundingBox = 2,
    BoundingBoxToBoundingBox = 3,
};

/// One "distance" element of a quest part.
struct QuestDistanceRequirement_t {
    EQuestDistanceType type = EQuestDistanceType::QuestStart;
    /// The quest of the types 0 to 2 (all ones: the quest being generated); the terrain object
    /// id of QuestHubTerrainObject.
    uint64_t questId = ~uint64_t(0);
    /// The objective (QuestObjective) or decision branch (QuestEnd); 65535: not given.
    uint16_t index = 0;
    double min = 0.0;
    double max = std::numeric_limits<double>::infinity();
    EDistanceMeasurement measurement = EDistanceMeasurement::CenterToCenterLine;
    /// The hubs of QuestHub and QuestHubTerrainObject (empty: every hub; "" the start's hub).
    std::set<std::string> hubNames;
    /// The points of interest or terrain objects counted (empty: all of them).
    std::set<uint64_t> ids;
};

using QuestDistanceRequirements_t = std::vector<QuestDistanceRequirement_t>;
