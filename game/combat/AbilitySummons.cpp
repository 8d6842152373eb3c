/*
 * Turns the spawn entries of an ability into temporary NPCs around the character that used it.
 * SpawnAbilitySummons drives the work entry by entry: ResolveSummon supplies species and model,
 * EncounterPlaces draws fixed places, FindSummonSpot searches ground for the summons left over,
 * and SpawnSummon fills a creation record and hands it to the terrain. A failed entry or summon is
 * passed over without stopping the others. Callers fill SummonCaster_t beforehand, since the
 * summoner's position, phases and look are read from it and not from the live character.
 */
#include "game/combat/AbilitySummons.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/combat/NpcCombatAreas.h"
#include "terrain/ChunkObjects.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/VoxelModel.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerHandle.h"

namespace {

// The box a summon must leave free around its model: a little room at the sides and above.
constexpr VECTOR3<double> kSummonClearance{0.2, 0.4, 0.2};

// Entries (ability id, entry index) already reported as unusable: a summon that cannot be made
// is told once, not on every cast of an ability used many times a second.
MUTEX g_reportedLock;
// Entries are never removed. The key leaves out the species, so a clone-look entry reported for
// one caster species stays quiet if it later fails for another.
std::set<std::pair<uint64_t, size_t>> g_reported GUARDED_BY(g_reportedLock);

void ReportUnusable(const Ability& ability, size_t entryIndex, uint64_t speciesId, const char* why) {
    {
        // Held only for the set; the block ends before Log, so writing the message never keeps
        // other threads waiting here.
        LOCK guard(g_reportedLock);
        // Test and insertion are one step under the lock, so of two threads failing on the same
        // entry only one goes on to log.
        if (!g_reported.emplace(ability.id, entryIndex).second)
            return;
    }
    Log(LOGFILE_ERROR, LOG_WARNING, "Ability ", ability.id, " (\"", ability.name, "\") spawn entry ", entryIndex,
        ": species ", speciesId, " ", why, "; the entry spawns nothing.");
}

// The places the spawn points an entry names give a summoner of an encounter, drawn at random
// without repeats, up to the entry's count.
std::vector<TerrainRecords::SpawnLocation_t> EncounterPlaces(const Ability::Spawn_t& entry, const SummonCaster_t& from,
                                                             XOrShift_RNG_64& rng) {
    std::vector<TerrainRecords::SpawnLocation_t> chosen;
    // An empty result is no failure: the caller then searches free ground for the whole count.
    if (entry.spawnpoints.empty() || from.encounterIndex == ~uint64_t(0) || from.instanceId == TerrainRecords::kOpenWorld)
        return chosen;
    const std::vector<TerrainRecords::SpawnLocation_t> all =
        Host<NpcCombatAreasHost>::Get().GetEncounterSpawnPoints(from.instanceId, from.encounterIndex, entry.spawnpoints);
    // `all` stays whole because the draw below consumes `pool` and may have to refill it.
    std::vector<TerrainRecords::SpawnLocation_t> pool = all;
    // With count 5 and 3 points, a reusing entry gets the 3 points once each and then 2 of them
    // again; otherwise the loop stops at 3 and the caller finds ground for the other 2.
    while (chosen.size() < entry.count) {
        if (pool.empty() && entry.reuseSpawnpoints)
            pool = all;
        // Still empty after a refill means there were no points at all. Leaving here also keeps
        // `pool.size() - 1` below from wrapping around.
        if (pool.empty())
            break;
        const size_t pick = size_t(UniformIntInRange(rng, 0, pool.size() - 1));
        chosen.push_back(pool[pick]);
        // The last element fills the gap, which removes the pick without shifting the rest; order
        // is irrelevant to a random draw.
        pool[pick] = pool.back();
        pool.pop_back();
    }
    return chosen;
}

} // namespace

// Half-extents of 1.5 by 0.5 give 4 * 1.5 = 6, twice the full width of 3 on the longer horizontal
// side. Height plays no part.
double SummonModel_t::Spacing() const { return 4.0 * std::max(std::fabs(halfExtents.x), std::fabs(halfExtents.z)); }

