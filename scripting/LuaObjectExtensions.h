#pragma once
// What the generic script functions ask of the wrappers that only the layers above make
// (encounters, scenarios, combat entities, model items): the script API installs the answers;
// without them those wrappers have no script data and no model type.
#include <functional>
#include <optional>
#include <string>

#include "scripting/LuaContext.h"
#include "scripting/LuaGameFunctions.h"

class Entity;

namespace Lua {

struct ObjectExtensions_t {
    /// Locks what the wrapper names in `context` at its level and calls `access` with its script
    /// data (made on first use); nothing when the lock is not held or the wrapper is not one of
    /// its kinds.
    void (*accessScriptData)(LuaContext& context, LuaContext::Object_t& object,
                             const std::function<void(LuaScriptData_t&)>& access) = nullptr;
    /// The model type name of an item wrapper; none for other wrappers.
    std::optional<std::string> (*modelTypeName)(LuaContext::Object_t& object) = nullptr;
};

/// Installs the answers (start-up, or a test's set-up, before script calls run; the record must
/// outlive them). Null uninstalls.
void InstallObjectExtensions(const ObjectExtensions_t* extensions);

/// The script data of an entity, made on first use. The caller holds the entity's lock.
LuaScriptData_t& EntityScriptDataOf(Entity& entity);

} // namespace Lua
