/*
 * Places a structure in two phases: everything is tested first, and only then are the big chunks
 * and the placement grid changed. Generated elements pass ElementFits, their boxes pass the
 * caller's element check and the grid, and the existing objects they hit are collected. The
 * caller's final check is the last step that can refuse, so a new test that can fail belongs
 * before the removal loop. QuestStructureCellCheck_t can serve as the element check and gathers
 * the covered cells and levels as it goes.
 */
#include "game/quests/generation/QuestStructurePlacement.h"

#include <algorithm>
#include <set>

#include "game/quests/generation/QuestGenerationState.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/PlacementGrid.h"

namespace {

constexpr int64_t kBigChunkUnits = 1024;
/// Boxes of quest structures are recorded under the common tag.
const PlacementGrid_t::Tags_t kStructureTags{~uint64_t(0)};

// Rounds down for b > 0, where plain division would put both -1 and 1 into cell 0. With b = 16, -1
// gives -((1 + 15) / 16) = -1 and -17 gives -2.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Boxes are half-open, so sharing a face is no overlap: x 0 size 4 against x 4 size 4 fails on 4 <
// 0 + 4.
bool Overlaps(const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& s, const VECTOR3<int64_t>& q, const VECTOR3<int64_t>& t) {
    return p.x < q.x + t.x && q.x < p.x + s.x && p.y < q.y + t.y && q.y < p.y + s.y && p.z < q.z + t.z && q.z < p.z + s.z;
}

/// Whether the element may stand: known object, inside the planet, the area and the touched big
/// chunks, and free level ranges in its cells.
bool ElementFits(const QuestGenerationState_t& state, const TerrainObjectGenerateInfo& e, VECTOR2<int64_t> areaOrigin,
                 VECTOR2<int64_t> areaExtent, const QuestAreaGrid_t& area, std::span<const bool> touched) {
    const auto known = state.terrainObjects.find(e.objectId);
    if (known == state.terrainObjects.end() || !known->second)
        return false;
    if (e.position.z < 0 || e.position.z + e.size.z >= state.zExtent)
        return false;
    const VECTOR2<int64_t> d =
        TerrainGeometry::CellDifference2D(*state.terrain, areaOrigin, {e.position.x, e.position.z});
    if (d.x < 0 || d.y < 0 || d.x + e.size.x > areaExtent.x || d.y + e.size.z > areaExtent.y)
        return false;
    const VECTOR2<int64_t> c =
        TerrainGeometry::CellDifference2D(*state.terrain, area.origin, {e.position.x, e.position.z});
    const uint16_t lo = uint16_t(e.position.y), hi = uint16_t(e.position.y + e.size.y + 1);
    // The last cell comes from the last covered unit, hence the - 1. With cells of 16, offset 10
    // and size 8 cover units 10 to 17, so cells 0 and 1.
    for (int64_t x = FloorDiv(c.x, area.cellSize); x <= FloorDiv(c.x + e.size.x - 1, area.cellSize); ++x)
        for (int64_t z = FloorDiv(c.y, area.cellSize); z <= FloorDiv(c.y + e.size.z - 1, area.cellSize); ++z) {
            const QuestAreaCell_t* cell = area.Cell(x, z);
            if (!cell || !cell->levels.Find(lo, hi).empty())
                return false;
        }
    // An element across a border needs the big chunks on both sides: x 1020 with size 10 visits
    // squares 0 and 1. Origins match by a cell difference of zero, not by equal coordinates, and a
    // big chunk past the end of `touched` counts as not touched.
    for (int64_t bx = FloorDiv(e.position.x, kBigChunkUnits); bx <= FloorDiv(e.position.x + e.size.x - 1, kBigChunkUnits); ++bx)
        for (int64_t bz = FloorDiv(e.position.z, kBigChunkUnits); bz <= FloorDiv(e.position.z + e.size.z - 1, kBigChunkUnits); ++bz) {
            bool inside = false;
            for (size_t i = 0; i < state.bigChunks.size() && !inside; ++i)
                inside = i < touched.size() && touched[i] &&
                         TerrainGeometry::CellDifference2D(*state.terrain, state.bigChunks[i].origin,
                                                           {bx * kBigChunkUnits, bz * kBigChunkUnits}) ==
                             VECTOR2<int64_t>{0, 0};
            if (!inside)
                return false;
        }
    return true;
}

} // namespace

