/*
 * Answers script questions about terrains, ships and planets: what kind a terrain is, which ship
 * or body belongs to a handle, and where on a planet a position lies. Each entry point at the end
 * runs through ScriptFrame::Run with nil as its failure answer, so the code behind it unwraps its
 * handles, gives up with f.Fail() at the first unfit one and pushes its result. Game objects and
 * keys go back to the script inside new wrapper objects. The ship and terrain lookups meet in the
 * location key, whose index tells ships from other objects.
 */
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/SpaceObjects.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainKind.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"

// Kinds, keys and a planet's width never change once the object exists, and the shuttle setting
// is fixed at start-up: only the ship's course is read under a lock.

namespace {
namespace space_fns {

constexpr int32_t kPlanetTerrain = 0;
constexpr int32_t kShipTerrain = 1;
// Ships are named by their id in the index of a key, at or above this.
constexpr uint64_t kFirstShipIndex = uint64_t(1) << 32;
// Every planet cell is reported at this fixed height, whatever the distance of the position from
// the centre.
constexpr double kTerrainCellY = 2048;

// The terrain of the one terrain handle argument; empty for anything else.
SharedPointer<Terrain> OnlyTerrain(const ScriptFrame& f) {
    if (f.Count() != 1)
        return {};
    SharedPointer<LuaContext::TerrainObject> object = f.Handle<LuaContext::TerrainObject>(1);
    // The handle is known only by its base type, so the cast picks out the wrapper that really
    // holds a Terrain; any other wrapper gives an empty result, which callers treat as a wrong
    // argument.
    const auto* wrapper = object ? dynamic_cast<const LuaContext::TerrainObjectOf<Terrain>*>(object.get()) : nullptr;
    return wrapper ? wrapper->terrain : SharedPointer<Terrain>();
}

// The wrapper stores its own copy of the key, so the answer does not depend on the ship, terrain
// or object it was read from.
int PushKey(ScriptFrame& f, const SpaceLocationKey& key) {
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::SpaceObjectIDObject(key)));
}

// Works in two steps: the ship's address at the current universe time is read under its lock, then
// the sector is asked for the object with that index. A missing sector and a missing object both
// end in nil.
int GetOrbittedObjectBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<LuaContext::SpaceShipObject> handle = f.Handle<LuaContext::SpaceShipObject>(1);
    if (!handle || !handle->ship)
        return f.Fail();
    const SpaceShip& ship = *handle->ship;
    const SpaceLocationKey& own = ship.GetLocationKey();
    const LuaContext::LockKey_t key{0, own.y, own.x.x, own.x.y, own.x.z}; // as the other ship reads
    if (!f.Lock(kLockLevelSpace, key, ship.GetMutex()))
        return f.Fail();
    const SpaceLocationKey at = ship.GetSpaceObjectAddressAt(f.Context().GetUniverseTime());
    // The sector lookup below needs an object's index, so a ship that is in free space, or whose
    // address names another ship, is turned away first.
    if (at == kFreeSpaceKey || at.y >= kFirstShipIndex)
        return f.Fail();
    SharedPointer<Sector> sector = Universe::FindSector(at.x);
    const SpaceObject* object = sector ? sector->GetObject(at.y) : nullptr;
    if (!object)
        return f.Fail();
    // The sector goes into the wrapper along with the raw pointer, because the local reference
    // that keeps the object alive ends with this call.
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::SpaceObjectObject(sector, object)));
}

