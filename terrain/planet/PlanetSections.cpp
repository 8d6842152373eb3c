// Filling one section of a planet chunk: ground and its layers, sea and ice, cover, the row-0
// mark, ore veins, plants, cave tunnels and the terrain objects of the phase copy. Shared with
// the game client cell for cell, so the order of the passes and every value written are fixed.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/Host.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/TerrainCavity.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainSection.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/PlanetChunkContent.h"
#include "terrain/planet/PlanetColumnScratch.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {

constexpr int64_t kSectionSide = 128;
constexpr uint32_t kFullLiquid = 0x400001E0;
constexpr uint32_t kTopLiquid = 0x400001C0;
constexpr uint32_t kBottomRowBit = 0x10000000;
constexpr uint32_t kDeferredTunnel = 1u << 31;
constexpr uint32_t kFloodedTunnel = 1u << 30;

/// What a liquid turns into where it is cold enough.
struct LiquidFreezing_t {
    bool known = false;
    bool freezes = false;  ///< it has a frozen form that is a block
    double freezing = 0.0; ///< kelvin
    uint32_t frozen = 0;
};

/// The freezing of the liquids met in one section, looked up once each.
class LiquidTable_t {
public:
    const LiquidFreezing_t& Of(uint32_t liquid) {
        LiquidFreezing_t& entry = entries_[liquid & 31];
        if (entry.known)
            return entry;
        entry.known = true;
        const ItemBlockLiquid* block = GetLiquidBlock(liquid & 31);
        if (!block || block->frozenItemId == 0)
            return entry;
        entry.freezing = double(block->freezingTemperature);
        const SharedPointer<const Item> frozen = ItemManager::GetItem(block->frozenItemId);
        uint8_t amount = 0;
        entry.freezes = frozen && TerrainRecords::GetBlockValueOfItem(*frozen, 0, entry.frozen, amount);
        return entry;
    }
    /// The top cell of standing `liquid` where the air is `temperature` kelvin.
    uint32_t Surface(uint32_t liquid, double temperature) {
        const LiquidFreezing_t& entry = Of(liquid);
        return entry.freezes && entry.freezing >= temperature ? entry.frozen : (liquid & 31) | kTopLiquid;
    }

private:
    std::array<LiquidFreezing_t, 32> entries_{};
};

}  // namespace

