// Plants and small models on a generated section, and the section's plant scatter. The draws,
// their order and the visiting order of the columns are shared with the game client.
#include "terrain/planet/PlantScatter.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "terrain/BlockData.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/VoxelModel.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {

// Marks an entry that PlaceOnePlant wrote. PlantCellHasRoom refuses a cell holding such an entry
// whatever its overlap bit says, so two plants never share a cell.
constexpr uint32_t kPlantEntryBit = 0x80000000u;
// An entry without this bit closes its cell to everything placed later through PlantCellHasRoom.
constexpr uint32_t kOverlapEntryBit = 0x20000000u;

/// The item id of a cell's block by its kind, or 0 for a cell without one.
uint64_t GroundItemIdOfCell(uint32_t value) {
    const Item* item = nullptr;
    switch (TerrainBlock::GetKind(value)) {
    case TerrainBlock::KindSolid: item = GetSolidBlock(value & 0x3FF); break;
    case TerrainBlock::KindLiquid: item = GetLiquidBlock(value & 31); break;
    case TerrainBlock::KindTransparent: item = GetTransparentBlock(value & 0xFF); break;
    case TerrainBlock::KindSemiTransparent: item = GetSemiTransparentBlock(value & 0xFF); break;
    case TerrainBlock::KindCover: item = GetCoverBlock(value & 31); break;
    default: break;
    }
    // A block number with no item behind it also ends as 0, which PlantGroundAllowed treats as
    // ground that no list can allow.
    return item ? item->id : 0;
}

/// Where an absolute row of a column lies: the buffer (the section or the one below) and its cell.
struct PlantCellRef_t {
    Terrain::FullChunk_t* buffer = nullptr;
    Terrain::LocalCell_t cell;
};

/// The section's rows and its linked lower section; rows the two do not hold have no buffer.
struct PlantColumnRows_t {
    Terrain::FullChunk_t& section;
    int64_t bottom; // the section's first absolute row

    // x and z are narrowed to eight bits unchecked, so callers must keep them within 0 to 127.
    // With bottom at 256, row 250 maps to cell row 122 of the lower section.
    PlantCellRef_t At(int64_t x, int64_t row, int64_t z) const {
        if (row >= bottom && row < bottom + 128)
            return {&section, {uint8_t(x), uint8_t(row - bottom), uint8_t(z)}};
        if (section.below && row >= bottom - 128 && row < bottom)
            return {section.below, {uint8_t(x), uint8_t(row - bottom + 128), uint8_t(z)}};
        return {};
    }
    /// Whether rows foot to top fit: the top inside the section, the cell under the foot held.
    bool Holds(int64_t foot, int64_t top) const {
        // A plant or model across the section's bottom is thus placed from the section holding its
        // top row, with the lower rows written through the below link.
        if (top < bottom || top >= bottom + 128)
            return false;
        // The comparison is strict because the ground test reads row foot - 1. Without a lower
        // section, a foot on the section's very first row is refused, since its ground cannot be
        // read.
        return section.below ? foot > bottom - 128 : foot > bottom;
    }
};

/// What decides whether a cell can take a plant or a model's part.
struct PlantRoomRule_t {
    bool inLiquid = false;
    int16_t minDistanceFromSurface = 0;
    bool overlap = false;
};

/// Whether a cell has room; collects the slot numbers of the entries it may overlap.
bool PlantCellHasRoom(const PlantCellRef_t& at, const PlantRoomRule_t& rule, std::array<uint64_t, 4>& slots) {
    if (!at.buffer || !IsCellFree(*at.buffer, at.cell))
        return false;
    const uint32_t value = TerrainRecords::GeneratedCellOf(*at.buffer, at.cell);
    switch (TerrainBlock::GetKind(value)) {
    case TerrainBlock::KindSolid:
    case TerrainBlock::KindTransparent:
    case TerrainBlock::KindSemiTransparent:
        return false;
    case TerrainBlock::KindLiquid:
        if (!rule.inLiquid)
            return false;
        break;
    // A cover cell with bits 5 to 8 all set is refused. With any of them clear it counts like an
    // empty cell and falls through to the liquid test.
    case TerrainBlock::KindCover:
        if ((value & 0x1E0) == 0x1E0)
            return false;
        [[fallthrough]];
    default:
        // A plant for liquid may have rows outside it only when its minimum distance from the
        // surface is negative.
        if (rule.inLiquid && rule.minDistanceFromSurface >= 0)
            return false;
        break;
    }
    size_t entries = 0;
    auto [begin, end] = at.buffer->modelIndex.equal_range(at.cell);
    // Every entry already in the cell must admit overlaps and must not be a plant's. Their slot
    // numbers are added to the caller's set, which builds up over several rows when the caller
    // passes the same array again.
    for (auto it = begin; it != end; ++it, ++entries) {
        const uint32_t anchor = it->second.anchor;
        if (!(anchor & kOverlapEntryBit) || (anchor & kPlantEntryBit))
            return false;
        const uint8_t slot = it->second.modelIndexByte;
        slots[slot / 64] |= uint64_t(1) << (slot % 64);
    }
    // An empty cell is free for anyone. A shared one needs a newcomer that allows overlap too, and
    // holds at most two entries before it, so three is the most this check lets a cell reach.
    return entries == 0 || (rule.overlap && entries < 3);
}