// A planet whose terrain width is 0 has no cell to name: nil rather than a division by zero.
int GetPlanetTerrainPositionBody(ScriptFrame& f) {
    if (f.Count() != 2)
        return f.Fail();
    SharedPointer<Lua::SpaceObjectObject> object = f.Handle<Lua::SpaceObjectObject>(1);
    SharedPointer<LuaContext::UniversePositionObject> position = f.Handle<LuaContext::UniversePositionObject>(2);
    const auto* planet = object ? dynamic_cast<const Planet*>(object->object) : nullptr;
    // The keys must match because the coordinates are taken as measured from this planet's centre;
    // a position in another frame would give a meaningless cell.
    if (!planet || !position || position->key != planet->GetLocationKey())
        return f.Fail();
    const uint32_t width = planet->GetPlanetData().terrainSize;
    if (width == 0)
        return f.Fail();
    const VECTOR3<double> p = position->position.ToVECTOR3();
    const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // Both angles have guarded special cases: on the axis the longitude is fixed at 0, so the
    // signs of zeros cannot turn it into pi, and at the centre the latitude is 0 instead of 0 / 0.
    const double longitude = p.x == 0 && p.z == 0 ? 0 : std::atan2(p.z, p.x);
    const double latitude = r == 0 ? 0 : std::asin(p.y / r);
    // Latitude runs from -pi/2 to pi/2, which becomes 0 to 0.5, so z covers half the width. With a
    // width of 1000 the equator lies at z 250 and the pole at positive y at z 500. The clamp
    // catches rounding at the poles.
    const double u = std::clamp(latitude / (2 * std::numbers::pi) + 0.25, 0.0, 0.5);
    // Longitude runs from -pi to pi and gives a signed cell, and negative ones are moved up by one
    // width. With a width of 1000, p = (0, 0, 100) gives x 250, while (0, 0, -100) gives -250 and
    // then 750.
    int64_t cellX = int64_t(std::trunc(longitude / (2 * std::numbers::pi) * double(width))) % int64_t(width);
    if (cellX < 0)
        cellX += int64_t(width);
    const double cells[3] = {double(cellX), kTerrainCellY, double(width) * u};
    return f.PushDoubleArray(cells);
}

// Goes from a terrain to its ship through the location key. Ship terrains have an all-zero sector
// and an index that is the ship's id, so a planet's terrain fails the key test before any ship is
// looked up.
int GetSpaceshipBody(ScriptFrame& f) {
    SharedPointer<Terrain> terrain = OnlyTerrain(f);
    if (!terrain)
        return f.Fail();
    const SpaceLocationKey& key = TerrainGeometry::LocationOf(*terrain);
    if (key.x != VECTOR3<int64_t>{0, 0, 0} || key.y < kFirstShipIndex)
        return f.Fail();
    SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(key.y, true);
    if (!ship)
        return f.Fail();
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new LuaContext::SpaceShipObject(ship)));
}

// Tries the one argument as a ship, a terrain and a space object in turn. A pointer of the wrong
// kind comes out empty, so the next kind is tried, and a handle that fits none gives nil.
int GetSpaceObjectIDBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<LuaContext::Object_t> object = f.Object(1);
    if (SharedPointer<LuaContext::SpaceShipObject> ship{object}; ship && ship->ship)
        return PushKey(f, ship->ship->GetLocationKey());
    if (SharedPointer<Terrain> terrain = OnlyTerrain(f))
        return PushKey(f, TerrainGeometry::LocationOf(*terrain));
    if (SharedPointer<Lua::SpaceObjectObject> space{object}; space && space->object)
        return PushKey(f, space->object->GetLocationKey());
    return f.Fail();
}

} // namespace space_fns
} // namespace

int Lua::IsPlanet(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        SharedPointer<Terrain> terrain = space_fns::OnlyTerrain(f);
        // A terrain of another kind answers false while an argument that is no terrain answers
        // nil, so a script can tell the two apart.
        return terrain ? f.PushBoolean(TerrainGeometry::TypeOf(*terrain) == space_fns::kPlanetTerrain) : f.Fail();
    });
}

int Lua::IsSpaceship(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        SharedPointer<Terrain> terrain = space_fns::OnlyTerrain(f);
        return terrain ? f.PushBoolean(TerrainGeometry::TypeOf(*terrain) == space_fns::kShipTerrain) : f.Fail();
    });
}

// Keeps the same contract as the two kind tests: a boolean for a terrain, nil for anything else.
int Lua::AllowShuttle(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) {
        SharedPointer<Terrain> terrain = space_fns::OnlyTerrain(f);
        return terrain ? f.PushBoolean(TerrainKind::OptionFlagOf(*terrain)) : f.Fail();
    });
}

int Lua::GetOrbittedObject(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, space_fns::GetOrbittedObjectBody); }
int Lua::GetPlanetTerrainPosition(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, space_fns::GetPlanetTerrainPositionBody);
}
int Lua::GetSpaceship(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, space_fns::GetSpaceshipBody); }
int Lua::GetSpaceObjectID(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, space_fns::GetSpaceObjectIDBody); }