bool PlanetTerrain::GenerateFullChunk(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace,
                                      FullChunk_t& buffer, const Cell_t& position, ChunkContainer_t& chunk,
                                      uint64_t copyIndex, bool plantsWhenEmpty) {
    const SharedPointer<const ChunkContainerPlanet_t> content(chunk.content);
    BigPlanetChunk_t* bigChunk = PlanetBigChunks::Get(buffer.bigChunk);
    const int64_t ox = bigChunk ? 2 * (position.x - bigChunk->origin.x) : -1;
    const int64_t oz = bigChunk ? 2 * (position.z - bigChunk->origin.y) : -1;
    constexpr int64_t kLastSectionRow = int64_t(GeneratedData::kSide) - kSectionSide;
    if (!content || ox < 0 || oz < 0 || ox > kLastSectionRow || oz > kLastSectionRow) {
        // No content or no big chunk: the pipeline never asks for such a section.
        std::fill(buffer.cells.begin(), buffer.cells.end(), 0u);
        return false;
    }
    const SharedPointer<GeneratedData> data = bigChunk->GetGeneratedData();
    const PlanetColumnScratch_t& columns = PlanetColumnScratch_t::Of(workspace);
    const ChunkKey_t key{position.x, position.z};
    const int64_t sea = type_.GroundHeight;
    const int64_t bottom = 2 * position.y;
    const double temperature = double(temperature_);
    LiquidTable_t liquids;

    bool solid = false, cover = false, liquid = false, objects = false;
    int64_t highest = 0;
    for (int64_t x = 0; x < kSectionSide; ++x)
        for (int64_t z = 0; z < kSectionSide; ++z)
            highest = std::max<int64_t>(highest, data->Height(ox + x, oz + z));
    if (sea + 1 < bottom - 1 && highest + 1 < bottom - 1) {
        std::fill(buffer.cells.begin(), buffer.cells.end(), 0u);
    } else {
        // Per row x, the values of its 128 columns, read once.
        std::array<int64_t, kSectionSide> height;
        std::array<const Biome_t*, kSectionSide> biome;
        std::array<uint32_t, kSectionSide> liquidOf, surfaceOf, coverOf;
        for (int64_t x = 0; x < kSectionSide; ++x) {
            for (int64_t z = 0; z < kSectionSide; ++z) {
                const size_t column = size_t(x * kSectionSide + z);
                height[size_t(z)] = data->Height(ox + x, oz + z);
                const uint16_t index = data->Biome(size_t(ox + x), size_t(oz + z));
                biome[size_t(z)] = index < type_.Biomes.size() ? type_.Biomes[index].Biome : nullptr;
                liquidOf[size_t(z)] = biome[size_t(z)] ? biome[size_t(z)]->LiquidBlock : 0;
                surfaceOf[size_t(z)] =
                    liquidOf[size_t(z)] != 0
                        ? liquids.Surface(liquidOf[size_t(z)],
                                          temperature + std::trunc(content->temperatureOffsets[column]))
                        : 0;
                coverOf[size_t(z)] = content->coverBlocks[column];
            }
            for (int64_t y = 0; y < kSectionSide; ++y) {
                const int64_t c = bottom + y;
                uint32_t* row = &buffer.cells[size_t(x * kSectionSide * kSectionSide + y * kSectionSide)];
                for (int64_t z = 0; z < kSectionSide; ++z) {
                    const int64_t h = height[size_t(z)];
                    uint32_t value = 0;
                    if (c <= h) {
                        solid = true;
                        if (const Biome_t* b = biome[size_t(z)])
                            value = b->PickBlockMaterial(uint16_t(h), uint16_t(c), 2 * position.x + x, c,
                                                         2 * position.z + z, columns.layers[size_t(x * kSectionSide + z)], {});
                    } else if (c <= sea && liquidOf[size_t(z)] != 0) {
                        liquid = true;
                        value = c == sea ? surfaceOf[size_t(z)] : (liquidOf[size_t(z)] & 31) | kFullLiquid;
                    } else if ((c > sea && sea <= h) || c <= sea) {
                        // Above dry ground, or under the sea level of a biome without a liquid.
                        if (c == h + 1 && coverOf[size_t(z)] != 0) {
                            value = coverOf[size_t(z)];
                            cover = true;
                        }
                    }
                    row[z] = value;
                }
                if (c == 0)
                    for (int64_t z = 0; z < kSectionSide; ++z)
                        row[z] |= kBottomRowBit;
            }
        }
        if (solid)
            RollChunkContent(*bigChunk, buffer.cells, position, nullptr, {}, 1.0);
        if (solid || liquid || plantsWhenEmpty)
            ScatterPlants(buffer, key);
    }

    // Cave tunnels: those of the slice in key order, the deferred ones after the objects.
    const auto& tunnels = content->tunnelGroups[size_t(position.y / 64) % ChunkContainerPlanet_t::kSlices];
    // A flooded tunnel's top cell freezes by the column's own temperature, not truncated.
    auto surfaceAt = [&](uint32_t groupLiquid, uint8_t x, uint8_t z) {
        return liquids.Surface(groupLiquid, content->temperatureOffsets[size_t(x) * kSectionSide + z] + temperature);
    };
    auto carve = [&](bool deferred) {
        bool metDeferred = false;
        for (const auto& [kind, segments] : tunnels)
            for (const ChunkCave_t& segment : segments) {
                if (((segment.packed & kDeferredTunnel) != 0) != deferred) {
                    metDeferred = metDeferred || (segment.packed & kDeferredTunnel) != 0;
                    continue;
                }
                const bool flooded = (segment.packed & kFloodedTunnel) != 0;
                auto quarter = [&](int shift) { return double(segment.packed >> shift & 0x3FF) * 0.25 - 64.0; };
                TerrainCavity_t cavity;
                cavity.centre = {double(segment.chunkX) + quarter(20), double(segment.section) * 64.0 + quarter(10),
                                 double(segment.chunkZ) + quarter(0)};
                cavity.radii = {segment.radiusX * 0.25f, segment.radiusY * 0.25f, segment.radiusZ * 0.25f};
                if (flooded) {
                    const uint32_t groupLiquid = kind & 0x1F;
                    cavity.fillValue = groupLiquid | kFullLiquid;
                    cavity.fillLevel = int16_t(sea - bottom);
                    // Small enough a capture for the function to keep it without an allocation.
                    cavity.surface = [&surfaceAt, groupLiquid](uint8_t x, uint8_t z) { return surfaceAt(groupLiquid, x, z); };
                }
                CarveCavity(*this, buffer, {position.x, position.y, position.z}, cavity, NoiseCaches::CaveNoise);
            }
        return metDeferred;
    };
    const bool deferredLeft = carve(false);

    // Terrain objects of the phase copy's slice; landscape providers only lend their maps.
    const auto variant = content->variantObjects.find(copyIndex);
    const ChunkContainerPlanet_t::SliceList_t* listed =
        variant != content->variantObjects.end()
            ? &variant->second[size_t(position.y / 64) % ChunkContainerPlanet_t::kSlices]
            : nullptr;
    if (listed && !listed->empty()) {
        PlanetSectionGround_t ground = PlanetChunkContent::GroundOf(*this, *data, bigChunk->origin, key, bottom);
        PlanetChunkObjectsHost& host = Host<PlanetChunkObjectsHost>::Get();
        for (const ChunkContainerPlanet_t::SliceObject_t& object : *listed) {
            const TerrainObjectGenerateInfo& record = object.record;
            if (record.flags & TerrainObjectGenerateInfo::kProviderNeededFlag)
                continue;
            ground.landscape = nullptr;
            if (record.flags & TerrainObjectGenerateInfo::kStandsOnLandscapeFlag)
                if (const auto map = content->landscapeMaps.find(PlanetChunkContent::LandscapeKeyOf(record.flags));
                    map != content->landscapeMaps.end())
                    ground.landscape = &map->second;
            const VECTOR3<int64_t> relative{record.position.x - 2 * position.x, record.position.y - bottom,
                                            record.position.z - 2 * position.z};
            objects = host.GenerateObject(memory, buffer, ground, relative, record, content->coverBlocks) || objects;
        }
    }

    if (deferredLeft)
        carve(true);
    return solid || cover || liquid || objects || !tunnels.empty();
}
