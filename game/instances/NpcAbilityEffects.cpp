/*
 * Turns the terrain effect entries of an NPC's ability into effects standing in the terrain. The
 * NPC's state is copied under its lock, places are chosen from that copy, the effects are built
 * and added without the lock, and a second, short lock records them with the NPC. The NPC may
 * therefore move or change in between, and the effects still use the position, phases and instance
 * read at the start.
 */
#include "game/instances/NpcAbilityEffects.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "core/Random.h"
#include "game/instances/EncounterCombatAreas.h"
#include "rules/Ability.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"

namespace {

using Box_t = TerrainInstance::Encounter_t::Box_t;

// Codes outside 0 to 5 are clamped, so -3 gives +x and 7 gives -z.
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

// The position is the bottom centre, in whole units. A spawn box with corner x 10 and size x 4, in
// half units, becomes size 2 at x 6, the middle of 5 to 7.
struct Placement_t {
    VECTOR3<double> direction, size, position;
};

} // namespace

void NpcAbilityEffects::PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                            TIME now) {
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
        index = npc->spawn.EncounterIndex;
        // Without the flag and both ids there is no encounter to look boxes up in, and every
        // effect goes to the NPC itself.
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
        // Bounds the work per entry: a count of 1000 places 64.
        const uint64_t count = std::min(entry.count, kMostPerEntry);
        std::vector<Placement_t> placements;
        if (member && !entry.names.empty()) {
            std::vector<Box_t> pool = EncounterSpawnBoxes(instanceId, index, entry.names);
            while (placements.size() < count && !pool.empty()) {
                const size_t pick = size_t(UniformIntInRange(rng, 0, pool.size() - 1));
                // Copied before the last box overwrites its slot; that swap removes the pick
                // without shifting the rest, so no box is used twice by one entry.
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
        // Covers whatever the boxes did not: a count of 3 with two matching boxes puts the third
        // at the NPC.
        while (placements.size() < count)
            placements.push_back({type->direction, type->size, position});
        for (const Placement_t& p : placements) {
            // The effect is given its centre, so the bottom position rises by half the height: y
            // 10 with height 3 gives 11.5.
            const VECTOR3<double> centre{p.position.x, p.position.y + p.size.y / 2, p.position.z};
            // One seed for each moving zone of the type, starting at the centre with no character
            // set.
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
    // Taken only once all effects are in the terrain, since adding them must not happen under the
    // NPC's lock. Entries sharing a type append to the same list.
    LOCK own(npc->GetMutex());
    for (auto& [typeId, effect] : placed)
        npc->createdTerrainEffects[typeId].push_back(std::move(effect));
}
