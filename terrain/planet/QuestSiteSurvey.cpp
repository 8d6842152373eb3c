/*
 * Turns the generated terrain of a 3 x 3 block of big chunks into tiles that quest placement can
 * test, and records per tile position which levels are taken. The surface grid has to exist first,
 * because landscape grids read its biome keys. Tiles hold raw pointers into one QuestLevelTable_t,
 * so that table must outlive the grids, and a claim by a hub, quest record or cave shows in every
 * grid over the tile. Points of interest take a separate path: their boxes are collected, then
 * filed as regions of the big chunks.
 */
#include "terrain/planet/QuestSiteSurvey.h"

#include <algorithm>
#include <cmath>
#include <array>

#include "core/Mutex.h"
#include "terrain/Terrain.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlanetTerrain.h"
#include <map>
#include <utility>

// A lookup never fails, but a position off the block lands on an edge tile's list: (-3, 5) gives
// the list of (0, 5). Code that must not mark the edge for something outside has to test the
// bounds first, as the marking functions below do.
LevelRangeList_t& QuestLevelTable_t::At(int64_t tx, int64_t tz) {
    tx = std::clamp<int64_t>(tx, 0, kTiles - 1);
    tz = std::clamp<int64_t>(tz, 0, kTiles - 1);
    return lists_[size_t(tx * kTiles + tz)];
}

// Takes tile positions of the block, not of the grid. With tileOrigin (10, 20) and tileCount (5,
// 8), tile (12, 23) becomes (2, 3), index 2 * 8 + 3 = 19. Outside the grid the result is null,
// where QuestLevelTable_t::At would clamp. Resizing `tiles` makes the pointer stale.
QuestTile_t* QuestTileGrid_t::Tile(int64_t tx, int64_t tz) {
    const int64_t x = tx - tileOrigin.x, z = tz - tileOrigin.y;
    if (x < 0 || z < 0 || x >= tileCount.x || z >= tileCount.y)
        return nullptr;
    return &tiles[size_t(x * tileCount.y + z)];
}

QuestTileGrid_t BuildSurfaceQuestGrid(const BigChunkBlockMaps& maps, const TerrainRecords::ChunkKey_t& centre,
                                      int64_t planetSize, std::span<const uint64_t> biomeKeys,
                                      QuestLevelTable_t& levels, std::span<const BiomeBase_t* const> biomes) {
    constexpr int64_t kTiles = QuestLevelTable_t::kTiles;
    QuestTileGrid_t grid;
    grid.origin = centre;
    grid.tileCount = {kTiles, kTiles};
    grid.tiles.resize(size_t(kTiles * kTiles));
    // Attached before any big chunk can be skipped below, so tiles without terrain data still have
    // a list.
    for (int64_t tx = 0; tx < kTiles; ++tx)
        for (int64_t tz = 0; tz < kTiles; ++tz)
            grid.tiles[size_t(tx * kTiles + tz)].levels = &levels.At(tx, tz);
    for (int64_t bx = 0; bx < 3; ++bx)
        for (int64_t bz = 0; bz < 3; ++bz) {
            // The maps are indexed z-major but the tiles x-major: bx = 2, bz = 0 is map 2, while
            // its tiles start at tx 256.
            const GeneratedData* data = maps.data[size_t(bz * 3 + bx)].get();
            // Origins are in units of two cells: a big chunk spans 512 units, 1024 cells or 128
            // tiles.
            const int64_t originZ = centre.y + (bz - 1) * 512;
            if (!data || originZ < 0 || originZ >= planetSize / 2)
                continue; // heights 0, no biome
            for (int64_t tx = 0; tx < 128; ++tx)
                for (int64_t tz = 0; tz < 128; ++tz) {
                    QuestTile_t& tile = grid.tiles[size_t((bx * 128 + tx) * kTiles + bz * 128 + tz)];
                    std::array<uint16_t, 64> ids{};
                    size_t n = 0;
                    uint16_t low = 0xFFFF, high = 0;
                    for (int64_t x = tx * 8; x < tx * 8 + 8; ++x)
                        for (int64_t z = tz * 8; z < tz * 8 + 8; ++z) {
                            const uint16_t id = data->Biome(size_t(x), size_t(z));
                            ids[n++] = id;
                            const uint16_t h = data->Height(x, z);
                            low = std::min(low, h);
                            // The cover block raises only the maximum; the minimum stays the bare
                            // ground. An index past `biomes` or a null definition falls back to
                            // the plain height, which is what makes the default empty span work.
                            const uint16_t top =
                                id < biomes.size() && biomes[id]
                                    ? StandingHeight(*biomes[id], maps.originX + bx * 1024 + x, h,
                                                     maps.originZ + bz * 1024 + z)
                                    : h;
                            high = std::max(high, top);
                        }
                    tile.minHeight = low;
                    tile.maxHeight = high;
                    // Ascending ids, replaced only on a strictly higher count: the lower id wins a tie.
                    std::sort(ids.begin(), ids.end());
                    uint16_t best = 0;
                    size_t bestCount = 0;
                    // Walks the runs of equal ids. With 30 cells of biome 3, 30 of biome 7 and 4
                    // of biome 9, the run of 3 sets bestCount to 30, the equal run of 7 does not
                    // beat it, and 3 wins.
                    for (size_t i = 0; i < ids.size();) {
                        size_t j = i;
                        while (j < ids.size() && ids[j] == ids[i])
                            ++j;
                        if (j - i > bestCount) {
                            best = ids[i];
                            bestCount = j - i;
                        }
                        i = j;
                    }
                    // The two spans are bounded separately, so a tile can have a biome definition
                    // and still key 0, which keeps quests off it.
                    tile.biomeKey = best < biomeKeys.size() ? biomeKeys[best] : 0;
                    tile.biome = best < biomes.size() ? biomes[best] : nullptr;
                }
        }
    return grid;
}

