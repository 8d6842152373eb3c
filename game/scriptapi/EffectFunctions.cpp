#include "game/scriptapi/ScriptFunctions.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "game/instances/InstanceRegistry.h"
#include "universe/SpaceShip.h"
#include "world/characters/CharacterBase.h"

// Terrain effects placed by scripts for encounters, and handles of a character's combat state.
// AddEffect commits the call before it adds its effects: the terrain takes its own locks, which
// must not nest inside the script's.

namespace {

// The most effects one call places: more than any encounter area list, and few enough that a
// script cannot flood a terrain with effects in one call.
constexpr uint64_t kMaxEffectsPerCall = 64;

// The direction of an encounter area by its code (above 5 counts as 5).
VECTOR3<double> AreaDirection(int64_t code) {
    static constexpr VECTOR3<double> kDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                                       {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    return kDirections[(code & 0xFF) > 5 ? 5 : (code & 0xFF)];
}

// A uniform index below n from the call's random sequence (unbiased).
uint64_t RandomIndex(LuaContext& context, uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
        const unsigned __int128 product = (unsigned __int128)context.NextRandom() * n;
        if (uint64_t(product) >= threshold)
            return uint64_t(product >> 64);
    }
}

struct EffectBox_t {
    VECTOR3<double> base, size, direction;
};

int AddEncounterEffect(ScriptFrame& f) NO_THREAD_SAFETY_ANALYSIS {
    if (f.Count() > 5)
        return f.Fail();
    SharedPointer<Lua::EncounterObject> encounter = f.Handle<Lua::EncounterObject>(1);
    SharedPointer<CharacterBase> owner = f.Character(2);
    SharedPointer<Lua::TerrainEffectTypeObject> typeHandle = f.Handle<Lua::TerrainEffectTypeObject>(3);
    std::optional<std::string> area = f.Text(4);
    if (!encounter || !owner || !typeHandle || !area)
        return f.Fail();
    const auto* typeHeld = std::any_cast<SharedPointer<const TerrainEffectType>>(&typeHandle->type);
    if (!typeHeld || !*typeHeld)
        return f.Fail();
    const SharedPointer<const TerrainEffectType> type = *typeHeld;
    // A count is a number of effects: a negative one is a bad argument, a huge one is capped.
    uint64_t count = 1;
    if (f.Count() == 5) {
        std::optional<uint64_t> given = f.Unsigned(5, kMaxEffectsPerCall);
        if (!given)
            return f.Fail();
        count = *given;
    }
    SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(*encounter);
    if (!instance)
        return f.Fail();
    // The location never changes after the run was made.
    SharedPointer<Terrain> terrain = InstanceRegistry::FindTerrain(instance->location);
    if (!f.LockCharacter(*owner) || !owner->IsInCombat() || !terrain)
        return f.Fail();
    if (!f.LockInstance(instance->id) || encounter->index >= instance->encounters.size())
        return f.Fail();
    std::vector<TerrainInstance::Encounter_t::Box_t> areas;
    if (const auto& definition = instance->encounters[encounter->index].definition) {
        auto group = definition->spawns.find(*area);
        if (group != definition->spawns.end())
            areas = group->second;
    }
    std::vector<EffectBox_t> boxes;
    boxes.reserve(count);
    while (boxes.size() < count && !areas.empty()) {
        // Each area at most once per call, in random order.
        const uint64_t pick = RandomIndex(f.Context(), areas.size());
        const TerrainInstance::Encounter_t::Box_t box = areas[pick];
        areas[pick] = areas.back();
        areas.pop_back();
        const VECTOR3<double> size{double(box.size.x) / 2, double(box.size.y) / 2, double(box.size.z) / 2};
        boxes.push_back({{double(box.corner.x) / 2 + double(box.size.x) / 4, double(box.corner.y) / 2,
                          double(box.corner.z) / 2 + double(box.size.z) / 4},
                         size, AreaDirection(box.facing)});
    }
    while (boxes.size() < count)
        boxes.push_back({owner->GetPosition(), type->size, type->direction});
    const TerrainRecords::PhaseSet_t phases = owner->GetPhases();
    const TIME now = f.Context().callTime;
    std::vector<SharedPointer<TerrainEffect>> effects;
    effects.reserve(boxes.size());
    for (const EffectBox_t& box : boxes) {
        const VECTOR3<double> centre{box.base.x, box.base.y + box.size.y / 2, box.base.z};
        effects.emplace_back(new TerrainEffect(TerrainEffect::NewPlacedId(), type, centre, box.size, box.direction, phases,
                                               WeakPointer<CharacterBase>(owner), now, instance->id, {}, {}));
    }
    std::vector<SharedPointer<TerrainEffect>>& owned = owner->createdTerrainEffects[typeHandle->id];
    owned.insert(owned.end(), effects.begin(), effects.end());
    if (!f.CommitFrom(INT32_MIN))
        return f.Fail();
    for (const SharedPointer<TerrainEffect>& effect : effects)
        TerrainArea::AddTerrainEffect(*terrain, effect, instance->id);
    return f.PushBoolean(true);
}

int AddEffectBody(ScriptFrame& f) {
    if (f.Count() == 3 && f.Handle<Lua::ScenarioInfoObject>(1)) {
        // Stand-in (subsystem 24): the scenario form does not look the run's spawn points up in
        // the scenario information registry yet, and only quest generation would fill it, so no
        // effect is placed over one; waits for scenario structures placed by quest generation.
        return f.Fail();
    }
    if (f.Count() >= 4)
        return AddEncounterEffect(f);
    return f.Fail();
}

int GetCombatBody(ScriptFrame& f) NO_THREAD_SAFETY_ANALYSIS {
    if (f.Count() != 1)
        return f.Fail();
    if (SharedPointer<CharacterBase> character = f.Character(1)) {
        if (!f.LockCharacter(*character) || !character->IsInCombat())
            return f.Fail();
        return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::CombatObject(SharedPointer<Entity>(character))));
    }
    SharedPointer<LuaContext::SpaceShipObject> ship = f.Handle<LuaContext::SpaceShipObject>(1);
    if (!ship || !ship->ship)
        return f.Fail();
    if (!f.LockShip(*ship->ship) ||
        !ship->ship->combat.InCombat())
        return f.Fail();
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::CombatObject(SharedPointer<Entity>(ship->ship))));
}