std::optional<SummonModel_t> AbilitySummons::ResolveSummon(const Ability& ability, size_t entryIndex,
                                                           uint64_t casterSpeciesId) {
    // A bad index returns without a report, unlike the two failures below.
    if (entryIndex >= ability.spawns.size())
        return std::nullopt;
    const Ability::Spawn_t& entry = ability.spawns[entryIndex];
    const uint64_t speciesId = (entry.flags & kCloneLook) ? casterSpeciesId : entry.npcId;
    SummonModel_t made;
    made.species = Species::GetSpecies(speciesId);
    if (!made.species) {
        ReportUnusable(ability, entryIndex, speciesId, "does not exist");
        return std::nullopt;
    }
    made.model = made.species->GetModel();
    if (!made.model) {
        ReportUnusable(ability, entryIndex, speciesId, "has no model that loads");
        return std::nullopt;
    }
    made.halfExtents = made.model->Extents;
    return made;
}

TerrainRecords::SpawnLocation_t AbilitySummons::FindSummonSpot(const SummonCaster_t& from, const SummonModel_t& model,
                                                               double minDistance, uint16_t flags,
                                                               std::span<const TerrainRecords::SpawnExclusion_t> avoid,
                                                               TIME now) {
    if (!from.terrain)
        return {from.position, 0.0};
    const VECTOR3<int64_t> cells = GetQuarterBlockSize(model.halfExtents);
    return TerrainSpawnSearch::FindSpawnPosition(*from.terrain, from.position, 0.0, minDistance,
                                                 {from.position.x, from.position.z}, flags, {}, now, from.phases,
                                                 from.instanceId, avoid, 0, cells, model.halfExtents, kSummonClearance,
                                                 {0, 0, 0});
}

SharedPointer<ChunkNpc> AbilitySummons::SpawnSummon(const SharedPointer<const Ability>& ability,
                                                    const Ability::Spawn_t& entry, const SummonModel_t& model,
                                                    const SummonCaster_t& from,
                                                    const TerrainRecords::SpawnLocation_t& at, XOrShift_RNG_64& rng,
                                                    TIME now) {
    if (!from.terrain || !model.species)
        return {};
    NpcCreation_t npc;
    const bool cloneLook = entry.flags & kCloneLook;
    npc.speciesId = model.species->ID;
    npc.name = cloneLook ? entry.cloneName : std::string();
    // A clone takes nothing from `rng`, so only entries without the clone look advance the
    // generator here.
    npc.variation = cloneLook ? from.variation : GetRandomModelVariation(*model.species, rng);
    npc.position = at.Position;
    npc.facing = at.Angle;
    npc.flags = entry.flags | from.extraFlags;
    npc.aiId = entry.ai;
    npc.healthFactor = entry.healthFactor;
    npc.durationMs = entry.duration;
    npc.dependency = uint32_t(entry.dependency);
    npc.phases = from.phases;
    return ChunkSpawning::SpawnTemporaryNPC(from.terrain, std::move(npc), from.caster, from.instanceId,
                                            entry.categories, now, entry.script, ability, from.caster);
}

size_t AbilitySummons::SpawnAbilitySummons(const SharedPointer<const Ability>& ability, const SummonCaster_t& from,
                                           XOrShift_RNG_64& rng, TIME now) {
    if (!ability || !from.terrain)
        return 0;
    size_t made = 0;
    for (size_t i = 0; i < ability->spawns.size(); ++i) {
        const Ability::Spawn_t& entry = ability->spawns[i];
        const std::optional<SummonModel_t> model = ResolveSummon(*ability, i, from.speciesId);
        if (!model)
            continue;
        const std::vector<TerrainRecords::SpawnLocation_t> places = EncounterPlaces(entry, from, rng);
        // Starts afresh for each entry, so this list does not keep summons of different entries
        // apart.
        std::vector<TerrainRecords::SpawnExclusion_t> used;
        // All drawn places are reserved before the first search, so searched spots avoid them too.
        for (const TerrainRecords::SpawnLocation_t& place : places)
            used.push_back({place.Position, model->Spacing()});
        for (uint64_t n = 0; n < entry.count; ++n) {
            TerrainRecords::SpawnLocation_t at;
            // With count 5 and 2 places, summons 0 and 1 take the places and 2 to 4 are searched
            // for.
            if (n < places.size()) {
                at = places[n];
            } else {
                at = FindSummonSpot(from, *model, entry.minDistance, kPlayerSummonSearch, used, now);
                // Reserved before the spawn is tried, so the spot stays blocked for later summons
                // of this entry even if nothing is made there.
                used.push_back({at.Position, model->Spacing()});
            }
            // A failed spawn is neither retried nor counted, so the result can be lower than the
            // sum of the entries' counts.
            if (SpawnSummon(ability, entry, *model, from, at, rng, now))
                ++made;
        }
    }
    return made;
}
