// Where ships park near planets and stations, and how a position moves between an object's
// frame and free space.
#include <cmath>

#include "core/Matrix.h"
#include "core/Random.h"
#include "universe/Sector.h"
#include "universe/ShipFrames.h"
#include "universe/SpaceShip.h"
#include "terrain/planet/PlanetType.h"
#include "universe/Universe.h"

namespace {

constexpr double kParkPi = 3.14159265358979323846;
// At 500 from the centre, a parked ship lies between the 300 below which UpdateLocationKey parks
// it again and the 1000 beyond which it goes to free space. Changed values have to keep this
// order.
constexpr double kStationParkingRadius = 500;
constexpr double kStationParkingZone = 300;
constexpr double kStationVicinity = 1000;

// Multiplying by 2^-64 maps a 64-bit draw to 0..1: a draw of 2^63 gives 0.5. The largest draws
// round up to 2^64 as doubles, so 1 itself can come out.
double ParkingDraw(XOrShift_RNG_64& generator) { return double(generator.Next()) * 0x1p-64; }

double PlanetAtmosphereHeight(const Planet& planet) { return ShipAtmosphereHeight(planet.GetRadius()); }

// Both axes are turned by m like the place itself, so the ship keeps the same attitude towards the
// object wherever it parks.
VECTOR3<double> ParkingAngles(const MATRIX3& m, const VECTOR3<double>& look, const VECTOR3<double>& reference) {
    MATRIX3 frame, inverse;
    MATRIX3::FromAxes(frame, m.Transform(look), m.Transform(reference));
    MATRIX3::Inverse(inverse, frame);
    return MatrixToEulerAngles(inverse);
}

// The callers turn (1, 0, 0) by the result to get the direction from the object's centre to the
// place.
MATRIX3 ParkingFrame(double a, double b) {
    MATRIX3 m;
    MATRIX3::Multiply(m, MATRIX3::FromAxisAngle({0, 1, 0}, a), MATRIX3::FromAxisAngle({0, 0, 1}, b));
    return m;
}

}  // namespace

// The place and angles are in the object's own frame, with its centre as origin. On false, offset
// and out keep what they held. Either kind of object uses up two draws.
bool SpaceShip::GetRandomParkingPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sectorCoordinates,
                                         uint64_t objectIndex, UniversePosition_t& offset, VECTOR3<double>& out,
                                         const VECTOR3<int64_t>* anchor) {
    if (objectIndex >= kFirstShipId)
        return false;
    SharedPointer<Sector> sector = Universe::GetSector(sectorCoordinates);
    const SpaceObject* object = sector ? sector->GetObject(objectIndex) : nullptr;
    if (!object)
        return false;
    const int32_t kind = object->GetSpaceObjectType();
    if (kind == SPACEOBJECT_PLANET) {
        const Planet& planet = *static_cast<const Planet*>(object);
        const double u1 = ParkingDraw(generator);
        double a = 0, b = 0;
        const double w = double(planet.GetPlanetData().terrainSize);
        if (anchor && w > 0) {
            // The anchor's x sets the turn, spread by up to 2 degrees either way: with w = 1000
            // and x = 500 it is -90 degrees before the spread.
            a = u1 * 0.06981317007977318 - 0.03490658503988659 - double(anchor->x) * kParkPi / w;
            const double u2 = ParkingDraw(generator);
            // z from 0 to w maps to -1..1, so z = 750 of 1000 gives 0.5, or 45 degrees after the
            // scaling below. The spread is again 2 degrees, and the clamp at 0.95 keeps the place
            // at least 4.5 degrees off the poles.
            const double latitude = (double(anchor->z) * 2 / w - 1) + (u2 * 0.044444444444444446 - 0.022222222222222223);
            b = std::fmin(0.95, std::fmax(-0.95, latitude)) * kParkPi / 2;
        } else {
            a = u1 * 2 * kParkPi;
            b = ParkingDraw(generator) * 2.356194490192345 - 1.1780972450961724;
        }
        const MATRIX3 m = ParkingFrame(a, b);
        // One atmosphere height above the surface is outside the 0.75 below which
        // UpdateLocationKey parks again and inside the 20 beyond which it lets go.
        offset = UniversePosition_t::FromVECTOR3(
            m.Transform({1, 0, 0}) * (planet.GetRadius() + PlanetAtmosphereHeight(planet)));
        out = ParkingAngles(m, {0, 0, -1}, {1, 0, 0});
        return true;
    }
    if (kind == SPACEOBJECT_SPACESTATION) {
        const double a = ParkingDraw(generator) * 2 * kParkPi;
        const double b = ParkingDraw(generator) * 2.356194490192345 - 1.1780972450961724;
        const MATRIX3 m = ParkingFrame(a, b);
        offset = UniversePosition_t::FromVECTOR3(m.Transform({1, 0, 0}) * kStationParkingRadius);
        // The place lies along the turned x axis, so -x looks back at the station; at a planet
        // that axis is the reference and the look runs at right angles to it.
        out = ParkingAngles(m, {-1, 0, 0}, {0, 1, 0});
        return true;
    }
    return false;
}

