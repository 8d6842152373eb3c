/*
 * Derives an object's zone distances from its type, and for a planet from its radius, then moves
 * positions that lie too near the centre out to such a distance.
 */
#include "universe/SpaceZones.h"

#include <cmath>

#include "universe/ShipFrames.h"
#include "universe/SpaceObject.h"

namespace {

constexpr double kStationZoneRadius = 1000.0;
constexpr double kStationShipMinimum = 300.0;

} // namespace

SpaceZone_t GetSpaceZone(const SpaceObject* object) {
    if (!object)
        return {};
    switch (object->GetSpaceObjectType()) {
    case SPACEOBJECT_PLANET: {
        const double r = static_cast<const Planet*>(object)->GetRadius();
        const double h = ShipAtmosphereHeight(r);
        // For radius 6000 and h = 400 this gives 14000, 6300 and 6250.
        return {r + 20.0 * h, r + 0.75 * h, r + 0.625 * h};
    }
    case SPACEOBJECT_SPACESTATION:
        return {kStationZoneRadius, kStationShipMinimum};
    default:
        return {};
    }
}

bool HasSpaceZone(const SpaceObject* object) {
    return object && (object->GetSpaceObjectType() == SPACEOBJECT_PLANET ||
                      object->GetSpaceObjectType() == SPACEOBJECT_SPACESTATION);
}

bool KeepMinimumDistance(UniversePositionHighPrecision_t& position, double minimum) {
    const VECTOR3<double> p = position.ToVECTOR3();
    const double r = p.GetLength();
    // Written negated so that a NaN length also leaves the position alone.
    if (!(r < minimum))
        return false;
    // A zero vector has no direction to normalize, hence the fixed axis. Otherwise (3, 4, 0) with
    // minimum 10 becomes (6, 8, 0).
    const VECTOR3<double> direction = r != 0 ? p.Normalized() : VECTOR3<double>{1, 0, 0};
    position = UniversePositionHighPrecision_t::FromVECTOR3(direction * minimum);
    return true;
}
