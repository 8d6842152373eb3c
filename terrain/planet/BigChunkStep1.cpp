// Step 1 of a big chunk: where its points of interest stand. A big chunk seen before reads them
// from ".poi"; a new one within the request's 9 x 9 block draws tiles of 8 x 8 cells from the
// big chunk's own generator, tests the ground around each against the tile biome's entries,
// picks one by weight and writes ".poi". Either way the caves crossing a point of interest's
// underground part are removed afterwards.
#include "terrain/planet/PlanetTerrain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "core/Host.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/BigChunkStepRandom.h"
#include "terrain/planet/Biome.h"

namespace {

using Block_t = PlanetBigChunks::Block_t;
using ChunkKey_t = TerrainRecords::ChunkKey_t;

constexpr int64_t kTileCells = 8;
constexpr int64_t kTilesPerBigChunk = 128;
constexpr int64_t kTileSide = 3 * kTilesPerBigChunk;
/// Points of interest keep this many cells apart on at least one axis.
constexpr int64_t kSpacingCells = 416;
constexpr uint64_t kMostPerBigChunk = 16;
constexpr uint32_t kAttemptsPerPoI = 64;
constexpr int64_t kLargestRadius = 25;

struct Tile_t {
    uint16_t minHeight = 0;
    uint16_t maxHeight = 0;
    const PlanetTypeBiome* biome = nullptr;
    bool caveOpening = false;
};

/// The tiles of the 3 x 3 block, tile (tx, tz) with tx along x. A tile's figures are read from
/// its big chunk's tile summary where that holds them; only the tiles it cannot answer (a block
/// not summarised, a tile with a biome index beyond the type's biomes) are counted from the
/// columns, once, here. The step runs for every big chunk of a request's 9 x 9 block: a copy
/// of all 147,456 tiles each time cost more in new memory than the step's own work.
class TileGrid {
public:
    TileGrid(const PlanetTerrain& planet, Block_t around, const BigChunkBlockMaps& maps)
        : biomes_(planet.GetPlanetType().Biomes), caveOpening_(size_t(kTileSide * kTileSide), 0) {
        const int64_t zLimit = planet.GetPlanetSizeCells() / 2;
        std::vector<uint32_t> counts(biomes_.size());
        for (size_t block = 0; block < 9; ++block) {
            const GeneratedData* data = maps.data[block].get();
            const ChunkKey_t key = around[block] ? around[block]->key : ChunkKey_t{0, -1};
            if (!data || key.y < 0 || key.y >= zLimit)
                continue; // heights 0 and no biome
            summaries_[block] = data;
            for (int64_t tx = 0; tx < kTilesPerBigChunk; ++tx)
                for (int64_t tz = 0; tz < kTilesPerBigChunk; ++tz) {
                    const size_t summary = size_t(tx) * GeneratedData::kTilesPerSide + size_t(tz);
                    if (data->tilesSummarised && data->tileTopBiome[summary] < biomes_.size())
                        continue;
                    // A tile with an index beyond the type's biomes counts only the type's own.
                    std::fill(counts.begin(), counts.end(), 0);
                    Tile_t tile;
                    uint16_t low = 0xFFFF, high = 0;
                    for (int64_t x = tx * kTileCells; x < (tx + 1) * kTileCells; ++x)
                        for (int64_t z = tz * kTileCells; z < (tz + 1) * kTileCells; ++z) {
                            const uint16_t height = data->Height(x, z);
                            low = std::min(low, height);
                            high = std::max(high, height);
                            const uint16_t biome = data->Biome(size_t(x), size_t(z));
                            if (biome < counts.size())
                                ++counts[biome];
                        }
                    tile.minHeight = low;
                    tile.maxHeight = high;
                    uint32_t best = 0;
                    for (size_t b = 0; b < counts.size(); ++b)
                        if (counts[b] > best) {
                            best = counts[b];
                            tile.biome = &biomes_[b];
                        }
                    counted_[block].emplace(summary, tile);
                }
        }
    }
    /// The tile's figures (its cave opening apart).
    Tile_t At(int64_t tx, int64_t tz) const {
        const size_t block = size_t((tz / kTilesPerBigChunk) * 3 + tx / kTilesPerBigChunk);
        const size_t summary =
            size_t(tx % kTilesPerBigChunk) * GeneratedData::kTilesPerSide + size_t(tz % kTilesPerBigChunk);
        const GeneratedData* data = summaries_[block];
        if (!data)
            return Tile_t{};
        const auto found = counted_[block].empty() ? counted_[block].end() : counted_[block].find(summary);
        Tile_t tile = found != counted_[block].end() ? found->second : Summarised(*data, summary);
        tile.caveOpening = CaveOpening(tx, tz);
        return tile;
    }
    bool CaveOpening(int64_t tx, int64_t tz) const { return caveOpening_[size_t(tx * kTileSide + tz)] != 0; }
    void MarkCaveOpening(int64_t tx, int64_t tz) { caveOpening_[size_t(tx * kTileSide + tz)] = 1; }

private:
    Tile_t Summarised(const GeneratedData& data, size_t summary) const {
        Tile_t tile;
        tile.minHeight = data.tileMinHeight[summary];
        tile.maxHeight = data.tileMaxHeight[summary];
        tile.biome = &biomes_[data.tileMainBiome[summary]];
        return tile;
    }

