#pragma once
// Everything with a place in space: stars, planets and moons, stations (and the ships of the
// spaceship subsystem). Stars, planets, moons and stations are made only by their sector's
// generation, owned by the sector and destroyed with it; their fields are fixed at construction
// and read by any thread without a lock. Only the terrain of an object changes afterwards, under
// the object's terrain mutex.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/GuaranteedExecution.h"
#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "terrain/planet/PlanetType.h"
#include "world/characters/CharacterBuff.h" // the buff map of every space object is destroyed inline
#include "world/characters/Entity.h"

class Terrain;

/// Which planet type a planet is: the planet-type file and the type's id in it.
struct PlanetTypeKey_t {
    PlanetTypeFileKey file{};
    uint64_t id = 0;
    friend bool operator==(const PlanetTypeKey_t&, const PlanetTypeKey_t&) = default;
};

/// Type codes of space objects.
enum ESpaceObjectType : int32_t {
    SPACEOBJECT_PLANET = 2,
    SPACEOBJECT_STAR = 3,
    SPACEOBJECT_SPACESHIP = 4,
    SPACEOBJECT_SPACESTATION = 5,
};

/// The shape every space object is built from.
struct SpaceObjectInit_t {
    SpaceLocationKey location;     ///< own sector and index in the sector's object list
    VECTOR3<uint64_t> baseOffset;  ///< in-sector offset: a star's own, its star's for a planet
    const class SpaceObject* parent = nullptr;
    VECTOR3<double> orbitAxis{0, 1, 0}; ///< normalised by the object
    double orbitRadius = 0;
    double orbitAngle = 0;
    double mass = 0;
};

class SpaceObject : public Entity {
public:
    explicit SpaceObject(const SpaceObjectInit_t& init);
    ~SpaceObject() override;

    BuffMap& GetBuffs() override { return buffs; }
    const BuffMap& GetBuffsConst() const override { return buffs; }
    /// The index in the sector's object list.
    uint64_t GetID() const override { return location.y; }

    virtual int32_t GetSpaceObjectType() const = 0;
    /// Where the object is at universe time `timeMs`.
    virtual UniversePosition_t GetPosition(uint64_t timeMs) const = 0;
    virtual UniversePositionHighPrecision_t GetPositionHighPrecision(uint64_t timeMs) const = 0;
    /// Stars, planets, moons and stations never move; ships do.
    virtual bool IsStationary() const = 0;

    const SpaceLocationKey& GetLocationKey() const { return location; }
    const VECTOR3<uint64_t>& GetBaseOffset() const { return baseOffset; }
    const SpaceObject* GetParent() const { return parent; }
    double GetMass() const { return mass; }
    double GetOrbitRadius() const { return orbitRadius; }

protected:
    BuffMap buffs;
    const SpaceLocationKey location;
    const VECTOR3<uint64_t> baseOffset;
    const SpaceObject* const parent;
    const VECTOR3<double> orbitAxis;
    const double orbitRadius;
    const double orbitAngle;
    const double mass;
};

class Star final : public SpaceObject {
public:
    Star(const SpaceObjectInit_t& init, double radius) : SpaceObject(init), radius(radius) {}
    int32_t GetSpaceObjectType() const override { return SPACEOBJECT_STAR; }
    UniversePosition_t GetPosition(uint64_t timeMs) const override;
    UniversePositionHighPrecision_t GetPositionHighPrecision(uint64_t timeMs) const override;
    bool IsStationary() const override { return true; }
    double GetRadius() const { return radius; }

private:
    const double radius;
};

/// A space object with a block terrain that exists only while somebody uses it.
class SpaceObjectWithTerrain : public SpaceObject {
public:
    // Out of line, as the destructor: the terrain is an incomplete type here.
    explicit SpaceObjectWithTerrain(const SpaceObjectInit_t& init);
    ~SpaceObjectWithTerrain() override;