void WithdrawSeenChunks(QuestTileGrid_t& grid, Terrain& terrain, const TerrainRecords::ChunkKey_t& centre) {
    constexpr int64_t kTilesPerChunk = 16;
    // Held through all the loops, so the 576 lookups (9 big chunks of 64 chunks) see one state of
    // the index.
    LOCK guard(terrain.npcFileMutex);
    if (terrain.npcFileChunks.empty())
        return;
    for (int64_t bx = 0; bx < 3; ++bx)
        for (int64_t bz = 0; bz < 3; ++bz)
            for (int64_t cx = 0; cx < 8; ++cx)
                for (int64_t cz = 0; cz < 8; ++cz) {
                    // The key is wrapped to match the index, while the tile positions stay
                    // relative to the block. For bx = 1 and cx = 2 the key's x is centre.x + 128
                    // before wrapping, and the tiles run from 160 to 175.
                    const TerrainRecords::ChunkKey_t key = terrain.WrapChunkKey(
                        {centre.x + (bx - 1) * 512 + cx * 64, centre.y + (bz - 1) * 512 + cz * 64});
                    if (!terrain.npcFileChunks.contains(key))
                        continue;
                    const int64_t tx0 = bx * 128 + cx * kTilesPerChunk, tz0 = bz * 128 + cz * kTilesPerChunk;
                    for (int64_t tx = tx0; tx < tx0 + kTilesPerChunk; ++tx)
                        for (int64_t tz = tz0; tz < tz0 + kTilesPerChunk; ++tz)
                            if (QuestTile_t* tile = grid.Tile(tx, tz)) {
                                // AddLandscapeQuestGrid skips tiles whose surface key is 0, so
                                // landscapes over a seen chunk are withdrawn as well, provided
                                // this runs before their grids are built.
                                tile->biomeKey = 0;
                                tile->biome = nullptr;
                            }
                }
}