    const std::vector<PlanetTypeBiome>& biomes_;
    std::array<const GeneratedData*, 9> summaries_{};
    /// Per block, the tiles its summary does not answer, by summary index.
    std::array<std::map<size_t, Tile_t>, 9> counted_;
    std::vector<uint8_t> caveOpening_;
};

/// The statistics of the square of tiles of one radius around the drawn tile.
struct Square_t {
    uint64_t wet = 0;
    uint16_t low = 0xFFFF, high = 0;
    uint16_t gradientSum = 0; // wraps, as the gradient rule has always read it
    bool sameBiome = true;
    bool noCaveOpening = true;
};

/// The squares around one drawn tile, grown ring by ring and kept for every entry of the attempt.
class SquareStats {
public:
    SquareStats(const TileGrid& grid, int64_t tx, int64_t tz, uint16_t groundHeight)
        : grid_(grid), tx_(tx), tz_(tz), groundHeight_(groundHeight), centreBiome_(grid.At(tx, tz).biome) {}
    const Square_t& Get(int64_t radius) {
        while (int64_t(squares_.size()) <= radius) {
            const int64_t r = int64_t(squares_.size());
            Square_t square = r == 0 ? Square_t{} : squares_.back();
            for (int64_t dx = -r; dx <= r; ++dx)
                for (int64_t dz = -r; dz <= r; ++dz)
                    if (std::max(std::abs(dx), std::abs(dz)) == r)
                        Add(square, grid_.At(tx_ + dx, tz_ + dz));
            squares_.push_back(square);
        }
        return squares_[size_t(radius)];
    }

private:
    void Add(Square_t& square, const Tile_t& tile) const {
        const bool wet = tile.minHeight < groundHeight_ && (!tile.biome || !tile.biome->Biome || tile.biome->Biome->LiquidBlock);
        square.wet += wet ? 1 : 0;
        square.low = std::min(square.low, tile.minHeight);
        square.high = std::max(square.high, tile.maxHeight);
        square.gradientSum = uint16_t(square.gradientSum + (tile.maxHeight - tile.minHeight));
        square.sameBiome = square.sameBiome && tile.biome == centreBiome_;
        square.noCaveOpening = square.noCaveOpening && !tile.caveOpening;
    }

