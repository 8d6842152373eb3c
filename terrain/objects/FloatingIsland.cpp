// Floating islands: a round lump of land of its own biome 100 cells above the highest ground
// under it, shaped by two octave noises, with parts set down at its rim and at most one nested
// point of interest on its top. Every operation rebuilds the island from its seed.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "core/Random.h"
#include "terrain/NpcSpawning.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/objects/CombinedSearch.h"
#include "terrain/objects/FloatingIsland.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PerlinNoise.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PlantScatter.h"
#include "terrain/Terrain.h"

namespace {

using Objects_t = std::vector<TerrainObjectGenerateInfo>;

/// Cells between the highest ground under the island and the island's box.
constexpr int64_t kLift = 100;
/// Cells the top of the island lies above its box's base plus a quarter of its side.
constexpr int64_t kTopLift = 20;
/// The recursive placement's budget for the parts attached to a rim part.
constexpr uint64_t kRimBudget = 100000;
// Both marks have a bit inside the 0x18 that MarkOnIsland tests (0x10 and 0x08), so an object that
// carries either one is not marked again.
constexpr uint32_t kIslandMark = 0xB0, kOnIslandMark = 0xA8;
// An empty cell still carries a height: it is stored as height minus kEmpty in 16 bits and read
// back by subtracting kEmpty once more. This works because the two subtractions add up to a
// multiple of 65536.
constexpr uint16_t kEmpty = HeightMap::kEmpty;

} // namespace

// Both noises draw from the one engine, so the order engine, first, second is part of the shape.
// Only the low 32 bits of the seed count.
IslandShape_t::IslandShape_t(uint64_t seed, uint64_t side)
    : engine_(uint32_t(seed)), first_(engine_), second_(engine_),
      noise1_(&first_, 10, 2.0 / double(side), 1.0), noise2_(&second_, 10, 2.0 / double(side), 10.0) {}

// Decides whether a column belongs to the island. Only differences to x0 and z0 enter, so world
// and chunk-local coordinates give the same cell as long as both use the same frame.
IslandShape_t::Cell_t IslandShape_t::At(int64_t x, int64_t z, int64_t x0, int64_t z0, double halfX, double halfZ,
                                        double quarter) const {
    const double u = (double(x - x0) - halfX) / halfX, v = (double(z - z0) - halfZ) / halfZ;
    const double r = std::sqrt(u * u + v * v);
    if (r > 1)
        return {};
    // Falls from 1 at the centre to 0 at the rim. With half = 40, a cell 20 off the centre along x
    // has r = 0.5 and f = 0.707, so it is land where the first noise exceeds about 0.043.
    const double f = std::cos(r * std::numbers::pi / 2);
    const double px = double(x - x0) - halfX + quarter, pz = double(z - z0) - halfZ + quarter;
    const double a = noise1_.Get(px, pz) - 0.75 + f;
    const double m = std::min(a, f);
    // Written as a negation so that a NaN counts as outside too. What passes is a depth above 0
    // and at most 1, because f caps it.
    if (!(m > 0))
        return {};
    return {true, m, int64_t(std::trunc(noise2_.Get(px, pz)))};
}

// Puts the island number into bits 9 to 23, which hold 0 to 32767. Number 5 with mark 0xB0 gives
// 0xA00 | 0xB0 = 0xAB0. Flags already marked come back unchanged, so the first mark stays.
uint32_t MarkOnIsland(uint32_t flags, int32_t island, uint32_t mark) {
    if (flags & 0x18)
        return flags;
    return flags | ((uint32_t(island) << 9) & 0xFFFE00) | mark;
}

// Repeats the first draw of GenerateLayout, which lets the side be recovered from the stored seed
// alone. The factor 2 comes before the truncation: a drawn 40.3 gives 80 cells.
uint64_t TerrainObjectFloatingIsland::GetSide(uint64_t seed) const {
    std::mt19937_64 engine = CreateSeededRandomEngine(seed);
    return uint64_t(2 * RandomRealInRange(engine, diameterMin, diameterMax));
}

