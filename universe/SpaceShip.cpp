/*
 * Builds a ship from its stored values and answers where it is, and how it is turned, at a given
 * universe time. Setting a course writes the course's end into the ship's location, position and
 * rotation at once and keeps the old place as the departure, so the position queries pick between
 * departure, course piece and end by comparing times. Advancing the course later marks it under
 * way and finally drops it. The public position queries take milliseconds and convert to the
 * seconds used by the course code.
 */
#include "universe/SpaceShip.h"

#include <cmath>
#include <utility>

#include "core/Matrix.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "universe/Sector.h"
#include "universe/ShipAbilities.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceObjectInteriors.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"

namespace {

// The id becomes the y part of the space object's address; the bare constructor below reads it
// back from there.
SpaceObjectInit_t ShipObjectInit(int64_t id) {
    SpaceObjectInit_t init;
    init.location = {{0, 0, 0}, uint64_t(id)};
    init.orbitAxis = {0, 1, 0};
    return init;
}

}  // namespace

SpaceShip::SpaceShip(Init_t init)
    : SpaceObjectWithTerrain(ShipObjectInit(init.id)), id(init.id), ownerId(init.ownerId), ownerType(init.ownerType),
      typeId(init.typeId), type(SpaceShipType::GetSpaceShipType(init.typeId)), homeShipId(init.homeShipId),
      name(std::move(init.name)), cruiseSpeed(init.cruiseSpeed), flightConstant(init.flightConstant),
      course(std::move(init.course)), locationKey(init.location), departureKey(init.departure),
      departurePosition(init.departurePosition), position(init.position), rotation(init.rotation),
      departureRotation(init.departureRotation) {
    // Without a type there are no containers, and a type's slot with no defaults still gets an
    // empty one.
    if (type) {
        for (const auto& [slot, defaults] : type->moduleSlots) {
            std::vector<InventoryItem_t>& container = modules[slot];
            container.reserve(defaults.size());
            for (const SpaceShipType::ModuleDefault_t& d : defaults)
                container.emplace_back(d.itemId, std::vector<uint8_t>{}, uint16_t(0), uint16_t(1),
                                       ItemManager::GetItem(d.itemId));
        }
    }
    // Must follow the defaults: stored bytes hold only the stacks that differ from them, and
    // entries for containers or indexes that do not exist are skipped.
    if (!init.items.empty())
        DeserializeItems(init.items);
}

SpaceShip::SpaceShip(const SpaceObjectInit_t& init) : SpaceObjectWithTerrain(init), id(int64_t(init.location.y)) {}

SpaceShip::~SpaceShip() = default;

// Ships whose ids agree in the low 7 bits share one mutex, for example ids 5 and 133, so code that
// locks two ships must allow for both having the same one.
SharedMutex& SpaceShip::GetMutex() const { return GetSpaceShipStripeMutex(uint64_t(id)); }

double SpaceShip::GetMaxHealth() const { return type ? type->health : 1000.0; }

SharedPointer<Terrain> SpaceShip::CreateTerrain() {
    SharedPointer<const SpaceShipType> found = SpaceShipType::GetSpaceShipType(typeId);
    if (!found)
        return {};
    // The sign is tested on the signed id, because the cast turns a negative id into a large
    // positive number.
    return ShipTerrains::Create(found->terrainFilePath, uint64_t(id), id >= 0);
}

// --- position -------------------------------------------------------------------------------------