    const TileGrid& grid_;
    const int64_t tx_, tz_;
    const uint16_t groundHeight_;
    const PlanetTypeBiome* const centreBiome_;
    std::vector<Square_t> squares_;
};

int64_t SquareRadius(const BiomePointOfInterest& entry) {
    return std::min<int64_t>((int64_t(entry.Diameter) + 7) / 8, kLargestRadius);
}

bool PassesSquare(const BiomePointOfInterest& entry, const Square_t& square, int64_t radius, uint16_t groundHeight) {
    const uint64_t tiles = uint64_t((2 * radius + 1) * (2 * radius + 1));
    switch (entry.Area) {
    case BiomePointOfInterest::OnLand:
        if (square.wet != 0)
            return false;
        break;
    case BiomePointOfInterest::OnShore:
        if (4 * square.wet < tiles || 4 * square.wet > 3 * tiles)
            return false;
        break;
    case BiomePointOfInterest::OnLiquid:
        if (square.wet != tiles)
            return false;
        break;
    case BiomePointOfInterest::UnderLiquid:
        if (square.wet != tiles || square.high >= groundHeight)
            return false;
        break;
    default: break;
    }
    if (entry.RequireSameBiome && !square.sameBiome)
        return false;
    if (!entry.AllowCaves && !square.noCaveOpening)
        return false;
    if (int64_t(square.low) < int64_t(entry.MinHeight) + groundHeight ||
        int64_t(square.high) > int64_t(entry.MaxHeight) + groundHeight)
        return false;
    return uint64_t(entry.MaxGradient) >= square.gradientSum / tiles;
}

/// The y of a point of interest by its entry's height rule.
int64_t PoIHeight(const BiomePointOfInterest& entry, uint16_t surface, uint16_t low, uint16_t high, std::mt19937& engine) {
    if (entry.PlacementMode == BiomePointOfInterest::kPlaceOnGround)
        return surface;
    const int64_t spread = int64_t(entry.MaxOffsetToGround) - int64_t(entry.MinOffsetToGround) + 1;
    const int64_t drawn = spread > 0 ? int64_t(UniformBelow(engine, uint32_t(spread))) : 0;
    if (entry.PlacementMode == BiomePointOfInterest::kPlaceBelow)
        return int64_t(low) - int64_t(entry.MaxOffsetToGround) + drawn;
    return int64_t(high) + int64_t(entry.MinOffsetToGround) + drawn;
}

/// Marks the tiles where a cave of the block reaches the surface.
void MarkCaveOpenings(const PlanetTerrain& planet, const ChunkKey_t& centre, const BigChunkBlockMaps& maps,
                      const std::vector<CaveSegment>& segments, TileGrid& grid) {
    const VECTOR3<double> origin{double(centre.x), 0.0, double(centre.y)};
    for (const CaveSegment& segment : segments) {
        const VECTOR3<double> p = origin + planet.GetPositionDifference(origin, segment.GetCentre());
        const VECTOR3<float> r = segment.GetHalfExtents();
        const int64_t x0 = int64_t(std::floor((p.x - r.x) * 2.0 - 1.0)), x1 = int64_t(std::ceil((p.x + r.x) * 2.0 + 1.0));
        const int64_t z0 = int64_t(std::floor((p.z - r.z) * 2.0 - 1.0)), z1 = int64_t(std::ceil((p.z + r.z) * 2.0 + 1.0));
        const int64_t top = int64_t(std::ceil((p.y + r.y) * 2.0 + 1.0));
        const VECTOR2<int64_t> start = planet.GetCellDifference2D({maps.originX, maps.originZ}, {x0, z0});
        const int64_t rx0 = std::max<int64_t>(start.x, 0), rx1 = std::min<int64_t>(start.x + (x1 - x0), 3072);
        const int64_t rz0 = std::max<int64_t>(start.y, 0), rz1 = std::min<int64_t>(start.y + (z1 - z0), 3072);
        // Tile by tile: one column at or below the top marks the tile, so a marked tile and a
        // tile whose ground stands wholly above the top are not read.
        for (int64_t tx = rx0 / kTileCells; tx * kTileCells < rx1; ++tx)
            for (int64_t tz = rz0 / kTileCells; tz * kTileCells < rz1; ++tz) {
                if (grid.CaveOpening(tx, tz))
                    continue;
                const int64_t ax = std::max(rx0, tx * kTileCells), bx = std::min(rx1, (tx + 1) * kTileCells);
                const int64_t az = std::max(rz0, tz * kTileCells), bz = std::min(rz1, (tz + 1) * kTileCells);
                if (maps.heights.IsAllAtLeast(maps.originX + ax, maps.originZ + az, bx - ax, bz - az, top + 1))
                    continue;
                bool opening = false;
                for (int64_t rx = ax; rx < bx && !opening; ++rx)
                    for (int64_t rz = az; rz < bz; ++rz)
                        if (int64_t(maps.heights.GetHeight(maps.originX + rx, maps.originZ + rz)) <= top) {
                            opening = true;
                            break;
                        }
                if (opening)
                    grid.MarkCaveOpening(tx, tz);
            }
    }
}

} // namespace