// Fails only before anything is written to `placed` or the island counter moves. Once the island
// is placed the result is true, even if no nested point of interest fits.
bool TerrainObjectFloatingIsland::GenerateLayout(const PoILayoutArgs_t& args) const {
    if (args.heights == nullptr || args.placed == nullptr || args.objects == nullptr || args.grid == nullptr)
        return false;
    const HeightMap& heights = *args.heights;
    std::mt19937_64 engine = CreateSeededRandomEngine(args.seed);
    // Must stay the first draw from this engine and keep this formula, or GetSide would report
    // another side for the same seed.
    const int64_t n = int64_t(2 * RandomRealInRange(engine, diameterMin, diameterMax));
    const int64_t x0 = args.anchor.x - n / 2, z0 = args.anchor.z - n / 2;
    uint16_t highest = 0;
    for (int64_t x = x0; x < x0 + n; ++x)
        for (int64_t z = z0; z < z0 + n; ++z) {
            // The whole square needs ground, including the corners that the round island never
            // covers; one missing or empty cell rejects the site.
            if (!heights.ContainsCell(x, z) || heights.IsEmptyAt(x, z))
                return false;
            highest = std::max(highest, heights.GetHeight(x, z));
        }
    int32_t unnumbered = 0;
    int32_t& counter = args.islandCounter ? *args.islandCounter : unnumbered;
    // Without a shared counter, the island gets number 0.
    const int32_t number = counter++;
    const int64_t y0 = int64_t(highest) + kLift;
    TerrainObjectGenerateInfo island;
    island.instanceWord = args.seed;
    island.objectId = ID;
    island.position = {x0, y0, z0};
    // The top level lies n / 4 + 20 above the base, which leaves 22 cells of the box for the
    // second noise. With n = 80 the box is 62 high and the top level is at 40.
    island.size = {n, n / 4 + 42, n};
    island.flags = MarkOnIsland(0, number, kIslandMark);
    args.placed->push_back(island);

    // The island's top (its own surface) and the ground beside and under it, empty where the
    // other one has ground.
    const IslandShape_t shape(args.seed, uint64_t(n));
    TerrainObjectHeightMap top(x0, z0, n, n, number, 1), ground(x0, z0, n, n, number, HeightMap::kGroundLayer);
    const double half = double(n) / 2, quarter = double(n) / 4;
    for (int64_t z = z0; z < z0 + n; ++z)
        for (int64_t x = x0; x < x0 + n; ++x) {
            // Rows run along x here: with n = 80, the cell 3 along x and 2 along z is 163. The
            // chunk maps further down are indexed the other way round, x * 128 + z.
            const size_t at = size_t((z - z0) * n + (x - x0));
            const uint16_t h = heights.GetHeight(x, z);
            const IslandShape_t::Cell_t cell = shape.At(x, z, x0, z0, half, half, quarter);
            if (cell.inside) {
                // With highest ground 500 and n = 80, y0 is 600 and the surface is 640 plus the
                // noise. GetLandscapeMaps, PrepareChunk and Generate repeat this sum and have to
                // change with it.
                const uint16_t w = uint16_t(y0 + n / 4 + cell.noise + kTopLift);
                top.heights[at] = w;
                ground.heights[at] = uint16_t(w - kEmpty);
            } else {
                top.heights[at] = uint16_t(h - kEmpty);
                ground.heights[at] = h;
            }
        }

    std::vector<HostPartGroup_t> groups;
    const auto rim = byCategory.find("top");
    // Rim parts serve only as hosts for a nested point of interest, so without candidates the
    // search is skipped.
    if (!poiIds.empty() && rim != byCategory.end() && !rim->second.empty()) {
        HostPartGroup_t group;
        group.chosen = 0;
        for (const Part_t& part : rim->second) {
            const TerrainObject* type = args.objects->Find(part->ID);
            if (type == nullptr)
                continue;
            // Tries one rim part at one column and tells the scan whether to stop. It stops as
            // soon as the part itself stands; an option is added only if its attached parts could
            // be expanded as well.
            const auto place = [&](int64_t x, int64_t z, uint32_t rotation) {
                // Each try consumes a draw, so the order and step of the scans below influence
                // every later random choice of the layout.
                const uint64_t seed = engine();
                const uint16_t stored = top.GetHeight(x, z);
                // An empty cell of the top map yields the ground height stored in it.
                const int64_t height = stored >= kEmpty ? int64_t(stored) - kEmpty : stored;
                auto tryArgs = TerrainObject::TryGenerateArgs_t::ForLayout(args, {x, height, z}, seed, rotation, args.grid);
                tryArgs.heights = &top;
                Objects_t first;
                if (!TryGenerateInJob(*type, tryArgs, first))
                    return false;
                CombinedSearch_t search;
                search.base = this;
                search.terrain = args.terrain;
                search.types = args.objects;
                search.insideHeights = &ground;
                search.outsideHeights = args.heights;
                search.biomes = args.biomes;
                search.random = &engine;
                search.checkPlacement = true;
                // Options are alternatives, of which at most one is used, so each try gets its own
                // layer over the shared grid, dropped when the try ends.
                PlacementGrid_t trial = PlacementGrid_t::LayerOver(*args.grid);
                uint64_t budget = kRimBudget, attached = 0;
                CombinedConnectionData_t bookkeeping;
                Objects_t rest;
                if (ExpandPart(search, false, part, first, trial, rest, budget, 0, attached, bookkeeping, false)) {
                    HostPartOption_t option;
                    // Counted before `first` is moved from; it tells the part's own objects from
                    // the attached ones that follow them.
                    option.count = first.size();
                    option.parts = std::move(first);
                    option.parts.insert(option.parts.end(), rest.begin(), rest.end());
                    for (const PathConnection_t& road : part->pathConnections)
                        option.roadChoices.push_back({road.From, road.ID});
                    group.options.push_back(std::move(option));
                }
                // The rim is found once the part itself stands, attached parts or not.
                return true;
            };
            // Four scans move inward from the low x, high x, low z and high z sides, each with its
            // own rotation, and a line ends at the first column where the part stands. A side of
            // 80 gives 10 lines per scan, so up to 40 options per part.
            for (int64_t z = z0; z < z0 + n; z += 8)
                for (int64_t x = x0; x < x0 + n && !place(x, z, 3); ++x) {}
            for (int64_t z = z0; z < z0 + n; z += 8)
                for (int64_t x = x0 + n - 1; x >= x0 && !place(x, z, 4); --x) {}
            for (int64_t x = x0; x < x0 + n; x += 8)
                for (int64_t z = z0; z < z0 + n && !place(x, z, 1); ++z) {}
            for (int64_t x = x0; x < x0 + n; x += 8)
                for (int64_t z = z0 + n - 1; z >= z0 && !place(x, z, 2); --z) {}
        }
        if (!group.options.empty())
            groups.push_back(std::move(group));
    }

    // A working copy, because the loop needs it to shrink until a candidate succeeds or none is
    // left; the draw is the only step that can remove an id.
    std::vector<uint64_t> ids = poiIds;
    std::set<uint64_t> excluded = args.excluded ? *args.excluded : std::set<uint64_t>{};
    // Handing this island's own ID down with the caller's exclusions is meant for the layouts
    // below, which could otherwise choose the same island again.
    excluded.insert(ID);
    while (!ids.empty()) {
        const uint64_t id = NpcSpawning::GetRandomElementFromVector(ids, engine);
        const TerrainObject* type = args.objects->Find(id);
        const auto* poi = dynamic_cast<const TerrainObjectPoI*>(type);
        // The cast also admits derived classes; the type code narrows the choice to one kind.
        if (poi == nullptr || type->GetTypeID() != TerrainObjectPoI::kTypeCode || id == ID ||
            (args.excluded && args.excluded->contains(id)))
            continue;
        PoILayoutArgs_t inner;
        inner.terrain = args.terrain;
        inner.objects = args.objects;
        // The nested layout sees the island's top as its terrain and keeps the island's anchor,
        // which is the centre of the square.
        inner.heights = &top;
        inner.biomes = args.biomes;
        inner.anchor = args.anchor;
        inner.seed = engine();
        inner.bigChunkOrigin = args.bigChunkOrigin;
        inner.islandCounter = args.islandCounter;
        inner.hostGroups = &groups;
        inner.grid = args.grid;
        // Fresh for each candidate, so a layout that fails halfway leaves no parts behind for the
        // next one.
        Objects_t own;
        std::vector<NestedPoI_t> deeper;
        inner.placed = &own;
        inner.nested = &deeper;
        inner.excluded = &excluded;
        if (!poi->GenerateLayoutInJob(inner))
            continue;
        NestedPoI_t entry{id, {}};
        for (TerrainObjectGenerateInfo& part : own) {
            const TerrainObject* partType = args.objects->Find(part.objectId);
            // Parts are dropped one at a time; the rest of the nested layout is kept.
            if (partType == nullptr || part.position.z < 0 ||
                (args.terrain && !args.terrain->IsValidColumn(part.position.x, part.position.z + part.size.z)))
                continue;
            bool free = true;
            for (const TerrainObject::AABB_t& box : partType->GetAABBs(part.position, part.size, part.instanceWord))
                free = free && !args.grid->Intersects(box.position, box.size, box.collisionMask, {});
            if (!free)
                continue;
            part.flags = MarkOnIsland(part.flags, number, kOnIslandMark);
            entry.parts.push_back(part);
        }
        for (NestedPoI_t& below : deeper)
            for (TerrainObjectGenerateInfo& part : below.parts)
                part.flags = MarkOnIsland(part.flags, number, kOnIslandMark);
        // The choice is read only after the nested layout has run. A negative or too large index
        // means that the group adds nothing.
        for (HostPartGroup_t& group : groups) {
            if (group.chosen < 0 || size_t(group.chosen) >= group.options.size())
                continue;
            // Copied, so the marking leaves the option itself untouched.
            for (TerrainObjectGenerateInfo part : group.options[size_t(group.chosen)].parts) {
                part.flags = MarkOnIsland(part.flags, number, kOnIslandMark);
                entry.parts.push_back(std::move(part));
            }
        }
        if (args.nested) {
            args.nested->insert(args.nested->end(), deeper.begin(), deeper.end());
            args.nested->push_back(std::move(entry));
        }
        // The first layout that succeeds ends the search, even if all of its parts were dropped
        // above.
        break;
    }
    return true;
}