int GetCombatObjectBody(ScriptFrame& f) NO_THREAD_SAFETY_ANALYSIS {
    if (f.Count() != 3)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.Text(2) || !f.IsNumber(3) || !f.LockCharacter(*character))
        return f.Fail();
    // Stand-in (subsystem 26): the terrain objects a character's own effects place in combat are
    // not kept per character yet, so a character has no named combat objects to hand out.
    return f.Fail();
}

int GetCombatEffectBody(ScriptFrame& f) NO_THREAD_SAFETY_ANALYSIS {
    if (f.Count() != 3)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    SharedPointer<Lua::TerrainEffectTypeObject> type = f.Handle<Lua::TerrainEffectTypeObject>(2);
    std::optional<double> indexNumber = f.Number(3);
    if (!character || !type || !indexNumber || !f.LockCharacter(*character))
        return f.Fail();
    // Indexes are rounded to the nearest integer (halves to even) and taken modulo 2^32: a
    // negative one names nothing.
    const uint64_t index = uint32_t(SaturateToInt64(std::nearbyint(*indexNumber)));
    SharedPointer<Terrain> terrain = character->GetTerrain();
    if (!terrain)
        return f.Fail();
    auto owned = character->createdTerrainEffects.find(type->id);
    if (owned == character->createdTerrainEffects.end() || index >= owned->second.size())
        return f.Fail();
    std::erase_if(owned->second, [](const SharedPointer<TerrainEffect>& e) { return !e || e->IsFinished(); });
    if (index >= owned->second.size())
        return f.Fail();
    return f.PushObject(
        SharedPointer<LuaContext::Object_t>(new Lua::TerrainEffectObject(owned->second[index], terrain)));
}

} // namespace

int Lua::AddEffect(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, AddEffectBody); }
int Lua::GetCombat(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetCombatBody); }
int Lua::GetCombatObject(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetCombatObjectBody); }
int Lua::GetCombatEffect(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetCombatEffectBody); }
