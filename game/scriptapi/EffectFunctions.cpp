/*
 * Places terrain effects for encounters and scenario runs, and hands out objects for a character's
 * or ship's combat, a character's combat objects and the effects it owns. AddEffect picks its form
 * by the argument count; both forms gather what they need under the script's locks and give the
 * effects to the terrain last. The encounter form also records its effects in the owner's
 * createdTerrainEffects, under the type's id, and GetCombatEffect later finds them there by type
 * and index. Random choices draw from the call's own sequence.
 */
#include "game/scriptapi/ScriptFunctions.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "game/instances/InstanceRegistry.h"
#include "quests/ScenarioInfo.h"
#include "universe/SpaceShip.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"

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
    // Masking leaves 0 to 255, so the index is never negative: 258 reads as 2, the +y direction,
    // while -1 becomes 255 and is cut to 5, the -z direction.
    return kDirections[(code & 0xFF) > 5 ? 5 : (code & 0xFF)];
}

// A uniform index below n from the call's random sequence (unbiased).
uint64_t RandomIndex(LuaContext& context, uint64_t n) {
    // This is 2^64 modulo n, the number of draws that must be rejected to give each index an equal
    // share. For n = 10 it is 6; for a power of two it is 0 and nothing is rejected. n must not be
    // 0, so callers check that their list has entries.
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
        // The high half of the product is the index and the low half decides whether the draw
        // counts. With n = 3, a draw of 2^63 gives one and a half times 2^64, so the index is 1.
        const unsigned __int128 product = (unsigned __int128)context.NextRandom() * n;
        if (uint64_t(product) >= threshold)
            return uint64_t(product >> 64);
    }
}

// A box still standing on its base: base is the middle in x and z but the bottom in y, and size
// holds full extents. The effect itself wants a centre, so half the height is added to y when it
// is made.
struct EffectBox_t {
    VECTOR3<double> base, size, direction;
};

// Takes (encounter, owner, type, area name, optional count). The owner is locked before the
// instance, and every argument and state check comes before the first change to the owner's list.
int AddEncounterEffect(ScriptFrame& f) {
    if (f.Count() > 5)
        return f.Fail();
    SharedPointer<Lua::EncounterObject> encounter = f.Handle<Lua::EncounterObject>(1);
    SharedPointer<CharacterBase> owner = f.Character(2);
    SharedPointer<Lua::TerrainEffectTypeObject> typeHandle = f.Handle<Lua::TerrainEffectTypeObject>(3);
    std::optional<std::string> area = f.Text(4);
    if (!encounter || !owner || !typeHandle || !area)
        return f.Fail();
    // The pointer form of any_cast gives null for another held type instead of throwing; the
    // second half of the test below catches a held pointer that is empty.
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
        // With a count of 0 neither loop below makes a box, and a call that commits still answers
        // true.
        count = *given;
    }
    SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(*encounter);
    if (!instance)
        return f.Fail();
    // The location never changes after the run was made.
    SharedPointer<Terrain> terrain = InstanceRegistry::FindTerrain(instance->location);
    // The tests run left to right, so combat state is read only once the owner's lock is held.
    if (!f.LockCharacter(*owner) || !owner->IsInCombat() || !terrain)
        return f.Fail();
    // The encounter list is read under the instance's lock, and the handle's index is checked
    // against its present size before it is used.
    if (!f.LockInstance(instance->id) || encounter->index >= instance->encounters.size())
        return f.Fail();
    // A copy, because the picking loop removes entries and the encounter's definition must keep
    // its own. It stays empty when there is no definition or no area of that name; all effects
    // then go to the owner's position.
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
        // Copied out by value, since the next line overwrites its slot with the last area. Filling
        // the gap that way changes the order, which does not matter for a random pick.
        const TerrainInstance::Encounter_t::Box_t box = areas[pick];
        areas[pick] = areas.back();
        areas.pop_back();
        // Area corners and sizes count half units. A corner at 10 with size 6 gives an extent of 3
        // and, in x and z, a middle of 5 + 1.5 = 6.5; in y the base stays at 5.
        const VECTOR3<double> size{double(box.size.x) / 2, double(box.size.y) / 2, double(box.size.z) / 2};
        boxes.push_back({{double(box.corner.x) / 2 + double(box.size.x) / 4, double(box.corner.y) / 2,
                          double(box.corner.z) / 2 + double(box.size.z) / 4},
                         size, AreaDirection(box.facing)});
    }
    // Effects left over once the areas run out stand at the owner, with the type's own size and
    // direction: a count of 5 with 3 areas puts 2 there.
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
    // The list is part of the owner's state, so it is extended before the commit, while the
    // owner's lock is held. New effects go at the end, which keeps the indexes of the earlier
    // ones.
    std::vector<SharedPointer<TerrainEffect>>& owned = owner->createdTerrainEffects[typeHandle->id];
    owned.insert(owned.end(), effects.begin(), effects.end());
    if (!f.CommitFrom(INT32_MIN))
        return f.Fail();
    for (const SharedPointer<TerrainEffect>& effect : effects)
        TerrainArea::AddTerrainEffect(*terrain, effect, instance->id);
    return f.PushBoolean(true);
}

