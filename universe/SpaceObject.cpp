/*
 * Answers where stars, planets and stations stand, and shares one terrain at a time per object
 * among its users. Positions are settled at construction, so position queries take no lock; for a
 * planet, time enters only through its rotation matrix. LoadTerrain calls the virtual
 * CreateTerrain, which gets its save folder from MakeSpaceObjectFolder, and can hand out a use
 * that keeps UnloadTerrainIfUnused from dropping the terrain. Loading, reading and unloading meet
 * at the object's own mutex. ListTerrainSaveFolders finds the saved folders again by their name
 * prefixes.
 */
#include "universe/SpaceObject.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/File.h"
#include "core/Host.h"
#include "core/Settings.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "terrain/TerrainSaving.h"
#include "universe/SpaceTerrainEvents.h"
#include "universe/SpaceObjectInteriors.h"
#include "universe/SpaceObjectTerrain.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"

namespace {

constexpr const char* kSectorFolderPrefix = "Sector_";
constexpr const char* kPlanetFolderPrefix = "Planet_";
constexpr const char* kStationFolderPrefix = "SpaceStation_";

// The strict size comparison refuses a bare prefix: "Planet_7" passes for "Planet_", but "Planet_"
// alone does not. What follows the prefix is not examined.
bool IsNamedFolder(const FileList_t::FileDesc_t& entry, std::string_view prefix) {
    return entry.isDirectory && entry.name.size() > prefix.size() && entry.name.starts_with(prefix);
}

constexpr double kTwoPi = 6.283185307179586;

// The vector must not be zero: 0 / 0 makes every component NaN, which the matrices built from the
// axis then carry on.
VECTOR3<double> NormalizedAxis(const VECTOR3<double>& v) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// Guards only the creation of the objects' terrain mutexes; released before an object's mutex
// is taken, so it never nests inside one.
MUTEX& SpaceObjectTerrainLock() {
    static MUTEX lock;
    return lock;
}

// M · (0, 0, 1) and M · (0, 1, 0) with the zero terms kept, so that a NaN entry spreads.
VECTOR3<double> ForwardOf(const MATRIX3& m) { return m.Transform({0, 0, 1}); }
VECTOR3<double> UpOf(const MATRIX3& m) { return m.Transform({0, 1, 0}); }

} // namespace

SpaceObject::SpaceObject(const SpaceObjectInit_t& init)
    : location(init.location), baseOffset(init.baseOffset), parent(init.parent),
      orbitAxis(NormalizedAxis(init.orbitAxis)), orbitRadius(init.orbitRadius), orbitAngle(init.orbitAngle),
      mass(init.mass) {}

// Runs while the buff map still exists, since members are destroyed only after the destructor's
// body.
SpaceObject::~SpaceObject() { Entity::UnregisterAllBuffs(*this, buffs); }

UniversePosition_t Star::GetPosition(uint64_t) const {
    return UniversePosition_t::FromSectorAndOffset(location.x, baseOffset);
}

UniversePositionHighPrecision_t Star::GetPositionHighPrecision(uint64_t) const {
    return UniversePositionHighPrecision_t::FromSectorAndOffset(location.x, baseOffset);
}

// --- terrain life cycle ---

SpaceObjectWithTerrain::SpaceObjectWithTerrain(const SpaceObjectInit_t& init) : SpaceObject(init) {}

// Takes no lock, so no other thread may still be using the object. The mutex is null if no load
// was ever tried, which delete accepts.
SpaceObjectWithTerrain::~SpaceObjectWithTerrain() {
    terrain.Release();
    delete terrainMutex.load();
}

// Lookup and creation share one global lock, so two first loaders cannot each make a mutex. With
// `create` false, null tells the caller that no load has ever begun. The pointer stays valid until
// the object is destroyed.
MUTEX* SpaceObjectWithTerrain::GetTerrainMutex(bool create) {
    LOCK global(SpaceObjectTerrainLock());
    MUTEX* mutex = terrainMutex.load();
    if (mutex == nullptr && create) {
        mutex = new MUTEX;
        terrainMutex.store(mutex);
    }
    return mutex;
}

