// The layout of a dungeon: its start room beside an incoming road, the rooms attached to it, and
// the access road a dungeon inside a host carves first.
#include "terrain/objects/DungeonLayout.h"

#include <cmath>
#include <deque>
#include <limits>
#include <span>

#include "core/Random.h"
#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/GenerationHelpers.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/Terrain.h"

namespace {

using Objects_t = std::vector<TerrainObjectGenerateInfo>;

int64_t Draw(std::mt19937_64& random, int64_t lo, int64_t hi) {
    return int64_t(UniformIntInRange(random, uint64_t(lo), uint64_t(hi)));
}

// The match is exact in all three coordinates, so a road that ends one cell away does not count as
// incoming.
bool SamePoint(const PathPoint_t& point, const PoIPosition_t& anchor) {
    return point.position.x == anchor.x && point.position.y == int64_t(anchor.y) && point.position.z == anchor.z;
}

/// Whether the column is inside the map and has ground (a free cell of a host's object map).
bool Free(const HeightMap& heights, int64_t x, int64_t z) { return heights.ContainsCell(x, z) && !heights.IsEmptyAt(x, z); }

/// The Bezier curve's cells walked by halving parameter intervals until their ends are at most
/// one cell apart; `visit` gets (t0 end, t1 end) of each such interval whose ends differ. Depth
/// first in curve order when `depthFirst`, else breadth first.
template <class Visit>
void WalkBezier(std::span<const VECTOR2<double>> points, bool depthFirst, Visit visit) {
    // Works as a stack or as a queue. A straight curve 3 cells long is split into halves of 1.5
    // and then quarters of 0.75, which are handed to the visitor.
    std::deque<std::pair<double, double>> intervals{{0.0, 1.0}};
    while (!intervals.empty()) {
        const auto [t0, t1] = depthFirst ? intervals.back() : intervals.front();
        if (depthFirst)
            intervals.pop_back();
        else
            intervals.pop_front();
        const VECTOR2<double> a = EvaluateBezier(points, t0), b = EvaluateBezier(points, t1);
        const double dx = b.x - a.x, dz = b.y - a.y;
        if (dx * dx + dz * dz > 1.0) {
            const double mid = (t0 + t1) / 2;
            if (depthFirst) {
                // The later half goes in first, so that the earlier half is on top of the stack
                // and the pieces come out in curve order.
                intervals.push_back({mid, t1});
                intervals.push_back({t0, mid});
            } else {
                intervals.push_back({t0, mid});
                intervals.push_back({mid, t1});
            }
            continue;
        }
        // Pieces of no length are dropped, which lets visitors divide by the distance between the
        // two ends.
        if (!(a == b))
            visit(a, b);
    }
}

// A record of unknown type yields no boxes, so it would collide with nothing; FitsArea rejects
// such records before their boxes are asked for.
std::vector<TerrainObject::AABB_t> BoxesOf(const TerrainObjectGenerator& objects, const TerrainObjectGenerateInfo& record) {
    const TerrainObject* type = objects.Find(record.objectId);
    return type ? type->GetAABBs(record.position, record.size, record.instanceWord) : std::vector<TerrainObject::AABB_t>{};
}

const PlacementGrid_t::Tags_t kAnyTag{~uint64_t(0)};

void AddBoxes(PlacementGrid_t& grid, const std::vector<TerrainObject::AABB_t>& boxes) {
    for (const TerrainObject::AABB_t& box : boxes)
        grid.Add(box.position, box.size, box.kindBits, kAnyTag);
}

} // namespace

// Finds the roads that start or end at the anchor and notes whether they must be walked backwards
// to lead away from it. A road with both ends there is taken once, forwards. The entries point
// into args.paths, which must outlive them.
std::vector<IncomingPath_t> CollectIncomingPaths(const PoILayoutArgs_t& args) {
    std::vector<IncomingPath_t> incoming;
    for (const std::vector<PathPoint_t>& path : args.paths) {
        if (path.empty())
            continue;
        if (SamePoint(path.front(), args.anchor))
            incoming.push_back({&path, false, {}});
        else if (SamePoint(path.back(), args.anchor))
            incoming.push_back({&path, true, {}});
    }
    return incoming;
}

DungeonLayout_t::DungeonLayout_t(const TerrainObjectDungeon& dungeon, const PoILayoutArgs_t& args)
    : incoming(CollectIncomingPaths(args)), random(CreateSeededRandomEngine(args.seed)), dungeon_(dungeon), args_(args) {
    // The biome at the anchor is the one that LeavesBiome compares with; without a biome map that
    // check is off.
    if (args.biomes)
        biome_ = args.biomes->GetBiome(args.anchor.x, args.anchor.z);
}

