#pragma once
// The wrappers of space objects and their keys that the space object script functions make.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "scripting/LuaContext.h"

class Sector;
class SpaceObject;

namespace Lua {

/// A space object of a sector (kind 17): the sector owns its objects and keeps this one alive
/// while the handle holds the sector.
class SpaceObjectObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 17;
    SpaceObjectObject(SharedPointer<Sector> sector, const SpaceObject* object);
    ~SpaceObjectObject() override;

    const SharedPointer<Sector> sector;
    const SpaceObject* const object;
};

/// The key of a ship, a space object or the owner of a terrain (kind 18); holds no game object.
class SpaceObjectIDObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 18;
    explicit SpaceObjectIDObject(const SpaceLocationKey& key) : Object_t(kTypeCode), key(key) {}

    const SpaceLocationKey key;
};

} // namespace Lua