// The mutex is held through the whole creation, so simultaneous callers wait and receive the same
// terrain. A failed creation leaves `terrain` empty, and the next call tries again.
SharedPointer<Terrain> SpaceObjectWithTerrain::LoadTerrain(guaranteed_execution* inUse) {
    MUTEX* mutex = GetTerrainMutex(true);
    LOCK hold(*mutex);
    if (!terrain) {
        SharedPointer<Terrain> created = CreateTerrain();
        if (created) {
            created->SetSelf(created);
            terrain = created;
            terrain->InitializeGeneration();
            Host<SpaceTerrainEventHost>::Get().StartTerrainEvents(terrain, location);
        }
    }
    // The use is taken before the mutex is released; otherwise an unload could drop the terrain
    // between loading and use.
    if (terrain && inUse != nullptr)
        UseSpaceTerrain(terrain, *inUse);
    return terrain;
}

// Folds "busy" and "not loaded" into one empty result; call LoadedTerrainWithin where the
// difference matters.
SharedPointer<Terrain> SpaceObjectWithTerrain::GetLoadedTerrain() { return LoadedTerrainWithin(0).value_or(nullptr); }

std::optional<SharedPointer<Terrain>> SpaceObjectWithTerrain::LoadedTerrainWithin(uint32_t waitMs) {
    MUTEX* mutex = GetTerrainMutex(false);
    if (mutex == nullptr)
        return SharedPointer<Terrain>();
    LOCK hold(*mutex, waitMs);
    if (!hold.IsHeld())
        return std::nullopt;
    // The copy is made under the lock, and its strong reference keeps UnloadTerrainIfUnused from
    // dropping the terrain unless the caller counts it in `heldByCaller`.
    return terrain;
}

SharedPointer<Terrain> SpaceObjectWithTerrain::GetTerrainOfLocation(const SpaceLocationKey& key) {
    // Ship ids start at 2^32; free space (2^64 - 1) finds no ship and so no terrain.
    if (key.y >= (uint64_t(1) << 32)) {
        SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(key.y, false);
        return ship ? ship->GetLoadedTerrain() : SharedPointer<Terrain>();
    }
    SharedPointer<Sector> sector = Universe::GetSector(key.x);
    // A star has no terrain class, so the cast yields null for it. `sector` must stay held while
    // the raw pointer is used, because the sector owns the object.
    auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(sector->GetObject(key.y));
    return withTerrain ? withTerrain->GetLoadedTerrain() : SharedPointer<Terrain>();
}

// True means that the object holds no terrain on return, including when it never had one.
bool SpaceObjectWithTerrain::UnloadTerrainIfUnused(int64_t heldByCaller) {
    MUTEX* mutex = GetTerrainMutex(false);
    if (mutex == nullptr)
        return true;
    LOCK hold(*mutex, 10);
    if (!hold.IsHeld())
        return false;
    if (!terrain)
        return true;
    // The object's own reference accounts for the + 1: with `heldByCaller` 1, a count of 2 lets
    // the terrain go and a count of 3 keeps it.
    if (!TerrainSaving::IsEmpty(*terrain) || terrain.GetStrongCount() > heldByCaller + 1)
        return false;
    // The flag is set before the reference is dropped, since the caller's references may keep the
    // terrain alive after this. A later LoadTerrain creates a new one.
    terrain->released.exchange(true);
    terrain.Release();
    return true;
}

void UseSpaceTerrain(const SharedPointer<Terrain>& terrain, guaranteed_execution& inUse) {
    SharedPointer<Terrain> strong = terrain->self.Lock();
    if (!strong)
        strong = terrain;
    // Counting up before the slot is overwritten matters when `inUse` already holds this terrain:
    // the count goes 1, 2, 1 and never touches 0. The captured reference keeps the terrain alive
    // until the count is taken back.
    strong->useCount.fetch_add(1);
    inUse = guaranteed_execution([strong] { strong->useCount.fetch_sub(1); });
}

void SpaceObjectWithCourse::GetPositionAndOrientation(uint64_t timeMs, UniversePosition_t& out,
                                                      VECTOR3<double>& forward, VECTOR3<double>& up) const {
    out = GetPosition(timeMs);
    // A planet's spin is not included here; FromLocalFrame applies it.
    forward = {0, 0, 1};
    up = {0, 1, 0};
}

void SpaceObjectWithCourse::GetPositionAndOrientationHighPrecision(uint64_t timeMs,
                                                                   UniversePositionHighPrecision_t& out,
                                                                   VECTOR3<double>& forward,
                                                                   VECTOR3<double>& up) const {
    out = GetPositionHighPrecision(timeMs);
    forward = {0, 0, 1};
    up = {0, 1, 0};
}

// --- planets ---