void SpaceShip::GetPositionAndOrientationAt(double t, UniversePositionHighPrecision_t& out, VECTOR3<double>& forward,
                                            VECTOR3<double>& up) const {
    // Past the last piece no element matches, and the anchored place below yields the course's
    // end.
    if (course && t >= course->startTime) {
        for (const SharedPointer<CourseElement>& element : course->elements) {
            // Pieces are half-open: one starting at 10 with duration 5 covers 10 up to but not
            // including 15, so at 15 the next piece answers.
            if (!(element->startTime <= t && t < element->startTime + element->duration))
                continue;
            const CourseElement::State_t state = element->GetState(t);
            if (state.valid) {
                out = state.position.ToHighPrecision();
                forward = state.forward;
                up = state.up;
                return;
            }
            // A piece without a valid state ends the search; the anchored place answers instead.
            break;
        }
    }
    SpaceLocationKey key;
    UniversePositionHighPrecision_t local;
    VECTOR3<double> angles;
    GetAnchoredPlaceAt(t, key, local, angles);
    const MATRIX3 m = MATRIX3::FromEulerAngles(angles);
    const VECTOR3<double> ownUp = m.Transform({0, 1, 0});
    const VECTOR3<double> ownForward = m.Transform({0, 0, 1});
    // Declared here so that the sector reference lasts as long as the raw anchor pointer is used.
    SharedPointer<Sector> holder;
    // A key that names no object of a sector (a ship's own, one past the list) counts as free space.
    const SpaceObject* anchor = SectorObjectAt(key, holder, ESectorLookup::Generate);
    if (!anchor) {
        // In free space the stored position is already absolute.
        out = local;
        up = ownUp.Normalized();
        forward = ownForward.Normalized();
        return;
    }
    const UniversePositionHighPrecision_t at = anchor->GetPositionHighPrecision(UniverseMilliseconds(t));
    // The offset and facing are kept in the planet's turning frame, so both are rotated by the
    // planet's rotation at the same time; the ship thus stays above the same spot of the surface.
    if (anchor->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
        const MATRIX3 p = static_cast<const Planet*>(anchor)->GetRotationMatrix(t);
        up = p.Transform(ownUp).Normalized();
        forward = p.Transform(ownForward).Normalized();
        out = UniversePositionHighPrecision_t::Add(at, UniversePositionHighPrecision_t::FromVECTOR3(p.Transform(local.ToVECTOR3())));
        return;
    }
    // Other anchors only shift the offset; their own orientation does not turn it.
    up = ownUp.Normalized();
    forward = ownForward.Normalized();
    out = UniversePositionHighPrecision_t::Add(at, local);
}

void SpaceShip::GetAnchoredPlaceAt(double t, SpaceLocationKey& key, UniversePositionHighPrecision_t& local,
                                   VECTOR3<double>& angles) const {
    key = locationKey;
    local = position;
    angles = rotation;
    if (!course)
        return;
    if (t >= course->startTime) {
        // A course without a target ends in free space, where its end position is absolute.
        key = course->target ? course->target->GetLocationKey() : kFreeSpaceLocationKey;
        local = course->endPosition.ToHighPrecision();
        angles = course->endRotation;
    } else {
        key = departureKey;
        local = departurePosition;
    }
}

UniversePositionHighPrecision_t SpaceShip::GetPositionAt(double t) const {
    UniversePositionHighPrecision_t out;
    VECTOR3<double> forward, up;
    GetPositionAndOrientationAt(t, out, forward, up);
    return out;
}

UniversePosition_t SpaceShip::GetPosition(uint64_t timeMs) const {
    return GetPositionAt(double(timeMs) / 1000.0).ToUniversePosition();
}

UniversePositionHighPrecision_t SpaceShip::GetPositionHighPrecision(uint64_t timeMs) const {
    return GetPositionAt(double(timeMs) / 1000.0);
}

void SpaceShip::GetPositionAndOrientation(uint64_t timeMs, UniversePosition_t& out, VECTOR3<double>& forward,
                                          VECTOR3<double>& up) const {
    UniversePositionHighPrecision_t precise;
    GetPositionAndOrientationAt(double(timeMs) / 1000.0, precise, forward, up);
    out = precise.ToUniversePosition();
}

