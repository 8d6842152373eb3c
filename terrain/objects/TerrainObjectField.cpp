// Fields of plants: the rectangle a placement takes, the ground and plants it writes into a
// chunk, and its plants as spawn definitions. Every operation chooses the plant from the seed
// the same way, so all of them agree on one placement.
#include <algorithm>
#include <cmath>
#include <random>

#include "core/Random.h"
#include "items/Item.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/VoxelModel.h"

namespace {

// A model's half-extent (world units) as cells; 0 for a value a model file should not hold.
int64_t FieldFootprintCells(double halfExtent) {
    // A half-extent h spans 2h world units, and a cell is half a unit, so the full width is 4h
    // cells: 0.3 gives 1.2, rounded up to 2.
    const double cells = std::ceil(4 * halfExtent);
    // The negated test also catches NaN, for which both comparisons are false. It must come before
    // the cast, because converting a double that does not fit in int64_t is undefined.
    if (!(cells >= 0 && cells <= 4096))
        return 0;
    // A flat model still takes one cell, so 0 is left to mean a refused value and callers can
    // divide by the footprint.
    return std::max<int64_t>(int64_t(cells), 1);
}

// Whether the plant of a field stands at (x, z): on its footprint grid, in a planted column and row.
bool FieldPlantsAt(const TerrainObjectField::PlantChoice_t& choice, int64_t x, int64_t z, int64_t originX,
                   int64_t originZ) {
    // The caller has already checked that the choice holds a plant.
    const TerrainObjectField::FieldPlant_t& plant = *choice.plant;
    // Footprints line up with multiples of X and Z, while the pattern of rows and paths is counted
    // in footprints from the field's origin. With X = 2, ColumnWidth 3, PathColumnWidth 1 and
    // originX = 10, the columns at 10, 12 and 14 are planted, 16 is path and 18 is planted again.
    // Both callers start at or after the origin, so the differences are never negative.
    return x % choice.X == 0 && z % choice.Z == 0 &&
           ((x - originX) / choice.X) % (int64_t(plant.PathColumnWidth) + plant.ColumnWidth) < plant.ColumnWidth &&
           ((z - originZ) / choice.Z) % (int64_t(plant.PathRowWidth) + plant.RowWidth) < plant.RowWidth;
}

// The end of a placement's extent; false for a damaged record whose end does not fit.
bool FieldEnd(int64_t start, int64_t size, int64_t& end) { return size >= 0 && !__builtin_add_overflow(start, size, &end); }

} // namespace

TerrainObjectField::TerrainObjectField(uint64_t id, uint16_t minWidth, uint16_t maxWidth, uint16_t minDepth,
                                       uint16_t maxDepth, uint32_t ground, std::vector<FieldPlant_t> fieldPlants)
    : TerrainObject(id), widthMin(minWidth), widthMax(maxWidth), depthMin(minDepth), depthMax(maxDepth),
      groundBlock(ground), plants(std::move(fieldPlants)) {}

// Defined here, where Item and VoxelModel_t are complete; the header only declares them.
TerrainObjectField::~TerrainObjectField() = default;

// Takes exactly one value from `random`, whatever the outcome. TryGenerate goes on drawing from
// the same generator, so another draw in here would change the size of every field.
TerrainObjectField::PlantChoice_t TerrainObjectField::ChoosePlant(XOrShift_RNG_64& random) const {
    // The 64 random bits become a fraction. The largest values round up to exactly 1.0 as a
    // double, so both ends of the range can occur.
    const double u0 = double(random.Next()) * 0x1p-64;
    double u = std::clamp(u0, 0.0, 1.0);
    const FieldPlant_t* chosen = nullptr;
    for (const FieldPlant_t& plant : plants) {
        // Walks the probabilities as adjoining intervals. With 0.3 and 0.7, a draw of 0.5 passes
        // the first plant, becomes 0.2 and takes the second.
        if (u <= plant.probability) {
            chosen = &plant;
            break;
        }
        u -= plant.probability;
    }
    // An unusable plant is not replaced by another one: the placement stays without a plant. The
    // same happens when the probabilities add up to less than the draw.
    if (chosen == nullptr || !chosen->definition || chosen->definition->GetType() != Item::TypeModel ||
        !chosen->model)
        return {};
    PlantChoice_t choice;
    choice.X = FieldFootprintCells(chosen->model->Extents.x);
    choice.H = FieldFootprintCells(chosen->model->Extents.y);
    choice.Z = FieldFootprintCells(chosen->model->Extents.z);
    // A damaged model gives no footprint to lay the rows out on.
    if (choice.X == 0 || choice.H == 0 || choice.Z == 0)
        return {};
    // Points into `plants`, which is const, so the choice stays valid as long as the field object
    // lives. A null plant is how callers recognise a failed choice.
    choice.plant = chosen;
    return choice;
}

