/*
 * Hands each decoration request unchanged to ReservePlantSpace, adding only the planet itself, and
 * returns its answer, so the placement rule is kept there.
 */
#include "terrain/planet/PlanetTerrain.h"

#include "terrain/planet/PlantScatter.h"

bool PlanetTerrain::TryPlaceDecoration(const SharedPointer<const Item>& item, bool stacked, const VECTOR3<int64_t>& position,
                                       double d, uint64_t random, uint16_t groundHeight, BigChunkContainer_t& container,
                                       const HeightMap& heights) const {
    return ReservePlantSpace(*this, item, stacked, position, d, random, groundHeight, container, heights);
}
