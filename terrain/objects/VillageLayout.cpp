// The layout of a village: its structures along the roads that reach its anchor, on rings of an
// 8-cell grid around it where none does, or along a street of its own inside a host.
#include "terrain/objects/VillageLayout.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>

#include "core/Random.h"
#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/Terrain.h"

namespace {

using Objects_t = std::vector<TerrainObjectGenerateInfo>;

/// Cells a terrain column holds: a part whose box reaches this height is not placed.
constexpr int64_t kTerrainHeightCells = 4096;
/// The grid category of boxes nothing may spawn in.
constexpr uint64_t kNoSpawnCategory = 32;
// Sets all 64 bits, so a box entered with it carries every tag.
const PlacementGrid_t::Tags_t kAnyTag{~uint64_t(0)};

// An objectId that Find does not know gives an empty list, so callers looping over the boxes
// simply do nothing for that part.
std::vector<TerrainObject::AABB_t> BoxesOf(const TerrainObjectGenerator& objects, const TerrainObjectGenerateInfo& part) {
    const TerrainObject* type = objects.Find(part.objectId);
    return type ? type->GetAABBs(part.position, part.size, part.instanceWord) : std::vector<TerrainObject::AABB_t>{};
}

/// Enters the part's boxes under their own category and its no-spawn boxes under kNoSpawnCategory.
void EnterPart(PlacementGrid_t& grid, const TerrainObject& type, const TerrainObjectGenerateInfo& part,
               const std::vector<TerrainObject::AABB_t>& boxes) {
    for (const TerrainObject::AABB_t& box : boxes)
        grid.Add(box.position, box.size, box.kindBits, kAnyTag);
    constexpr bool kWithPlacementBox = false;
    for (const TerrainObject::AABB_t& box : type.GetNoSpawnAABBs(part, kWithPlacementBox))
        grid.Add(box.position, box.size, kNoSpawnCategory, kAnyTag);
}

/// The step of a facing: 1 -z, 2 +z, 3 -x, 4 +x.
VECTOR2<int64_t> FacingStep(uint32_t facing) {
    // The default case takes in 4 and also values outside 1 to 4, so a stray facing steps along +x
    // instead of failing.
    switch (facing) {
    case 1: return {0, -1};
    case 2: return {0, 1};
    case 3: return {-1, 0};
    default: return {1, 0};
    }
}

/// Every part of a placement: the structure's own, then those of each nested point of interest.
template <class Visit>
void ForEachPart(const Objects_t& parts, const std::vector<NestedPoI_t>& nested, Visit visit) {
    // The visitor has no way to stop the walk. One that is finished early must remember that and
    // return at once on the later parts, as TryStructureAt does with its failed value.
    for (const TerrainObjectGenerateInfo& part : parts)
        visit(part);
    for (const NestedPoI_t& poi : nested)
        for (const TerrainObjectGenerateInfo& part : poi.parts)
            visit(part);
}

} // namespace

// The random engine is seeded from args.seed alone and shared by the draws below, so adding,
// removing or reordering a draw changes what later draws give for the same seed. biome_ is set
// only when there is a biome map, and LeavesBiome tests the same condition before it reads it.
VillageLayout_t::VillageLayout_t(const TerrainObjectVillage& village, const PoILayoutArgs_t& args)
    : incoming(CollectIncomingPaths(args)), random(CreateSeededRandomEngine(args.seed)), village_(village), args_(args) {
    if (args.biomes)
        biome_ = args.biomes->GetBiome(args.anchor.x, args.anchor.z);
}

// Looks at the footprint cell by cell and ignores y, so the cost grows with the area of the box.
// Without a biome map nothing counts as leaving, and neither does a box of zero width or depth.
bool VillageLayout_t::LeavesBiome(const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& size) const {
    if (!args_.biomes)
        return false;
    for (int64_t x = corner.x; x < corner.x + size.x; ++x)
        for (int64_t z = corner.z; z < corner.z + size.z; ++z)
            if (args_.biomes->GetBiome(x, z) != biome_)
                return true;
    return false;
}

bool VillageLayout_t::Run() {
    if (args_.terrain == nullptr || args_.objects == nullptr || args_.heights == nullptr || args_.grid == nullptr ||
        args_.placed == nullptr)
        return false;
    // Parts gather in a local list and reach the caller's placed and nested lists only after
    // success, so a failed layout leaves both lists as they were.
    Objects_t output;
    // On an object map the village has to grow a street out of its host; on other maps it is
    // placed straight over the caller's grid.
    const bool placed = args_.heights->IsObjectMap() ? GrowInsideHost(output) : PlaceStructures(output, *args_.grid);
    if (!placed)
        return false;
    args_.placed->insert(args_.placed->end(), output.begin(), output.end());
    if (args_.nested)
        args_.nested->insert(args_.nested->end(), nestedPoIs.begin(), nestedPoIs.end());
    return true;
}

