#pragma once
// The generation state of one quest-generation attempt in a big chunk: the quest being
// generated, its parts and the registries of earlier parts, the quest hubs, the generated
// contents of the 3 x 3 big chunks around, the quest areas and the random engine. The driver
// builds it from copies of the big chunk's state and merges it back only when the attempt
// succeeds. Owned by the thread that runs the attempt; during a parallel placement search the
// workers read it and only the holder of the search's claim changes it.
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "game/quests/QuestHub.h"
#include "game/quests/generation/QuestAreaGrid.h"
#include "game/quests/generation/QuestGenerationRecords.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Terrain;
class PlacementGrid_t;
class PlanetTerrainQuestHub_t;
class TerrainObject;

/// A spawn point a structure offers: its 16 bytes of extra data, its 64-bit value and its byte,
/// then the box (position x, y, z, size x, y, z) a spawn takes there.
using QuestSpawnPointKey_t = std::tuple<std::array<uint8_t, 16>, uint64_t, uint8_t, std::array<int64_t, 6>>;

/// One spawn of a placed part as the big chunk keeps it.
struct QuestSpawnSummary_t {
    uint16_t x = 0, y = 0, z = 0, sizeX = 0, sizeY = 0, sizeZ = 0;
    uint8_t kind = 0;
    uint64_t flags = 0;
    uint64_t id = 0;
    uint8_t byte = 0;
    std::array<uint8_t, 16> extra{};
    std::pair<uint64_t, uint8_t> hubKey{~uint64_t(0), 0};
    friend bool operator==(const QuestSpawnSummary_t&, const QuestSpawnSummary_t&) = default;
};

/// What the big chunk keeps of a placed part.
struct QuestPlacedPartSummary_t {
    uint64_t questId = 0;
    uint16_t index = 0;
    uint64_t zero = 0;
    uint64_t questIdAgain = 0;
    std::vector<QuestSpawnSummary_t> spawns;
    bool single = false; ///< needs exactly 1, may reach exactly 1 and has exactly one spawn
};

/// An id linked to a part: its mark and the ids that replace it.
struct QuestPartLink_t {
    bool mark = false;
    std::set<uint64_t> replacements;
};

/// The key of the per-element texts: element number, 0, the quest key.
using QuestElementTextKey_t = std::tuple<uint64_t, uint64_t, std::array<uint8_t, 16>>;
/// Per id, the terrain-object modifier name (text 1) and the NPC modifier name (text 2).
using QuestElementTexts_t = std::map<uint64_t, std::pair<std::string, std::string>>;

/// A point of interest of a big chunk: its terrain object and its range of object records.
struct QuestPoIRecord_t {
    uint64_t objectId = 0;
    uint64_t firstObject = 0;
    uint64_t objectCount = 0;
};

/// One of the 3 x 3 big chunks around the generated one, as generation reads and changes it.
struct QuestBigChunk_t {
    VECTOR2<int64_t> origin{0, 0}; ///< units
    std::vector<TerrainObjectGenerateInfo> objects;
    std::vector<QuestPoIRecord_t> pois;
    std::vector<TerrainObjectGenerateInfo> removed;
};

/// How a hub's objects may still be used by a quest part.
struct QuestHubObjectUsage_t {
    std::vector<int64_t> userSlots; ///< -1: an unassigned slot
    bool locked = false;
};

/// A quest hub of the planet as generation reads it.
struct QuestGenerationHub_t {
    std::string name;
    const PlanetTerrainQuestHub_t* hub = nullptr; ///< its object records; may be null
    QuestHubObjects_t objects;                    ///< kind ids, objects and sub-parts
    VECTOR3<int64_t> position{0, 0, 0};
    std::set<uint64_t> hostedQuests;
    QuestHubState_t state;
    std::map<HubObjectKey_t, QuestHubObjectUsage_t> usage;
};

struct QuestGenerationState_t {
    Terrain* terrain = nullptr;
    /// The planet's z extent (units): elements must end below it.
    int64_t zExtent = 0;
    uint64_t questId = 0;
    bool debug = false;
    /// Four times the square of the quest's DistanceBetweenQuests.
    uint64_t spacing = 0;
    uint64_t generatedId = 0;

    // --- parts (Part registry operations: GeneratedPartRegistry.h) ---
    std::vector<GeneratedQuestPart_t> parts;
    QuestPartIndex_t addedPartIndex;
    QuestPartIndex_t ownPartIndex;
    std::map<QuestPartKey_t, PartRegistryEntry_t> partRegistry;
    std::map<uint64_t, GeneratedQuestPart_t> serialMap;
    uint64_t serialCounter = 0;
    std::map<QuestPartKey_t, QuestPlacedPartSummary_t> placedParts;
    std::map<QuestSpawnPointKey_t, std::set<uint64_t>> spawnPointUsers;
    std::map<QuestPartKey_t, std::map<uint64_t, QuestPartLink_t>> links;
    std::map<uint64_t, std::set<uint64_t>> linkGraphA, linkGraphB;
    std::set<uint64_t> instanceIds;
    std::map<std::pair<uint64_t, uint16_t>, uint64_t> replacements;
    std::map<QuestElementTextKey_t, QuestElementTexts_t> elementTexts;
    std::map<uint64_t, std::set<uint64_t>> idGraph;
    /// Entity records of the part in earlier generated instances of the same quest.
    std::map<QuestPartKey_t, std::vector<GeneratedQuest::QuestObjective_t>> spacingIndex;

    // --- the surroundings ---
    std::vector<QuestGenerationHub_t> hubs;
    /// bigChunks[0] is the big chunk generated; neighbourIndex maps (dx, dz, number) to an index.
    std::vector<QuestBigChunk_t> bigChunks;
    std::map<std::tuple<int64_t, int64_t, int64_t>, size_t> neighbourIndex;
    /// For each of bigChunks: whether a structure may stand in it (a big chunk whose own quests
    /// are made keeps its objects as they are).
    std::array<bool, 9> structureBigChunks{true, true, true, true, true, true, true, true, true};
    /// The per-big-chunk object lists a point-of-interest hub's records index (may be empty).
    std::vector<std::vector<TerrainObjectGenerateInfo>> hubRecords, hubExtraRecords;
    std::map<uint64_t, const TerrainObject*> terrainObjects;

    // --- the quest areas ---
    std::vector<QuestAreaGrid_t*> areas;
    VECTOR2<int64_t> gridOrigin{0, 0};
    uint16_t gridStep = 8;
    PlacementGrid_t* grid = nullptr;
    std::mt19937_64 engine{0};
    /// The start under construction: its position (x, z) is the reference of the searches.
    GeneratedQuest::QuestObjective_t reference;
    std::vector<VECTOR3<int64_t>> referencePoints;

    /// Set by a failed tight QuestStart requirement; read by the big-chunk step.
    bool startFlag = false;
};