/// Removes the caves of the block that cross the underground part of a point of interest of
/// `pois`. The regions go under the step's stripes; the cave lists change under all 64 data
/// stripes, as chunk content reads them under one of those.
void PlanetTerrain::ClearCavesUnderPoIs(StepBlock_t around, QueueThreadMemory_t& memory, const BigChunkBlockMaps& maps,
                                        const std::vector<BigChunkPoI>& pois) {
    if (pois.empty())
        return;
    std::map<ChunkKey_t, size_t> indexOf;
    for (size_t i = 0; i < around.size(); ++i)
        if (around[i])
            indexOf.emplace(around[i]->key, i);
    std::mt19937 engine = MakeBigChunkEngine(seeds_, around[4]->key);
    BigChunkObjectsHost& host = Host<BigChunkObjectsHost>::Get();
    PlanetBigChunks& data = bigChunkData_;
    for (const BigChunkPoI& poi : pois) {
        int32_t maxPaths = 0;
        std::vector<BigChunkObjectsHost::Region_t> boxes;
        RunObjectAttempt(poi.objectId, "finding its underground part", [&] {
            if (host.FindPoI(memory, poi.objectId, maxPaths))
                boxes = host.GetPoIAccessBoxes(memory, poi.objectId, maps.heights, poi.position, uint32_t(engine()));
        });
        std::set<PlacedBoxKey_t> references;
        for (const BigChunkObjectsHost::Region_t& box : boxes)
            references.merge(FindBigChunkRegionReferences(*this, around, box.position, box.size, false, true));
        for (auto it = references.rbegin(); it != references.rend(); ++it) {
            const PlacedBoxKey_t& reference = *it;
            const ChunkKey_t origin{reference[0], reference[1]};
            if (!indexOf.count(origin))
                continue;
            const uint64_t group = uint64_t(reference[2]) - (uint64_t(1) << 63);
            const VECTOR3<double> from{double(origin.x), 0.0, double(origin.y)};
            MULTILOCK guard(data.AllDataStripes());
            auto found = data.caves.find(origin);
            if (found == data.caves.end() || group >= found->second.size())
                continue;
            std::vector<CaveGroup>& groups = found->second;
            for (const CaveSegment& segment : groups[group].segments) {
                const std::array<int64_t, 6> b = segment.GetCellBox(*this, from);
                RemoveBigChunkRegions(*this, around, {b[0], b[1], b[2]}, {b[3], b[4], b[5]}, reference);
            }
            const uint64_t last = groups.size() - 1;
            if (group != last) {
                const PlacedBoxKey_t lastReference = CaveRegionReference(origin.x, origin.y, last);
                for (const CaveSegment& segment : groups[last].segments) {
                    const std::array<int64_t, 6> b = segment.GetCellBox(*this, from);
                    RelabelBigChunkRegions(*this, around, {b[0], b[1], b[2]}, {b[3], b[4], b[5]}, lastReference, reference);
                }
                std::swap(groups[group], groups[last]);
            }
            std::vector<CaveSegment>& cleared = data.clearedCaves[origin];
            cleared.insert(cleared.end(), groups.back().segments.begin(), groups.back().segments.end());
            groups.pop_back();
        }
    }
}