// Tests the block directly under the foot. A missing or empty list allows any ground, even a cell
// with no block; with a list, a row that neither section holds is refused.
bool PlantGroundAllowed(const PlantColumnRows_t& rows, const std::set<uint64_t>* allowed, int64_t x, int64_t foot,
                        int64_t z) {
    if (!allowed || allowed->empty())
        return true;
    const PlantCellRef_t under = rows.At(x, foot - 1, z);
    if (!under.buffer)
        return false;
    const uint64_t id = GroundItemIdOfCell(TerrainRecords::GeneratedCellOf(*under.buffer, under.cell));
    return id != 0 && allowed->count(id) != 0;
}

/// The height a plant grows to for the draw `u`: 1 with no heights, the last past the weights.
uint16_t PickPlantHeight(const ItemPlant& plant, double u) {
    if (plant.heightDistribution.empty())
        return 1;
    // Walks the weights by subtracting each from the draw. With weights 0.5 and 0.3, a draw of 0.6
    // passes the first, leaves 0.1 and takes the second height.
    for (const auto& [weight, h] : plant.heightDistribution) {
        if (weight > u)
            return h;
        u -= weight;
    }
    return plant.heightDistribution.back().second;
}

// Places a plant as one model index entry per row. All checks come before the first write, so a
// refusal leaves both sections unchanged, though the random state may already have moved on.
bool PlaceOnePlant(const ItemPlant& plant, const PlantPlacement_t& placement, Terrain::FullChunk_t& section) {
    const uint16_t height = PickPlantHeight(plant, placement.u);
    const int64_t foot = placement.y;
    const int64_t top = foot + int64_t(height) - 1;
    const PlantColumnRows_t rows{section, section.origin.y * 2};
    if (!rows.Holds(foot, top))
        return false;

    // These two draws come after the row check and before all later ones. A plant that does not
    // fit the rows uses none, while one refused for water, ground or room still uses both; moving
    // them changes every later plant's values.
    XOrShift_RNG_64 rng(*placement.randomState);
    const uint32_t r1 = uint32_t(rng.Next() & 3);
    const uint32_t r2 = uint32_t(rng.Next() & 3);
    *placement.randomState = rng.GetState();
    const bool inLiquid = (plant.placementFlags & 1) != 0;
    // With water level 500 and top row 497 the distance is 2, which passes a minimum of 2 and
    // fails a minimum of 3.
    if (inLiquid && int64_t(placement.waterLevel) - top - 1 < plant.minDistanceFromSurface)
        return false;
    if (!PlantGroundAllowed(rows, placement.allowedGround, placement.x, foot, placement.z))
        return false;

    const PlantRoomRule_t rule{inLiquid, plant.minDistanceFromSurface, plant.allowOverlap};
    std::array<uint64_t, 4> slots{};
    for (int64_t row = foot; row <= top; ++row)
        if (!PlantCellHasRoom(rows.At(placement.x, row, placement.z), rule, slots))
            return false;
    // One slot number serves the whole plant, so it must be unused in each of its cells. This is
    // why the set was gathered over all rows first.
    const int32_t slot = FindFirstFreeIndex256(slots);
    if (slot < 0)
        return false;

    // Layout of the anchor: row offset in bits 0 to 7, the two draws in 8 to 11, plant id in 12 to
    // 19, height minus one in 20 to 27, then the flags. The row check limits a plant to 255 rows,
    // so the row offset cannot spill into the draws.
    const uint32_t base = kPlantEntryBit | (uint32_t(plant.plantId & 0xFF) << 12) | r1 << 8 | r2 << 10 |
                          (uint32_t(height - 1) & 0xFF) << 20 | (plant.allowOverlap ? kOverlapEntryBit : 0);
    for (int64_t row = foot; row <= top; ++row) {
        const PlantCellRef_t at = rows.At(placement.x, row, placement.z);
        at.buffer->modelIndex.emplace(at.cell,
                                      Terrain::ModelIndexEntry_t{base | uint32_t(row - foot), 0, uint8_t(slot)});
    }
    return true;
}