// Rebuilds the surface from the placed record, whose instanceWord is the layout seed. Both results
// are null unless the square lies fully inside the base map: with maxX = 1000 and n = 80, x0 = 920
// still fits and 921 does not.
std::pair<std::shared_ptr<const HeightMap>, std::shared_ptr<const BiomeMap>>
TerrainObjectFloatingIsland::GetLandscapeMaps(const HeightMap& base, const TerrainObjectGenerateInfo& placed) const {
    const int64_t n = int64_t(GetSide(placed.instanceWord));
    const HeightMap::Bounds_t bounds = base.GetBounds();
    const int64_t x0 = placed.position.x, z0 = placed.position.z;
    if (n <= 0 || x0 < bounds.minX || z0 < bounds.minZ || x0 + n > bounds.maxX || z0 + n > bounds.maxZ)
        return {nullptr, nullptr};
    const IslandShape_t shape(placed.instanceWord, uint64_t(n));
    auto values = std::make_shared<std::vector<uint16_t>>(size_t(n * n));
    const double half = double(n) / 2, quarter = double(n) / 4;
    for (int64_t z = z0; z < z0 + n; ++z)
        for (int64_t x = x0; x < x0 + n; ++x) {
            const IslandShape_t::Cell_t cell = shape.At(x, z, x0, z0, half, half, quarter);
            (*values)[size_t((z - z0) * n + (x - x0))] =
                cell.inside ? uint16_t(placed.position.y + n / 4 + cell.noise + kTopLift)
                            : uint16_t(base.GetHeight(x, z) - kEmpty);
        }
    auto heights = std::make_shared<TerrainObjectHeightMapEx>(base, x0, z0, n, n, std::move(values), 1, 0);
    BiomeIdentifierSingleBase& identifier = *biome;
    auto biomes = std::make_shared<TerrainObjectBiomeMapSingle>(identifier.GetBiome(), biome.get());
    return {std::move(heights), std::move(biomes)};
}