void DungeonLayout_t::RasteriseSegment(const IncomingPath_t& incomingPath, PathCursor_t& cursor) const {
    RasteriseRoadSegment(args_, incomingPath, cursor);
}

// Appends the cells of the cursor's current segment, ordered away from the anchor and with unit
// directions pointing the same way. The cursor's segment and index are left for the caller to
// manage. Past the last segment, or where there is no curve, nothing is appended.
void RasteriseRoadSegment(const PoILayoutArgs_t& args_, const IncomingPath_t& incomingPath, PathCursor_t& cursor) {
    const std::vector<PathPoint_t>& path = *incomingPath.path;
    const uint64_t n = path.size();
    if (cursor.segment + 1 >= n || args_.terrain == nullptr)
        return;
    // The cursor counts segments from the anchor. On a reversed road of 5 points, segment 0 is
    // therefore the stored segment 3, the last one.
    const uint64_t segment = incomingPath.reversed ? n - 2 - cursor.segment : cursor.segment;
    std::array<VECTOR2<double>, 4> control{};
    const int count = GetPathSegmentControlPoints(std::span<const BigChunkPathPoint>(path), *args_.terrain, segment, control);
    if (count == 0)
        return;
    std::vector<PathCell_t> cells;
    const VECTOR2<int64_t> anchor{args_.anchor.x, args_.anchor.z};
    WalkBezier(std::span<const VECTOR2<double>>(control.data(), size_t(count)), true,
               [&](const VECTOR2<double>& a, const VECTOR2<double>& b) {
                   // The cell is rebuilt as the anchor plus the terrain's difference from it, so
                   // that the whole road is expressed in the anchor's frame, where the height map
                   // is then asked.
                   const VECTOR2<int64_t> d = args_.terrain->GetCellDifference2D(
                       anchor, {int64_t(std::floor(a.x)), int64_t(std::floor(a.y))});
                   const PathCell_t cell{anchor.x + d.x, anchor.y + d.y, 0, 0};
                   if (!Free(*args_.heights, cell.x, cell.z))
                       return;
                   // Neighbouring pieces are at most one cell long and often fall into the same
                   // cell; the first one's direction is kept.
                   if (!cells.empty() && cells.back().x == cell.x && cells.back().z == cell.z)
                       return;
                   const double length = std::hypot(b.x - a.x, b.y - a.y);
                   cells.push_back({cell.x, cell.z, (b.x - a.x) / length, (b.y - a.y) / length});
               });
    // The curve was walked in stored order, so both the order of the cells and each direction must
    // be turned round.
    if (incomingPath.reversed) {
        for (PathCell_t& cell : cells) {
            cell.dx = -cell.dx;
            cell.dz = -cell.dz;
        }
        std::reverse(cells.begin(), cells.end());
    }
    // The next segment begins where this one ends.
    if (!cells.empty())
        cells.pop_back();
    cursor.cells.insert(cursor.cells.end(), cells.begin(), cells.end());
}

// Moves the cursor n cells along the road and loads the next segment whenever the current cells
// run out. A segment that yields no cells is passed over by the inner loop. At the road's end the
// index stays beyond the cells, which marks this side as used up.
void DungeonLayout_t::AdvanceCursor(const IncomingPath_t& path, PathCursor_t& cursor, uint64_t n) const {
    for (uint64_t i = 0; i < n; ++i) {
        ++cursor.index;
        while (cursor.index >= cursor.cells.size()) {
            // A road of 3 points has segments 0 and 1, so at segment 1 there is nothing further to
            // load.
            if (cursor.segment + 2 >= path.path->size())
                return;
            ++cursor.segment;
            cursor.index = 0;
            cursor.cells.clear();
            RasteriseSegment(path, cursor);
        }
    }
}

// Checks type, terrain and map bounds of one record. It has to pass before the record's heights or
// biomes are relied on, and the terrain test is left out when there is no terrain.
bool DungeonLayout_t::FitsArea(const TerrainObjectGenerateInfo& record) const {
    return args_.objects->Find(record.objectId) != nullptr && record.position.z >= 0 &&
           (!args_.terrain || args_.terrain->IsValidColumn(record.position.x, record.position.z + record.size.z)) &&
           args_.heights->ContainsArea(record.position.x, record.position.z, record.size.x, record.size.z);
}

// Compares every column under the box with the anchor's biome; the height of the box plays no
// part.
bool DungeonLayout_t::LeavesBiome(const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& size) const {
    if (!args_.biomes)
        return false;
    for (int64_t x = corner.x; x < corner.x + size.x; ++x)
        for (int64_t z = corner.z; z < corner.z + size.z; ++z)
            if (args_.biomes->GetBiome(x, z) != biome_)
                return true;
    return false;
}