Planet::Planet(const SpaceObjectInit_t& init, PlanetInit_t planet)
    : SpaceObjectWithCourse(init), data([&] {
          // `data` is const, so the axis must be normalised before the move. Afterwards `planet`
          // is moved from, and only `data` may be read.
          planet.spinAxis = NormalizedAxis(planet.spinAxis);
          return std::move(planet);
      }()) {
    const double angle = std::fmod(orbitAngle, kTwoPi);
    const MATRIX3 m = MATRIX3::FromAxisAngle(orbitAxis, angle);
    const VECTOR3<double> p = orbitAxis.GetPerpendicular();
    const VECTOR3<double> rotated = m.Transform(p);
    const VECTOR3<double> v{rotated.x * orbitRadius, rotated.y * orbitRadius, rotated.z * orbitRadius};
    // The parent must already be fully constructed: a moon reads the position that its planet's
    // constructor stored.
    position = UniversePositionHighPrecision_t::Add(parent->GetPositionHighPrecision(0),
                                                    UniversePositionHighPrecision_t::FromVECTOR3(v));
}

// Builds the tilt that carries +y onto the spin axis and combines it with the spin. For the axis
// (1, 0, 0) the cross product is (0, 0, -1) and the angle acos(0), a quarter turn. A `sign` of -1
// negates both angles for the inverse.
MATRIX3 Planet::RotationAt(double seconds, double sign) const {
    const double sx = data.spinAxis.x, sy = data.spinAxis.y, sz = data.spinAxis.z;
    // (0, 1, 0) × s with the zero terms kept, so that a NaN anywhere spreads.
    const VECTOR3<double> tiltAxis{sz - sy * 0, sx * 0 - sz * 0, sy * 0 - sx};
    const double tiltLengthSquared = tiltAxis.x * tiltAxis.x + tiltAxis.y * tiltAxis.y + tiltAxis.z * tiltAxis.z;
    MATRIX3 tilt;
    // An axis parallel to y gives a zero cross product that cannot be normalised, so `tilt` keeps
    // its default. A NaN compares unequal to 0 and still enters the branch.
    if (tiltLengthSquared != 0) {
        const double length = std::sqrt(tiltLengthSquared);
        tilt = MATRIX3::FromAxisAngle({tiltAxis.x / length, tiltAxis.y / length, tiltAxis.z / length},
                                      sign * std::acos(sx * 0 + sy + sz * 0));
    }
    // The rate is in radians per second. Whole turns are removed first: 100 s at 0.1 gives 10,
    // reduced to about 3.717.
    const MATRIX3 spin = MATRIX3::FromAxisAngle({0, 1, 0}, sign * std::fmod(seconds * data.spinRate, kTwoPi));
    MATRIX3 result;
    // Inverting a product reverses its order, so negating the angles alone would not undo the
    // rotation.
    if (sign > 0)
        MATRIX3::Multiply(result, tilt, spin);
    else
        MATRIX3::Multiply(result, spin, tilt);
    return result;
}

MATRIX3 Planet::GetRotationMatrix(double seconds) const { return RotationAt(seconds, 1.0); }
MATRIX3 Planet::GetInverseRotationMatrix(double seconds) const { return RotationAt(seconds, -1.0); }

void Planet::FromLocalFrame(uint64_t timeMs, const VECTOR3<double>& localPosition, const VECTOR3<double>& localAngles,
                            VECTOR3<double>& forward, VECTOR3<double>& up, UniversePosition_t& out) const {
    const MATRIX3 r = GetRotationMatrix(double(timeMs) / 1000.0);
    const MATRIX3 e = MATRIX3::FromEulerAngles(localAngles);
    // The local angles apply first, then the planet's rotation. The position below uses the same
    // matrix, so point and directions belong to the same instant.
    forward = r.Transform(ForwardOf(e));
    up = r.Transform(UpOf(e));
    out = UniversePosition_t::Add(GetPosition(timeMs), UniversePosition_t::FromVECTOR3(r.Transform(localPosition)));
}

