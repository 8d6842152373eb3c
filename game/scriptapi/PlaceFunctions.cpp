#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"
#include "terrain/Terrain.h"
#include "world/characters/CharacterBase.h"

// Where a character stands, as the functions that place things beside it need it: its position
// and the terrain (with its terrain instance) it stands on.

namespace {

int GetPositionBody(ScriptFrame& f) NO_THREAD_SAFETY_ANALYSIS {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    const VECTOR3<double> at = character->GetPosition();
    const double values[3] = {at.x, at.y, at.z};
    return f.PushDoubleArray(values);
}

int GetTerrainBody(ScriptFrame& f) NO_THREAD_SAFETY_ANALYSIS {
    if (f.Count() != 1)
        return f.Fail();
    // Stand-in (subsystem 27): the terrain of a spaceship (its interior) is not handed out yet;
    // only a character's terrain is, until the space-object functions are built.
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