    /// Position, forward and up at universe time `timeMs`.
    virtual void GetPositionAndOrientation(uint64_t timeMs, UniversePosition_t& position, VECTOR3<double>& forward,
                                           VECTOR3<double>& up) const = 0;
    virtual void GetPositionAndOrientationHighPrecision(uint64_t timeMs, UniversePositionHighPrecision_t& position,
                                                        VECTOR3<double>& forward, VECTOR3<double>& up) const = 0;
    /// A new terrain for the object (not yet initialised); empty when none can be made.
    virtual SharedPointer<Terrain> CreateTerrain() = 0;

    /// The object's terrain, created with its three tick events on first use. The caller's
    /// `inUse` slot ends up holding the terrain's use (an action held before runs first);
    /// empty, with `inUse` untouched, when no terrain can be made. Waits for the object's terrain mutex.
    SharedPointer<Terrain> LoadTerrain(guaranteed_execution* inUse = nullptr);
    /// The terrain when it is loaded and its mutex is free at once, else empty. Never waits.
    SharedPointer<Terrain> GetLoadedTerrain();
    /// The terrain (empty when none is loaded) once the object's terrain mutex is taken within
    /// `waitMs`; no answer when it stayed busy, as while a load of the terrain runs.
    std::optional<SharedPointer<Terrain>> LoadedTerrainWithin(uint32_t waitMs);
    /// Drops the terrain when nobody but the object and the `heldByCaller` references of the
    /// caller hold it and it has no players, chunks or users. False when the terrain stays (or
    /// the object's mutex stayed busy for 10 ms: try again later).
    bool UnloadTerrainIfUnused(int64_t heldByCaller);

    /// The loaded terrain of the object `key` names, or empty. An index of 2^32 or more names a
    /// ship (looked up, never loaded); a smaller one an object of the key's sector, which is
    /// generated if it is not in memory. Never loads a terrain.
    static SharedPointer<Terrain> GetTerrainOfLocation(const SpaceLocationKey& key);

private:
    MUTEX* GetTerrainMutex(bool create);

    // Created on first use under the global space-object terrain lock, never replaced afterwards.
    std::atomic<MUTEX*> terrainMutex{nullptr};
    SharedPointer<Terrain> terrain; // under *terrainMutex
};

/// A space object on an orbit: planets, moons and stations.
class SpaceObjectWithCourse : public SpaceObjectWithTerrain {
public:
    using SpaceObjectWithTerrain::SpaceObjectWithTerrain;
    /// Planets, moons and stations do not move: their position at any time, facing +z with +y up.
    void GetPositionAndOrientation(uint64_t timeMs, UniversePosition_t& position, VECTOR3<double>& forward,
                                   VECTOR3<double>& up) const final;
    void GetPositionAndOrientationHighPrecision(uint64_t timeMs, UniversePositionHighPrecision_t& position,
                                                VECTOR3<double>& forward, VECTOR3<double>& up) const final;
    /// The direction vectors and the universe position of a point given in the object's own
    /// frame at universe time `timeMs` (local Euler angles as MATRIX3::FromEulerAngles takes them).
    virtual void FromLocalFrame(uint64_t timeMs, const VECTOR3<double>& localPosition,
                                const VECTOR3<double>& localAngles, VECTOR3<double>& forward, VECTOR3<double>& up,
                                UniversePosition_t& position) const = 0;
    /// The acceleration of the flight planner's departure and approach pieces.
    virtual double GetOrbitDistance() const = 0;
};

/// What the sector generator draws for a planet or moon.
struct PlanetInit_t {
    VECTOR3<double> spinAxis{0, 1, 0};
    double spinRate = 0;
    PlanetTypeKey_t type;
    uint32_t temperature = 0;
    std::vector<uint32_t> terrainSeeds;
    uint32_t terrainSize = 0;
    uint16_t minLevel = 1, maxLevel = 1;
    double radius = 0;
};

/// A planet or a moon. Its position is the point of its orbit at universe time 0; only its
/// rotation depends on time.
class Planet final : public SpaceObjectWithCourse {
public:
    /// The position follows from the orbit about `init.parent`, which must be set.
    Planet(const SpaceObjectInit_t& init, PlanetInit_t planet);

