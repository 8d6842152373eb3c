#pragma once
// The working state of one dungeon layout: the random engine, the road paths that end at the
// anchor with their two cursors each (one per side of the road), the widening offset range of
// start attempts without a road, and the dungeon's own grid. Lives for one GenerateLayout call on
// the thread that makes it; the template and the type map are only read.
#include <cstdint>
#include <random>
#include <vector>

#include "terrain/objects/CombinedSearch.h"
#include "terrain/objects/PoILayout.h"

class PlacementGrid_t;
class TerrainObject;
class TerrainObjectDungeon;

/// One cell of a rasterised road segment and the unit direction of travel away from the anchor.
struct PathCell_t {
    int64_t x = 0, z = 0;
    double dx = 0, dz = 0;
    friend bool operator==(const PathCell_t&, const PathCell_t&) = default;
};

/// A walk along one incoming road: the segment counted from the anchor end and the current cell.
struct PathCursor_t {
    uint64_t segment = 0;
    uint64_t index = 0;
    std::vector<PathCell_t> cells;
    bool HasCell() const { return index < cells.size(); }
};

struct IncomingPath_t {
    const std::vector<PathPoint_t>* path = nullptr;
    bool reversed = false;        ///< the path's last point is the anchor
    PathCursor_t cursors[2];      ///< A and B: the two sides of the road
};

/// The road paths of `args` whose first point (or, failing that, last point) is the anchor, in
/// the order of the paths, each with two empty cursors.
std::vector<IncomingPath_t> CollectIncomingPaths(const PoILayoutArgs_t& args);
/// Appends the cells of the cursor's segment, counted from the anchor end, that lie on free
/// ground of `args.heights` (nothing past the path's end); cells are taken the short way round
/// the planet from the anchor.
void RasteriseRoadSegment(const PoILayoutArgs_t& args, const IncomingPath_t& path, PathCursor_t& cursor);
/// A street grown from a connection point (position, extent, facing) with road `roadId` of width
/// `width` over the free columns of `heights`: its points 8 cells apart. One point when no step is
/// possible; none for a connection facing up or down.
std::vector<PathPoint_t> GrowStreet(const HeightMap& heights, const VECTOR3<int64_t>& position,
                                    const VECTOR3<int64_t>& extent, int32_t facing, uint64_t roadId, int64_t width);
/// The cells of a street's Bezier segments that lie on free ground of `heights`, one road piece each.
std::vector<RoadCell_t> StreetRoadCells(const Terrain& terrain, const HeightMap& heights,
                                        const std::vector<PathPoint_t>& road);

class DungeonLayout_t {
public:
    /// Result codes of TryPlacePart.
    enum EPlaceResult : int { Placed = 0, HostOverlap = 1, OutsideArea = 2, OwnOverlap = 3, Refused = 4, OtherBiome = 5 };
    struct Entrance_t {
        int64_t x = 0, z = 0;
        double dx = 0, dz = 0;
        IncomingPath_t* path = nullptr;
        int cursor = 0; ///< 0: A, 1: B
    };

    /// Reads the incoming paths from `args.paths` and seeds the engine from `args.seed`.
    DungeonLayout_t(const TerrainObjectDungeon& dungeon, const PoILayoutArgs_t& args);

    /// Places a start part and the rooms attached to it; on success appends every record (flag
    /// field 1) to `output` and returns true. `grid` is never changed.
    bool LayOutParts(std::vector<TerrainObjectGenerateInfo>& output, const PlacementGrid_t& grid);
    /// The start part at (or, beside a road, along the road from) the entrance; its records in
    /// `records`. On success the part's boxes are in `hostGrid` and `ownGrid`.
    bool PlaceStartPart(const TerrainObject& type, bool checkBiome, PlacementGrid_t& hostGrid, PlacementGrid_t& ownGrid,
                        const Entrance_t& entrance, std::vector<TerrainObjectGenerateInfo>& records);
    /// One placement of a part with its corner at `position`; Placed adds its boxes to both grids.
    EPlaceResult TryPlacePart(const TerrainObject& type, bool checkBiome, PlacementGrid_t& hostGrid,
                              PlacementGrid_t& ownGrid, VECTOR2<int64_t> position, uint64_t seed, uint32_t rotation,
                              std::vector<TerrainObjectGenerateInfo>& records);
    /// Appends the cells of the cursor's segment to its cells (nothing past the path's end).
    void RasteriseSegment(const IncomingPath_t& path, PathCursor_t& cursor) const;
    /// Moves the cursor `n` cells on, into the next segments as needed; past the last segment the
    /// cursor has no current cell.
    void AdvanceCursor(const IncomingPath_t& path, PathCursor_t& cursor, uint64_t n) const;
    /// Inside a host: carves an access road from one of the host's parts and lays the dungeon out
    /// beside it. Writes the chosen option of the group whose road it carved.
    bool LayOutBesideAccessRoad(std::vector<HostPartGroup_t>& groups, std::vector<TerrainObjectGenerateInfo>& output,
                                const PlacementGrid_t& grid);
    /// The road carved from a connection point (position, extent, facing) with road `roadId` of
    /// width `width`: its points 8 cells apart. One point when no step is possible; none for a
    /// connection facing up or down.
    std::vector<PathPoint_t> CarveRoad(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& extent,
                                       int32_t facing, uint64_t roadId, int64_t width) const;
    /// The cells of a carved road's Bezier segments that lie on free ground.
    std::vector<RoadCell_t> RoadCells(const std::vector<PathPoint_t>& road) const;

    std::vector<IncomingPath_t> incoming;
    CombinedSearchCounters_t* counters = nullptr; ///< may be null
    std::mt19937_64 random;
    int32_t offsetRadius = 1;
    int64_t offsetLow = 0, offsetHigh = 0;

private:
    /// The record's template is known and its columns lie in the terrain and the height map.
    bool FitsArea(const TerrainObjectGenerateInfo& record) const;
    /// A cell of the box at `corner` lies in another biome than the anchor's (never without a
    /// biome map).
    bool LeavesBiome(const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& size) const;

    const TerrainObjectDungeon& dungeon_;
    const PoILayoutArgs_t& args_;
    uint16_t biome_ = 0;
};