void CollectPoIAreas(const Terrain& terrain, const VECTOR2<int64_t>& near, std::span<const BigChunkPoI> pois,
                     const std::map<VECTOR3<int64_t>, SharedPointer<GeneratedPoI>>& generated,
                     std::span<const TerrainObjectGenerateInfo> objects, std::vector<QuestPoIArea_t>& out) {
    auto add = [&out](const VECTOR3<int64_t>& low, const VECTOR3<int64_t>& high) { out.push_back({low, high - low}); };
    for (const BigChunkPoI& poi : pois) {
        const auto found = generated.find(poi.position);
        // A null record counts as none and falls through to the objects. Boxes from a record are
        // used where the record puts them; only the object boxes below are placed relative to
        // `near`.
        if (found != generated.end() && found->second) {
            const GeneratedPoI::Area_t area = found->second->GetArea();
            for (const GeneratedPoI::Box_t& box : area.boxes)
                add(area.origin + box.minimum, area.origin + box.maximum);
            continue;
        }
        // Clamping first and then the count keeps the range inside the list without an overflowing
        // sum. With 10 objects, first 8 and count 5 give objects 8 and 9; a first of 12 becomes 10
        // and leaves nothing.
        const uint64_t first = std::min<uint64_t>(poi.firstObject, objects.size());
        const uint64_t end = first + std::min<uint64_t>(poi.objectCount, objects.size() - first);
        if (first == end)
            continue;
        // Inverted extremes that the first object replaces. Empty ranges must be skipped before
        // this, or `high - low` in `add` would overflow.
        VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX}, high{INT64_MIN, INT64_MIN, INT64_MIN};
        for (uint64_t i = first; i < end; ++i) {
            const TerrainObjectGenerateInfo& object = objects[size_t(i)];
            // Adding the short difference to `near` keeps objects on both sides of the wrap seam
            // together; raw coordinates would stretch the box around the planet.
            const VECTOR2<int64_t> d = terrain.GetCellDifference2D(near, {object.position.x, object.position.z});
            const VECTOR3<int64_t> at{near.x + d.x, object.position.y, near.y + d.y};
            low = {std::min(low.x, at.x), std::min(low.y, at.y), std::min(low.z, at.z)};
            high = {std::max(high.x, at.x + object.size.x), std::max(high.y, at.y + object.size.y),
                    std::max(high.z, at.z + object.size.z)};
        }
        add(low, high);
    }
}

void AddPoIAreaRegions(const Terrain& terrain, std::span<TerrainRecords::BigChunkContainer_t* const> block,
                       std::span<const QuestPoIArea_t> areas) {
    for (const QuestPoIArea_t& area : areas)
        AddBigChunkRegion(terrain, block, area.position, area.size, kPoIAreaKind, kAnyOwner, kCommonLayer, kPlainBox);
}

namespace {

/// Floor division by 8 for negative values too.
int64_t TileFloor(int64_t cells) { return cells >= 0 ? cells / 8 : -((-cells + 7) / 8); }

} // namespace

bool AddLandscapeQuestGrid(const PlanetTerrain& planet, const VECTOR2<int64_t>& blockOrigin,
                           const TerrainRecords::ChunkKey_t& owner, int32_t ownerId, LandscapeMapPair maps,
                           QuestTileGrid_t& surface, QuestLevelTable_t& levels, std::vector<QuestTileGrid_t>& grids,
                           std::vector<LandscapeMapPair>& pairs) {
    constexpr int64_t kTiles = QuestLevelTable_t::kTiles;
    // Past this point one grid and one pair are added, even if no tile turns out usable.
    if (!maps.heights || !maps.biomes)
        return false;
    const HeightMap& heights = *maps.heights;
    const BiomeMap& biomes = *maps.biomes;
    const HeightMap::Bounds_t bounds = heights.GetBounds();
    // Only tiles wholly inside the bounds (the maxima are exclusive), and within the block.
    const int64_t firstX = std::max<int64_t>(-TileFloor(blockOrigin.x - bounds.minX), 0);
    // Negating the floor of the negated distance rounds the start up. Ground beginning 13 cells
    // into the block gives TileFloor(-13) = -2, so tile 2 at cell 16 is first. Ground ending
    // before cell 45 gives 45 / 8 = 5, so tile 4, cells 32 to 39, is last.
    const int64_t firstZ = std::max<int64_t>(-TileFloor(blockOrigin.y - bounds.minZ), 0);
    const int64_t endX = std::min<int64_t>(TileFloor(bounds.maxX - blockOrigin.x), kTiles);
    const int64_t endZ = std::min<int64_t>(TileFloor(bounds.maxZ - blockOrigin.y), kTiles);
    QuestTileGrid_t grid;
    grid.origin = owner;
    grid.ownerId = ownerId;
    grid.tileOrigin = {firstX, firstZ};
    // Bounds beside the block can put the end below the start; the count then becomes 0 and the
    // loops do not run.
    grid.tileCount = {std::max<int64_t>(endX - firstX, 0), std::max<int64_t>(endZ - firstZ, 0)};
    grid.tiles.resize(size_t(grid.tileCount.x * grid.tileCount.y));
    for (int64_t tx = firstX; tx < endX; ++tx)
        for (int64_t tz = firstZ; tz < endZ; ++tz) {
            // Never null, because the loop runs over exactly the range given to tileOrigin and
            // tileCount.
            QuestTile_t& tile = *grid.Tile(tx, tz);
            tile.levels = &levels.At(tx, tz);
            const QuestTile_t* ground = surface.Tile(tx, tz);
            if (!ground || ground->biomeKey == 0)
                continue; // quests keep away from it
            // Key and definition are counted as a pair, so a tile cannot end up with the key of
            // one biome and the definition of another.
            std::map<std::pair<uint64_t, const BiomeBase_t*>, int> counts;
            uint16_t low = 0xFFFF, high = 0;
            bool usable = true;
            for (int64_t i = 0; i < 8 && usable; ++i)
                for (int64_t j = 0; j < 8 && usable; ++j) {
                    const int64_t x = blockOrigin.x + tx * 8 + i, z = blockOrigin.y + tz * 8 + j;
                    const BiomeBase_t* biome = biomes.GetBiomeB(planet, x, z);
                    const BiomeIdentifier* key = biomes.GetBiomeA(planet, x, z);
                    // One such cell voids the tile: the flag ends the outer loop too, and the tile
                    // keeps its default heights and key. Testing here also means no height is read
                    // from an empty cell.
                    if (!biome || !key || heights.IsEmptyAt(x, z)) {
                        usable = false;
                        break;
                    }
                    ++counts[{uint64_t(reinterpret_cast<uintptr_t>(key)), biome}];
                    const uint16_t h = heights.GetHeight(x, z);
                    low = std::min(low, h);
                    high = std::max(high, StandingHeight(*biome, x, h, z));
                }
            if (!usable)
                continue;
            int best = 0;
            for (const auto& [pair, count] : counts)
                if (count > best) {
                    best = count;
                    tile.biomeKey = pair.first;
                    tile.biome = pair.second;
                }
            tile.minHeight = low;
            tile.maxHeight = high;
        }
    // `heights` and `biomes` refer to the maps themselves, so moving the pointers only changes who
    // owns them.
    pairs.push_back(std::move(maps));
    grids.push_back(std::move(grid));
    return true;
}

