#pragma once
// Prefab structures: a structure file and what its definition adds to it (where it may stand,
// ore, the spawns, models, locations, teleporters and effects filed under named spots, dungeon
// boxes and block replacements). Immutable once built; shared by every thread.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "terrain/objects/TerrainObjectKinds.h"

struct StructureNpcSpawn_t {
    std::string type;
    std::set<std::string> locationHints;
    uint64_t species = 0, AI = 0, faction = 0;
    int8_t levelOffset = 0;
    bool QuestOnly = false, BelongsToEncounter = true, BelongsToDungeon = true, SpawnAtGroundHeight = false;
    uint64_t spawnFlags = 0; ///< bits 0-1 the attitude, the others NpcSpawn_t's flags
    double HealthFactor = 1.0;
};

struct StructureModelSpawn_t {
    std::string type;
    uint64_t itemId = 0;
    bool QuestOnly = false;
};

struct StructureEffectSpawn_t {
    std::string type;
    uint64_t id = ~uint64_t(0);
    bool QuestOnly = false, GenerateAlways = false;
};

/// Everything a structure definition gives, handed to the structure when its task builds it.
struct StructureSettings_t {
    enum EGround : uint32_t { Ground = 0, Liquid = 1, LiquidUnderground = 2, Unrestricted = 3, Underground = 4 };
    template <class T> using BySpot = std::map<std::string, std::map<std::string, std::vector<T>>>; ///< Modifier, SpawnName
    struct Count_t {
        uint64_t Num = 0;
        double probability = 1.0;
    };
    struct Replacement_t {
        uint32_t block = 0;
        double probability = 1.0;
    };

    uint64_t ID = 0;
    std::string fileName; ///< as written in the definition
    BySpot<StructureNpcSpawn_t> npcSpawns;
    BySpot<StructureModelSpawn_t> modelSpawns;
    BySpot<std::string> locations;
    std::map<std::string, std::vector<std::string>> teleporters;      ///< Modifier -> spawn names
    std::map<std::string, std::vector<std::string>> teleporterSpawns; ///< Modifier -> spawn names
    BySpot<StructureEffectSpawn_t> effects;
    std::vector<std::string> dungeonBoundingBoxes;
    uint32_t ground = Ground;
    bool allowCoverOnTop = false, generateOre = false, OnSurface = false, UseStructureHeight = false;
    double AmountFactor = 1.0;
    BySpot<std::string> spawns;
    std::map<std::string, std::map<std::string, std::vector<Count_t>>> spawnCounts; ///< Modifier, Type
    std::unordered_map<uint64_t, std::vector<Replacement_t>> blockReplacements;
};

class TerrainObjectStructure final : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 5;
    /// `filePath` is the structure file resolved inside the game data ("" when refused).
    // Stand-in (subsystem 14): only checks that the structure file opens (logging "Cannot open file" when it does not); waits for the structure-file reader and the structures' generation bodies.
    TerrainObjectStructure(StructureSettings_t settings, const std::string& filePath);
    // Stand-in (subsystem 14): no size is known until the structure file is read; waits for the structure-file reader.
    GenerationInfo_t GetGenerationInfo() const override { return {0, false}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const StructureSettings_t settings;
    const bool fileOpened;
};