// Builds one structure into parts, or a whole nested point of interest into nested, without
// entering it in stepGrid_ or ownGrid_ here. Callers do their own overlap tests. stepGrid_ must be
// set, which holds only while PlaceStructures runs.
bool VillageLayout_t::GenerateStructure(const TerrainObject& type, const VECTOR3<int64_t>& position, uint64_t seed,
                                        uint32_t facing, Objects_t& parts, std::vector<NestedPoI_t>& nested) {
    if (type.GetTypeID() == TerrainObjectPoI::kTypeCode) {
        const auto* poi = dynamic_cast<const TerrainObjectPoI*>(&type);
        if (poi == nullptr || type.ID == village_.ID || (args_.excluded && args_.excluded->contains(type.ID)))
            return false;
        // The excluded set is copied and extended with this village's ID before it goes down, so a
        // nested layout that honours it cannot choose a village that is already being laid out
        // above it. Without this, nesting could recurse without end.
        std::set<uint64_t> excluded = args_.excluded ? *args_.excluded : std::set<uint64_t>{};
        excluded.insert(village_.ID);
        // The nested layout inherits the terrain, height and biome maps but gets no roads and no
        // host groups, and its results go to local lists. The pointers to own, deeper and excluded
        // are valid only during the GenerateLayout call.
        PoILayoutArgs_t inner = args_;
        inner.paths = {};
        inner.anchor = {position.x, uint16_t(position.y), position.z};
        inner.seed = seed;
        inner.hostGroups = nullptr;
        // Handing down the step's grid lets the nested layout see the structures this village has
        // already placed.
        inner.grid = stepGrid_;
        Objects_t own;
        std::vector<NestedPoI_t> deeper;
        inner.placed = &own;
        inner.nested = &deeper;
        inner.excluded = &excluded;
        if (!poi->GenerateLayout(inner))
            return false;
        // Deeper points of interest go in before the one that holds them, so the list runs from
        // the innermost outwards.
        nested.insert(nested.end(), deeper.begin(), deeper.end());
        nested.push_back({type.ID, std::move(own)});
        return true;
    }
    auto tryArgs = TerrainObject::TryGenerateArgs_t::ForLayout(args_, position, seed, facing, stepGrid_);
    // The placement check is turned off because the callers test the boxes themselves:
    // TryStructureAt has to tell apart the kinds of overlap, and TryBesideRoad first wants nothing
    // but the shape.
    tryArgs.checkPlacement = false;
    return TryGenerateInJob(type, tryArgs, parts);
}

