#pragma once
// The points of interest: villages, floating islands and dungeons (underground landscapes in
// their own file), each with the settings of its definition. Immutable once built; shared by
// every thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terrain/objects/DungeonPart.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/Biome.h"

class BiomeIdentifierSingleBase;
struct LootList_t;

class TerrainObjectVillage final : public TerrainObjectPoI {
public:
    struct Alternative_t {
        uint64_t ID = 0;
        bool CheckBiome = true;
    };
    struct StructureSlot_t {
        uint64_t Min = 0, Max = 1;
        std::vector<Alternative_t> alternatives;
    };
    TerrainObjectVillage(uint64_t id, CombinedDefinition_t definition, std::vector<StructureSlot_t> slots)
        : TerrainObjectPoI(id, std::move(definition)), structureSlots(std::move(slots)) {}
    /// Along the roads that end at the anchor (else on rings of an 8-cell grid around it), or
    /// inside a host (an object map) along a street grown from one of the host's parts: every
    /// required structure and a drawn number of optional ones. False, nothing appended, when a
    /// required structure finds no place.
    bool GenerateLayout(const PoILayoutArgs_t& args) const override;
    /// The village's record: its locations by name (spawn hints and teleporters), entries and
    /// teleport target; made also without parts.
    SharedPointer<GeneratedPoI> CreateGeneratedPoI(const PoICreateArgs_t& args) const override;
    EPoIKind GetPoIKind() const override { return Village; }

    const std::vector<StructureSlot_t> structureSlots;
};

class TerrainObjectFloatingIsland final : public TerrainObjectPoI {
public:
    /// Registers the island's biome as "TerrainObject.<ID>.Biome" unless that name is taken.
    TerrainObjectFloatingIsland(uint64_t id, const BiomeBase_t& biome, CombinedDefinition_t definition,
                                double diameterMin, double diameterMax, std::vector<uint64_t> poiIds);
    /// The island's side in cells for a seed: twice a diameter drawn in [diameterMin, diameterMax].
    uint64_t GetSide(uint64_t seed) const;
    /// The island 100 cells above the highest ground of its square, its rim parts as a host group
    /// and at most one nested point of interest on it. False, nothing appended and the island
    /// counter untouched, when the square leaves the height map or covers a column without ground.
    bool GenerateLayout(const PoILayoutArgs_t& args) const override;
    /// The island's top over `base` and its biome everywhere; two nulls when its square leaves
    /// `base`'s bounds.
    std::pair<std::shared_ptr<const HeightMap>, std::shared_ptr<const BiomeMap>> GetLandscapeMaps(
        const HeightMap& base, const TerrainObjectGenerateInfo& placed) const override;
    /// The island's top heights (absolute cells) and biome in the chunk's columns it covers.
    void PrepareChunk(const ChunkHeightMap& heights, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                      uint64_t seed, ChunkPreparation_t& map) const override;
    /// The island's ground, cover and plants in the chunk.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    EPoIKind GetPoIKind() const override { return FloatingIsland; }

    const std::shared_ptr<BiomeIdentifierSingleBase> biome;
    const double diameterMin, diameterMax;
    const std::vector<uint64_t> poiIds;
};

/// Compiles each distinct condition text of a dungeon's parts (their fills, effects and
/// activations) once; a text that does not compile is logged once as a WARNING naming the dungeon
/// and the text, and maps to an empty condition. Absent conditions (empty texts) are not listed.
std::map<std::string, EncounterCondition_t> CompileDungeonConditions(const std::string& dungeonName,
                                                                     const CombinedDefinition_t& definition);

/// A dungeon: rooms and corridors laid out from a start room beside an incoming road (or beside
/// an access road it carves through its host), played as an instance with its encounters.
class TerrainObjectDungeon final : public TerrainObjectPoI {
public:
    /// A part of a dungeon with the roles of its placed elements (the loader fills its lists).
    using InternalObjectDungeon = ::InternalObjectDungeon;
    /// One encounter: the script function names of its hooks and its loot.
    struct Encounter_t {
        enum EHook : uint32_t { UpdatePlayer, UpdateAlliedNpc, Update, Start, End, CheckCompleted, kHookCount };
        std::string functions[kHookCount]; ///< by hook element; empty when not given
        bool given[kHookCount] = {};
        std::shared_ptr<const LootList_t> loot;
        EncounterHooks_t hooks; ///< made from the names once the whole definition is read
        bool HasUpdateHook() const { return given[UpdatePlayer] || given[UpdateAlliedNpc] || given[Update]; }
        bool HasStartHook() const { return given[Start]; }
        bool HasEndHook() const { return given[End]; }
        bool HasCompletionTest() const { return given[CheckCompleted]; }
    };
    TerrainObjectDungeon(uint64_t id, CombinedDefinition_t definition, StageSettings_t stages, std::string name,
                         uint8_t minLevel, uint64_t minPlayers, uint64_t maxPlayers,
                         std::map<std::string, Encounter_t> encounters)
        : TerrainObjectPoI(id, std::move(definition)), stages(std::move(stages)), Name(std::move(name)),
          MinLevel(minLevel), MinPlayers(minPlayers), MaxPlayers(maxPlayers), encounters(std::move(encounters)),
          conditions(CompileDungeonConditions(Name, this->definition)) {}
    /// On a planet: the start room beside a road path that ends at the anchor (else around the
    /// anchor), the other rooms attached by the combined search. Inside a host (an object map):
    /// first an access road from one of the host's parts. False, nothing appended, when no start
    /// room can stand or the rooms cannot be completed.
    bool GenerateLayout(const PoILayoutArgs_t& args) const override;
    /// The dungeon's runtime record: entrances, exits, portals, areas, limits and its encounters.
    SharedPointer<GeneratedPoI> CreateGeneratedPoI(const PoICreateArgs_t& args) const override;
    EPoIKind GetPoIKind() const override { return Dungeon; }
    bool UsesInstance() const override { return true; }