// Makes one try at a fixed position. Boxes are collected in child grids and merged only after
// every record has passed, so a failed try leaves both grids as they were. The records of a failed
// try do stay in the list, and the caller has to clear them before the next one.
DungeonLayout_t::EPlaceResult DungeonLayout_t::TryPlacePart(const TerrainObject& type, bool checkBiome,
                                                            PlacementGrid_t& hostGrid, PlacementGrid_t& ownGrid,
                                                            VECTOR2<int64_t> position, uint64_t seed, uint32_t rotation,
                                                            Objects_t& records) {
    const HeightMap& heights = *args_.heights;
    const TerrainObject::TryGenerateArgs_t tryArgs =
        TerrainObject::TryGenerateArgs_t::ForLayout(
            args_, {position.x, heights.GetHeight(position.x, position.y), position.y}, seed, rotation, &hostGrid);
    if (!type.TryGenerate(tryArgs, records))
        return Refused;

    PlacementGrid_t host = PlacementGrid_t::ChildOf(hostGrid), own = PlacementGrid_t::ChildOf(ownGrid);
    for (size_t i = 0; i < records.size(); ++i) {
        const TerrainObjectGenerateInfo& record = records[i];
        if (!FitsArea(record))
            return OutsideArea;
        const std::vector<TerrainObject::AABB_t> boxes = BoxesOf(*args_.objects, record);
        for (const TerrainObject::AABB_t& box : boxes) {
            if (host.Intersects(box.position, box.size, box.collisionMask, {})) {
                // Overlapping the dungeon's own rooms ends the tries along the road.
                for (size_t j = 0; j <= i; ++j)
                    for (const TerrainObject::AABB_t& other : BoxesOf(*args_.objects, records[j]))
                        if (own.Intersects(other.position, other.size, other.collisionMask, {}))
                            return OwnOverlap;
                return HostOverlap;
            }
            if (checkBiome && LeavesBiome(box.position, box.size))
                return OtherBiome;
        }
        // Added record by record, so later records of the same part are also tested against the
        // earlier ones.
        AddBoxes(host, boxes);
        AddBoxes(own, boxes);
    }
    PlacementGrid_t::MergeIntoParent(&host, &hostGrid);
    PlacementGrid_t::MergeIntoParent(&own, &ownGrid);
    return Placed;
}

