#include "terrain/planet/PlanetTerrain.h"

// Stand-in (subsystem 13): decorations are refused until their placement test is built.
bool PlanetTerrain::TryPlaceDecoration(const SharedPointer<const Item>&, bool, const VECTOR3<int64_t>&, double, uint64_t,
                                       uint16_t, BigChunkContainer_t&, const HeightMap&) const {
    return false;
}