// Writes the island's columns into the chunk's 128 by 128 maps; `position` is relative to the
// chunk and may be negative.
void TerrainObjectFloatingIsland::PrepareChunk(const ChunkHeightMap&, const VECTOR3<int64_t>& position,
                                               const VECTOR3<int64_t>& size, uint64_t seed,
                                               ChunkPreparation_t& map) const {
    const int64_t n = std::min(size.x, size.z);
    if (n <= 0)
        return;
    const int64_t t = std::min(n / 4, size.y);
    // The cast changes nothing, as the constructor keeps the same 32 bits; the shape equals that
    // of the layout.
    const IslandShape_t shape{uint32_t(seed), uint64_t(n)};
    // Taken before the push_back at the end, so the cells point to the entry appended there.
    // Nothing else may be appended in between.
    const uint16_t index = uint16_t(map.biomes.size());
    // Clips the island to the chunk: position.x = -30 with a size of 80 covers x = 0 to 49. The
    // shape still gets the unclipped position, which makes neighbouring chunks meet without a
    // seam.
    for (int64_t x = std::max<int64_t>(0, position.x); x < std::min<int64_t>(128, position.x + size.x); ++x)
        for (int64_t z = std::max<int64_t>(0, position.z); z < std::min<int64_t>(128, position.z + size.z); ++z) {
            const IslandShape_t::Cell_t cell = shape.At(x, z, position.x, position.z, double(size.x) / 2,
                                                        double(size.z) / 2, double(n) / 4);
            if (!cell.inside)
                continue;
            map.heights[size_t(x * 128 + z)] = uint16_t(t + position.y + cell.noise + kTopLift);
            map.biomeIndices[size_t(x * 128 + z)] = index;
        }
    map.biomes.push_back(biome->GetBiome());
}