// Places the first room. Without a road, the trial centred on the entrance is itself the placement
// and is tried once. With a road, that trial only measures the part, which is then slid away from
// the road cell by cell until it fits. The cursor is moved on after success and after a failed
// search alike, so a later attempt on this side starts elsewhere.
bool DungeonLayout_t::PlaceStartPart(const TerrainObject& type, bool checkBiome, PlacementGrid_t& hostGrid,
                                     PlacementGrid_t& ownGrid, const Entrance_t& entrance, Objects_t& records) {
    const HeightMap& heights = *args_.heights;
    if (!heights.ContainsCell(entrance.x, entrance.z))
        return false;
    // One seed serves the measuring trial and all the real tries, as does the rotation, so that
    // the extent measured belongs to the part being tried.
    const uint64_t seed = uint64_t(random());
    // Without a road the rotation is the fixed order number itself, which is 0 in random order.
    uint32_t rotation = uint32_t(args_.fixedOrder);
    const bool sideA = entrance.cursor == 0;
    if (entrance.path) {
        // The dominant axis of the road picks the pair and the side picks one of it. For a
        // direction of (0.9, 0.1), cursor 0 gives rotation 1 and cursor 1 gives rotation 2. Cursor
        // 0 stays on the same hand of the road, towards (dz, -dx), whichever way the road runs.
        if (std::abs(entrance.dx) > std::abs(entrance.dz))
            rotation = (entrance.dx >= 0) == sideA ? 1 : 2;
        else
            rotation = (entrance.dz >= 0) == sideA ? 4 : 3;
    }
    // Measuring trial: the part centred on the entrance gives its extent.
    const TerrainObject::TryGenerateArgs_t tryArgs =
        TerrainObject::TryGenerateArgs_t::ForLayout(
            args_, {entrance.x, heights.GetHeight(entrance.x, entrance.z), entrance.z}, seed, rotation, &hostGrid, true);
    if (!type.TryGenerate(tryArgs, records))
        return false;

    if (entrance.path == nullptr) {
        PlacementGrid_t host = PlacementGrid_t::ChildOf(hostGrid), own = PlacementGrid_t::ChildOf(ownGrid);
        for (const TerrainObjectGenerateInfo& record : records) {
            if (!FitsArea(record))
                return false;
            const std::vector<TerrainObject::AABB_t> boxes = BoxesOf(*args_.objects, record);
            for (const TerrainObject::AABB_t& box : boxes) {
                // Tested against the host grid as it was before this part.
                if (hostGrid.Intersects(box.position, box.size, box.collisionMask, {}))
                    return false;
                if (checkBiome && LeavesBiome(box.position, box.size))
                    return false;
            }
            AddBoxes(host, boxes);
            AddBoxes(own, boxes);
        }
        PlacementGrid_t::MergeIntoParent(&host, &hostGrid);
        PlacementGrid_t::MergeIntoParent(&own, &ownGrid);
        return true;
    }

    // Both ends are inclusive, hence the -1 on the high side here and the +1 when the extent is
    // computed.
    int64_t minX = std::numeric_limits<int64_t>::max(), maxX = std::numeric_limits<int64_t>::min();
    int64_t minZ = minX, maxZ = maxX;
    for (const TerrainObjectGenerateInfo& record : records)
        for (const TerrainObject::AABB_t& box : BoxesOf(*args_.objects, record)) {
            minX = std::min(minX, box.position.x);
            maxX = std::max(maxX, box.position.x + box.size.x - 1);
            minZ = std::min(minZ, box.position.z);
            maxZ = std::max(maxZ, box.position.z + box.size.z - 1);
        }
    PathCursor_t& cursor = entrance.path->cursors[entrance.cursor];
    // The part has no boxes to measure, so there is no distance to slide it by.
    if (minX > maxX) {
        AdvanceCursor(*entrance.path, cursor, 8);
        return false;
    }
    const int64_t ex = maxX - minX + 1, ez = maxZ - minZ + 1, cx = entrance.x, cz = entrance.z;
    const double adx = std::abs(entrance.dx), adz = std::abs(entrance.dz);
    // How far the road drifts sideways over the part's length. With direction (0.8, 0.6) and a
    // part 20 long in x, it is 0.6 * 20 / 0.8 = 15: the first try is int(4.95) = 4 cells off the
    // entrance and up to 10 + 16 = 26 tries follow. The divisor is the larger component of a unit
    // direction, so it is not zero.
    double j = 0;
    VECTOR2<int64_t> position{0, 0}, step{0, 0};
    int64_t advance = 0;
    switch (rotation) {
    case 2:
        j = adz * double(ex) / adx;
        // The position is the part's low corner. When the road runs towards lower x, the part is
        // shifted back by its length less one, so that it lies ahead of the entrance either way.
        position = {cx + (entrance.dx < 0 ? minX - maxX : 0), cz + int64_t(0.33 * j)};
        step = {0, 1};
        // One and a half part lengths, so the next entrance on this side lies past the room with
        // half a length to spare: 30 cells for a part 20 long.
        advance = ex / 2 + ex;
        break;
    case 1:
        j = adz * double(ex) / adx;
        // On the low z side the whole depth has to be subtracted as well, to bring the part's near
        // edge rather than its far one to the road.
        position = {cx + (entrance.dx < 0 ? minX - maxX : 0), cz - (maxZ - minZ) - int64_t(0.33 * j)};
        step = {0, -1};
        advance = ex / 2 + ex;
        break;
    case 4:
        j = adx * double(ez) / adz;
        position = {cx + int64_t(0.33 * j), cz + (entrance.dz < 0 ? minZ - maxZ : 0)};
        step = {1, 0};
        advance = ez / 2 + ez;
        break;
    default:
        j = adx * double(ez) / adz;
        position = {cx - (maxX - minX) - int64_t(0.33 * j), cz + (entrance.dz < 0 ? minZ - maxZ : 0)};
        step = {-1, 0};
        advance = ez / 2 + ez;
        break;
    }
    // At least 16 tries and at most 64; a more slanted road or a longer part gets more.
    const int64_t tries = std::min<int64_t>(64, int64_t(0.67 * j) + 16);
    for (int64_t i = 0; i < tries; ++i) {
        records.clear();
        const EPlaceResult result = TryPlacePart(type, checkBiome, hostGrid, ownGrid, position, seed, rotation, records);
        if (result == Placed) {
            AdvanceCursor(*entrance.path, cursor, uint64_t(advance));
            return true;
        }
        if (result == OwnOverlap)
            break;
        // After any other refusal, such as a host box, another biome or the map's edge, the part
        // moves one cell further from the road.
        position = {position.x + step.x, position.y + step.y};
    }
    records.clear();
    AdvanceCursor(*entrance.path, cursor, 8);
    return false;
}