// One effect over a named spawn point of a scenario run: its moving zones follow the run's
// players in turn, its models stand where the scenario's models of their names stand.
int AddScenarioEffect(ScriptFrame& f) {
    SharedPointer<Lua::ScenarioInfoObject> scenario = f.Handle<Lua::ScenarioInfoObject>(1);
    SharedPointer<Lua::TerrainEffectTypeObject> typeHandle = f.Handle<Lua::TerrainEffectTypeObject>(2);
    std::optional<std::string> spawnName = f.Text(3);
    if (!scenario || !typeHandle || !spawnName)
        return f.Fail();
    const auto* typeHeld = std::any_cast<SharedPointer<const TerrainEffectType>>(&typeHandle->type);
    const auto* terrainHeld = std::any_cast<SharedPointer<Terrain>>(&scenario->terrain);
    SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(*scenario);
    if (!typeHeld || !*typeHeld || !terrainHeld || !*terrainHeld || !instance)
        return f.Fail();
    const SharedPointer<const TerrainEffectType> type = *typeHeld;
    const SharedPointer<Terrain> terrain = *terrainHeld;
    if (!f.LockInstance(instance->id) || !ScenarioInfoRegistry::Contains(instance->name))
        return f.Fail();
    const std::optional<ScenarioSpawnpoint_t> point =
        ScenarioInfoRegistry::FindSpawnpoint(instance->name, {*spawnName, 0, kScenarioEffectSpawn}, 0);
    if (!point)
        return f.Fail();
    // Spawn points use half units too, but here all three axes are centred, y included: x 8 with
    // sizeX 4 gives an extent of 2 and a centre of 4 + 1 = 5.
    const VECTOR3<double> size{double(point->sizeX) / 2, double(point->sizeY) / 2, double(point->sizeZ) / 2};
    const VECTOR3<double> centre{double(point->x) / 2 + double(point->sizeX) / 4,
                                 double(point->y) / 2 + double(point->sizeY) / 4,
                                 double(point->z) / 2 + double(point->sizeZ) / 4};

    // Zones that follow a character take the run's players in turn, in random order, each
    // once before any twice.
    std::vector<WeakPointer<Player_t>> all;
    for (const auto& [id, player] : instance->players)
        all.push_back(player);
    std::vector<WeakPointer<Player_t>> candidates;
    std::vector<TerrainEffect::ZoneSeed_t> zones;
    for (const TerrainEffectType::MovingDamageZone_t& zone : type->movingDamageZones) {
        TerrainEffect::ZoneSeed_t seed{{}, {centre.x, centre.y - size.y, centre.z}};
        if (zone.movement == TerrainEffectType::kFollowCharacter && !all.empty()) {
            // Refilled only when used up, which keeps the turns even: with 2 players and 5
            // following zones, the first two zones get different players, so do the next two, and
            // the fifth gets either one. It also ensures that RandomIndex never sees an empty
            // list.
            if (candidates.empty())
                candidates = all;
            const uint64_t pick = RandomIndex(f.Context(), candidates.size());
            // A player who is gone leaves the zone without a character, and the turn is still used
            // up.
            if (SharedPointer<Player_t> player = candidates[pick].Lock())
                seed.character = WeakPointer<CharacterBase>(PlayerAsCharacter(player));
            candidates[pick] = candidates.back();
            candidates.pop_back();
        }
        zones.push_back(std::move(seed));
    }

    std::vector<TerrainEffect::ModelRecord_t> models;
    if (!type->modelPositions.empty()) {
        const auto standing = ScenarioInfoRegistry::GetModels(instance->name);
        for (const TerrainEffectType::ModelPosition_t& position : type->modelPositions) {
            // One record is made for each model position, in the same order. A position that finds
            // no standing model keeps this default, at -1 on each axis with zero sizes, rather
            // than being left out, so the two lists stay in step.
            TerrainEffect::ModelRecord_t record{{-1, -1, -1}, {0, 0, 0}};
            if (position.kind == 1 && standing) {
                auto named = standing->find(position.name);
                if (named != standing->end() && !named->second.empty()) {
                    // Several models may share a name; one of them is drawn at random, separately
                    // for each position.
                    const ScenarioModel_t& model = named->second[RandomIndex(f.Context(), named->second.size())];
                    record = {model.position,
                              {uint32_t(model.sizes.x), uint32_t(model.sizes.y), uint32_t(model.sizes.z)}};
                }
            }
            models.push_back(record);
        }
    }
    const uint64_t instanceId = instance->id;
    // The terrain takes its own locks, which must not nest inside the script's.
    (void)f.CommitFrom(INT32_MIN);
    // Built after the commit from values copied out earlier, so the run's players and models are
    // not read again here. It gets no owner and enters no character's list, so GetCombatEffect
    // does not find it.
    SharedPointer<TerrainEffect> effect(new TerrainEffect(TerrainEffect::NewPlacedId(), type, centre, size,
                                                          {0, 1, 0}, PhaseSet_t{~uint64_t(0)}, {},
                                                          f.Context().callTime, instanceId, zones, std::move(models)));
    TerrainArea::AddTerrainEffect(*terrain, effect, instanceId);
    return f.PushBoolean(true);
}

