#pragma once
// The creatures of a big chunk's chunks: after the quest content, the final big-chunk step fills
// the per-chunk spawn lists (BigPlanetChunk_t::chunkSpawnLists) with the NPCs that generated
// objects define, the creatures of dry caves and the ambient creatures of the biomes on the ground,
// which chunk generation spawns later. Nothing here is saved: every run of the final step below
// stage 7 (the first run and the re-run after a load) builds the same lists from the same records.
//
// Runs under the caller's 25 stripes of the 5 x 5 block; it reads the planet's per-big-chunk lists
// only through what the caller copied out (SurveyedBigChunk_t), and writes only the spawn lists of
// the nine big chunks of the 3 x 3 block, which those stripes guard.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "terrain/planet/BigPlanetChunk.h"

class Terrain;
class XOrShift_RNG_64;
struct BiomeBase_t;
struct CaveSegment;
struct QueueThreadMemory_t;
struct QuestTileGrid_t;
class QuestLevelTable_t;

/// What the creature spawns ask of the species and of the terrain objects, which live above the
/// planet terrain. world/npcs/definitions implements it and server/Wiring.cpp installs it. Safe for
/// concurrent use: final steps of different big chunks run on several workers at once.
class BigChunkCreatureHost {
public:
    struct Creature_t {
        VECTOR3<int64_t> quarterSize{0, 0, 0}; ///< the model's size in quarter blocks (= cells)
        uint32_t spawnFlags = 0;               ///< 0x10 ground, 0x20 liquid, 0x40 air
        uint64_t aiId = 0;                     ///< the species' AI
        uint8_t attitude = 0;                  ///< the species' attitude: 0 friendly, 1 neutral, 2 hostile
    };
    virtual ~BigChunkCreatureHost() = default;
    /// The species' model size, spawn modes, AI and attitude; none when the species does not exist or its model
    /// does not load.
    virtual std::optional<Creature_t> FindCreature(uint64_t speciesId) const = 0;
    /// A random variation of the species' model, drawn from `rng`.
    virtual ModelVariationValue GetRandomModelVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const = 0;
    /// False when the thread has no terrain object of the record's id; else the object's spawn
    /// definitions for the name pair (NPC spawns carry the species id as their item id), appended
    /// to `out`.
    virtual bool FindObjectSpawns(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                                  const std::string& firstName, const std::string& secondName,
                                  std::vector<TerrainObjectSpawnDefinition_t>& out) const = 0;
};

/// What the creature spawns read of the final step's survey of the 3 x 3 block: tiles of 8 x 8
/// cells, 384 x 384 of them from the block's corner of lowest x and z, in one or more grids (grid 0
/// the surface, then the grounds that landscapes bring), and the level ranges of each tile position
/// that quest content, hub placements and caves have claimed. Read-only during the call.
class CreatureSurvey_t {
public:
    static constexpr int64_t kTiles = 384; ///< tiles along each axis of the block
    struct Tile_t {
        uint16_t minHeight = 0;
        uint16_t maxHeight = 0;
        const BiomeBase_t* biome = nullptr; ///< null: no creature and no quest may use the tile
    };
    struct Level_t {
        uint16_t flags = 0;
        const std::map<uint64_t, uint16_t>* keys = nullptr; ///< owner key -> flags; null or empty: none
        bool blocked = false;                               ///< a cave reaches the ground here
    };
    virtual ~CreatureSurvey_t() = default;
    /// The number of grids, grid 0 the surface.
    virtual size_t GetGridCount() const = 0;
    /// The tile (tx, tz) of grid `grid`; null when the grid does not cover it.
    virtual const Tile_t* GetTile(size_t grid, int64_t tx, int64_t tz) const = 0;
    /// Calls `visit` for every level range of tile position (tx, tz) that overlaps [low, high].
    virtual void ForEachLevel(int64_t tx, int64_t tz, uint16_t low, uint16_t high,
                              FunctionRef<void(const Level_t&)> visit) const = 0;
    /// Whether the survey holds the ground of landscape `id` of the big chunk at `owner` (units),
    /// which the objects standing on that landscape spawn over. None by default.
    virtual bool HasLandscape(const TerrainRecords::ChunkKey_t& owner, int32_t id) const {
        (void)owner;
        (void)id;
        return false;
    }
};