// Tries start rooms until one is placed and all its connections can be served. The caller's output
// and grid are changed by no failed attempt, and on success only the output grows. The cursors,
// the offset radius and the random engine are members and do carry over from one attempt or call
// to the next.
bool DungeonLayout_t::LayOutParts(Objects_t& output, const PlacementGrid_t& grid) {
    // An attempt that reaches the expensive expansion uses up 32 of the 512, so at most 16
    // expansions are run.
    constexpr int64_t kAttempts = 512, kExpandedAttempt = 31;
    if (args_.terrain == nullptr || args_.objects == nullptr || args_.heights == nullptr)
        return false;
    std::vector<std::pair<const TerrainObject*, std::shared_ptr<InternalObject_t>>> candidates;
    if (const auto starts = dungeon_.byCategory.find("start"); starts != dungeon_.byCategory.end())
        for (const auto& part : starts->second)
            if (const TerrainObject* type = args_.objects->Find(part->ID))
                candidates.emplace_back(type, part);
    if (candidates.empty())
        return false;
    const bool fixedOrder = args_.fixedOrder != 0;
    // With a fixed order each start part is tried once, in its listed order, instead of being
    // drawn at random.
    const int64_t attempts = fixedOrder ? int64_t(candidates.size()) : kAttempts;
    // Unlike the two layers below, this grid lives through all attempts and keeps the start rooms
    // of those whose expansion failed.
    PlacementGrid_t ownGrid = PlacementGrid_t::Fresh(*args_.terrain, {0, 0});

    CombinedSearch_t search;
    search.base = &dungeon_;
    search.terrain = args_.terrain;
    search.types = args_.objects;
    search.insideHeights = args_.heights;
    search.outsideHeights = args_.heights;
    search.biomes = args_.biomes;
    search.random = &random;
    search.checkPlacement = true;
    search.hooks = TerrainObjectCombined::MakeHooks();
    search.counters = counters;

    for (int64_t i = 0; i < attempts; ++i) {
        const auto& [type, part] =
            candidates[fixedOrder ? size_t(i) : size_t(UniformIntInRange(random, 0, candidates.size() - 1))];
        Entrance_t entrance;
        bool onRoad = false;
        if (!incoming.empty()) {
            // One draw picks both road and side. With 3 roads k runs from 0 to 5; k = 5 is road 2
            // with cursor 0, and k = 4 is road 2 with cursor 1.
            const uint64_t k = UniformIntInRange(random, 0, 2 * incoming.size() - 1);
            IncomingPath_t& path = incoming[k / 2];
            const int side = (k & 1) != 0 ? 0 : 1;
            PathCursor_t& cursor = path.cursors[side];
            if (cursor.cells.empty())
                RasteriseSegment(path, cursor);
            if (cursor.HasCell()) {
                const PathCell_t& cell = cursor.cells[cursor.index];
                // The cell is copied by value, because PlaceStartPart may advance the cursor and
                // thereby clear its cells.
                entrance = {cell.x, cell.z, cell.dx, cell.dz, &path, side};
                onRoad = true;
            }
        }
        // Reached when there is no road or the chosen side has run out of cells. The two draws
        // must stay in this order, z before x, or the same seed gives another dungeon.
        if (!onRoad) {
            const int64_t dz = Draw(random, offsetLow, offsetHigh);
            const int64_t dx = Draw(random, offsetLow, offsetHigh);
            entrance = {args_.anchor.x + dx, args_.anchor.z + dz, 0, 0, nullptr, 0};
        }

        // The rooms are searched over g1, the start room is placed in g2: layers over the caller's
        // grid, which stays as it is.
        PlacementGrid_t g1 = PlacementGrid_t::LayerOver(grid), g2 = PlacementGrid_t::LayerOver(grid);
        // The start room goes into g2 and not g1, because ExpandPart adds the part's own boxes to
        // the grid it is given.
        Objects_t start;
        if (PlaceStartPart(*type, part->CheckBiome, g2, ownGrid, entrance, start)) {
            if (!fixedOrder)
                i += kExpandedAttempt;
            uint64_t budget = TerrainObjectCombined::kSearchBudget;
            // Budget and bookkeeping are new for each attempt. The start part is recorded under
            // key 0 as its own parent, and the undo that this returns is dropped, since the start
            // part is never taken back; a failed attempt discards the data as a whole.
            CombinedConnectionData_t data;
            data.settings = &dungeon_.stages;
            uint64_t counter = 0;
            (void)TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 0, part->ID, 0);
            Objects_t rooms;
            if (ExpandPart(search, false, part, start, g1, rooms, budget, 0, counter, data, false)) {
                // Placed start objects come first and rooms after them; the start list is used as
                // it is now, since the expansion may have rewritten it.
                start.insert(start.end(), rooms.begin(), rooms.end());
                for (TerrainObjectGenerateInfo& record : start)
                    record.flags = 1;
                output.insert(output.end(), start.begin(), start.end());
                return true;
            }
        }
        if (!fixedOrder) {
            // The search area widens by a tenth of what is missing to 100, and by at least 1: a
            // radius of 50 becomes 55 and then 59. This happens after road attempts too, so a
            // later fallback to random offsets already searches wider.
            offsetRadius = std::min(100, offsetRadius + std::max(1, (100 - offsetRadius) / 10));
            offsetLow = -offsetRadius;
            offsetHigh = offsetRadius;
        }
    }
    return false;
}