void SpaceShip::GetPositionAndOrientationHighPrecision(uint64_t timeMs, UniversePositionHighPrecision_t& out,
                                                       VECTOR3<double>& forward, VECTOR3<double>& up) const {
    GetPositionAndOrientationAt(double(timeMs) / 1000.0, out, forward, up);
}

// --- place and course -------------------------------------------------------------------------------

void SpaceShip::SetCourse(std::unique_ptr<ShipCourse> newCourse) {
    if (!newCourse)
        return;
    // The old place has to be saved before the next lines overwrite it. From here on position
    // holds the destination although the ship has not flown yet, so a current place must come from
    // the queries that take a time.
    departureKey = locationKey;
    departurePosition = position;
    departureRotation = rotation;
    locationKey = newCourse->target ? newCourse->target->GetLocationKey() : kFreeSpaceLocationKey;
    position = newCourse->endPosition.ToHighPrecision();
    rotation = newCourse->endRotation;
    course = std::move(newCourse);
}

void SpaceShip::LeaveToFreeSpace(double t, const UniversePositionHighPrecision_t& newPosition,
                                 const VECTOR3<double>& newRotation) {
    // Also refuses while a course has yet to start, since only its end time is compared.
    if ((course && course->endTime >= t) || locationKey == kFreeSpaceLocationKey)
        return;
    locationKey = kFreeSpaceLocationKey;
    departureKey = kFreeSpaceLocationKey;
    position = newPosition;
    rotation = newRotation;
    // A finished course left here would keep answering with its end and hide the new position.
    course.reset();
}

std::optional<std::pair<uint64_t, uint64_t>> SpaceShip::GetCourseWindow() const {
    if (!course)
        return std::nullopt;
    return std::make_pair(UniverseMilliseconds(course->startTime), UniverseMilliseconds(course->endTime));
}

SpaceLocationKey SpaceShip::GetSpaceObjectAddressAt(double t) const {
    if (!course)
        return locationKey;
    // Both ends count as flying. For a course from 100 to 200, 99 gives the departure key, 200
    // free space and 201 the destination.
    if (course->startTime <= t && t <= course->endTime)
        return kFreeSpaceLocationKey;
    if (t < course->startTime)
        return departureKey;
    return locationKey;
}

ESpaceShipState SpaceShip::GetStateAt(double t) const {
    // A course that has not started yet already counts as on course, while the address query still
    // names the departure.
    if (course && t <= course->endTime)
        return ESpaceShipState::OnCourse;
    return locationKey == kFreeSpaceLocationKey ? ESpaceShipState::FreeSpace : ESpaceShipState::AtSpaceObject;
}

SpaceShip::CellPlace_t SpaceShip::GetCellPlace() const {
    if (!course)
        return {locationKey, position};
    // This is the position recorded by the last AdvanceCourse, not the one at the present moment,
    // so it matches what the cells were last told.
    if (course->underWay)
        return {kFreeSpaceLocationKey, course->placedAt};
    return {departureKey, departurePosition};
}

std::optional<SpaceShip::CourseAdvance_t> SpaceShip::AdvanceCourse(double t) {
    if (!course || !(course->startTime <= t))
        return std::nullopt;
    CourseAdvance_t out;
    // Taken before any change, as the result must name the place the ship is leaving.
    out.from = GetCellPlace();
    // If the whole course passed between two calls, it ends here directly: ended is set and
    // departed stays false.
    if (t >= course->endTime) {
        // The course already left the ship's location, place and facing at its end (SetCourse):
        // settling only drops the course, so every position query answers as before.
        course.reset();
        departureKey = locationKey;
        departurePosition = position;
        departureRotation = rotation;
        out.ended = true;
    } else {
        // Read before the flag is set, so only the first call during the flight reports a
        // departure.
        out.departed = !course->underWay;
        course->underWay = true;
        course->placedAt = GetPositionAt(t);
    }
    // Depends on the course pointer, underWay and placedAt, so it comes after both branches have
    // updated them.
    out.to = GetCellPlace();
    return out;
}
