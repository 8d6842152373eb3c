#pragma once
// The survey of a 3 x 3 block of big chunks that the final step places quest hubs and quests by:
// the block's surface in tiles of 8 x 8 cells (384 x 384 tiles from the block's corner of lowest
// x and z) with their lowest and highest ground and dominant biome, and per tile position the
// level ranges that hub placements and caves have taken. Rebuilt from the cached generated data
// and the copied big-chunk records on every run of the step; nothing of it is stored.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/CaveRecords.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/BigChunkQuestRecords.h"
#include "terrain/planet/LevelRangeList.h"

class Terrain;
class PlanetTerrain;
class HeightMap;
class BiomeMap;
struct BigChunkBlockMaps;
struct BiomeBase_t;
struct BigChunkPoI;
struct TerrainObjectGenerateInfo;
class GeneratedPoI;

/// One 8 x 8-cell tile of a grid.
struct QuestTile_t {
    uint16_t minHeight = 0;
    uint16_t maxHeight = 0;
    LevelRangeList_t* levels = nullptr;
    /// The dominant biome's quest key (the address of its biome identifier, as the quest
    /// definitions file their starts); 0: no quest may use the tile.
    uint64_t biomeKey = 0;
    /// The dominant biome's definition; null where the planet gives none (no creature either).
    const BiomeBase_t* biome = nullptr;
};

/// The level ranges of every tile position of the block, shared by the grids that cover it.
class QuestLevelTable_t {
public:
    static constexpr int64_t kTiles = 384;
    QuestLevelTable_t() : lists_(size_t(kTiles * kTiles)) {}
    /// The list of tile (tx, tz); tiles outside the block are clamped to its edge.
    LevelRangeList_t& At(int64_t tx, int64_t tz);

private:
    std::vector<LevelRangeList_t> lists_;
};

/// One grid of tiles: grid 0 the surface of the block, further ones the grounds of landscapes.
struct QuestTileGrid_t {
    TerrainRecords::ChunkKey_t origin{};
    int32_t ownerId = -1;
    VECTOR2<int64_t> tileOrigin{0, 0};
    VECTOR2<int64_t> tileCount{0, 0};
    std::vector<QuestTile_t> tiles; ///< x-major
    QuestTile_t* Tile(int64_t tx, int64_t tz);
};

/// Grid 0 over the block of `maps` around `centre`: per tile the lowest and highest height of its
/// 64 cells (a cell counting one higher where its biome puts a cover block on its surface) and
/// the key (`biomeKeys` by biome index; 0 past its end) and definition (`biomes` likewise, null
/// past its end) of the biome most of them have (the lower index on a tie). A big chunk beyond the
/// planet's z range (0 to `planetSize` / 2 units, the planet's size S in units) gives tiles of height 0 without a biome.
QuestTileGrid_t BuildSurfaceQuestGrid(const BigChunkBlockMaps& maps, const TerrainRecords::ChunkKey_t& centre,
                                      int64_t planetSize, std::span<const uint64_t> biomeKeys,
                                      QuestLevelTable_t& levels, std::span<const BiomeBase_t* const> biomes = {});

/// Withdraws the chunks players have seen already from quests: each chunk of the 3 x 3 block
/// around `centre` (a big-chunk origin, units) whose wrapped key is in the terrain's chunk index
/// (the chunks with NPC files) has its 16 x 16 tiles of `grid` lose their biome; their heights
/// stay. Takes the terrain's chunk-index lock, waiting without limit; the caller holds no data
/// stripe of the planet.
void WithdrawSeenChunks(QuestTileGrid_t& grid, Terrain& terrain, const TerrainRecords::ChunkKey_t& centre);

/// A box (cells, absolute) a point of interest covers.
struct QuestPoIArea_t {
    VECTOR3<int64_t> position{0, 0, 0};
    VECTOR3<int64_t> size{0, 0, 0};
    friend bool operator==(const QuestPoIArea_t&, const QuestPoIArea_t&) = default;
};
/// Appends to `out` the areas of the points of interest `pois` of one big chunk: the boxes of
/// each one's record in `generated` (found under its position), or without one the bounding box
/// of its objects in `objects` (placed the short way round from `near`, a cell x and z; objects
/// past the end of the list are not counted), nothing when it has neither. The caller holds the
/// data stripes the lists are copied under.
void CollectPoIAreas(const Terrain& terrain, const VECTOR2<int64_t>& near, std::span<const BigChunkPoI> pois,
                     const std::map<VECTOR3<int64_t>, SharedPointer<GeneratedPoI>>& generated,
                     std::span<const TerrainObjectGenerateInfo> objects, std::vector<QuestPoIArea_t>& out);
/// The kind mask under which the areas of points of interest are filed: quest content and hubs
/// on open ground keep out of them.
inline constexpr uint64_t kPoIAreaKind = 32;
/// Files each area as a plain region of the common tag and layer with kPoIAreaKind in the placed
/// regions of `block` (3 x 3, centre element 4). The caller holds the block's stripes.
void AddPoIAreaRegions(const Terrain& terrain, std::span<TerrainRecords::BigChunkContainer_t* const> block,
                       std::span<const QuestPoIArea_t> areas);

/// The ground a landscape brings (a floating island's, an underground landscape's), kept while
/// its grid is used.
struct LandscapeMapPair {
    std::shared_ptr<const HeightMap> heights;
    std::shared_ptr<const BiomeMap> biomes;
};

/// Adds the grid of a landscape to `grids` when both its maps are given: the tiles of the block's
/// tile space (from `blockOrigin`, the block's first cell) that lie wholly within the landscape's
/// bounds, each sharing the level ranges of its position. A tile over which `surface` has no biome
/// key, or with a cell where the landscape has no ground or no biome, gets heights 0 and no biome;
/// the others their lowest and highest ground (a cover block counting one higher) and the (key,
/// biome) most of their cells have, the first in ascending order on a tie. The grid is owned by
/// `owner` (a big-chunk origin) under `ownerId`; the maps join `pairs`. False when no grid was added.
bool AddLandscapeQuestGrid(const PlanetTerrain& planet, const VECTOR2<int64_t>& blockOrigin,
                           const TerrainRecords::ChunkKey_t& owner, int32_t ownerId, LandscapeMapPair maps,
                           QuestTileGrid_t& surface, QuestLevelTable_t& levels, std::vector<QuestTileGrid_t>& grids,
                           std::vector<LandscapeMapPair>& pairs);

/// Every box of `placements` claims the level ranges of the tiles it covers for its keys.
void MarkHubPlacementLevels(QuestLevelTable_t& levels, const Terrain& terrain, const VECTOR2<int64_t>& blockCorner,
                            std::span<const BigChunkHubPlacement> placements);

/// The NPC and model records (kinds 0 and 1) of `records` claim the level ranges of the tiles
/// their boxes cover: for their owner tag (value B), or as content without one when it is -1.
void MarkQuestRecordLevels(QuestLevelTable_t& levels, const Terrain& terrain, const VECTOR2<int64_t>& blockCorner,
                           std::span<const BigChunkQuestRecord> records);

/// Every cave segment whose box reaches down to the ground blocks the level ranges of the ground
/// of the tiles where it does. `groundHeight` gives the height of a block cell (x, z from the
/// block's corner).
void MarkCaveLevels(QuestLevelTable_t& levels, QuestTileGrid_t& grid, const Terrain& terrain,
                    const VECTOR2<int64_t>& blockCorner, std::span<const CaveSegment> segments,
                    const std::function<uint16_t(int64_t, int64_t)>& groundHeight);