void Planet::GetSurfacePosition(uint64_t timeMs, double azimuth, double polar, UniversePosition_t& out,
                                VECTOR3<double>& tangent, VECTOR3<double>& normal) const {
    const MATRIX3 p = MATRIX3::FromAxisAngle({0, 0, 1}, polar - 1.5707963267948966);
    const MATRIX3 y = MATRIX3::FromAxisAngle({0, 1, 0}, -azimuth);
    // Transforms act from right to left: polar angle, azimuth, then the planet's rotation. At
    // `polar` 0 the first turns +x by -pi/2 onto -y, the pole; at pi/2 it leaves +x on the
    // equator.
    MATRIX3 m;
    MATRIX3::Multiply(m, GetRotationMatrix(double(timeMs) / 1000.0), y);
    MATRIX3::Multiply(m, m, p);
    normal = m.Transform({1, 0, 0});
    const double normalLength = normal.GetLength();
    normal = {normal.x / normalLength, normal.y / normalLength, normal.z / normalLength};
    tangent = m.Transform({0, 1, 0});
    const double tangentLength = tangent.GetLength();
    tangent = {tangent.x / tangentLength, tangent.y / tangentLength, tangent.z / tangentLength};
    out = UniversePosition_t::Add(GetPosition(timeMs), UniversePosition_t::FromVECTOR3(normal * data.radius));
}

// LoadTerrain calls this with the terrain mutex held. The save folder is created before the
// factory receives its path.
SharedPointer<Terrain> Planet::CreateTerrain() {
    PlanetTerrainParams_t params;
    params.seeds = data.terrainSeeds;
    params.terrainSize = data.terrainSize;
    params.temperature = data.temperature;
    params.folder = MakeSpaceObjectFolder(ServerSettings::WorldFolder(), location, kPlanetFolderPrefix) + "/";
    params.location = location;
    params.index = location.y;
    params.type = FindPlanetTypeDefinition(data.type.file, data.type.id);
    params.minLevel = data.minLevel;
    params.maxLevel = data.maxLevel;
    return Host<PlanetTerrainFactoryHost>::Get().CreatePlanetTerrain(params);
}

// --- stations ---

void SpaceStation::FromLocalFrame(uint64_t timeMs, const VECTOR3<double>& localPosition,
                                  const VECTOR3<double>& localAngles, VECTOR3<double>& forward, VECTOR3<double>& up,
                                  UniversePosition_t& out) const {
    // Stations do not rotate, so local directions and offsets are already universe directions and
    // offsets.
    const MATRIX3 e = MATRIX3::FromEulerAngles(localAngles);
    forward = ForwardOf(e);
    up = UpOf(e);
    out = UniversePosition_t::Add(GetPosition(timeMs), UniversePosition_t::FromVECTOR3(localPosition));
}

SharedPointer<Terrain> SpaceStation::CreateTerrain() {
    const std::string folder = MakeSpaceObjectFolder(ServerSettings::WorldFolder(), location, kStationFolderPrefix) + "/";
    return StationTerrains::Create(folder, data.type.Filename, location, data.spawns);
}

std::vector<std::string> ListTerrainSaveFolders(const std::string& worldFolder) {
    std::vector<std::string> folders;
    for (const FileList_t::FileDesc_t& sector : FileList_t(worldFolder).files) {
        if (!IsNamedFolder(sector, kSectorFolderPrefix))
            continue;
        const std::string sectorFolder = worldFolder + sector.name + "/";
        for (const FileList_t::FileDesc_t& object : FileList_t(sectorFolder).files)
            if (IsNamedFolder(object, kPlanetFolderPrefix) || IsNamedFolder(object, kStationFolderPrefix))
                folders.push_back(sectorFolder + object.name + "/");
    }
    for (const FileList_t::FileDesc_t& ship : FileList_t(SpaceShipTerrain::ShipsFolderOf(worldFolder)).files) {
        uint64_t index = 0;
        const char* end = ship.name.data() + ship.name.size();
        // The number must fill the whole name, so "12a" is passed over. An empty name would also
        // end at `end`, hence its own check.
        if (ship.isDirectory && !ship.name.empty() &&
            std::from_chars(ship.name.data(), end, index).ptr == end)
            folders.push_back(SpaceShipTerrain::SaveFolderOf(worldFolder, index));
    }
    return folders;
}

// The sector folder is made first because the object's folder lies inside it. `kind` brings its
// own underscore: sector (1, 2, 3), index 4 and "Planet_" give "Sector_1_2_3/Planet_4".
std::string MakeSpaceObjectFolder(const std::string& worldFolder, const SpaceLocationKey& key, const char* kind) {
    std::string sector = kSectorFolderPrefix + std::to_string(key.x.x) + "_" + std::to_string(key.x.y) + "_" +
                         std::to_string(key.x.z);
    (void)MakeDirectory(worldFolder + sector);
    std::string object = worldFolder + sector + "/" + kind + std::to_string(key.y);
    (void)MakeDirectory(object);
    return object;
}
