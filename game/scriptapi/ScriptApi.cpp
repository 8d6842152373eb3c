#include "game/scriptapi/ScriptApi.h"

#include <algorithm>
#include <any>

#include "net/NetworkPeer.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaVariable.h"
#include "terrain/Terrain.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"
#include "world/players/Player.h"

namespace {

SharedPointer<LuaContext::Object_t> WrapCharacter(const EncounterInstanceHost::Character_t& character) {
    SharedPointer<CharacterBase> wrapped;
    if (const auto* peer = std::any_cast<SharedPointer<NetworkPeer>>(&character))
        wrapped = SharedPointer<Player_t>(*peer);
    else if (const auto* npc = std::any_cast<SharedPointer<NPC_t>>(&character))
        wrapped = *npc;
    else if (const auto* other = std::any_cast<SharedPointer<CharacterBase>>(&character))
        wrapped = *other;
    return SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(std::move(wrapped)));
}

SharedPointer<Lua::EncounterObject> WrapEncounter(const SharedPointer<TerrainInstance>& instance, uint64_t index) {
    return SharedPointer<Lua::EncounterObject>(new Lua::EncounterObject(std::any(instance), index));
}

} // namespace

void ScriptApi::CallNpcEvent(const SharedPointer<NPC_t>& npc, const char* eventName, std::span<const uint64_t> seeds) {
    const TIME now = TIME::Now();
    size_t next = 0;
    for (auto& [id, plugin] : LuaPluginManager::ForThisThread().Plugins()) {
        const uint64_t seed = seeds.empty() ? 0 : seeds[std::min(next++, seeds.size() - 1)];
        plugin->Call(eventName, seed, now, 0, [&](LuaContext& context) {
            SharedPointer<LuaContext::Object_t> object(new Lua::CharacterObject(npc));
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddObject(object))};
        });
    }
}

bool ScriptApi::IsStoredValue(std::span<const uint8_t> bytes) {
    Network::CBuffer_t in(bytes.data(), bytes.size());
    return LuaVariableStored::CreateFromBuffer(in) && in.remaining == 0;
}

std::pair<uint64_t, std::string> ScriptApi::ParseFunctionName(const std::string& reference, uint64_t defaultPlugin) {
    return LuaPluginManager::ParseFunctionName(reference, defaultPlugin);
}

std::pair<uint64_t, std::string> ScriptApi::ParseFunctionName(const std::string& reference,
                                                               uint64_t defaultPluginId) const {
    return LuaPluginManager::ParseFunctionName(reference, defaultPluginId);
}

bool ScriptApi::HasPlugin(uint64_t id) { return LuaPluginManager::ForThisThread().FindPlugin(id) != nullptr; }

void ScriptApi::CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                      const EncounterInstanceHost::Character_t& character,
                                      const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                      const std::vector<EncounterInstanceHost::Character_t>& characters,
                                      const SharedPointer<Terrain>& terrain, Actions_t& actions) {
    LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
    if (!script)
        return;
    std::vector<SharedPointer<LuaContext::Object_t>> all;
    for (const auto& c : characters)
        all.push_back(WrapCharacter(c));
    SharedPointer<LuaContext::Object_t> terrainObject;
    if (terrain)
        terrainObject = SharedPointer<LuaContext::Object_t>(
            new LuaContext::TerrainObjectOf<Terrain>(terrain, instance ? instance->id : ~uint64_t(0)));
    script->CallPluginFunction(function, seed, time, WrapCharacter(character), WrapEncounter(instance, index), all,
                               terrainObject, actions);
}

bool ScriptApi::CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                      const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                      Actions_t& actions) {
    LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
    return script && script->CallPluginFunction(function, seed, time, WrapEncounter(instance, index), actions);
}