void MarkHubPlacementLevels(QuestLevelTable_t& levels, const Terrain& terrain, const VECTOR2<int64_t>& blockCorner,
                            std::span<const BigChunkHubPlacement> placements) {
    constexpr int64_t kCells = QuestLevelTable_t::kTiles * 8;
    for (const BigChunkHubPlacement& placement : placements)
        for (const std::array<int64_t, 6>& box : placement.boxes) {
            const VECTOR2<int64_t> d = terrain.GetCellDifference2D(blockCorner, {box[0], box[2]});
            const int64_t x0 = std::max<int64_t>(d.x, 0), z0 = std::max<int64_t>(d.y, 0);
            // These are last cells, inclusive. A box starting 5 cells before the block with length
            // 20 covers cells 0 to 14, so tiles 0 and 1. A box outside the block or without width
            // ends before it starts and is skipped.
            const int64_t x1 = std::min<int64_t>(d.x + box[3], kCells) - 1, z1 = std::min<int64_t>(d.y + box[5], kCells) - 1;
            if (x1 < x0 || z1 < z0 || box[4] <= 0)
                continue;
            // Clamped before the cast, which would otherwise wrap. A box at y 100 with height 20
            // claims levels 100 to 119.
            const uint16_t lo = uint16_t(std::clamp<int64_t>(box[1], 0, 0xFFFF));
            const uint16_t hi = uint16_t(std::clamp<int64_t>(box[1] + box[4] - 1, 0, 0xFFFF));
            // Only the keys of keyedLists count here, not their lists. emplace leaves an existing
            // entry as it is, whereas MarkQuestRecordLevels adds bits to it.
            for (int64_t tx = x0 / 8; tx <= x1 / 8; ++tx)
                for (int64_t tz = z0 / 8; tz <= z1 / 8; ++tz)
                    for (LevelRange_t* range : levels.At(tx, tz).GetOrAdd(lo, hi))
                        for (const auto& [key, list] : placement.keyedLists)
                            range->keys.emplace(key, uint16_t(0x00FF));
        }
}