// Places a voxel model, taking rotation and the extra state bits from the model seed instead of
// the shared random state. Size, ground, water and room are all checked before anything is
// written.
bool PlaceOneModel(const Terrain& terrain, const SharedPointer<const Item>& handle, const ItemModel& item,
                   const PlantPlacement_t& placement, Terrain::FullChunk_t& section) {
    if (item.fileName.empty())
        return false;
    const SharedPointer<VoxelModel_t> model = VoxelModel_t::Load(item.fileName);
    if (!model)
        return false;
    // The draw picks one of four shifts: bit 0 widens the box by a cell in x, bit 1 in z. A draw
    // of 0.6 gives 2, so only z grows; the cap at 3 handles a draw of exactly 1.
    const uint64_t shift = item.allowShiftedPlacement ? std::min<uint64_t>(3, uint64_t(placement.u * 4.0)) : 0;
    XOrShift_RNG_64 seed(placement.modelSeed);
    const uint64_t rotation = seed.Next() & 3;
    Terrain::Cell_t size = TerrainRecords::GetModelCellBox(model->Extents, (rotation & 1) != 0);
    size.x += int64_t(shift & 1);
    size.z += int64_t(shift >= 2);

    const int64_t x = placement.x, z = placement.z;
    // The footprint must stay within this section's 128 by 128 columns, as neighbouring sections
    // are not written here.
    if (x + size.x > 128 || z + size.z > 128)
        return false;
    const bool inGround = (item.plantFlags & 2) != 0;
    int64_t foot = placement.y;
    // A footprint of several columns takes its foot from the ground heights, so it needs the
    // callback and a height for each column. A single column keeps the given row.
    if (size.x * size.z > 1) {
        uint16_t lowest = kNoGround, highest = 0;
        for (int64_t i = 0; i < size.x; ++i)
            for (int64_t k = 0; k < size.z; ++k) {
                const uint16_t h = placement.groundHeight ? placement.groundHeight(uint8_t(x + i), uint8_t(z + k))
                                                          : kNoGround;
                if (h == kNoGround)
                    return false;
                lowest = std::min(lowest, h);
                highest = std::max(highest, h);
            }
        if (lowest != highest && !inGround)
            return false;
        foot = lowest;
    }
    const int64_t top = foot + size.y - 1;
    const bool inLiquid = (item.plantFlags & 1) != 0;
    if (inLiquid && int64_t(placement.waterLevel) - top - 1 < item.minDistanceFromSurface)
        return false;
    const PlantColumnRows_t rows{section, section.origin.y * 2};
    if (!rows.Holds(foot, top))
        return false;

    const PlantRoomRule_t rule{inLiquid, item.minDistanceFromSurface, item.allowPlantOverlap};
    for (int64_t i = 0; i < size.x; ++i)
        for (int64_t k = 0; k < size.z; ++k) {
            if (!PlantGroundAllowed(rows, placement.allowedGround, x + i, foot, z + k))
                return false;
            std::array<uint64_t, 4> slots{};
            for (int64_t row = foot; row <= top; ++row)
                if (!PlantCellHasRoom(rows.At(x + i, row, z + k), rule, slots))
                    return false;
        }

    uint64_t state = rotation | Terrain::FullChunk_t::kReplaceableModelState;
    if (shift & 1)
        state |= uint64_t(1) << 37;
    if (shift >= 2)
        state |= uint64_t(1) << 38;
    state |= seed.Next() & 0xFFC00000u;
    // Both sections get this same absolute anchor, so the two halves count as one model and the
    // removal below can find it.
    const TerrainModelPosition_t anchor{section.origin.x * 2 + x, section.origin.z * 2 + z, int32_t(foot), 0};
    static const std::vector<uint8_t> kNoData;
    static const std::vector<InventoryItem_t> kNoStacks;
    const bool overlap = item.allowPlantOverlap;
    // The section first: a model it refuses leaves the section below unchanged too. A model the
    // section below refuses is taken out of the section again, so that no half of it stays.
    if (!terrain.PlaceGeneratedModels(section, anchor, model, handle, state, kNoData, kNoStacks, false, false, overlap,
                                      overlap))
        return false;
    if (section.below && foot < section.origin.y * 2 &&
        !terrain.PlaceGeneratedModels(*section.below, anchor, model, handle, state, kNoData, kNoStacks, false, false,
                                      overlap, overlap)) {
        // The section below holds none of it; a model of its own under the same anchor stays.
        Terrain::FullChunk_t* const below = std::exchange(section.below, nullptr);
        section.RemoveModel(anchor, true);
        // The link must be restored before returning, because later placements in this section
        // reach the rows under its bottom through it.
        section.below = below;
        return false;
    }
    return true;
}

}  // namespace