int AddEffectBody(ScriptFrame& f) {
    if (f.Count() == 3)
        return AddScenarioEffect(f);
    // Four or five arguments are the encounter form, which itself refuses more than five.
    if (f.Count() >= 4)
        return AddEncounterEffect(f);
    return f.Fail();
}

int GetCombatBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    if (SharedPointer<CharacterBase> character = f.Character(1)) {
        // A character out of combat ends the call here; the ship branch is only for a first
        // argument that is not a character.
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
    // The ship goes in as an Entity, just as a character does above, so the script gets the same
    // kind of object for both.
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::CombatObject(SharedPointer<Entity>(ship->ship))));
}

int GetCombatObjectBody(ScriptFrame& f) {
    if (f.Count() != 3)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    std::optional<std::string> name = f.Text(2);
    std::optional<double> indexNumber = f.Number(3);
    if (!character || !name || !indexNumber || !f.LockCharacter(*character))
        return f.Fail();
    // Indexes start at 0. 1.5 rounds to 2, and -1 becomes 4294967295, which the size test below
    // turns away.
    const uint64_t index = uint32_t(SaturateToInt64(std::nearbyint(*indexNumber)));
    auto placements = character->combatObjects.find(*name);
    if (placements == character->combatObjects.end() || index >= placements->second.size())
        return f.Fail();
    // The size test has to come first, as stepping an iterator past the end is undefined. The
    // index counts in the container's own order.
    auto chosen = std::next(placements->second.begin(), ptrdiff_t(index));
    return f.PushObject(SharedPointer<LuaContext::Object_t>(
        new Lua::CombatObjectObject(character, chosen->second, *name, chosen->first)));
}

int GetCombatEffectBody(ScriptFrame& f) {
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
    // Finished effects are dropped before the index is used, and those behind them move down: in a
    // list of one finished and two live effects, index 0 gives the first live one and index 2
    // passes the first test but fails the second. The same index can therefore name another effect
    // in a later call.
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
