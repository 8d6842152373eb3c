#pragma once
// Planet types: which biomes a planet of a type is made of and how they border on each other,
// read from the world's planet-type files after the biome file. Filled once at start-up on the
// main thread and read without locks by every thread afterwards.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/planet/BiomeHeight.h"
#include "terrain/planet/BiomeTable.h"

class NetworkPacketPlanetType;

/// (a, b) of a planet-type file "planettypes/<a>_<b>.xml", ordered by a, then b.
using PlanetTypeFileKey = std::pair<uint32_t, uint32_t>;
/// A planet-type generation: file keys, ordered by a.
using PlanetTypeGeneration = std::map<uint32_t, uint32_t>;

/// What a node changes to when a sample leaves its biome's range; conditions are ±1 height,
/// ±2 gradient, ±3 temperature (+ above the maximum, − below the minimum).
struct PlanetTypeTransition {
    uint16_t Target = 0;
    int32_t Condition = 0;
};

struct BiomeTransitionRule {
    uint8_t Priority = 0;
    uint8_t Size = 0;
    int16_t TransitionBiome = -1; ///< node index, −1 for none
};

/// The rules of one biome node by neighbour node index (kAnyNeighbour for any).
struct BiomeTransitionRuleSet {
    static constexpr uint16_t kAnyNeighbour = 0xFFFF;
    std::map<uint16_t, BiomeTransitionRule> rules;
    uint8_t MaxSize = 1;
};

/// One biome node of a planet type.
struct PlanetTypeBiome {
    const Biome_t* Biome = nullptr;
    const BiomeIdentifierWithVersions* BiomeVersions = nullptr;
    /// Null when the biome's formula did not compile: the node's height is then 0.
    std::shared_ptr<const Biome_t::HeightFormula_t> HeightFormula;
    std::vector<PlanetTypeTransition> Transitions;
    std::vector<uint32_t> CategoryIds;
    uint8_t Weight = 1;
    int32_t RiverMode = 2;            ///< 0 has a river biome, 1 river sink, 2 neither
    uint16_t RiverBiome = 0xFFFF;     ///< node index
    uint8_t RiverWidth = 2;
};

/// The generation record a planet's terrain works with.
class PlanetType {
public:
    /// The type `id` of the planet-type file `file`, or null.
    static const PlanetType* Find(PlanetTypeFileKey file, uint64_t id);

    std::vector<PlanetTypeBiome> Biomes;
    uint32_t SelectableBiomeCount = 0;
    std::vector<uint16_t> PoleBiomes;
    std::map<uint16_t, BiomeTransitionRuleSet> TransitionRules;
    std::vector<std::string> Categories;
    uint32_t GeneratorVersion = 0;
    uint16_t GroundHeight = 500;
    bool HasAtmosphere = false;
};

struct PlanetTypeDefinition {
    uint32_t MinTemperature = 243;
    uint32_t MaxTemperature = 243;
    uint16_t MinLevel = 1;
    PlanetType Generation;
};

/// What clients are told of one planet type or station of a file.
struct PlanetTypeInfo {
    struct BiomeEntry {
        uint32_t NameIndex = 0;
        std::vector<std::pair<uint32_t, int8_t>> Transitions; ///< name index, condition
        uint32_t Version = 0;
        uint8_t ProbabilityFactor = 0;
        std::vector<uint32_t> CategoryIds;
        int16_t RiverBiome = -1;
        uint8_t RiverWidth = 0;
        bool RiverSink = false;
    };
    struct TransitionRule {
        int32_t TransitionBiome = -1; ///< name index
        uint8_t Size = 0;
        uint8_t Priority = 0;
    };
    static constexpr uint32_t kFlagAtmosphere = 1;
    static constexpr uint32_t kFlagNotYetImplemented = 2;
    static constexpr uint32_t kFlagSpaceStation = 32;

    uint64_t Id = 0;
    uint32_t Flags = 0;
    uint32_t MinTemperature = 0; ///< a station: the name index of its file
    uint32_t MaxTemperature = 0; ///< a station: the high half of its faction
    uint16_t MinLevel = 0;
    float Scale = 0.0f;          ///< 0.95 for planet types
    double Probability = 0.0;
    std::array<std::array<uint8_t, 3>, 5> Colours{};
    std::vector<uint32_t> PoleNameIndexes;
    uint32_t GeneratorVersion = 0; ///< a station: the low half of its faction
    uint16_t SelectableBiomeCount = 0;
    uint16_t GroundHeight = 0;
    std::vector<BiomeEntry> BiomeEntries;
    std::map<uint32_t, std::map<int32_t, TransitionRule>> TransitionRules; ///< From, To (−1 any)
    std::vector<std::string> Categories;
};