// Generates the structure at the height of the cell and tests it part by part on two working
// grids. These are merged into stepGrid_ and ownGrid_ only when no part fails, so a failed try
// leaves both grids, output and nestedPoIs unchanged.
VillageLayout_t::ETryResult VillageLayout_t::TryStructureAt(const TerrainObject& alternative, bool checkBiome,
                                                            VECTOR2<int64_t> position, uint64_t seed, uint32_t facing,
                                                            Objects_t& output) {
    const HeightMap& heights = *args_.heights;
    if (!heights.ContainsCell(position.x, position.y))
        return Refused;
    Objects_t parts;
    std::vector<NestedPoI_t> nested;
    if (!GenerateStructure(alternative, {position.x, heights.GetHeight(position.x, position.y), position.y}, seed,
                           facing, parts, nested))
        return Refused;

    // The working copy of the step's grid must still see the block's taken regions (the roads the
    // step before laid): a structure set over them would be dropped when the step keeps the layout.
    PlacementGrid_t step = PlacementGrid_t::LayerOver(*stepGrid_), own = PlacementGrid_t::ChildOf(*ownGrid_);
    std::optional<ETryResult> failed;
    ForEachPart(parts, nested, [&](const TerrainObjectGenerateInfo& part) {
        // ForEachPart carries on after a failure, so this keeps the first result from being
        // overwritten by a later part.
        if (failed)
            return;
        const TerrainObject* type = args_.objects->Find(part.objectId);
        if (type == nullptr || part.position.y < 0 || part.position.y + part.size.y >= kTerrainHeightCells) {
            failed = OutOfRange;
            return;
        }
        // A part that reaches past the height map is neither tested nor entered in the grids, yet
        // it stays in parts.
        if (!heights.ContainsArea(part.position.x, part.position.z, part.size.x, part.size.z))
            return;
        const std::vector<TerrainObject::AABB_t> boxes = type->GetAABBs(part.position, part.size, part.instanceWord);
        for (const TerrainObject::AABB_t& box : boxes) {
            // Earlier parts of this same structure are already in step, so its parts are tested
            // against one another as well as against what was there before.
            if (step.Intersects(box.position, box.size, box.collisionMask, {})) {
                // Running into the village's own structures ends the tries along this road.
                bool own = false;
                // The whole structure is compared with the village's own boxes, not just the box
                // that hit. A part that touches a road while another part touches a neighbouring
                // house therefore gives BothOverlap, not StepOverlap.
                ForEachPart(parts, nested, [&](const TerrainObjectGenerateInfo& other) {
                    for (const TerrainObject::AABB_t& b : BoxesOf(*args_.objects, other))
                        own = own || ownGrid_->Intersects(b.position, b.size, b.collisionMask, {});
                });
                failed = own ? BothOverlap : StepOverlap;
                return;
            }
            if (checkBiome && LeavesBiome(box.position, box.size)) {
                failed = OtherBiome;
                return;
            }
        }
        EnterPart(step, *type, part, boxes);
        EnterPart(own, *type, part, boxes);
    });
    if (failed)
        return *failed;
    PlacementGrid_t::MergeIntoParent(&step, stepGrid_);
    PlacementGrid_t::MergeIntoParent(&own, ownGrid_);
    output.insert(output.end(), parts.begin(), parts.end());
    nestedPoIs.insert(nestedPoIs.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
    return Placed;
}

// Notes the footprint of ring structures in 8-cell squares relative to the anchor, the same units
// in which FindCandidates searches, so that later candidates can be ruled out without generating
// anything.
void VillageLayout_t::RecordSquares(const Objects_t& parts) {
    const auto record = [&](const TerrainObjectGenerateInfo& part) {
        // The square is measured from the anchor the short way round the planet.
        const VECTOR2<int64_t> d =
            args_.terrain->GetCellDifference2D({args_.anchor.x, args_.anchor.z}, {part.position.x, part.position.z});
        // sx and sz count the squares reached beyond the first. With d.x = 10 and a size of 20, 29
        // / 8 - 10 / 8 = 3 - 1 = 2, so hx is 1 and the recorded centre is 1 + 1 = 2.
        const int64_t sx = (d.x + part.size.x - 1) / 8 - d.x / 8, sz = (d.y + part.size.z - 1) / 8 - d.y / 8;
        const int64_t hx = (sx + 1) / 2, hz = (sz + 1) / 2;
        occupiedSquares.push_back({d.x / 8 + hx, d.y / 8 + hz, hx, hz});
    };
    for (const TerrainObjectGenerateInfo& part : parts)
        record(part);
}

// Places a structure at a ring candidate in a single try, with no shifting. The parts are first
// tested together and then entered together, so a refusal leaves the grids untouched, and parts of
// one structure are not tested against one another as they are in TryStructureAt.
bool VillageLayout_t::TryAtRing(const TerrainObject& alternative, bool checkBiome, const Candidate_t& candidate,
                                uint64_t seed, Objects_t& output) {
    const HeightMap& heights = *args_.heights;
    const VECTOR2<int64_t> e =
        args_.terrain->GetCellDifference2D({args_.anchor.x, args_.anchor.z}, {candidate.x, candidate.z});
    // The longer axis of the offset decides the facing, and a tie goes to x. An offset of (16,
    // -40) gives 1, and (0, 0), the anchor itself, gives 4.
    const uint32_t facing = std::abs(e.x) < std::abs(e.y) ? (e.y < 0 ? 1 : 2) : (e.x < 0 ? 3 : 4);
    Objects_t parts;
    std::vector<NestedPoI_t> nested;
    if (!GenerateStructure(alternative, {candidate.x, heights.GetHeight(candidate.x, candidate.z), candidate.z}, seed,
                           facing, parts, nested))
        return false;
    // Remembers which parts passed the tests, so that the second loop enters those and not the
    // ones skipped for their range or type.
    std::vector<std::pair<const TerrainObject*, size_t>> tested;
    for (size_t i = 0; i < parts.size(); ++i) {
        const TerrainObjectGenerateInfo& part = parts[i];
        const TerrainObject* type = args_.objects->Find(part.objectId);
        if (type == nullptr || part.position.y < 0 || part.position.y + part.size.y >= kTerrainHeightCells ||
            !heights.ContainsArea(part.position.x, part.position.z, part.size.x, part.size.z))
            continue;
        for (const TerrainObject::AABB_t& box : type->GetAABBs(part.position, part.size, part.instanceWord)) {
            if (stepGrid_->Intersects(box.position, box.size, box.collisionMask, {}) ||
                ownGrid_->Intersects(box.position, box.size, box.collisionMask, {}))
                return false;
            if (checkBiome && LeavesBiome(box.position, box.size))
                return false;
        }
        tested.emplace_back(type, i);
    }
    for (const auto& [type, i] : tested) {
        const std::vector<TerrainObject::AABB_t> boxes = type->GetAABBs(parts[i].position, parts[i].size,
                                                                        parts[i].instanceWord);
        EnterPart(*stepGrid_, *type, parts[i], boxes);
        EnterPart(*ownGrid_, *type, parts[i], boxes);
    }
    RecordSquares(parts);
    for (const NestedPoI_t& poi : nested)
        RecordSquares(poi.parts);
    output.insert(output.end(), parts.begin(), parts.end());
    nestedPoIs.insert(nestedPoIs.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
    return true;
}

// Works in two stages: a trial generation measures the structure, then TryStructureAt is called at
// a position worked out from that shape and moved away from the road cell by cell. Each way out
// moves the cursor on, so the next draw on this side of the road starts from another cell unless
// the road has ended.
bool VillageLayout_t::TryBesideRoad(const TerrainObject& alternative, bool checkBiome, Candidate_t& candidate,
                                    uint64_t seed, Objects_t& output) {
    const HeightMap& heights = *args_.heights;
    IncomingPath_t& path = *candidate.path;
    PathCursor_t& cursor = path.cursors[candidate.cursor];
    const bool first = candidate.cursor == 0;
    const double dx = candidate.dx, dz = candidate.dz;
    // The structure faces across the main axis of the road, and the two cursors take opposite
    // sides. With dx = 1 and dz = 0, cursor 0 gives 1 (-z) and cursor 1 gives 2 (+z). The signs
    // are chosen so that a cursor stays on the same hand when the road turns.
    const uint32_t facing = std::abs(dx) > std::abs(dz) ? 1 + uint32_t(dx < 0 ? first : !first)
                                                        : 3 + uint32_t(dz < 0 ? !first : first);
    const VECTOR2<int64_t> step = FacingStep(facing);

    // A trial at the candidate gives the structure's shape.
    Objects_t parts;
    std::vector<NestedPoI_t> nested;
    if (!GenerateStructure(alternative, {candidate.x, heights.GetHeight(candidate.x, candidate.z), candidate.z}, seed,
                           facing, parts, nested)) {
        AdvanceRoadCursor(path, cursor, 4);
        return false;
    }
    // The ranges start inverted, so a minimum still above its maximum later means that nothing was
    // found.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    int64_t minX = kMax, maxX = kMin, minZ = kMax, maxZ = kMin;
    int64_t fMinX = kMax, fMaxX = kMin, fMinZ = kMax, fMaxZ = kMin;
    ForEachPart(parts, nested, [&](const TerrainObjectGenerateInfo& part) {
        const TerrainObject* type = args_.objects->Find(part.objectId);
        if (type == nullptr)
            return;
        for (const TerrainObject::AABB_t& box : type->GetAABBs(part.position, part.size, part.instanceWord)) {
            minX = std::min(minX, box.position.x);
            maxX = std::max(maxX, box.position.x + box.size.x - 1);
            minZ = std::min(minZ, box.position.z);
            maxZ = std::max(maxZ, box.position.z + box.size.z - 1);
        }
        for (const TerrainObject::ElementPosition_t& element : type->GetElementPositions(part)) {
            const VECTOR3<int64_t> v = DirectionVector(uint32_t(std::clamp(element.direction, 0, 5)));
            // Keeps only elements that point against the step, that is, back towards the road.
            // Vertical elements have no x or z component, give 0 and are skipped.
            if (v.x * step.x + v.z * step.y >= 0)
                continue;
            fMinX = std::min(fMinX, element.corner.x);
            fMaxX = std::max(fMaxX, element.corner.x + element.size.x - 1);
            fMinZ = std::min(fMinZ, element.corner.z);
            fMaxZ = std::max(fMaxZ, element.corner.z + element.size.z - 1);
        }
    });
    const int64_t cx = candidate.x, cz = candidate.z;
    if (fMinX <= fMaxX) {
        // The front of the structure, stretched along the step until it reaches the road.
        const int64_t l1 = std::max<int64_t>(0, (cx - fMinX) * step.x + (cz - fMinZ) * step.y);
        const int64_t l2 = std::max<int64_t>(0, (cx - fMaxX) * step.x + (cz - fMaxZ) * step.y);
        minX = fMinX, maxX = fMaxX, minZ = fMinZ, maxZ = fMaxZ;
        if (step.x < 0) minX -= l1;
        if (step.x > 0) maxX += l2;
        if (step.y < 0) minZ -= l1;
        if (step.y > 0) maxZ += l2;
    }
    // With neither boxes nor a front there is no width to work with, so the cursor moves on and
    // the try fails.
    if (minX > maxX) {
        AdvanceRoadCursor(path, cursor, 4);
        return false;
    }
    const bool alongX = facing <= 2;
    const int64_t w = alongX ? maxX - minX + 1 : maxZ - minZ + 1;
    const double road = alongX ? dx : dz, cross = alongX ? dz : dx;
    // How far the road strays sideways over the width of the structure. With w = 24, dx = 1 and dz
    // = 0.25 the drift is 6, which gives a shift of 1 below and 4 + 16 = 20 attempts.
    const double drift = double(w) * std::abs(cross) / std::abs(road);
    const int64_t shift = int64_t(0.33 * drift), depth = alongX ? maxZ - minZ : maxX - minX;
    // The position is a lowest corner, so on a road running towards negative values the width has
    // to reach back from the cell: cx = 100 and w = 12 start at 89 and cover 89 to 100.
    const int64_t along = (alongX ? cx : cz) - (road < 0 ? w - 1 : 0);
    // When stepping towards negative values the far edge, not the corner, has to lie next to the
    // road. With cz = 50, shift = 1 and depth = 7 the corner is 42 and the structure covers 42 to
    // 49.
    const int64_t across = facing == 2 || facing == 4 ? (alongX ? cz : cx) + shift : (alongX ? cz : cx) - shift - depth;
    VECTOR2<int64_t> position = alongX ? VECTOR2<int64_t>{along, across} : VECTOR2<int64_t>{across, along};

    const int64_t attempts = std::min<int64_t>(64, int64_t(0.67 * drift) + 16);
    // The bound is inclusive, so 20 attempts make 21 tries. The same seed is used at each
    // position, and each failed try moves one cell further from the road.
    for (int64_t i = 0; i <= attempts; ++i) {
        Objects_t placed;
        const ETryResult result = TryStructureAt(alternative, checkBiome, position, seed, facing, placed);
        if (result == Placed) {
            output.insert(output.end(), placed.begin(), placed.end());
            // Skips the structure's width and half as much again as a gap: 18 cells for a width of
            // 12.
            AdvanceRoadCursor(path, cursor, uint64_t(w / 2 + w));
            return true;
        }
        if (result == BothOverlap)
            break;
        position = {position.x + step.x, position.y + step.y};
    }
    AdvanceRoadCursor(path, cursor, 8);
    return false;
}

bool VillageLayout_t::TryStructureAtCandidate(const TerrainObject& alternative, bool checkBiome, Candidate_t& candidate,
                                              uint64_t seed, Objects_t& output) {
    if (!args_.heights->ContainsCell(candidate.x, candidate.z))
        return false;
    return candidate.path ? TryBesideRoad(alternative, checkBiome, candidate, seed, output)
                          : TryAtRing(alternative, checkBiome, candidate, seed, output);
}

// Moves cell by cell so that it can cross into following segments, which are rasterised when they
// are reached. A path of 3 points has segments 0 and 1, and the test segment + 2 < size lets just
// the first move on.
void VillageLayout_t::AdvanceRoadCursor(IncomingPath_t& path, PathCursor_t& cursor, uint64_t n) const {
    for (uint64_t i = 0; i < n; ++i) {
        ++cursor.index;
        if (cursor.index >= cursor.cells.size() && cursor.segment + 2 < path.path->size()) {
            ++cursor.segment;
            cursor.index = 0;
            cursor.cells.clear();
            RasteriseRoadSegment(args_, path, cursor);
        }
    }
    // At the end of the last segment the cursor stays on the final cell, so the index remains
    // valid for FindCandidates.
    if (!cursor.cells.empty())
        cursor.index = std::min<uint64_t>(cursor.index, cursor.cells.size() - 1);
}

// Gives one road candidate when the drawn side of a road has a cell, and otherwise up to 10 free
// squares around the anchor. Road candidates point into incoming, which must not be resized while
// they are in use.
std::vector<VillageLayout_t::Candidate_t> VillageLayout_t::FindCandidates(const TerrainObject& alternative) {
    if (!incoming.empty()) {
        // One draw picks both the road and its side. With 3 roads s runs from 0 to 5, and s = 5
        // means road 2 with cursor 0. The range needs incoming to hold something, or its upper end
        // would wrap around.
        const uint64_t s = UniformIntInRange(random, 0, 2 * incoming.size() - 1);
        IncomingPath_t& path = incoming[s / 2];
        const int side = (s & 1) != 0 ? 0 : 1;
        PathCursor_t& cursor = path.cursors[side];
        if (cursor.cells.empty())
            RasteriseRoadSegment(args_, path, cursor);
        if (cursor.HasCell()) {
            const PathCell_t& cell = cursor.cells[cursor.index];
            return {Candidate_t{&path, side, cell.dx, cell.dz, cell.x, cell.z}};
        }
    }
    const TerrainObject::GenerationInfo_t info = alternative.GetGenerationInfo();
    // Rounds the average size up to 8-cell squares and takes half of that, rounded up. A size of
    // 30 gives b = 4, h = 2 and a search limit of 1 + 2 + 32 = 35 rings.
    const int64_t b = (int64_t(info.averageSize) + 7) / 8, h = (b + 1) / 2, limit = h / 2 + h + 32;
    std::vector<VECTOR2<int64_t>> collected;
    const auto consider = [&](int64_t x, int64_t z) {
        if (triedPositions.contains({alternative.ID, x, z}))
            return;
        // A square blocks the candidate only when both axes are too close. With a square at x = 2
        // of half-width 1 and h = 2, x = 4 is blocked on that axis and x = 5 is free.
        for (const Square_t& square : occupiedSquares)
            if (std::abs(square.x - x) < square.halfX + h && std::abs(square.z - z) < square.halfZ + h)
                return;
        collected.push_back({x, z});
    };
    consider(0, 0);
    // The count is checked between rings and not inside one, so the nearest rings are always taken
    // whole. With nothing occupied the centre and two rings give 1 + 8 + 16 = 25, and the search
    // stops.
    for (int64_t r = 1; r < limit && collected.size() < 25; ++r) {
        consider(-r, -r);
        consider(-r, r);
        consider(r, -r);
        consider(r, r);
        for (int64_t m = -r + 1; m <= r - 1; ++m) {
            consider(m, -r);
            consider(-r, m);
            consider(m, r);
            consider(r, m);
        }
    }
    // Types that are not centred are placed by their lowest corner, so the position moves back by
    // half the size to put the structure around the chosen square.
    const int64_t o = info.centered ? 0 : h;
    std::vector<Candidate_t> candidates;
    for (int i = 0; i < 10 && !collected.empty(); ++i) {
        const VECTOR2<int64_t> at = NpcSpawning::GetRandomElementFromVector(collected, random);
        // A drawn square is marked as tried for this type before it is tested, so it is not
        // offered to the same type again, even if an earlier candidate of this batch succeeds.
        // Other types may still use it.
        triedPositions.insert({alternative.ID, at.x, at.y});
        candidates.push_back({nullptr, 0, 0, 0, args_.anchor.x + (at.x - o) * 8, args_.anchor.z + (at.y - o) * 8});
    }
    return candidates;
}

// Each attempt draws a type and a seed, then tries the candidates in turn with that seed until one
// fits. An attempt is thus a single cell along a road, but up to 10 squares on the rings.
bool VillageLayout_t::TrySlot(const std::vector<Choice_t>& choices, int attempts, Objects_t& output) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // An empty slot is checked by the caller; this guards the draw all the same.
        if (choices.empty())
            return false;
        const Choice_t& choice = choices[size_t(UniformIntInRange(random, 0, choices.size() - 1))];
        const uint64_t seed = uint64_t(random());
        for (Candidate_t& candidate : FindCandidates(*choice.type))
            if (TryStructureAtCandidate(*choice.type, choice.checkBiome, candidate, seed, output))
                return true;
    }
    return false;
}