void PlanetTerrain::GenerateBigChunkContainerStep1(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    if (around.size() != 9 || !around[4])
        return;
    BigPlanetChunk_t* big = PlanetBigChunks::Get(around[4]);
    if (!big)
        return;
    const ChunkKey_t key = around[4]->key;
    PlanetBigChunks& data = bigChunkData_;
    const std::string path = data.GetSideFilePath(key, BigChunkSideFiles::kPoISuffix);

    if (!big->poisLoaded) {
        BigChunkSideFiles::PoIRead_t read = BigChunkSideFiles::ReadPoIs(path);
        if (read.present && read.complete) {
            big->RaiseStep(kStagePoIs);
            const BigChunkBlockMaps maps(around);
            ClearCavesUnderPoIs(around, memory, maps, read.pois);
            big->pois.swap(read.pois);
        }
        big->poisLoaded = 1;
    }
    // Only big chunks within the request's 9 x 9 block choose their points of interest.
    if (big->HasReachedStep(kStagePoIs) || !(flags & 0x80))
        return;

    const BigChunkBlockMaps maps(around);
    TileGrid grid(*this, around, maps);
    uint64_t base = 0;
    for (int64_t tx = 0; tx < kTileSide; ++tx)
        for (int64_t tz = 0; tz < kTileSide; ++tz)
            if (const PlanetTypeBiome* biome = grid.At(tx, tz).biome; biome && biome->Biome)
                base = std::max(base, biome->Biome->PointsOfInterestPerBigChunk);

    std::vector<CaveSegment> segments;
    {
        MULTILOCK guard(data.AllDataStripes());
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dz = -1; dz <= 1; ++dz)
            {
                const ChunkKey_t origin = WrapBigChunkKey({key.x + 512 * dx, key.y + 512 * dz});
                if (const std::vector<CaveGroup>* groups = data.FindCaves(origin))
                    for (const CaveGroup& group : *groups)
                        segments.insert(segments.end(), group.segments.begin(), group.segments.end());
                if (const auto cleared = data.clearedCaves.find(origin); cleared != data.clearedCaves.end())
                    segments.insert(segments.end(), cleared->second.begin(), cleared->second.end());
            }
    }
    MarkCaveOpenings(*this, key, maps, segments, grid);

    std::vector<BigChunkPoI> spacing;
    for (Terrain::BigChunkContainer_t* container : around)
        if (const BigPlanetChunk_t* other = PlanetBigChunks::Get(container))
            spacing.insert(spacing.end(), other->pois.begin(), other->pois.end());

    const uint16_t groundHeight = type_.GroundHeight;
    const uint64_t budget = std::min(base, kMostPerBigChunk);
    BigChunkObjectsHost* host = nullptr;
    auto objects = [&host]() -> BigChunkObjectsHost& {
        if (!host)
            host = &Host<BigChunkObjectsHost>::Get();
        return *host;
    };

    // One generator draws the tiles, the choices among candidates and the heights, in that
    // order per attempt; it starts as step 0's does.
    std::mt19937 engine = MakeBigChunkEngine(seeds_, key);
    std::vector<BigChunkPoI> placed;
    uint64_t counter = 0;
    for (uint64_t attempt = 0; budget > 0 && attempt < kAttemptsPerPoI * budget && counter < budget; ++attempt) {
        const int64_t tz = 1 + int64_t(UniformBelow(engine, 126));
        const int64_t tx = 1 + int64_t(UniformBelow(engine, 126));
        const int64_t x = 2 * key.x + kTileCells * tx + 4, z = 2 * key.y + kTileCells * tz + 4;
        const bool crowded = std::any_of(spacing.begin(), spacing.end(), [&](const BigChunkPoI& other) {
            const VECTOR2<int64_t> d = GetCellDifference2D({other.position.x, other.position.z}, {x, z});
            return std::max(std::abs(d.x), std::abs(d.y)) < kSpacingCells;
        });
        if (crowded)
            continue;
        const Tile_t& tile = grid.At(kTilesPerBigChunk + tx, kTilesPerBigChunk + tz);
        if (!tile.biome || !tile.biome->Biome)
            continue;
        const Biome_t& biome = *tile.biome->Biome;
        if (counter >= biome.PointsOfInterestPerBigChunk) {
            ++counter;
            continue;
        }
        // The planet's running count of this biome's points of interest: entries placed often
        // in this process weigh less against the rest.
        std::map<uint64_t, uint64_t> counts;
        {
            SHAREDLOCK guard(globalsLock);
            if (const auto found = alreadyGeneratedPoIs->byBiome.find(tile.biome->BiomeVersions);
                found != alreadyGeneratedPoIs->byBiome.end())
                counts = found->second;
        }
        uint64_t total = 0;
        for (const auto& [id, count] : counts)
            total += count;
        const double divisor = double(total + budget - counter);

        SquareStats squares(grid, kTilesPerBigChunk + tx, kTilesPerBigChunk + tz, groundHeight);
        std::vector<const BiomePointOfInterest*> candidates;
        double sum = 0.0;
        for (const BiomePointOfInterest& entry : biome.PointsOfInterest) {
            const auto counted = counts.find(entry.Id);
            const double share = double(counted == counts.end() ? 0 : counted->second) / divisor;
            if (!(entry.Probability > share))
                continue;
            int32_t maxPaths = 0;
            bool isPoI = false;
            RunObjectAttempt(entry.Id, "being tested as a point of interest",
                             [&] { isPoI = objects().FindPoI(memory, entry.Id, maxPaths); });
            if (!isPoI || (tile.caveOpening && maxPaths != 0))
                continue;
            const int64_t radius = SquareRadius(entry);
            if (!PassesSquare(entry, squares.Get(radius), radius, groundHeight))
                continue;
            candidates.push_back(&entry);
            sum += entry.Probability;
        }
        if (!(sum > 0.0))
            continue;
        double r = UniformUnit(engine) * sum;
        const BiomePointOfInterest* chosen = candidates.front();
        for (const BiomePointOfInterest* candidate : candidates) {
            if (candidate->Probability >= r) {
                chosen = candidate;
                break;
            }
            r -= candidate->Probability;
        }
        const Square_t& square = squares.Get(SquareRadius(*chosen));
        const int64_t y = PoIHeight(*chosen, maps.heights.GetHeight(x, z), square.low, square.high, engine);
        const BigChunkPoI poi{{x, y, z}, chosen->Id, 0, 0};
        placed.push_back(poi);
        spacing.push_back(poi);
        ++counter;
        LOCK guard(globalsLock);
        ++alreadyGeneratedPoIs->byBiome[tile.biome->BiomeVersions][chosen->Id];
    }

    BigChunkSideFiles::WritePoIs(placed, path);
    ClearCavesUnderPoIs(around, memory, maps, placed);
    big->pois.swap(placed);
    big->RaiseStep(kStagePoIs);
}