bool SpaceShip::GetParkingPosition(const VECTOR3<int64_t>& sector, uint64_t objectIndex, UniversePosition_t& offset,
                                   VECTOR3<double>& rotation, const std::vector<VECTOR3<int64_t>>& anchors) {
    XOrShift_RNG_64 generator;
    return GetRandomParkingPosition(generator, sector, objectIndex, offset, rotation,
                                    anchors.empty() ? nullptr : &anchors.front());
}

bool SpaceShip::PickOrbitPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector, uint64_t objectIndex,
                                  UniversePosition_t& offset, VECTOR3<double>& orientation) {
    return GetRandomParkingPosition(generator, sector, objectIndex, offset, orientation);
}

// Keeps key, p and r in one frame: with an object's key, p is relative to its centre, and for a
// planet also turned with it; with the free space key, p is a universe position. One call makes at
// most one change, so a position just anchored too low over a planet is parked by the next call.
void SpaceShip::UpdateLocationKey(SpaceLocationKey& key, UniversePositionHighPrecision_t& p, VECTOR3<double>& r,
                                  double t) {
    if (key != kFreeSpaceLocationKey) {
        if (key.y >= kFirstShipId)
            return;
        SharedPointer<Sector> sector = Universe::GetSector(key.x);
        const SpaceObject* object = sector ? sector->GetObject(key.y) : nullptr;
        if (!object)
            return;
        const double d = std::sqrt(p.GetLengthSquared());
        if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
            const Planet& planet = *static_cast<const Planet*>(object);
            const double radius = planet.GetRadius(), atmosphere = PlanetAtmosphereHeight(planet);
            // Were the radius 1000 and the atmosphere 100, a position below 1075 would be replaced
            // by a parking place at 1100, one beyond 3000 would go to free space, and one between
            // would stay.
            if (d < radius + 0.75 * atmosphere) {
                UniversePosition_t parked;
                if (GetParkingPosition(key.x, key.y, parked, r))
                    p = parked.ToHighPrecision();
            } else if (d > radius + 20 * atmosphere) {
                const MATRIX3 turn = planet.GetRotationMatrix(t);
                // Turn first, then shift: p is still in the planet's turning frame, while the
                // planet's position is not.
                p = UniversePositionHighPrecision_t::Add(planet.GetPositionHighPrecision(0),
                                                         UniversePositionHighPrecision_t::FromVECTOR3(turn.Transform(p.ToVECTOR3())));
                r = ShipTurnedAngles(turn, r);
                key = kFreeSpaceLocationKey;
            }
        } else if (object->GetSpaceObjectType() == SPACEOBJECT_SPACESTATION) {
            if (d < kStationParkingZone) {
                UniversePosition_t parked;
                if (GetParkingPosition(key.x, key.y, parked, r))
                    p = parked.ToHighPrecision();
            } else if (d > kStationVicinity) {
                // A station's frame is only shifted, not turned, so r holds in free space as it
                // is.
                p = UniversePositionHighPrecision_t::Add(object->GetPositionHighPrecision(0), p);
                key = kFreeSpaceLocationKey;
            }
        }
        return;
    }
    // Free space: the first near object whose vicinity holds the position anchors it.
    SharedPointer<Sector> sector = Universe::GetSector(p.GetSectorCoordinates());
    if (!sector)
        return;
    for (SpaceObject* object : sector->GetObjectsNear(p.GetSectorOffset())) {
        const int32_t kind = object->GetSpaceObjectType();
        if (kind != SPACEOBJECT_PLANET && kind != SPACEOBJECT_SPACESTATION)
            continue;
        // The clamp comes before the cast because a negative double such as -2000 has no defined
        // value as uint64_t; t = 2.5 becomes 2500.
        const UniversePositionHighPrecision_t difference =
            UniversePositionHighPrecision_t::Subtract(p, object->GetPositionHighPrecision(uint64_t(std::fmax(0.0, t) * 1000)));
        const double d = std::sqrt(difference.GetLengthSquared());
        if (kind == SPACEOBJECT_PLANET) {
            const Planet& planet = *static_cast<const Planet*>(object);
            // Written as a negated <= so that a distance that is not a number is skipped as well.
            if (!(d <= planet.GetRadius() + 20 * PlanetAtmosphereHeight(planet)))
                continue;
            const MATRIX3 inverse = planet.GetInverseRotationMatrix(t);
            p = UniversePositionHighPrecision_t::FromVECTOR3(inverse.Transform(difference.ToVECTOR3()));
            r = ShipTurnedAngles(inverse, r);
        } else {
            if (!(d <= kStationVicinity))
                continue;
            p = difference;
        }
        key = object->GetLocationKey();
        return;
    }
}

float SpaceShip::GetTravelSpeed(const SpaceObject* object) {
    if (!object)
        return GetSpaceMovementLimit(kNoSpaceObject, 0);
    if (object->GetSpaceObjectType() != SPACEOBJECT_PLANET)
        return GetSpaceMovementLimit(object->GetSpaceObjectType(), 0);
    return GetSpaceMovementLimit(kSpaceObjectPlanet, static_cast<const Planet*>(object)->GetRadius());
}