bool TerrainObjectField::TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const {
    if (args.openConnections != nullptr && !args.openConnections->empty())
        return false;
    // Generate and FindPlacedElementsB start from the same seed and call ChoosePlant first too;
    // drawing anything before it here would give them another plant.
    XOrShift_RNG_64 random(args.seed);
    const PlantChoice_t choice = ChoosePlant(random);
    if (choice.plant == nullptr)
        return false;
    // Modes 1 and 2 keep width on x, modes 3 and 4 swap width and depth, and the others draw. That
    // extra draw comes before the sizes, so one seed can give different sizes in different modes.
    bool turned = args.mode == 3 || args.mode == 4;
    if (args.mode != 1 && args.mode != 2 && !turned)
        turned = UniformIntInRange(random, 0, 1) == 1;
    int64_t sizeX = 0, sizeZ = 0;
    if (!turned) {
        sizeX = int64_t(UniformIntInRange(random, widthMin, widthMax));
        sizeZ = int64_t(UniformIntInRange(random, depthMin, depthMax));
    } else {
        sizeX = int64_t(UniformIntInRange(random, depthMin, depthMax));
        sizeZ = int64_t(UniformIntInRange(random, widthMin, widthMax));
    }
    int64_t x = args.position.x, z = args.position.z;
    // Mode 0 centres the rectangle on the position; in the other modes the position is its low
    // corner.
    if (args.mode == 0) {
        x -= sizeX / 2;
        z -= sizeZ / 2;
    }
    // Puts the corner on the footprint grid that FieldPlantsAt tests: with X = 3, x = 10 becomes
    // 9.
    x -= x % choice.X;
    z -= z % choice.Z;
    // Only whole footprints remain: 14 cells at X = 3 become 12. A side shorter than one footprint
    // becomes 0, the loops below find no ground and the placement fails.
    sizeX -= sizeX % choice.X;
    sizeZ -= sizeZ % choice.Z;

    const HeightMap* heights = args.heights;
    const bool strict = args.checkPlacement;
    bool anyGround = false;
    uint16_t lowest = 0xFFFF, highest = 0;
    for (int64_t i = 0; i < sizeX; ++i)
        for (int64_t j = 0; j < sizeZ; ++j) {
            const int64_t cx = x + i, cz = z + j;
            if (heights == nullptr || !heights->ContainsCell(cx, cz) || heights->IsEmptyAt(cx, cz)) {
                if (strict)
                    return false;
                continue;
            }
            const uint16_t h = heights->GetHeight(cx, cz);
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
            anyGround = true;
        }
    // Without a single column of ground the record would span a negative height.
    if (!anyGround)
        return false;
    // Appended only after every check has passed, so a false return leaves `result` unchanged.
    TerrainObjectGenerateInfo& record = result.emplace_back();
    // The seed is all the record keeps of the plant; FindPlacedElementsB draws the same one from
    // it again.
    record.instanceWord = args.seed;
    record.objectId = ID;
    record.position = {x, lowest, z};
    // Ground from 20 to 23 with a plant 4 high gives 4 + 3 + 1 = 8 layers, 20 to 27: the plant on
    // the highest column fills 24 to 27.
    record.size = {sizeX, std::max<int64_t>(choice.H, 1) + highest - lowest + 1, sizeZ};
    return true;
}