struct StationType {
    double Probability = 0.001;
    uint64_t Faction = 0;
    std::string Filename;
    bool NotYetImplemented = false;
};

struct StationSpawn {
    std::string Type;
    uint64_t NpcId = 0;
    uint64_t AI = 4294967295u;
    uint64_t Faction = 0;
    int8_t LevelOffset = 0;
    bool QuestOnly = false;
};

/// Modifier → SpawnName → spawns.
using StationSpawns = std::map<std::string, std::map<std::string, std::vector<StationSpawn>>>;

/// (generation index, a, b).
using PlanetTypeGenerationFileKey = std::tuple<uint64_t, uint32_t, uint32_t>;

/// Every table the planet-type loader fills.
struct PlanetTypeTables {
    PlanetTypeTables();
    ~PlanetTypeTables();
    PlanetTypeTables(const PlanetTypeTables&) = delete;
    PlanetTypeTables& operator=(const PlanetTypeTables&) = delete;

    std::map<PlanetTypeFileKey, std::map<uint64_t, PlanetTypeDefinition>> PlanetTypeTable;
    std::map<PlanetTypeGenerationFileKey, std::map<uint64_t, double>> PlanetTypeWeights;
    std::map<PlanetTypeGenerationFileKey, std::map<uint64_t, StationType>> StationTypeTable;
    std::map<uint64_t, StationSpawns> StationSpawnTable;
    /// Per file: its name list and the records of its types and stations, in file order (the
    /// content of the file's planet-type packet).
    std::map<PlanetTypeFileKey, std::pair<std::vector<std::string>, std::vector<PlanetTypeInfo>>> FileInfos;
    /// Per file, before normalisation: type weights and station types.
    std::map<PlanetTypeFileKey, std::map<uint64_t, double>> FileWeights;
    std::map<PlanetTypeFileKey, std::map<uint64_t, StationType>> FileStations;
    /// Per file: its planet-type packet, bytes built, sent to every character that logs in in
    /// key order. The first read of a file builds it; later reads keep it.
    std::map<PlanetTypeFileKey, SharedPointer<NetworkPacketPlanetType>> PlanetTypePackets;

    /// The process-wide tables.
    static PlanetTypeTables& Get();
};

/// Reads the planet-type files of every generation ("<planetTypeFolder><a>_<b>.xml", each
/// key once) into `tables`, with `biomes` for the biome names. Station files must resolve under
/// `dataFolder`. False when a file cannot be read, a type is rejected (validation lines are
/// logged as ERROR), a generation's type weights add up to 0, or nothing was loaded; what was
/// read before stays.
bool LoadPlanetTypes(const std::string& planetTypeFolder, const std::vector<PlanetTypeGeneration>& generations,
                     const BiomeTable& biomes, const std::string& dataFolder, PlanetTypeTables& tables);

/// The planet-type packet (type 65) of one file: its name list, its records in file order and
/// its key, with the wire bytes already built.
SharedPointer<NetworkPacketPlanetType> BuildPlanetTypePacket(const std::vector<std::string>& fileNames,
                                                             const std::vector<PlanetTypeInfo>& infos,
                                                             PlanetTypeFileKey file);

/// The definition of type `id` in file `file`, or null.
const PlanetTypeDefinition* FindPlanetTypeDefinition(PlanetTypeFileKey file, uint64_t id);

/// A sample of the terrain that may move a column into another biome.
struct BiomeSample {
    int16_t height = 0;
    uint32_t temperature = 0;
    double gradient = 0.0;
};

/// The node a column of biome node `start` ends in after following the type's biome changes
/// (only generator version 0 changes; at most as many steps as there are nodes).
uint16_t WalkBiomeTransitions(const PlanetType& type, uint16_t start, const BiomeSample& sample);

/// No space object: the movement limit in open space.
inline constexpr int32_t kNoSpaceObject = -1;
inline constexpr int32_t kSpaceObjectPlanet = 2;
/// How far a player may move around a space object of `spaceObjectType`: half the reach radius
/// for a planet, 50 for any other object, 1.2e11 with none.
float GetSpaceMovementLimit(int32_t spaceObjectType, double reachRadius);

/// Start-up: loads "data/biomes.xml" into BiomeTable::Get(), then the planet-type files of
/// `generations` from `worldFolder` (ending in '/') "planettypes/" into PlanetTypeTables::Get().
/// False when either could not be loaded (the planet types are not read without biomes).
bool LoadBiomesAndPlanetTypes(const std::string& worldFolder, const std::vector<PlanetTypeGeneration>& generations);
