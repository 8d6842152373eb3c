#pragma once
// The terrain-effect types as scripts reach them ("GetEffect"): the catalogue belongs to the
// terrain instances and effects, above the scripting layer, which installs this host
// (game/instances/); tests install a fake with ScopedHost.
#include <any>
#include <cstdint>

#include "core/SharedPointer.h"
#include "scripting/LuaContext.h"

namespace Lua {
/// A terrain-effect type handed to a script (kind 6); its type only the effects' layer knows.
class TerrainEffectTypeObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 6;
    TerrainEffectTypeObject(uint64_t id, std::any type) : Object_t(kTypeCode), id(id), type(std::move(type)) {}
    const uint64_t id;
    const std::any type;
};
} // namespace Lua

/// Safe for concurrent calls once the catalogue is loaded.
class TerrainEffectTypeLookupHost {
public:
    virtual ~TerrainEffectTypeLookupHost() = default;
    /// A new wrapper of the type of `id`; empty when no type has that id.
    virtual SharedPointer<LuaContext::Object_t> FindTerrainEffectType(uint64_t id) = 0;
};