// Looks only at the section's two cell sets. Block kind and model entries are not considered, so
// PlantCellHasRoom tests those separately.
bool IsCellFree(const Terrain::FullChunk_t& section, Terrain::LocalCell_t cell) {
    return section.cellsToReexamine.count(cell) == 0 && section.specialCells.count(cell) == 0;
}

// Returns the lowest clear bit over the four words, or -1 when all 256 are set. With the first
// word full and the second equal to 7, the result is 64 + 3 = 67.
int32_t FindFirstFreeIndex256(const std::array<uint64_t, 4>& words) {
    for (size_t w = 0; w < words.size(); ++w)
        if (words[w] != ~uint64_t(0))
            return int32_t(w * 64) + std::countr_one(words[w]);
    return -1;
}

// Decides ahead of placement whether an item fits. A plant is only checked and reserves nothing; a
// model also gets its box added to the big chunk, as the last step, so a refusal adds no box.
bool ReservePlantSpace(const Terrain& terrain, const SharedPointer<const Item>& item, bool occupied,
                       const Terrain::Cell_t& position, double u, uint64_t orientation, uint16_t waterLevel,
                       Terrain::BigChunkContainer_t& bigChunk, const HeightMap& heights) {
    if (!item)
        return false;
    if (item->GetType() == Item::TypePlant) {
        const auto& plant = static_cast<const ItemPlant&>(*item);
        if (occupied && !plant.allowOverlap)
            return false;
        const int64_t height = PickPlantHeight(plant, u);
        return !((plant.placementFlags & 1) &&
                 int64_t(waterLevel) - height - position.y < plant.minDistanceFromSurface);
    }
    if (item->GetType() != Item::TypeModel)
        return false;
    const auto& modelItem = static_cast<const ItemModel&>(*item);
    if (occupied && !modelItem.allowPlantOverlap)
        return false;
    if (modelItem.fileName.empty())
        return false;
    const SharedPointer<VoxelModel_t> model = VoxelModel_t::Load(modelItem.fileName);
    if (!model)
        return false;
    Terrain::Cell_t size = TerrainRecords::GetModelCellBox(model->Extents, (orientation & 1) != 0);
    if (modelItem.allowShiftedPlacement && u >= 0.5)
        size.x += 1, size.z += 1;
    const int64_t localX = position.x & 127, localZ = position.z & 127;
    if (localX + size.x > 128 || localZ + size.z > 128)
        return false;
    constexpr uint16_t kNoHeight = 0xFFFE;
    uint16_t lowest = 0xFFFF, highest = 0;
    for (int64_t i = 0; i < size.x; ++i)
        for (int64_t k = 0; k < size.z; ++k) {
            const uint16_t h = heights.GetHeight(position.x + i, position.z + k);
            if (h == kNoHeight)
                return false;
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
    if (lowest != highest && !(modelItem.plantFlags & 2))
        return false;
    // The height map gives the top ground row, so the model stands one row higher, matching the 1
    // + Height used by ScatterPlants.
    const int64_t base = int64_t(lowest) + 1;
    if ((modelItem.plantFlags & 1) && int64_t(waterLevel) - size.y - base < modelItem.minDistanceFromSurface)
        return false;
    constexpr uint64_t kPlantBoxMask = 512;
    AddPlacedBoxToBigChunk(terrain, bigChunk, {position.x, base, position.z}, size, kPlantBoxMask);
    return true;
}

// Checks the column range that the narrowing to eight bits relies on, then dispatches by item
// type. Only plants need the random state; a model is placed without one.
bool PlacePlantInChunk(const Terrain& terrain, const SharedPointer<const Item>& item, const PlantPlacement_t& placement,
                       Terrain::FullChunk_t& section) {
    if (!item || placement.x >= 128 || placement.z >= 128)
        return false;
    if (item->GetType() == Item::TypePlant)
        return placement.randomState && PlaceOnePlant(static_cast<const ItemPlant&>(*item), placement, section);
    if (item->GetType() == Item::TypeModel)
        return PlaceOneModel(terrain, item, static_cast<const ItemModel&>(*item), placement, section);
    return false;
}

// Visits every column of the section, draws a plant from its biome's weights and tries to place
// it. The result depends on the exact sequence of draws, so an added, dropped or reordered draw
// changes everything after it.
void PlanetTerrain::ScatterPlants(FullChunk_t& section, const ChunkKey_t& key) const {
    BigPlanetChunk_t* bigChunk = PlanetBigChunks::Get(section.bigChunk);
    if (!bigChunk)
        return;
    const int64_t ox = (key.x - bigChunk->origin.x) * 2, oz = (key.y - bigChunk->origin.y) * 2;
    constexpr int64_t kLastSectionRow = int64_t(GeneratedData::kSide) - 128;
    if (ox < 0 || oz < 0 || ox > kLastSectionRow || oz > kLastSectionRow)
        return;
    const SharedPointer<GeneratedData> data = bigChunk->GetGeneratedData();

    const int64_t size = int64_t(size_);
    // The double modulo brings negative keys into range: with size 1024, -64 becomes 960. Keys a
    // whole planet size apart therefore give the same seed.
    const uint64_t wrappedX = uint64_t(((key.x % size) + size) % size);
    const uint64_t wrappedZ = uint64_t(((key.y % size) + size) % size);
    uint64_t start = wrappedZ << 32 | wrappedX;
    // An xorshift generator seeded with 0 would return 0 forever.
    if (start == 0)
        start = 1;
    XOrShift_RNG_64 rng(start);
    // Plants draw their own bits from this second state, so those draws do not advance the
    // generator that chooses plants and seeds models.
    uint64_t placementState = start;
    auto draw = [&rng] { return std::clamp(double(rng.Next()) * 0x1p-64, 0.0, 1.0); };

    PlantPlacement_t placement;
    placement.randomState = &placementState;
    placement.waterLevel = type_.GroundHeight;
    // The biome the plant was drawn for: a plant keeps to its columns.
    uint16_t drawnBiome = 0;
    // Captures the drawn biome by reference, so it must be set before each placement. A model
    // whose footprint reaches into another biome gets kNoGround there and is refused.
    placement.groundHeight = [&data, &drawnBiome, ox, oz](uint8_t x, uint8_t z) -> uint16_t {
        if (data->Biome(size_t(ox + x), size_t(oz + z)) != drawnBiome)
            return kNoGround;
        return uint16_t(1 + data->Height(ox + x, oz + z));
    };
    for (int64_t i = 0; i < 128; ++i)
        for (int64_t j = 0; j < 128; ++j) {
            // Each column is visited exactly once, with successive steps usually 8 cells apart,
            // which spreads early plants over the section. For example i = 17, j = 35 gives x = 8
            // + 2 = 10 and z = 24 + 1 = 25.
            const int64_t lx = 8 * (i % 16) + j / 16, lz = 8 * (j % 16) + i / 16;
            // Another attempt follows only a successful placement, so whether one plant fits also
            // decides how many draws are used before the next column.
            for (int attempt = 0; attempt < 4; ++attempt) {
                const double u = draw();
                const uint16_t biomeIndex = data->Biome(size_t(ox + lx), size_t(oz + lz));
                const Biome_t* biome = biomeIndex < type_.Biomes.size() ? type_.Biomes[biomeIndex].Biome : nullptr;
                const BiomeBase_t::Plant_t* chosen = nullptr;
                if (biome) {
                    double sum = 0.0;
                    for (const BiomeBase_t::Plant_t& plant : biome->Plants) {
                        const double before = sum;
                        sum += plant.weight;
                        // Weights are not normalised: with 0.1 and 0.2, a draw of 0.25 takes the
                        // second plant and 0.9 takes none. A draw exactly on a boundary goes to
                        // the earlier plant.
                        if (before <= u && u <= sum) {
                            chosen = &plant;
                            break;
                        }
                    }
                }
                const uint16_t h = uint16_t(1 + data->Height(ox + lx, oz + lz));
                // Both values are drawn before the test for a chosen plant, so every attempt uses
                // three draws, even where the biome is missing or nothing was picked.
                placement.u = draw();
                placement.modelSeed = rng.Next();
                if (!chosen)
                    break;
                placement.x = uint16_t(lx), placement.y = h, placement.z = uint16_t(lz);
                placement.allowedGround = &chosen->allowedGround;
                drawnBiome = biomeIndex;
                if (!PlacePlantInChunk(*this, chosen->item, placement, section))
                    break;
            }
        }
}
