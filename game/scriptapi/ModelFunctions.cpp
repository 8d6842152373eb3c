#include "game/scriptapi/ScriptFunctions.h"

#include <array>
#include <string>

#include <lua.hpp>

#include "core/JobManager.h"
#include "core/Random.h"
#include "core/Time.h"
#include "game/scriptapi/ModelInteractionScripts.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "items/Item.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPresence.h"
#include "world/characters/CharacterBase.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

// The model a character interacts with, and the end of that interaction with the end handler
// its interaction definition names.

namespace {

constexpr TerrainModelPosition_t kNoModel{-1, -1, -1, -1};
// How often GetInteractedModel reads again when the character moved on to another model while
// the call read the terrain: a character that keeps switching models gets no answer.
constexpr int kMaxModelReads = 8;

// The plugin of an end handler reference without a plugin name: the model's id with its lower
// 32 bits cleared (the plugin whose data defined it).
constexpr uint64_t ModelScriptPlugin(uint64_t itemId) { return itemId & ~uint64_t(0xFFFFFFFF); }

// Where the character interacts with a model. The caller holds its lock.
TerrainModelPosition_t InteractionPosition(const CharacterBase& character) {
    if (const auto* player = dynamic_cast<const Player_t*>(&character))
        return player->positionRecord->interactionBlock;
    const VECTOR3<int64_t> cell = character.GetInteractionBlockPosition();
    if (cell == VECTOR3<int64_t>{-1, -1, -1})
        return kNoModel;
    return {cell.x, cell.z, int32_t(cell.y), -1};
}

// The end handler of the interaction of `item`: its plugin id and function name; none when the
// model has no interaction or its interaction names no end handler.
std::optional<std::pair<uint64_t, std::string>> EndHandler(const Item& item) {
    if (item.GetType() != Item::TypeModel)
        return std::nullopt;
    const ItemModel::Interaction_t* interaction =
        ItemModel::GetInteraction(static_cast<const ItemModel&>(item).modelType);
    if (!interaction || interaction->endLua.empty())
        return std::nullopt;
    return LuaPluginManager::ParseFunctionName(interaction->endLua, ModelScriptPlugin(item.id));
}

int GetInteractedModelBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    for (int read = 0; read < kMaxModelReads; ++read) {
        const TerrainModelPosition_t position = InteractionPosition(*character);
        if (position == kNoModel)
            return f.Fail();
        SharedPointer<Terrain> terrain = character->GetTerrain();
        const TerrainRecords::PhaseSet_t phases = character->GetPhases();
        const uint64_t instanceId = character->GetTerrainInstanceID();
        // Reading the terrain takes its own locks: nothing of the call may be held meanwhile.
        if (!terrain || !f.CommitFrom(kLockLevelChunk))
            return f.Fail();
        TerrainRecords::ModelInfo_t found;
        if (!TerrainBlocks::FindModelAt(*terrain, position, phases, instanceId, found) || !found.desc.item)
            return f.Fail();
        if (!f.LockCharacter(*character))
            return f.Fail();
        if (InteractionPosition(*character) == position)
            return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::ItemObject(found.desc.item))) +
                   f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::TerrainBlockPositionObject(position)));
    }
    return f.Fail();
}

int EndModelInteractionBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return 0;
    // Only players hold spots of models.
    SharedPointer<Player_t> player = f.Player(1);
    if (!player || !f.LockCharacter(*player))
        return 0;
    const PlayerPosition_t& where = *player->positionRecord;
    if (!where.terrain)
        return 0;
    SharedPointer<const Item> item = TerrainPresence::StopInteractingWithModel(
        where.terrain, where.interactionBlock, player, where.interactionKind, true, where.terrainInstanceId);
    if (!item)
        return 0;
    player->ClearInteraction();
    std::optional<std::pair<uint64_t, std::string>> handler = EndHandler(*item);
    if (!handler)
        return 0;
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(handler->first);
    if (!plugin || !plugin->state)
        return 0;
    // The handler runs nested in this call, with its locks and queue, as the plugin that defined
    // it; it gets the very handle this function was given.
    LuaContext& context = f.Context();
    const uint64_t caller = context.owner;
    context.owner = plugin->pluginId;
    const uint64_t handle = uint64_t(uintptr_t(lua_touserdata(f.State(), 1)));
    const std::array<LuaArgument_t, 1> arguments{LuaArgument_t::Handle(handle)};
    Lua::CallGlobalFunction(plugin->state, context, handler->second, 0, arguments);
    context.owner = caller;
    return 0;
}

} // namespace

int Lua::GetInteractedModel(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::TwoNils, GetInteractedModelBody); }
int Lua::EndModelInteraction(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, EndModelInteractionBody);
}

void ModelInteractionScripts::InteractionEnded(const SharedPointer<Player_t>& player,
                                               const SharedPointer<const Item>& item) {
    if (!item || !EndHandler(*item))
        return;
    // The caller may hold the player's lock, which the handler's script calls take: it runs as
    // a job of its own.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([player, item] {
        std::optional<std::pair<uint64_t, std::string>> handler = EndHandler(*item);
        if (!handler)
            return;
        XOrShift_RNG_64 rng;
        LuaPluginManager::ForThisThread().CallPluginFunction(handler->second, handler->first, rng.Next(), TIME::Now(),
                                                             PlayerAsPeer(player));
    })));
}