    const StageSettings_t stages;
    const std::string Name;
    const uint8_t MinLevel;
    const uint64_t MinPlayers, MaxPlayers;
    const std::map<std::string, Encounter_t> encounters;
    /// The compiled conditions by text, shared read-only by every record made from this dungeon.
    using Conditions_t = std::map<std::string, EncounterCondition_t>;
    const Conditions_t conditions;
    /// The compiled condition of `text`; empty when absent or when it did not compile.
    EncounterCondition_t FindCondition(const std::string& text) const;
};

class BiomeIdentifierSingle;
struct LandscapeCache_t;

/// The biome table of an underground landscape: its biomes by index (listed ones first), their
/// categories and the transition biomes laid between two biomes.
struct UndergroundBiomeTable_t {
    static constexpr uint16_t kAnyBiome = 0xFFFF;
    struct Entry_t {
        std::shared_ptr<BiomeIdentifierSingle> biome;
        std::shared_ptr<const Biome_t::HeightFormula2D_t> heightFormula; ///< null when it does not compile
        std::vector<uint64_t> categories;
    };
    struct Transition_t {
        uint8_t Priority = 0, Size = 1;
        uint16_t biome = kAnyBiome; ///< the transition biome's index
    };
    struct TransitionsFrom_t {
        std::map<uint16_t, Transition_t> to; ///< by to-index; kAnyBiome for any
        uint8_t largestSize = 1;
    };
    std::vector<Entry_t> biomes;
    uint16_t listedCount = 0;
    std::map<uint16_t, TransitionsFrom_t> transitions;
    std::vector<std::string> categories;
};

class TerrainObjectUndergroundLandscape final : public TerrainObjectPoI {
public:
    /// Registers each of `biomes` under its own name unless that name is taken.
    TerrainObjectUndergroundLandscape(uint64_t id, std::map<std::string, std::shared_ptr<BiomeIdentifierSingle>> biomes,
                                      UndergroundBiomeTable_t table, bool extendDown, int16_t distanceToSurface,
                                      double diameterMin, double diameterMax);
    using Cache_t = LandscapeCache_t;
    /// Where a landscape lies in height: the bottom of its box and its height; (0, 0) when it
    /// does not fit under the surface.
    struct Fit_t {
        uint16_t base = 0, height = 0;
        friend bool operator==(const Fit_t&, const Fit_t&) = default;
    };

    /// The landscape's side in cells for a seed: twice a diameter drawn in [diameterMin, diameterMax].
    uint64_t GetDiameter(uint64_t seed) const;
    /// The shared shape for `seed`, built on first use (waiting while another thread builds it);
    /// empty when it cannot be built.
    std::shared_ptr<const Cache_t> GetCache(uint64_t seed) const;
    /// Forgets the shapes of every landscape idle for 121 s; skips when the registry is busy.
    static void SweepCaches();
    /// How high the landscape whose square starts at (x0, z0) lies under `heights`: its top at
    /// least distanceToSurface below the surface everywhere. (0, 0) when a column of the square
    /// leaves `heights` or has no ground, or when the surface is too low.
    Fit_t FitToSurface(const HeightMap& heights, int64_t x0, int64_t z0, const Cache_t& cache) const;
    /// One placed part under the surface around the anchor (height 0 when it does not fit);
    /// false, nothing appended, only when the shape cannot be built.
    bool GenerateLayout(const PoILayoutArgs_t& args) const override;
    /// The landscape's box as an access point (count and mask 0).
    std::vector<AABB_t> GetAccessPoints(const HeightMap& heights, const PoIPosition_t& anchor, uint64_t seed) const;
    /// The columns whose cavity reaches the surface, one box each.
    std::vector<AABB_t> GetAccessPoint(const HeightMap& heights, const PoIPosition_t& anchor, uint64_t seed) const;
    /// Boxes per 4 x 4 tile of columns from the lowest floor to the highest ceiling around it.
    std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                 uint64_t seed) const override;
    /// The floor heights over `base` and the landscape's biomes; two nulls when the square leaves
    /// `base` or the shape cannot be built.
    std::pair<std::shared_ptr<const HeightMap>, std::shared_ptr<const BiomeMap>> GetLandscapeMaps(
        const HeightMap& base, const TerrainObjectGenerateInfo& placed) const override;
    /// The floor (absolute cells) of the chunk's landscape columns, with no planet biome.
    void PrepareChunk(const ChunkHeightMap& heights, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                      uint64_t seed, ChunkPreparation_t& map) const override;
    /// The landscape's ground, cavity, liquids, cover and plants in the chunk.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    EPoIKind GetPoIKind() const override { return UndergroundLandscape; }

    const std::map<std::string, std::shared_ptr<BiomeIdentifierSingle>> biomes; ///< by the biome's own "Name"
    const UndergroundBiomeTable_t table;
    const bool extendDown;
    const int16_t distanceToSurface;
    const double diameterMin, diameterMax;
};