// --- access roads through a host ---

std::vector<PathPoint_t> DungeonLayout_t::CarveRoad(const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& e,
                                                    int32_t facing, uint64_t roadId, int64_t w) const {
    return GrowStreet(*args_.heights, p, e, facing, roadId, w);
}

// Grows a road from the face of the box at p with extent e, one point per step of 8 cells. Each
// step takes the best scored of nine directions within a quarter turn of the heading. It ends when
// no direction is left, when the road comes back near itself, or at the point limit. A vertical
// facing gives no road.
std::vector<PathPoint_t> GrowStreet(const HeightMap& heights, const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& e,
                                    int32_t facing, uint64_t roadId, int64_t w) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr int64_t kStep = 8, kClearance = 100, kMinRun = 6;
    constexpr size_t kMaxPoints = 4096;
    const uint32_t f = facing < 0 || facing > 5 ? 5 : uint32_t(facing);
    if (f == DirPosY || f == DirNegY)
        return {};
    const VECTOR3<int64_t> unit = DirectionVector(f);
    double heading = std::atan2(double(unit.z), double(unit.x));
    PathPoint_t first;
    // The first point is the middle of a w-wide square just outside the face. With p.x = 10, e.x =
    // 6 and w = 4 it is at x = 18 for positive x and at x = 8 for negative x. Across the facing,
    // the square starts at the box's low corner.
    first.position = {p.x + (f == DirPosX ? e.x : 0) - (f == DirNegX ? w : 0) + w / 2, p.y,
                      p.z + (f == DirPosZ ? e.z : 0) - (f == DirNegZ ? w : 0) + w / 2};
    first.roadId = roadId;
    std::vector<PathPoint_t> points{first};
    // Runs parallel to the points. The infinite first score means that coming back near the start
    // closes the road whatever the next step is worth.
    std::vector<double> scores{std::numeric_limits<double>::infinity()};

    // Counts free cells from the given one onwards, that cell included. It ends at the latest at
    // the map's edge, where Free is false.
    const auto run = [&](int64_t x, int64_t z, int64_t dx, int64_t dz) {
        int64_t count = 0;
        while (Free(heights, x + count * dx, z + count * dz))
            ++count;
        return count;
    };
    const auto candidate = [&](uint32_t i, double heading) {
        // Turns in steps of 22.5 degrees: i = 0 is a right angle to one side, 4 is straight ahead
        // and 8 is a right angle to the other side.
        const double angle = i * kPi * 0.125 - kPi / 2 + heading;
        const PathPoint_t& last = points.back();
        return std::pair<VECTOR2<int64_t>, double>{
            {last.position.x + int64_t(std::round(kStep * std::cos(angle))),
             last.position.z + int64_t(std::round(kStep * std::sin(angle)))},
            angle};
    };
    const auto squared = [](const PathPoint_t& a, const VECTOR2<int64_t>& b) {
        const int64_t dx = a.position.x - b.x, dz = a.position.z - b.y;
        return dx * dx + dz * dz;
    };
    while (points.size() < kMaxPoints) {
        double best = -std::numeric_limits<double>::infinity();
        std::optional<std::pair<VECTOR2<int64_t>, double>> chosen;
        for (uint32_t i = 0; i <= 8; ++i) {
            const auto [cell, angle] = candidate(i, heading);
            bool tooClose = false;
            // The last point is left out, because a candidate is about 8 cells from it, so its
            // squared distance of about 64 would always fall below the clearance.
            for (size_t k = 0; k + 1 < points.size() && !tooClose; ++k)
                tooClose = squared(points[k], cell) < kClearance;
            if (tooClose)
                continue;
            static const int64_t kPairs[4][2][2] = {
                {{1, 0}, {-1, 0}}, {{0, 1}, {0, -1}}, {{1, -1}, {-1, 1}}, {{1, 1}, {-1, -1}}};
            double score = 0;
            bool narrow = false;
            for (const auto& pair : kPairs) {
                const double a = double(run(cell.x, cell.y, pair[0][0], pair[0][1]));
                const double b = double(run(cell.x, cell.y, pair[1][0], pair[1][1]));
                // The cell needs 6 free cells in each of eight directions, itself included. This
                // also keeps the division below away from zero.
                if (a < kMinRun || b < kMinRun) {
                    narrow = true;
                    break;
                }
                // Each axis scores highest where the cell splits it 1 to 3, not in the middle.
                // Runs of 10 and 30 give u = 0 and a term of 1; 20 and 20 give u = v = 0.25 and a
                // term of 0.9375; 4 axes add up to at most 4.
                const double u = a / (a + b) - 0.25, v = b / (a + b) - 0.25;
                score += 1 - 16 * u * u * v * v;
            }
            if (narrow)
                continue;
            // On equal scores the earlier direction stays, which makes the result independent of
            // anything but the map and the start.
            if (!chosen || score > best) {
                best = score;
                chosen = std::pair{cell, angle};
            }
        }
        if (!chosen)
            break;
        // Closing: a step back towards an earlier, better-placed point ends the road there.
        bool closed = false;
        // Looks at all nine directions again, including those refused above for being too close,
        // since they are the ones that lead back. The last two points are not compared.
        for (uint32_t i = 0; i <= 8 && !closed && points.size() > 2; ++i) {
            const VECTOR2<int64_t> cell = candidate(i, heading).first;
            for (size_t k = 0; k + 2 < points.size(); ++k)
                if (squared(points[k], cell) < kClearance && scores[k] > best) {
                    // A long enough loop is closed by repeating the earlier point, a short one is
                    // cut off. With 10 points, k = 3 leaves 7 and appends point 3; k = 6 leaves 4
                    // and keeps only the first 7 points.
                    if (points.size() - k > 5)
                        points.push_back(points[k]);
                    else
                        points.resize(k + 1);
                    closed = true;
                    break;
                }
        }
        if (closed)
            break;
        PathPoint_t next;
        // The road stays at the height of its first point; ground heights are looked up later,
        // when the cells are made.
        next.position = {chosen->first.x, first.position.y, chosen->first.y};
        next.roadId = roadId;
        points.push_back(next);
        scores.push_back(best);
        heading = chosen->second;
    }
    return points;
}