bool PlaceQuestStructure(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin, VECTOR2<int64_t> areaExtent,
                         const TerrainObject& object, const VECTOR3<int64_t>& origin, QuestAreaGrid_t& area,
                         std::span<const bool> touched, std::mt19937_64& random, PlacementGrid_t& grid,
                         QuestStructureResult_t& result,
                         QuestElementCheck_t elementCheck, QuestFinalCheck_t finalCheck) {
    if (state.bigChunks.empty())
        return false;
    PlacementGrid_t child = PlacementGrid_t::ChildOf(grid);
    uint64_t budget = 8;
    bool generated = false;
    // The limit is read anew on each pass. The first attempt hands out a pointer to it, so a value
    // stored there changes how many attempts follow.
    for (uint64_t attempt = 0; attempt < budget && !generated; ++attempt) {
        result.elements.clear();
        // Each attempt takes three numbers in the order seed, x offset, z offset; another count or
        // order shifts the later draws from this engine.
        const uint64_t seed = random();
        const int64_t dx = int64_t(random() & 7), dz = int64_t(random() & 7);
        TerrainObject::TryGenerateArgs_t args;
        args.terrain = state.terrain;
        args.heights = area.heights;
        args.position = {origin.x + dx, origin.y, origin.z + dz};
        args.seed = seed;
        args.grid = &child;
        args.checkPlacement = true;
        args.attemptHint = attempt == 0 ? &budget : nullptr;
        generated = object.TryGenerate(args, result.elements);
    }
    if (!generated)
        return false;

    // (big chunk, object index) of the objects the structure overlaps, each once.
    std::set<std::pair<size_t, size_t>> overlapped;
    for (const TerrainObjectGenerateInfo& e : result.elements) {
        // Must come first: it proves that the object id is known and not null, which the lookup
        // below and the registering loop rely on.
        if (!ElementFits(state, e, areaOrigin, areaExtent, area, touched))
            return false;
        const TerrainObject& kind = *state.terrainObjects.at(e.objectId);
        for (const TerrainObject::AABB_t& box : kind.GetAABBs(e.position, e.size, e.instanceWord)) {
            if (!elementCheck(box.position, box.size))
                return false;
            // 0x20 is the category 32 that no-spawn boxes are registered with below, so a
            // structure box is tested against those too.
            if (grid.Intersects(box.position, box.size, box.kindBits | 0x20, {}))
                return false;
            for (size_t b = 0; b < state.bigChunks.size(); ++b)
                for (size_t i = 0; i < state.bigChunks[b].objects.size(); ++i) {
                    const TerrainObjectGenerateInfo& o = state.bigChunks[b].objects[i];
                    // The object is restated in the box's coordinates before the plain comparison:
                    // box x 50 and a difference of 6 put it at 56.
                    const VECTOR2<int64_t> near = TerrainGeometry::CellDifference2D(
                        *state.terrain, {box.position.x, box.position.z}, {o.position.x, o.position.z});
                    const VECTOR3<int64_t> at{box.position.x + near.x, o.position.y, box.position.z + near.y};
                    if (Overlaps(box.position, box.size, at, o.size))
                        overlapped.insert({b, i});
                }
        }
    }
    QuestBigChunk_t& centre = state.bigChunks.front();
    result.firstIndex = centre.objects.size();
    if (!finalCheck(result.elements, result.firstIndex))
        return false;

    // Remove from the back so that the indexes still to remove stay valid.
    for (auto it = overlapped.rbegin(); it != overlapped.rend(); ++it) {
        std::vector<TerrainObjectGenerateInfo>& list = state.bigChunks[it->first].objects;
        // The last object fills the gap, so the list's order changes and indexes held elsewhere
        // can go stale. From a b c d e, removing 3 and then 1 gives a b c e and then a e c. Going
        // backwards, the object moved in is never one still waiting for removal.
        state.bigChunks[it->first].removed.push_back(list[it->second]);
        if (it->second + 1 != list.size())
            list[it->second] = std::move(list.back());
        list.pop_back();
    }
    // Counted again because the removals may have shortened this same list: 10 objects less 2 give
    // 8.
    result.firstIndex = centre.objects.size();
    for (TerrainObjectGenerateInfo& e : result.elements) {
        const TerrainObject& kind = *state.terrainObjects.at(e.objectId);
        for (const TerrainObject::AABB_t& box : kind.GetAABBs(e.position, e.size, e.instanceWord))
            grid.Add(box.position, box.size, box.kindBits, kStructureTags);
        // Set before the element is stored and before its no-spawn boxes are asked for, so both
        // see the flag.
        e.flags = 4;
        centre.objects.push_back(e);
        for (const TerrainObject::AABB_t& box : kind.GetNoSpawnAABBs(e, true))
            grid.Add(box.position, box.size, 32, kStructureTags);
    }
    const TerrainObject::PartBounds_t bounds = object.GetPartBounds();
    if (bounds.valid)
        result.bounds = bounds;
    return true;
}