// Fills the required counts first and fails if any are left over, then adds a random share of the
// optional ones. On failure output and nestedPoIs may already hold structures, so callers must
// discard what was added.
bool VillageLayout_t::PlaceStructures(Objects_t& output, const PlacementGrid_t& grid) {
    struct SlotState_t {
        std::vector<Choice_t> choices;
        uint64_t required = 0, optional = 0;
    };
    std::vector<SlotState_t> slots;
    uint64_t remaining = 0, optional = 0;
    for (const TerrainObjectVillage::StructureSlot_t& slot : village_.structureSlots) {
        SlotState_t& state = slots.emplace_back();
        for (const TerrainObjectVillage::Alternative_t& alternative : slot.alternatives)
            if (const TerrainObject* type = args_.objects->Find(alternative.ID))
                state.choices.push_back({type, alternative.CheckBiome});
        state.required = slot.Min;
        // The counts are unsigned, so a Max below Min is taken as no optional structures instead
        // of wrapping to a huge number.
        state.optional = slot.Max > slot.Min ? slot.Max - slot.Min : 0;
        remaining += state.required;
        optional += state.optional;
    }
    PlacementGrid_t step = PlacementGrid_t::LayerOver(grid);
    PlacementGrid_t own = PlacementGrid_t::Fresh(*args_.terrain, {args_.anchor.x, args_.anchor.z});
    // The helpers reach the grids through these members, which point to locals of this call. They
    // therefore have to be cleared on both ways out below.
    stepGrid_ = &step;
    ownGrid_ = &own;
    // Walks the slots, subtracting each count from r until r falls inside one.
    const auto pick = [&](uint64_t r, uint64_t SlotState_t::*count) -> SlotState_t* {
        for (SlotState_t& slot : slots) {
            if (r < slot.*count)
                return &slot;
            r -= slot.*count;
        }
        return nullptr;
    };

    // The budget is fixed from the starting count, 64 tries for each required structure. Failures
    // use it up too, including draws of a slot whose alternatives were all unknown.
    const uint64_t requiredAttempts = 64 * remaining;
    for (uint64_t attempt = 0; attempt < requiredAttempts && remaining > 0; ++attempt) {
        SlotState_t* slot = pick(UniformIntInRange(random, 0, remaining - 1), &SlotState_t::required);
        if (slot == nullptr || slot->choices.empty())
            continue;
        if (TrySlot(slot->choices, 1, output)) {
            --slot->required;
            --remaining;
        }
    }
    if (remaining > 0) {
        stepGrid_ = ownGrid_ = nullptr;
        return false;
    }
    // Between half and all of the optional structures are aimed for: 5 give 2 to 5 picks. A pick
    // that fails is not made up for, so fewer may stand in the end.
    const uint64_t picks = UniformIntInRange(random, optional / 2, optional);
    for (uint64_t k = 0; k < picks && optional > 0; ++k) {
        SlotState_t* slot = pick(UniformIntInRange(random, 0, optional - 1), &SlotState_t::optional);
        if (slot == nullptr || slot->choices.empty())
            continue;
        constexpr int kOptionalAttempts = 8;
        if (TrySlot(slot->choices, kOptionalAttempts, output)) {
            // Lowering both counts keeps the next draw in range and stops a slot from going over
            // its Max.
            --slot->optional;
            --optional;
        }
    }
    stepGrid_ = ownGrid_ = nullptr;
    return true;
}