std::vector<RoadCell_t> DungeonLayout_t::RoadCells(const std::vector<PathPoint_t>& road) const {
    if (args_.terrain == nullptr)
        return {};
    return StreetRoadCells(*args_.terrain, *args_.heights, road);
}

// Turns the road's curve into cells to be placed, with exact positions, ground height and heading.
// Columns without ground are left out. A road of fewer than two points, as GrowStreet returns when
// its first step fails, gives no cells.
std::vector<RoadCell_t> StreetRoadCells(const Terrain& terrain, const HeightMap& heights,
                                        const std::vector<PathPoint_t>& road) {
    std::vector<RoadCell_t> cells;
    if (road.size() < 2 || road.front().roadId == 0)
        return cells;
    for (size_t s = 0; s + 1 < road.size(); ++s) {
        std::array<VECTOR2<double>, 4> control{};
        const int count = GetPathSegmentControlPoints(std::span<const BigChunkPathPoint>(road), terrain, s, control);
        if (count == 0)
            continue;
        // Walked breadth first, so within a segment the cells need not follow the curve. Unlike in
        // RasteriseRoadSegment, several pieces in one cell are all kept, since their fractions and
        // angles differ.
        WalkBezier(std::span<const VECTOR2<double>>(control.data(), size_t(count)), false,
                   [&](const VECTOR2<double>& a, const VECTOR2<double>& b) {
                       const int64_t x = int64_t(std::floor(a.x)), z = int64_t(std::floor(a.y));
                       if (!Free(heights, x, z))
                           return;
                       cells.push_back({a.x, a.y, heights.GetHeight(x, z), 0, road.front().roadId,
                                        float(std::atan2(b.y - a.y, b.x - a.x))});
                   });
    }
    return cells;
}

