// The depth-first search with backtracking that grows combined structures.
#include "terrain/objects/CombinedSearch.h"

// Stand-in (subsystem 14): expands nothing yet; waits for the combined search.
bool ExpandPart(const CombinedSearch_t&, bool, const std::shared_ptr<InternalObject_t>&,
                std::vector<TerrainObjectGenerateInfo>&, PlacementGrid_t&, std::vector<TerrainObjectGenerateInfo>&,
                uint64_t&, uint64_t, uint64_t&, CombinedConnectionData_t&, bool) {
    return false;
}
