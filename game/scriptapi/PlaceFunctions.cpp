#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFunctions.h"

#include <memory>

#include "core/GuaranteedExecution.h"
#include "game/scriptapi/ScriptFrame.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceShip.h"
#include "world/characters/CharacterBase.h"

// Where a character stands, as the functions that place things beside it need it: its position
// and the terrain (with its terrain instance) it stands on; and the interior of a spaceship.

namespace {

int GetPositionBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    const VECTOR3<double> at = character->GetPosition();
    const double values[3] = {at.x, at.y, at.z};
    return f.PushDoubleArray(values);
}

int GetTerrainBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    if (SharedPointer<LuaContext::SpaceShipObject> ship = f.Handle<LuaContext::SpaceShipObject>(1)) {
        if (!ship->ship)
            return f.Fail();
        if (!f.LockShip(*ship->ship))
            return f.Fail();
        // The interior is made on first use and stays in use while the token lives: until the
        // call's after-actions have run or been dropped.
        auto inUse = std::make_shared<guaranteed_execution>();
        SharedPointer<Terrain> terrain = ship->ship->LoadTerrain(inUse.get());
        if (!terrain)
            return f.Fail();
        f.After([inUse] {});
        return f.PushObject(SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<Terrain>(terrain)));
    }
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    SharedPointer<Terrain> terrain = character->GetTerrain();
    if (!terrain)
        return f.Fail();
    return f.PushObject(SharedPointer<LuaContext::Object_t>(
        new LuaContext::TerrainObjectOf<Terrain>(terrain, character->GetTerrainInstanceID())));
}

} // namespace

int Lua::GetPosition(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::ZeroVector, GetPositionBody); }
int Lua::GetTerrain(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetTerrainBody); }
