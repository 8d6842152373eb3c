#pragma once
// The wrappers of places, paths, effects and combat state that the position, terrain, model,
// encounter and effect script functions hand to scripts. Each is made for one call's object list
// and never changed afterwards.
#include <any>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "scripting/LuaContext.h"
#include "world/characters/CombatObjects.h"

class CharacterBase;
class Entity;
class Item;
class Terrain;
class TerrainEffect;
class TerrainInstance;

/// The wrapper of a terrain (kind 2) measures a difference through the terrain's geometry,
/// defined in PlaceObjects.cpp, so that a source that wraps a terrain for a script or unwraps one
/// does not compile the terrain class for it. Every source that names the wrapper includes this
/// header: none may instantiate the template's own body for Terrain.
template <>
VECTOR3<double> LuaContext::TerrainObjectOf<Terrain>::GetDifference(const VECTOR3<double>& a,
                                                                    const VECTOR3<double>& b) const;

namespace Lua {

/// A placed terrain effect and the terrain it lies in (kind 5).
class TerrainEffectObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 5;
    TerrainEffectObject(SharedPointer<TerrainEffect> effect, SharedPointer<Terrain> terrain);
    ~TerrainEffectObject() override;

    const SharedPointer<TerrainEffect> effect;
    const SharedPointer<Terrain> terrain;
};

/// Where a model stands in a terrain (kind 7); holds no game object.
class TerrainBlockPositionObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 7;
    explicit TerrainBlockPositionObject(const TerrainModelPosition_t& position)
        : Object_t(kTypeCode), position(position) {}

    const TerrainModelPosition_t position;
};

/// An item definition (kind 9), such as the model a character interacts with.
class ItemObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 9;
    explicit ItemObject(SharedPointer<const Item> item);
    ~ItemObject() override;

    const SharedPointer<const Item> item;
};

/// A walkable path (kind 20): where it starts and its waypoints in order.
class PathObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 20;
    PathObject(const VECTOR3<double>& start, std::vector<VECTOR3<double>> waypoints)
        : Object_t(kTypeCode), start(start), waypoints(std::move(waypoints)) {}

    const VECTOR3<double> start;
    const std::vector<VECTOR3<double>> waypoints;
};

/// A copy of a character's phases (kind 21), as they were when the handle was made.
class CharacterPhasesObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 21;
    explicit CharacterPhasesObject(std::set<uint64_t> phases) : Object_t(kTypeCode), phases(std::move(phases)) {}

    const std::set<uint64_t> phases;
};

/// One placement of a character's named combat objects (kind 24): a copy taken for the call.
class CombatObjectObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 24;
    CombatObjectObject(SharedPointer<CharacterBase> character, CombatPlacement_t records, std::string name,
                       uint64_t placement);
    ~CombatObjectObject() override;

    const SharedPointer<CharacterBase> character;
    const CombatPlacement_t records;
    const std::string name;
    const uint64_t placement;
};

/// A character in combat or a spaceship with a combat record (kind 25).
class CombatObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 25;
    explicit CombatObject(SharedPointer<Entity> entity);
    ~CombatObject() override;

    const SharedPointer<Entity> entity;
};

} // namespace Lua
