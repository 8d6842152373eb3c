/*
 * Gives the script runtime two hooks for its objects: one runs a callback on the script data of an
 * encounter, a scenario run or a combat entity, the other gives the type name of a model item. The
 * first takes the owner's lock before the callback runs. If the owner is gone or the lock is not
 * got, the callback is skipped without any report.
 */
#include "game/scriptapi/ScriptObjectExtensions.h"

#include <memory>

#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "items/Item.h"
#include "scripting/LuaObjectExtensions.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "universe/SpaceShip.h"
#include "world/characters/CharacterBase.h"

namespace {

// Creates the data on first use, so call it only under the lock that guards the slot.
LuaScriptData_t& DataOf(std::shared_ptr<EntityScriptData>& slot) {
    if (!slot)
        slot = std::make_shared<EntityScriptData>();
    return slot->data;
}

bool LockRun(LuaContext& context, uint64_t id) {
    // Key and mutex come from the same id, so both stand for the same run.
    return context.Lock(kLockLevelInstance, ScriptFrame::InstanceKey(id), TerrainInstance::GetMutex(id));
}

void AccessExtendedScriptData(LuaContext& context, LuaContext::Object_t& object,
                              const std::function<void(LuaScriptData_t&)>& access) {
    switch (object.typeCode) {
    case Lua::EncounterObject::kTypeCode: {
        auto& encounter = static_cast<Lua::EncounterObject&>(object);
        SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(encounter);
        // The index is checked again under the run's lock: the record list may have changed.
        if (instance && LockRun(context, instance->id) && encounter.index < instance->encounters.size())
            access(DataOf(instance->encounters[encounter.index].scriptData));
        return;
    }
    case Lua::ScenarioInfoObject::kTypeCode: {
        SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(static_cast<Lua::ScenarioInfoObject&>(object));
        // The null test must stand first, since the lock needs the id.
        if (instance && LockRun(context, instance->id))
            access(DataOf(instance->scriptData));
        return;
    }
    case Lua::CombatObject::kTypeCode: {
        // A null entity fails both casts, like one of another kind, and access is not called.
        const SharedPointer<Entity>& entity = static_cast<Lua::CombatObject&>(object).entity;
        if (auto* character = dynamic_cast<CharacterBase*>(entity.get())) {
            if (context.Lock(kLockLevelCharacter, ScriptFrame::CharacterKey(*character), character->GetMutex()))
                access(Lua::EntityScriptDataOf(*character));
        } else if (auto* ship = dynamic_cast<SpaceShip*>(entity.get())) {
            if (context.Lock(kLockLevelSpace, ScriptFrame::SpaceObjectKey(ship->GetLocationKey()), ship->GetMutex()))
                access(Lua::EntityScriptDataOf(*ship));
        }
        return;
    }
    default: return;
    }
}

std::optional<std::string> ModelTypeName(LuaContext::Object_t& object) {
    if (object.typeCode != Lua::ItemObject::kTypeCode)
        return std::nullopt;
    const SharedPointer<const Item>& item = static_cast<Lua::ItemObject&>(object).item;
    // The type test has to come before the cast below, which checks nothing itself.
    if (!item || item->GetType() != Item::TypeModel)
        return std::nullopt;
    return static_cast<const ItemModel&>(*item).modelType;
}

const Lua::ObjectExtensions_t kExtensions{AccessExtendedScriptData, ModelTypeName};

} // namespace

const Lua::ObjectExtensions_t& ScriptApiObjectExtensions() { return kExtensions; }