// Records first and judges second: a refused box has already widened `covered` and the cells
// visited so far. The records describe one structure only if they start empty for it and the
// placement succeeds.
bool QuestStructureCellCheck_t::operator()(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size) {
    const VECTOR2<int64_t> d =
        TerrainGeometry::CellDifference2D(*state_.terrain, area_.origin, {position.x, position.z});
    const int64_t x0 = FloorDiv(d.x, area_.cellSize), x1 = FloorDiv(d.x + size.x - 1, area_.cellSize);
    const int64_t z0 = FloorDiv(d.y, area_.cellSize), z1 = FloorDiv(d.y + size.z - 1, area_.cellSize);
    const uint16_t lo = uint16_t(position.y), hi = uint16_t(position.y + size.y - 1);
    covered.minX = std::min<uint16_t>(covered.minX, uint16_t(x0));
    covered.minZ = std::min<uint16_t>(covered.minZ, uint16_t(z0));
    covered.maxX = std::max<uint16_t>(covered.maxX, uint16_t(x1));
    covered.maxZ = std::max<uint16_t>(covered.maxZ, uint16_t(z1));
    covered.lowest = std::min(covered.lowest, lo);
    covered.highest = std::max(covered.highest, hi);
    for (int64_t x = x0; x <= x1; ++x)
        for (int64_t z = z0; z <= z1; ++z) {
            CellHeightRange_t& range = cells[{uint16_t(x), uint16_t(z)}];
            range.lowest = std::min(range.lowest, lo);
            range.highest = std::max(range.highest, hi);
            QuestPlacementCacheEntry_t* entry = nullptr;
            // Only a rejection cuts the test short. An accepted cell is tested again, since the
            // next box may ask for other levels, and it can still turn to rejected.
            if (cacheKey_) {
                entry = GetOrAddCellRegistryEntry(area_, {uint16_t(x), uint16_t(z)}, *cacheKey_);
                if (entry && entry->state == QuestPlacementCacheEntry_t::Rejected)
                    return false;
            }
            const QuestAreaCell_t* cell = area_.Cell(x, z);
            const bool ok = cell && cell->areaId == areaId_ && cell->levels.AcceptsRange(idsA_, idsB_, category_, lo, hi);
            if (entry && !ok)
                entry->state = QuestPlacementCacheEntry_t::Rejected;
            else if (entry && entry->state == QuestPlacementCacheEntry_t::Untested)
                entry->state = QuestPlacementCacheEntry_t::Accepted;
            if (!ok)
                return false;
        }
    return true;
}
