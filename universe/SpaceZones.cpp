#include "universe/SpaceZones.h"

#include <cmath>

#include "core/MathHelpers.h"
#include "universe/ShipFrames.h"
#include "universe/SpaceObject.h"

namespace {

constexpr double kStationZoneRadius = 1000.0;
constexpr double kStationShipMinimum = 300.0;
constexpr double kLandingHeight = 2048.0;
constexpr double kInverseTwoPi = 0.15915494309189535;

} // namespace

SpaceZone_t GetSpaceZone(const SpaceObject* object) {
    if (!object)
        return {};
    switch (object->GetSpaceObjectType()) {
    case SPACEOBJECT_PLANET: {
        const double r = static_cast<const Planet*>(object)->GetRadius();
        const double h = ShipAtmosphereHeight(r);
        return {r + 20.0 * h, r + 0.75 * h, r + 0.625 * h, r + 0.5 * h};
    }
    case SPACEOBJECT_SPACESTATION:
        return {kStationZoneRadius, kStationShipMinimum, 0.0, 0.0};
    default:
        return {};
    }
}

bool HasSpaceZone(const SpaceObject* object) {
    return object && (object->GetSpaceObjectType() == SPACEOBJECT_PLANET ||
                      object->GetSpaceObjectType() == SPACEOBJECT_SPACESTATION);
}

VECTOR3<double> GetLandingPosition(const VECTOR3<double>& p, uint32_t terrainSize) {
    const double r = p.GetLength();
    const double longitude = p.x != 0 || p.z != 0 ? std::atan2(p.z, p.x) : 0.0;
    const double latitude = r != 0 ? std::asin(p.y / r) : 0.0;
    const double size = double(terrainSize);
    const int64_t column = TruncateToInt64(size * longitude * kInverseTwoPi);
    const double x = double(terrainSize == 0 ? 0 : PositiveModulo(column, int64_t(terrainSize)));
    const double z = Clamp(latitude * kInverseTwoPi + 0.25, 0.0, 0.5) * size;
    return {x, kLandingHeight, z};
}

bool KeepMinimumDistance(UniversePositionHighPrecision_t& position, double minimum) {
    const VECTOR3<double> p = position.ToVECTOR3();
    const double r = p.GetLength();
    if (!(r < minimum))
        return false;
    const VECTOR3<double> direction = r != 0 ? VECTOR3<double>{p.x / r, p.y / r, p.z / r} : VECTOR3<double>{1, 0, 0};
    position = UniversePositionHighPrecision_t::FromVECTOR3(direction * minimum);
    return true;
}
