/*
 * Defines how a wrapped terrain measures a difference, and the constructors and destructors of the
 * wrappers that hold shared game objects. They are defined where the headers of the held types are
 * included, since the wrappers' own header only forward-declares those types.
 */
#include "game/scriptapi/PlaceObjects.h"

#include "items/ItemHandle.h"
#include "world/characters/Entity.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/characters/CharacterBase.h"

template <>
VECTOR3<double> LuaContext::TerrainObjectOf<Terrain>::GetDifference(const VECTOR3<double>& a,
                                                                    const VECTOR3<double>& b) const {
    // The arguments are swapped: the geometry measures from its first position to its second, so
    // the result points from b to a.
    return TerrainGeometry::PositionDifference(*terrain, b, a);
}

namespace Lua {

TerrainEffectObject::TerrainEffectObject(SharedPointer<TerrainEffect> effect, SharedPointer<Terrain> terrain)
    : Object_t(kTypeCode), effect(std::move(effect)), terrain(std::move(terrain)) {}
TerrainEffectObject::~TerrainEffectObject() = default;

ItemObject::ItemObject(SharedPointer<const Item> item) : Object_t(kTypeCode), item(std::move(item)) {}
ItemObject::~ItemObject() = default;

CombatObjectObject::CombatObjectObject(SharedPointer<CharacterBase> character, CombatPlacement_t records,
                                       std::string name, uint64_t placement)
    : Object_t(kTypeCode), character(std::move(character)), records(std::move(records)), name(std::move(name)),
      placement(placement) {}
CombatObjectObject::~CombatObjectObject() = default;

CombatObject::CombatObject(SharedPointer<Entity> entity) : Object_t(kTypeCode), entity(std::move(entity)) {}
CombatObject::~CombatObject() = default;

} // namespace Lua
