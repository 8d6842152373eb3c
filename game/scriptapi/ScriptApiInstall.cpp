/*
 * Binds the script API's implementations to their hosts: one ScriptApi object is shared by the
 * eight hosts of the first call, while terrain objects and model interactions each get an object
 * of their own.
 */
#include "game/scriptapi/ScriptApiInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "game/scriptapi/ModelInteractionScripts.h"
#include "game/scriptapi/ScriptApi.h"
#include "game/scriptapi/ScriptFunctionTable.h"
#include "game/scriptapi/ScriptObjectExtensions.h"
#include "game/scriptapi/TerrainObjectScripts.h"
#include "scripting/LuaObjectExtensions.h"

void InstallScriptApi(HostSet& hosts) {
    hosts.Install<NpcScriptHost, EncounterScriptHost, SpawnScriptHost, PlayerValueScriptHost, AbilityScriptHost,
                  ProfessionAbilityScriptHost, ShipAbilityScriptHost, NpcAbilityScriptHost>(std::make_shared<ScriptApi>());
    hosts.Install<TerrainObjectScriptHost>(std::make_shared<TerrainObjectScripts>());
    hosts.Install<ModelInteractionScriptHost>(std::make_shared<ModelInteractionScripts>());
    // These last two calls take no `hosts`: they hand the Lua layer its tables directly.
    Lua::InstallGameFunctions(GameScriptFunctions());
    Lua::InstallObjectExtensions(&ScriptApiObjectExtensions());
}