// Works in cells relative to the chunk, so `position` may be negative or the end beyond 128 when
// the field reaches into neighbouring chunks.
void TerrainObjectField::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights,
                                  const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, uint64_t seed,
                                  uint32_t, const CoverMaterialBlock_t*, const std::string&) const {
    // The bits of a cell that survive both the new ground and the clearing above it.
    constexpr uint32_t kKept = 0x18000000;
    XOrShift_RNG_64 random(seed);
    const PlantChoice_t choice = ChoosePlant(random);
    if (choice.plant == nullptr)
        return;
    int64_t endX = 0, endZ = 0;
    if (!FieldEnd(position.x, size.x, endX) || !FieldEnd(position.z, size.z, endZ))
        return;
    // Supplies the rotations, one draw after another in loop order, so changing the order of the
    // loops below changes how the plants are turned.
    std::mt19937_64 engine = CreateSeededRandomEngine(seed);
    // The casts to uint8_t would wrap a coordinate outside the chunk onto another cell, so every
    // use first passes the clipping or inChunk.
    const auto cell = [&](int64_t x, int64_t y, int64_t z) -> uint32_t& {
        return chunk.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };
    const auto inChunk = [](int64_t v) { return v >= 0 && v <= 127; };
    static const std::vector<uint8_t> kNoData;
    static const std::vector<InventoryItem_t> kNoStacks;
    // A field from x = 100 to 160 fills 100 to 127 here; the next chunk sees it from -28 to 32 and
    // fills 0 to 31.
    const int64_t firstX = std::max<int64_t>(position.x, 0), lastX = std::min<int64_t>(endX, 128);
    const int64_t firstZ = std::max<int64_t>(position.z, 0), lastZ = std::min<int64_t>(endZ, 128);
    // The ground of every column first: clearing the cell above a column removes the models
    // there, which would take away the plants of wider footprints planted on earlier columns.
    for (int64_t x = firstX; x < lastX; ++x)
        for (int64_t z = firstZ; z < lastZ; ++z) {
            const int64_t h = heights.GetHeight(uint64_t(x), uint64_t(z));
            // The ground and the cell above it are tested separately, since they can lie in
            // different chunks: at h = 127 the ground is laid here but the cell above is outside.
            if (inChunk(h))
                cell(x, h, z) = groundBlock | (cell(x, h, z) & kKept);
            if (inChunk(h + 1)) {
                cell(x, h + 1, z) &= kKept;
                chunk.RemoveModelsAt({uint8_t(x), uint8_t(h + 1), uint8_t(z)}, false);
            }
        }
    for (int64_t x = firstX; x < lastX; ++x)
        for (int64_t z = firstZ; z < lastZ; ++z) {
            const int64_t h = heights.GetHeight(uint64_t(x), uint64_t(z));
            if (!FieldPlantsAt(choice, x, z, position.x, position.z))
                continue;
            // A footprint across the chunk's edge is planted by neither chunk.
            int64_t ground = h;
            bool inside = true;
            for (int64_t i = x; i < std::min(x + choice.X, endX) && inside; ++i)
                for (int64_t k = z; k < std::min(z + choice.Z, endZ); ++k) {
                    // Tested before the height is read, so the height map is only asked for
                    // columns of this chunk.
                    if (!inChunk(i) || !inChunk(k)) {
                        inside = false;
                        break;
                    }
                    // The plant stands on the highest ground under its footprint: over heights 10
                    // and 12 it starts at 13.
                    ground = std::max(ground, heights.GetHeight(uint64_t(i), uint64_t(k)));
                }
            if (!inside)
                continue;
            uint64_t bits = 0;
            if (choice.variations >= 2)
                bits = (engine() % choice.variations) << 8;
            // Only a square footprint may be turned; a quarter turn of a 2 by 4 plant would cover
            // cells that were not checked.
            if (choice.X == choice.Z)
                bits |= engine() & 3;
            if (chunk.terrain == nullptr)
                continue;
            // The chunk's origin is doubled to count in cells like x and z, which turns the local
            // position into one of the whole terrain.
            const TerrainRecords::Cell_t at = chunk.terrain->WrapCell(
                {chunk.origin.x * 2 + x, chunk.origin.y * 2 + ground + 1, chunk.origin.z * 2 + z});
            chunk.terrain->PlaceGeneratedModels(chunk, {at.x, at.z, int32_t(at.y), 0}, choice.plant->model,
                                                choice.plant->definition, bits, kNoData, kNoStacks, false, false,
                                                false, false);
        }
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectField::FindPlacedElementsA(
    const TerrainObjectGenerateInfo& placement, const HeightMap* heights) const {
    return FindPlacedElementsB(placement, heights, {}, {}, false);
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectField::FindPlacedElementsB(
    const TerrainObjectGenerateInfo& placement, const HeightMap* heights, const std::string& nameA,
    const std::string& nameB, bool) const {
    std::vector<SpawnDefinition_t> out;
    XOrShift_RNG_64 random(placement.instanceWord);
    const PlantChoice_t choice = ChoosePlant(random);
    if (choice.plant == nullptr || heights == nullptr)
        return out;
    std::mt19937_64 engine = CreateSeededRandomEngine(placement.instanceWord);
    const VECTOR3<int64_t>& p = placement.position;
    int64_t endX = 0, endZ = 0;
    if (!FieldEnd(p.x, placement.size.x, endX) || !FieldEnd(p.z, placement.size.z, endZ))
        return out;
    // Only columns of the map can hold a plant: a damaged record's extent is never walked.
    const int64_t mapEndX = heights->originX + heights->width, mapEndZ = heights->originZ + heights->depth;
    for (int64_t x = std::max(p.x, heights->originX); x < std::min(endX, mapEndX); ++x)
        for (int64_t z = std::max(p.z, heights->originZ); z < std::min(endZ, mapEndZ); ++z) {
            if (!heights->ContainsCell(x, z) || !FieldPlantsAt(choice, x, z, p.x, p.z))
                continue;
            int64_t ground = heights->GetHeight(x, z);
            bool inside = true;
            for (int64_t i = x; i < std::min(x + choice.X, endX) && inside; ++i)
                for (int64_t k = z; k < std::min(z + choice.Z, endZ); ++k) {
                    // A footprint that leaves the map drops the whole plant, as its ground would
                    // be partly unknown.
                    if (!heights->ContainsCell(i, k)) {
                        inside = false;
                        break;
                    }
                    ground = std::max<int64_t>(ground, heights->GetHeight(i, k));
                }
            if (!inside)
                continue;
            SpawnDefinition_t& d = out.emplace_back();
            d.position = {x, ground + 1, z};
            d.size = {choice.X, choice.H, choice.Z};
            d.itemId = choice.plant->item;
            // As in Generate, the engine is only asked for square footprints, so other plants use
            // up no draw.
            d.rotation = choice.X == choice.Z ? uint8_t(engine() & 3) : 0;
            d.factor = 1.0;
            d.spawnName = choice.plant->SpawnName;
            d.nameA = nameA;
            d.nameB = nameB;
        }
    return out;
}