    int32_t GetSpaceObjectType() const override { return SPACEOBJECT_PLANET; }
    UniversePosition_t GetPosition(uint64_t) const override { return position.ToUniversePosition(); }
    UniversePositionHighPrecision_t GetPositionHighPrecision(uint64_t) const override { return position; }
    bool IsStationary() const override { return true; }
    /// Makes "Sector_x_y_z/Planet_<index>" and asks the PlanetTerrainFactoryHost for the terrain.
    SharedPointer<Terrain> CreateTerrain() override;
    void FromLocalFrame(uint64_t timeMs, const VECTOR3<double>& localPosition, const VECTOR3<double>& localAngles,
                        VECTOR3<double>& forward, VECTOR3<double>& up, UniversePosition_t& position) const override;
    double GetOrbitDistance() const override { return 2097152.0; }

    double GetRadius() const { return data.radius; }
    const PlanetInit_t& GetPlanetData() const { return data; }
    /// The planet's rotation at universe time `seconds`: its spin about the local y axis, then
    /// the tilt of its spin axis.
    MATRIX3 GetRotationMatrix(double seconds) const;
    MATRIX3 GetInverseRotationMatrix(double seconds) const;
    /// The surface point at azimuth `azimuth` and polar angle `polar` (0 at the planet's -y pole,
    /// pi/2 on its equator): its position, the tangent and the surface normal.
    void GetSurfacePosition(uint64_t timeMs, double azimuth, double polar, UniversePosition_t& position,
                            VECTOR3<double>& tangent, VECTOR3<double>& normal) const;

private:
    MATRIX3 RotationAt(double seconds, double sign) const;

    const PlanetInit_t data;
    UniversePositionHighPrecision_t position;
};

/// The station type a station is built from.
struct SpaceStationInit_t {
    uint64_t typeId = 0;
    StationType type;
    /// The NPC spawn groups of the station type (the planet-type loader's, read-only; an empty
    /// set for a type without any). Never null for a generated station.
    const StationSpawns* spawns = nullptr;
    UniversePositionHighPrecision_t position;
};

class SpaceStation final : public SpaceObjectWithCourse {
public:
    SpaceStation(const SpaceObjectInit_t& init, SpaceStationInit_t station)
        : SpaceObjectWithCourse(init), data(std::move(station)) {}

    int32_t GetSpaceObjectType() const override { return SPACEOBJECT_SPACESTATION; }
    UniversePosition_t GetPosition(uint64_t) const override { return data.position.ToUniversePosition(); }
    UniversePositionHighPrecision_t GetPositionHighPrecision(uint64_t) const override { return data.position; }
    bool IsStationary() const override { return true; }
    /// Makes "Sector_x_y_z/SpaceStation_<index>" and the station's terrain.
    SharedPointer<Terrain> CreateTerrain() override;
    void FromLocalFrame(uint64_t timeMs, const VECTOR3<double>& localPosition, const VECTOR3<double>& localAngles,
                        VECTOR3<double>& forward, VECTOR3<double>& up, UniversePosition_t& position) const override;
    double GetOrbitDistance() const override { return 10.0; }

    const SpaceStationInit_t& GetStationData() const { return data; }

private:
    const SpaceStationInit_t data;
};

/// The save folder of a space object, `worldFolder` + "Sector_<x>_<y>_<z>/<kind>_<index>" (no
/// trailing slash), both folders created under `worldFolder` (failures ignored: the terrain
/// reports what it cannot read or write).
std::string MakeSpaceObjectFolder(const std::string& worldFolder, const SpaceLocationKey& key, const char* kind);
/// The save folders of the planets', stations' and ships' terrains that exist under
/// `worldFolder` (which ends in "/") now, each ending in "/", in listing order. Creates nothing.
std::vector<std::string> ListTerrainSaveFolders(const std::string& worldFolder);
