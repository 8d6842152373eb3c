#pragma once
// The working state of one village layout: the random engine, the roads that end at the anchor
// with a cursor on each side, the squares of the 8-cell ring grid already taken, the ring
// positions already handed out, the nested points of interest laid out so far, and the village's
// two grids (a layer over the step's grid and one of its own). Lives for one GenerateLayout call
// on the thread that makes it; the template and the type map are only read.
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "terrain/objects/DungeonLayout.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/planet/PlacementGrid.h"

class TerrainObject;
class TerrainObjectVillage;

class VillageLayout_t {
public:
    /// Results of TryStructureAt.
    enum ETryResult : int {
        Placed = 0,
        StepOverlap = 1,  ///< a box overlaps the step's grid
        OutOfRange = 2,   ///< a part's template is missing or its box leaves the terrain's height
        BothOverlap = 3,  ///< a box overlaps the step's grid and one overlaps the village's own
        Refused = 4,      ///< outside the height map, or the template refused
        OtherBiome = 5    ///< a column under a box lies in another biome than the anchor
    };
    /// Where a structure may stand: beside a road (a cursor's cell) or on the ring grid.
    struct Candidate_t {
        IncomingPath_t* path = nullptr; ///< null for a ring candidate
        int cursor = 0;                 ///< 0: the path's first cursor, 1: its second
        double dx = 0, dz = 0;          ///< the road's direction
        int64_t x = 0, z = 0;
    };
    /// A taken square of the ring grid: centre and half sizes in grid units of 8 cells.
    struct Square_t {
        int64_t x = 0, z = 0, halfX = 0, halfZ = 0;
    };
    /// One alternative of a slot resolved to its template.
    struct Choice_t {
        const TerrainObject* type = nullptr;
        bool checkBiome = true;
    };

    /// Seeds the engine from `args.seed`, reads the anchor's biome and the incoming paths.
    VillageLayout_t(const TerrainObjectVillage& village, const PoILayoutArgs_t& args);

    /// The village on open ground or, when the height map is a host's object map, along its own
    /// street; on success the parts are appended to `*args.placed` and the nested points of
    /// interest to `*args.nested`. False, nothing appended, when a required structure never fits.
    bool Run();
    /// The slot loop over `stepGrid` (layered, never changed): required structures first, then a
    /// drawn number of optional ones. Appends the placed parts to `output`; false when a required
    /// structure found no place.
    bool PlaceStructures(std::vector<TerrainObjectGenerateInfo>& output, const PlacementGrid_t& stepGrid);
    /// The one roadside candidate of a drawn road side, or up to 10 free ring positions.
    std::vector<Candidate_t> FindCandidates(const TerrainObject& alternative);
    /// Places the alternative at the candidate (beside a road: moving away from it after each
    /// collision); its parts are appended to `output` on success.
    bool TryStructureAtCandidate(const TerrainObject& alternative, bool checkBiome, Candidate_t& candidate,
                                 uint64_t seed, std::vector<TerrainObjectGenerateInfo>& output);
    /// One placement at a position; Placed adds its boxes to both grids and its parts to `output`.
    ETryResult TryStructureAt(const TerrainObject& alternative, bool checkBiome, VECTOR2<int64_t> position, uint64_t seed,
                              uint32_t facing, std::vector<TerrainObjectGenerateInfo>& output);
    /// Lays out a nested point of interest (into `nested`) or asks a structure to generate (into
    /// `parts`); false when it refuses.
    bool GenerateStructure(const TerrainObject& type, const VECTOR3<int64_t>& position, uint64_t seed, uint32_t facing,
                           std::vector<TerrainObjectGenerateInfo>& parts, std::vector<NestedPoI_t>& nested);
    /// Moves the cursor n cells on, into the next segments as needed, and keeps it on the last
    /// cell it has.
    void AdvanceRoadCursor(IncomingPath_t& path, PathCursor_t& cursor, uint64_t n) const;
    /// Inside a host: grows a street from one of the host's parts and places the structures along
    /// it. Writes the chosen option of the group whose street was laid.
    bool GrowInsideHost(std::vector<TerrainObjectGenerateInfo>& output);

    std::vector<IncomingPath_t> incoming;
    std::mt19937_64 random;
    std::vector<Square_t> occupiedSquares;
    std::set<std::tuple<uint64_t, int64_t, int64_t>> triedPositions;
    std::vector<NestedPoI_t> nestedPoIs;

private:
    /// Whether any column under the box lies in another biome than the anchor's.
    bool LeavesBiome(const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& size) const;
    void RecordSquares(const std::vector<TerrainObjectGenerateInfo>& parts);
    bool TryAtRing(const TerrainObject& alternative, bool checkBiome, const Candidate_t& candidate, uint64_t seed,
                   std::vector<TerrainObjectGenerateInfo>& output);
    bool TryBesideRoad(const TerrainObject& alternative, bool checkBiome, Candidate_t& candidate, uint64_t seed,
                       std::vector<TerrainObjectGenerateInfo>& output);
    /// Up to 8 tries of one slot: a fresh alternative, seed and candidate list each.
    bool TrySlot(const std::vector<Choice_t>& choices, int attempts, std::vector<TerrainObjectGenerateInfo>& output);

    const TerrainObjectVillage& village_;
    const PoILayoutArgs_t& args_;
    uint16_t biome_ = 0;
    PlacementGrid_t* stepGrid_ = nullptr;
    PlacementGrid_t* ownGrid_ = nullptr;
};