// Fills the island's solid cells and, one cell above the surface, its cover and plants. The shape
// is computed again from the seed, so the result does not depend on PrepareChunk having run.
void TerrainObjectFloatingIsland::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap&,
                                           const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                           uint64_t seed, uint32_t, const CoverMaterialBlock_t*,
                                           const std::string&) const {
    const int64_t n = std::min(size.x, size.z);
    if (n <= 0)
        return;
    const BiomeBase_t& ground = *biome->GetBiome();
    const int64_t t = std::min(n / 4, size.y);
    const IslandShape_t shape{uint32_t(seed), uint64_t(n)};
    const auto* planet = dynamic_cast<const PlanetTerrain*>(chunk.terrain);
    const int64_t reference = planet ? planet->GetGroundHeight() : 0;
    // Chunk origins count in steps of two cells, hence the doubling here and for ax and az below.
    const int64_t bottom = chunk.origin.y * 2;
    const double halfX = double(size.x) / 2, halfZ = double(size.z) / 2, quarter = double(n) / 4;
    const auto cellAt = [&](int64_t x, int64_t y, int64_t z) -> uint32_t& {
        return chunk.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };
    // What a plant asks of the ground under a column: the first free cell above the island's top.
    const GroundHeightSource_t islandGround = [&](uint8_t x, uint8_t z) -> uint16_t {
        // Computes the shape anew because a plant may ask about columns other than the one being
        // filled.
        const IslandShape_t::Cell_t cell = shape.At(x, z, position.x, position.z, halfX, halfZ, quarter);
        return cell.inside ? uint16_t(bottom + position.y + t + cell.noise + kTopLift + 1) : kNoGround;
    };
    for (int64_t x = std::max<int64_t>(0, position.x); x < std::min<int64_t>(128, position.x + size.x); ++x)
        for (int64_t z = std::max<int64_t>(0, position.z); z < std::min<int64_t>(128, position.z + size.z); ++z) {
            const IslandShape_t::Cell_t cell = shape.At(x, z, position.x, position.z, halfX, halfZ, quarter);
            if (!cell.inside)
                continue;
            // The small exponent makes the island thicken quickly behind its edge: with t = 20, a
            // depth of 0.1 already gives about 9 cells, and a depth of 1 gives 20.
            const double thickness = std::pow(cell.depth, 0.33) * double(t);
            const int64_t yTop = cell.noise + position.y + t + kTopLift;
            const int64_t top = bottom + yTop;
            // Seeded by the column's index, so a column's layers and plants do not depend on which
            // columns were filled before it.
            XOrShift_RNG_64 column{uint64_t(x * 128 + z)};
            column.Discard(5);
            LayerThicknesses layers;
            ground.ComputeLayerThicknesses(column, int16_t(top - reference), 0, 0, layers);
            const int64_t ax = 2 * chunk.origin.x + x, az = 2 * chunk.origin.z + z;
            // Runs from the underside to one cell above the surface. If yTop is 127, that extra
            // cell falls outside this chunk; in the chunk above the same surface is at -1 and the
            // cell is handled at y = 0.
            for (int64_t y = std::max<int64_t>(0, yTop - int64_t(thickness)); y < std::min<int64_t>(yTop + 2, 128); ++y) {
                const int64_t depth = yTop - y;
                if (depth >= 0) {
                    cellAt(x, y, z) =
                        ground.PickBlockMaterial(uint16_t(top), uint16_t(bottom + y), ax, bottom + y, az, layers, {});
                    continue;
                }
                // Uses the coordinates of the surface cell below, not of the cover cell itself; a
                // result of 0 leaves the cell as it was.
                const uint32_t material = PickWeightedMaterial(ground.CoverMaterials, ax, bottom + y - 1, az);
                if (material != 0)
                    cellAt(x, y, z) = 0xA0000060u | (material & 31);
                // Works on a copy of the state, so the column's generator does not advance. Three
                // steps give the plant choice, the placement value and the state handed to the
                // placement.
                uint64_t state = column.GetState();
                XOrShift_RNG_64 steps{state};
                // Scaling by 2^-64 maps the step to 0 to 1; the largest values round up to exactly
                // 1.
                const double pick = std::clamp(double(steps.Next()) * 0x1p-64, 0.0, 1.0);
                const double u = std::clamp(double(steps.Next()) * 0x1p-64, 0.0, 1.0);
                state = steps.Next();
                double sum = 0;
                const BiomeBase_t::Plant_t* chosen = nullptr;
                for (const BiomeBase_t::Plant_t& plant : ground.Plants) {
                    // Walks the running sum of weights. With weights 0.2 and 0.3, a pick of 0.4
                    // takes the second plant and 0.7 takes none, so weights that add up to less
                    // than 1 leave some columns bare.
                    if (pick >= sum && pick <= sum + plant.weight) {
                        chosen = &plant;
                        break;
                    }
                    sum += plant.weight;
                }
                if (chosen == nullptr || !chosen->item || chunk.terrain == nullptr)
                    continue;
                PlantPlacement_t placement;
                placement.x = uint16_t(x);
                // x and z stay relative to the chunk, while y is an absolute height like the
                // ground height and water level given below.
                placement.y = uint16_t(bottom + y);
                placement.z = uint16_t(z);
                placement.allowedGround = &chosen->allowedGround;
                // Points to a local of this iteration, so the placement must not be kept beyond
                // the call.
                placement.randomState = &state;
                placement.u = u;
                placement.modelSeed = uint64_t(x * 128 + z);
                placement.waterLevel = uint16_t(reference);
                placement.groundHeight = islandGround;
                PlacePlantInChunk(*chunk.terrain, chosen->item, placement, chunk);
            }
        }
}
