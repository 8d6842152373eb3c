#pragma once
// Where a black-box pilot flies: places in space found as a real client finds them, by generating
// the sectors from the world's seed.
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/Host.h"
#include "core/Vector.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"

namespace SpaceRoutes {

/// The planet (not a moon) of the sector of `home` nearest to it other than it, in the world of
/// `seed`; none when `home` is no planet.
inline std::optional<uint64_t> NearestOtherPlanet(const SpaceLocationKey& home, uint64_t seed) {
    // Which objects a sector holds does not depend on the types picked: every planet and station
    // takes the same draws whatever its type.
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> installed(picks);
    Sector sector(home.x);
    sector.Generate(0, seed);
    const SpaceObject* from = sector.GetObject(home.y);
    if (!from || from->GetSpaceObjectType() != SPACEOBJECT_PLANET)
        return std::nullopt;
    std::optional<uint64_t> best;
    double bestDistance = 0;
    for (const auto& object : sector.GetObjects()) {
        if (object->GetSpaceObjectType() != SPACEOBJECT_PLANET || object.get() == from || !object->GetParent() ||
            object->GetParent()->GetSpaceObjectType() != SPACEOBJECT_STAR)
            continue;
        const double d =
            std::sqrt(UniversePosition_t::Subtract(object->GetPosition(0), from->GetPosition(0)).GetLengthSquared());
        if (!best || d < bestDistance) {
            best = object->GetID();
            bestDistance = d;
        }
    }
    return best;
}

/// The index of the first planet the sector at `coordinates` holds in the world of `seed`; none
/// when it holds none.
inline std::optional<uint64_t> FirstPlanet(const VECTOR3<int64_t>& coordinates, uint64_t seed) {
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> installed(picks);
    Sector sector(coordinates);
    sector.Generate(0, seed);
    for (const auto& object : sector.GetObjects())
        if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET)
            return object->GetID();
    return std::nullopt;
}

} // namespace SpaceRoutes