/// The final step's quest site survey (QuestSiteSurvey.h) as the creature spawns read it: its
/// surface grid and the level ranges of its block table. Both stay the caller's and must outlive
/// this view; the table is only read.
class QuestSiteCreatureSurvey final : public CreatureSurvey_t {
public:
    /// Over grid 0 `surface` and then the grids of `landscapes` (tiles outside a landscape grid's
    /// range are none).
    QuestSiteCreatureSurvey(const QuestTileGrid_t& surface, QuestLevelTable_t& levels,
                            std::span<const QuestTileGrid_t> landscapes = {});
    size_t GetGridCount() const override { return 1 + landscapes_.size(); }
    const Tile_t* GetTile(size_t grid, int64_t tx, int64_t tz) const override;
    void ForEachLevel(int64_t tx, int64_t tz, uint16_t low, uint16_t high,
                      FunctionRef<void(const Level_t&)> visit) const override;
    bool HasLandscape(const TerrainRecords::ChunkKey_t& owner, int32_t id) const override {
        return owners_.contains({owner.x, owner.y, id});
    }

private:
    const QuestTileGrid_t& surface_;
    /// The owner (big-chunk origin, landscape id) of each landscape grid.
    std::set<std::tuple<int64_t, int64_t, int32_t>> owners_;
    QuestLevelTable_t& levels_;
    std::vector<Tile_t> tiles_;
    struct Landscape_t {
        VECTOR2<int64_t> tileOrigin{0, 0}, tileCount{0, 0};
        std::vector<Tile_t> tiles;
    };
    std::vector<Landscape_t> landscapes_;
};

/// One big chunk surveyed by the final step (the nine of the 3 x 3 block on a re-run, the 25 of the
/// 5 x 5 block on a first run), with what the caller copied out of the planet's lists for it.
struct SurveyedBigChunk_t {
    TerrainRecords::ChunkKey_t origin{};
    std::span<const TerrainObjectGenerateInfo> objects; ///< its bigChunkObjects
    std::span<const BigChunkPoI> pois;
    /// Its points of interest's records by position (BigPlanetChunk_t::generatedPoIs); null: none.
    /// A dungeon's record says in which runs its parts' NPCs stand and to which encounter each
    /// belongs.
    const std::map<VECTOR3<int64_t>, SharedPointer<GeneratedPoI>>* generatedPoIs = nullptr;
};

/// The NPC group names that hub placements give an object (the quest content builds them): per
/// (big-chunk origin x, z, object index), per placement key, the names asked of the object and the
/// keys that own the group. An object with no entry spawns its own name's group under key -1.
struct CreatureObjectGroup_t {
    std::string firstName;
    std::string secondName;
    std::set<uint64_t> keys;
};
using CreatureObjectGroups_t =
    std::map<std::tuple<int64_t, int64_t, uint64_t>, std::map<int64_t, CreatureObjectGroup_t>>;

/// Everything one run reads. The caller keeps it alive for the call.
struct BigChunkCreatureInput_t {
    /// The 3 x 3 block, index column + 3 x row (rows along z), the centre at 4; every entry loaded.
    PlanetBigChunks::Block_t around;
    const CreatureSurvey_t* survey = nullptr;
    /// The cave segments of the surveyed big chunks.
    std::span<const CaveSegment> caves;
    std::span<const SurveyedBigChunk_t> surveyed;
    /// Chunks (0 to 23 on x and z in the block) that received quest NPCs in this run; the centre's
    /// 64 chunks are added in any case.
    std::set<std::pair<int32_t, int32_t>> touchedChunks;
    const CreatureObjectGroups_t* objectGroups = nullptr; ///< null: every object its own group
    /// The planet's ground height (cells): a creature's height condition counts from it, and a
    /// swimmer's area reaches up to it.
    uint16_t groundHeight = 0;
};

/// Fills the spawn lists: the object NPCs of the centre big chunk's chunks, the creatures of dry
/// caves inside the centre big chunk and the ambient creatures of every touched chunk. Each touched
/// chunk's list keeps its groups that spawn some species and gets the new ones appended. `stepRng`
/// is the step's generator (first-list picks, list choices, model variations); the second-list
/// picks come from generators seeded by position. Needs BigChunkCreatureHost installed.
void FillBigChunkCreatureSpawns(const Terrain& terrain, const BigChunkCreatureInput_t& input, QueueThreadMemory_t& memory,
                                XOrShift_RNG_64& stepRng);

/// The step's generator for the big chunk at `origin`: seeded from the planet's seed words and the
/// origin, so that a big chunk loaded again gets the same creatures it had before.
XOrShift_RNG_64 MakeCreatureStepRng(std::span<const uint32_t> seedWords, const TerrainRecords::ChunkKey_t& origin);

/// The final step's creature phase: once per lifetime of the centre's object (below stage 7,
/// which it then raises), copies the surveyed lists out under the planet's 64 data stripes and
/// fills the spawn lists as above over `survey` (the step's quest site survey; null: a survey
/// of the 3 x 3 block's surface and caves made here), with the chunks that received quest NPCs
/// in `touchedChunks` and the objects' NPC groups that hub placements name in `objectGroups`
/// (null: every object its own group). The caller holds the 25 stripes of `wide`.
void FillBigChunkCreatureSpawns(PlanetBigChunks& planet, PlanetBigChunks::Block_t around, PlanetBigChunks::Block_t wide,
                                QueueThreadMemory_t& memory, std::span<const uint32_t> seedWords,
                                const CreatureSurvey_t* survey = nullptr,
                                std::set<std::pair<int32_t, int32_t>> touchedChunks = {},
                                const CreatureObjectGroups_t* objectGroups = nullptr);