// For a dungeon inside a host: picks a host part option, carves one road from one of its
// connections and lays out the rooms beside that road. Everything is built in working copies, and
// the output is replaced only once the rooms have succeeded. Otherwise the next option, and then
// the next group, is tried.
bool DungeonLayout_t::LayOutBesideAccessRoad(std::vector<HostPartGroup_t>& groups, Objects_t& output,
                                             const PlacementGrid_t& grid) {
    constexpr uint32_t kRoadTypeCode = TerrainObjectRoad::kTypeCode;
    // A deque keeps its elements where they are when another road is appended; a vector could move
    // them and break the pointers.
    std::deque<std::vector<PathPoint_t>> roads; // incoming paths point into it
    for (HostPartGroup_t& group : groups) {
        std::vector<uint64_t> options(group.options.size());
        for (uint64_t i = 0; i < options.size(); ++i)
            options[i] = i;
        while (!options.empty()) {
            // This loop and the one over the road choices end only if the draw takes the element
            // it returns out of the vector.
            const uint64_t optionIndex = NpcSpawning::GetRandomElementFromVector(options, random);
            HostPartOption_t& option = group.options[optionIndex];
            std::map<std::string, std::vector<ConnectionPoint_t>> byName;
            for (uint64_t k = 0; k < option.count && k < option.parts.size(); ++k)
                if (const TerrainObject* type = args_.objects->Find(option.parts[k].objectId))
                    for (ConnectionPoint_t& point : type->GetConnections(args_.terrain, option.parts[k], args_.heights,
                                                                        args_.biomes))
                        byName[point.name].push_back(std::move(point));

            // Started afresh from the caller's output and grid for each option, so the road of a
            // failed option leaves nothing behind.
            Objects_t working = output;
            PlacementGrid_t workingGrid = PlacementGrid_t::LayerOver(grid);
            std::vector<RoadChoice_t> choices = option.roadChoices;
            bool carved = false;
            while (!carved && !choices.empty()) {
                const RoadChoice_t choice = NpcSpawning::GetRandomElementFromVector(choices, random);
                const auto connection = byName.find(choice.connectionName);
                const TerrainObject* road = args_.objects->Find(choice.roadId);
                // The type code has to be checked before the static_cast below, which is valid
                // only for a road object.
                if (connection == byName.end() || connection->second.empty() || road == nullptr ||
                    road->GetTypeID() != kRoadTypeCode)
                    continue;
                const ConnectionPoint_t& from = connection->second.front();
                const int64_t width = static_cast<const TerrainObjectPath&>(*road).GetFootprint().x;
                std::vector<PathPoint_t> points = CarveRoad(from.position, from.size, from.direction, choice.roadId, width);
                const std::vector<RoadCell_t> cells = RoadCells(points);
                if (cells.empty())
                    continue;
                // One road per option is enough. A choice whose road yields no cells is passed
                // over above and the next one is drawn.
                carved = true;
                for (const RoadCell_t& cell : cells) {
                    const TerrainObject::TryGenerateArgs_t tryArgs =
                        TerrainObject::TryGenerateArgs_t::ForLayout(
                            args_, {int64_t(std::floor(cell.x)), cell.height, int64_t(std::floor(cell.z))},
                            PackSubBlockPositionAndAngle(cell.x, cell.z, cell.angle, cell.freeBits), 0, &workingGrid);
                    // New records are appended to the list, so the boxes added below are those
                    // from this index on; adding them at once lets the next road cell see them.
                    const size_t before = working.size();
                    if (!road->TryGenerate(tryArgs, working))
                        continue;
                    for (size_t r = before; r < working.size(); ++r)
                        AddBoxes(workingGrid, BoxesOf(*args_.objects, working[r]));
                }
                roads.push_back(std::move(points));
            }
            if (!carved)
                continue;
            group.chosen = int64_t(optionIndex);
            // The new road begins at the host's connection, so it is walked forwards with fresh
            // cursors, and LayOutParts treats it like any road arriving at the anchor.
            incoming.push_back({&roads.back(), false, {}});
            if (LayOutParts(working, workingGrid)) {
                output = std::move(working);
                return true;
            }
            // Removed again so that the next option's rooms are not placed along a road that was
            // given up.
            incoming.pop_back();
        }
    }
    return false;
}

// Outside a host the rooms are laid out directly. On a host's object map the dungeon needs its own
// access road, so it requires host groups to choose from and no road that already meets the
// anchor.
bool TerrainObjectDungeon::GenerateLayout(const PoILayoutArgs_t& args) const {
    if (args.placed == nullptr || args.grid == nullptr || args.heights == nullptr)
        return false;
    DungeonLayout_t layout(*this, args);
    const auto starts = byCategory.find("start");
    if (starts == byCategory.end() || starts->second.empty())
        return false;
    if (!args.heights->IsObjectMap())
        return layout.LayOutParts(*args.placed, *args.grid);
    if (!layout.incoming.empty() || args.hostGroups == nullptr || args.hostGroups->empty())
        return false;
    return layout.LayOutBesideAccessRoad(*args.hostGroups, *args.placed, *args.grid);
}