void MarkQuestRecordLevels(QuestLevelTable_t& levels, const Terrain& terrain, const VECTOR2<int64_t>& blockCorner,
                           std::span<const BigChunkQuestRecord> records) {
    constexpr int64_t kLast = QuestLevelTable_t::kTiles - 1;
    for (const BigChunkQuestRecord& record : records) {
        if (record.kind > 1)
            continue;
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(blockCorner, {record.position.x, record.position.z});
        // An extent below 1 counts as one cell, so a record without size still claims its spot:
        // d.x = 17 with extent 0 ends at 17, in tile 2.
        const int64_t x1 = d.x + std::max<int64_t>(record.extent[0], 1) - 1;
        const int64_t z1 = d.y + std::max<int64_t>(record.extent[2], 1) - 1;
        // Has to precede the clamps below, which would pull a record outside the block onto its
        // edge tiles.
        if (x1 < 0 || z1 < 0 || d.x > kLast * 8 + 7 || d.y > kLast * 8 + 7)
            continue;
        const uint16_t lo = uint16_t(std::clamp<int64_t>(record.position.y, 0, 0xFFFF));
        const uint16_t hi = uint16_t(std::clamp<int64_t>(record.position.y + std::max<int64_t>(record.extent[1], 1) - 1, 0, 0xFFFF));
        for (int64_t tx = std::clamp<int64_t>(d.x / 8, 0, kLast); tx <= std::clamp<int64_t>(x1 / 8, 0, kLast); ++tx)
            for (int64_t tz = std::clamp<int64_t>(d.y / 8, 0, kLast); tz <= std::clamp<int64_t>(z1 / 8, 0, kLast); ++tz)
                for (LevelRange_t* range : levels.At(tx, tz).GetOrAdd(lo, hi)) {
                    // The all-ones tag marks the range itself. Any other tag gets an entry,
                    // created as 0 on first use; the OR leaves its higher bits alone.
                    if (record.valueB == ~uint64_t(0))
                        range->flags |= 0x00FF;
                    else
                        range->keys[record.valueB] |= 0x00FF;
                }
    }
}

void MarkCaveLevels(QuestLevelTable_t& levels, QuestTileGrid_t& grid, const Terrain& terrain,
                    const VECTOR2<int64_t>& blockCorner, std::span<const CaveSegment> segments,
                    const std::function<uint16_t(int64_t, int64_t)>& groundHeight) {
    constexpr int64_t kCells = QuestLevelTable_t::kTiles * 8;
    for (const CaveSegment& segment : segments) {
        const VECTOR3<double> centre = segment.GetCentre();
        const VECTOR3<float> half = segment.GetHalfExtents();
        // Doubling turns units into cells, and one cell of margin is added on each side. Centre 10
        // with half extent 2.25 gives 14 up to 26.
        const int64_t lowX = int64_t(std::floor((centre.x - half.x) * 2 - 1));
        const int64_t lowZ = int64_t(std::floor((centre.z - half.z) * 2 - 1));
        const int64_t highX = int64_t(std::ceil((centre.x + half.x) * 2 + 1));
        const int64_t highY = int64_t(std::ceil((centre.y + half.y) * 2 + 1));
        const int64_t highZ = int64_t(std::ceil((centre.z + half.z) * 2 + 1));
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(blockCorner, {lowX, lowZ});
        const int64_t x0 = std::max<int64_t>(d.x, 0), z0 = std::max<int64_t>(d.y, 0);
        // Only the low corner is taken relative to the block; the width comes from the unwrapped
        // corners, so a segment across the seam keeps its size. These ends are exclusive, unlike
        // those of hub boxes.
        const int64_t x1 = std::min<int64_t>(d.x + (highX - lowX), kCells);
        const int64_t z1 = std::min<int64_t>(d.y + (highZ - lowZ), kCells);
        for (int64_t x = x0; x < x1; ++x)
            for (int64_t z = z0; z < z1; ++z) {
                // The cave reaches the ground where the ground lies no higher than its box's top.
                if (groundHeight(x, z) > highY)
                    continue;
                // The tile's heights choose the range to block, so the grid must be filled before
                // this runs.
                QuestTile_t* tile = grid.Tile(x / 8, z / 8);
                if (!tile)
                    continue;
                // Reached once per cell, so up to 64 times per tile and segment; setting the flag
                // again changes nothing.
                for (LevelRange_t* range : levels.At(x / 8, z / 8).GetOrAdd(tile->minHeight, uint16_t(tile->maxHeight + 1)))
                    range->blocked = 1;
            }
    }
}