// Tries the host's options in random order until one lets a street be laid and the required
// structures be placed beside it. It works on copies of the parts and the grid, so a failed option
// leaves neither parts nor boxes behind for the next.
bool VillageLayout_t::GrowInsideHost(Objects_t& output) {
    if (!incoming.empty() || args_.hostGroups == nullptr || args_.hostGroups->empty())
        return false;
    const HeightMap& heights = *args_.heights;
    for (HostPartGroup_t& group : *args_.hostGroups) {
        std::vector<uint64_t> order(group.options.size());
        for (uint64_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The loop relies on the draw taking the index out of order, as nothing else here shortens
        // the list. The choices loop below depends on the same thing.
        while (!order.empty()) {
            const uint64_t optionIndex = NpcSpawning::GetRandomElementFromVector(order, random);
            const HostPartOption_t& option = group.options[optionIndex];
            Objects_t working = output;
            PlacementGrid_t workingGrid = PlacementGrid_t::LayerOver(*args_.grid);
            std::map<std::string, std::vector<ConnectionPoint_t>> byName;
            for (uint64_t k = 0; k < option.count && k < option.parts.size(); ++k)
                if (const TerrainObject* type = args_.objects->Find(option.parts[k].objectId))
                    for (ConnectionPoint_t& point :
                         type->GetConnections(args_.terrain, option.parts[k], args_.heights, args_.biomes))
                        byName[point.name].push_back(std::move(point));

            std::deque<std::vector<PathPoint_t>> streets; // the incoming paths point into it
            std::vector<RoadChoice_t> choices = option.roadChoices;
            bool laid = false;
            while (!laid && !choices.empty()) {
                const RoadChoice_t choice = NpcSpawning::GetRandomElementFromVector(choices, random);
                const auto connection = byName.find(choice.connectionName);
                const TerrainObject* road = args_.objects->Find(choice.roadId);
                if (connection == byName.end() || connection->second.empty() || road == nullptr ||
                    road->GetTypeID() != TerrainObjectRoad::kTypeCode)
                    continue;
                const ConnectionPoint_t& from = connection->second.front();
                // A street runs along the ground, so connections pointing up or down cannot start
                // one.
                if (from.direction == DirPosY || from.direction == DirNegY)
                    continue;
                // The cast is unchecked and depends on the type code test above, which has to come
                // first.
                const int64_t width = static_cast<const TerrainObjectPath&>(*road).GetFootprint().x;
                streets.push_back(GrowStreet(heights, from.position, from.size, from.direction, choice.roadId, width));
                for (const std::vector<PathPoint_t>& street : streets) {
                    for (const RoadCell_t& cell : StreetRoadCells(*args_.terrain, heights, street)) {
                        // The cell position is rounded down, so -0.5 becomes -1, and the exact
                        // position and angle are packed into the instance word.
                        auto tryArgs = TerrainObject::TryGenerateArgs_t::ForLayout(
                            args_, {int64_t(std::floor(cell.x)), cell.height, int64_t(std::floor(cell.z))},
                            PackSubBlockPositionAndAngle(cell.x, cell.z, cell.angle, cell.freeBits), 0, &workingGrid);
                        const size_t before = working.size();
                        // A road cell that does not fit is skipped and the rest of the street goes
                        // on. A single laid cell is enough for the street to count.
                        if (!TryGenerateInJob(*road, tryArgs, working))
                            continue;
                        laid = true;
                        // Entering the road boxes at once makes PlaceStructures treat the street
                        // as taken ground.
                        for (size_t r = before; r < working.size(); ++r)
                            for (const TerrainObject::AABB_t& box : BoxesOf(*args_.objects, working[r]))
                                workingGrid.Add(box.position, box.size, box.kindBits, kAnyTag);
                    }
                }
            }
            if (!laid)
                continue;
            group.chosen = int64_t(optionIndex);
            // From here on the streets act like roads that came from outside, so FindCandidates
            // offers places beside them.
            for (const std::vector<PathPoint_t>& street : streets)
                incoming.push_back({&street, false, {}});
            const size_t nestedBefore = nestedPoIs.size();
            if (PlaceStructures(working, workingGrid)) {
                output = std::move(working);
                return true;
            }
            // The paths point into streets, which ends with this pass of the loop, so they are
            // dropped before the next option. Nested points of interest added by the failed try
            // are cut off as well.
            incoming.clear();
            nestedPoIs.resize(nestedBefore);
        }
    }
    return false;
}

// The working state lives in a layout object made for this call, which is how the method can be
// const.
bool TerrainObjectVillage::GenerateLayout(const PoILayoutArgs_t& args) const {
    VillageLayout_t layout(*this, args);
    return layout.Run();
}

SharedPointer<GeneratedPoI> TerrainObjectVillage::CreateGeneratedPoI(const PoICreateArgs_t& args) const {
    SharedPointer<GeneratedPoI> made(
        new GeneratedVillage(ID, {args.anchor.x, args.anchor.y, args.anchor.z}, args.anchor.GetKey()));
    GeneratedVillage& village = static_cast<GeneratedVillage&>(*made);
    // Turns cells into world units of half a unit each and takes the middle of the box in x and z
    // but its bottom in y. A corner at x = 10 with size 4 gives 5 + 1 = 6.
    const auto world = [&](const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& size) {
        const VECTOR3<double> position{corner.x * 0.5 + size.x * 0.25, corner.y * 0.5, corner.z * 0.5 + size.z * 0.25};
        return args.terrain ? args.terrain->WrapPosition(position) : position;
    };
    for (const TerrainObjectGenerateInfo& part : args.placed) {
        // The box grows before the type is looked up, so parts of an unknown type still count. The
        // upper bound is position plus size, one past the last cell.
        village.boxMin = {std::min(village.boxMin.x, part.position.x), std::min(village.boxMin.y, part.position.y),
                          std::min(village.boxMin.z, part.position.z)};
        village.boxMax = {std::max(village.boxMax.x, part.position.x + part.size.x),
                          std::max(village.boxMax.y, part.position.y + part.size.y),
                          std::max(village.boxMax.z, part.position.z + part.size.z)};
        const TerrainObject* type = args.objects ? args.objects->Find(part.objectId) : nullptr;
        if (type == nullptr)
            continue;
        for (const TerrainObject::SpawnDefinition_t& spawn : type->GetAllSpawnDefinitions(part))
            for (const std::string& name : spawn.locationHints)
                village.locations[name].push_back(world(spawn.position, spawn.size));
        // Each element found is stored twice: as a wrapped world position under "Teleporter" and
        // as a plain cell corner in entries.
        for (const TerrainObject::Box_t& model : type->FindPlacedElementsH(part)) {
            village.locations["Teleporter"].push_back(world(model.corner, model.size));
            village.entries.push_back({model.corner.x, model.corner.y, model.corner.z});
        }
        const std::vector<TerrainObject::TeleporterSpawn_t> targets = type->FindPlacedElementsI(part);
        // The last target of a part is used, and later parts overwrite earlier ones, so the order
        // of args.placed decides. Without a target the fields keep their initial values.
        if (!targets.empty()) {
            village.teleportPosition = targets.back().corner;
            village.teleportExtents = targets.back().size;
            village.teleportAngle = targets.back().angle;
        }
    }
    return made;
}
