#include "game/instances/NpcAbilityEffects.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "core/Random.h"
#include "rules/Ability.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"

namespace {

using Box_t = TerrainInstance::Encounter_t::Box_t;

VECTOR3<double> DirectionOf(int32_t code) {
    switch (std::clamp(code, 0, 5)) {
    case 0: return {1, 0, 0};
    case 1: return {-1, 0, 0};
    case 2: return {0, 1, 0};
    case 3: return {0, -1, 0};
    case 4: return {0, 0, 1};
    default: return {0, 0, -1};
    }
}

struct Placement_t {
    VECTOR3<double> direction, size, position;
};

// The spawn points of the named groups of the NPC's encounter; empty when it has none.
std::vector<Box_t> EncounterSpawnPoints(uint64_t instanceId, uint64_t index, const std::vector<std::string>& names)
    NO_THREAD_SAFETY_ANALYSIS {
    std::vector<Box_t> pool;
    const SharedPointer<TerrainInstance> run = TerrainInstance::GetInstance(instanceId);
    if (!run)
        return pool;
    LOCK stripe(TerrainInstance::GetMutex(instanceId));
    if (index >= run->encounters.size() || !run->encounters[index].definition)
        return pool;
    const TerrainInstance::Encounter_t& definition = *run->encounters[index].definition;
    for (const std::string& name : names)
        if (auto group = definition.spawns.find(name); group != definition.spawns.end())
            pool.insert(pool.end(), group->second.begin(), group->second.end());
    return pool;
}

} // namespace

void NpcAbilityEffects::PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                            TIME now) NO_THREAD_SAFETY_ANALYSIS {
    if (!ability || !npc)
        return;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position;
    PhaseSet_t phases;
    uint64_t instanceId = NPC_t::kNone, index = NPC_t::kNone;
    bool member = false;
    {
        LOCK own(npc->GetMutex());
        terrain = npc->GetTerrain();
        position = npc->GetPosition();
        phases = npc->GetPhaseIds();
        instanceId = npc->GetTerrainInstanceID();
        index = npc->EncounterIndex;
        member = (npc->Flags & NPC_t::FlagBits::encounter) && instanceId != NPC_t::kNone && index != NPC_t::kNone;
    }
    if (!terrain)
        return;
    XOrShift_RNG_64 rng;
    std::vector<std::pair<uint64_t, SharedPointer<TerrainEffect>>> placed;
    for (const Ability::TerrainEffect_t& entry : ability->terrainEffects) {
        const SharedPointer<const TerrainEffectType> type = TerrainEffectType::GetType(entry.id);
        if (!type)
            continue;
        const uint64_t count = std::min(entry.count, kMostPerEntry);
        std::vector<Placement_t> placements;
        if (member && !entry.names.empty()) {
            std::vector<Box_t> pool = EncounterSpawnPoints(instanceId, index, entry.names);
            while (placements.size() < count && !pool.empty()) {
                const size_t pick = size_t(UniformIntInRange(rng, 0, pool.size() - 1));
                const Box_t box = pool[pick];
                pool[pick] = pool.back();
                pool.pop_back();
                // The bottom centre of the box, which is given in half units.
                placements.push_back({DirectionOf(box.facing),
                                      {double(box.size.x) / 2, double(box.size.y) / 2, double(box.size.z) / 2},
                                      {double(box.corner.x) / 2 + double(box.size.x) / 4, double(box.corner.y) / 2,
                                       double(box.corner.z) / 2 + double(box.size.z) / 4}});
            }
        }
        while (placements.size() < count)
            placements.push_back({type->direction, type->size, position});
        for (const Placement_t& p : placements) {
            const VECTOR3<double> centre{p.position.x, p.position.y + p.size.y / 2, p.position.z};
            std::vector<TerrainEffect::ZoneSeed_t> zones(type->movingDamageZones.size(),
                                                         TerrainEffect::ZoneSeed_t{WeakPointer<CharacterBase>(), centre});
            SharedPointer<TerrainEffect> effect(new TerrainEffect(TerrainEffect::NewPlacedId(), type, centre, p.size, p.direction,
                                                                  phases, WeakPointer<CharacterBase>(npc), now,
                                                                  instanceId, zones, {}));
            TerrainArea::AddTerrainEffect(*terrain, effect, instanceId);
            placed.emplace_back(type->id, std::move(effect));
        }
    }
    if (placed.empty())
        return;
    LOCK own(npc->GetMutex());
    for (auto& [typeId, effect] : placed)
        npc->createdTerrainEffects[typeId].push_back(std::move(effect));
}
