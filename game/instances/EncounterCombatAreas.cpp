/*
 * Tells a fighting NPC where its encounter's gates let it stand, and lists the encounter's spawn
 * points. GetBound copies the NPC's state under the NPC's lock, releases it, and then brings the
 * stored gate crossings up to date under the run's stripe. The result works on copies, so it can
 * be asked after both locks are gone. The spawn points likewise are computed from boxes copied out
 * under the stripe.
 */
#include "game/instances/EncounterCombatAreas.h"

#include <numbers>
#include <optional>

#include "core/Mutex.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/EncounterBoundaries.h"
#include "terrain/instances/EncounterData.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/Npc.h"

NpcCombatBound_t EncounterCombatAreas::GetBound(const SharedPointer<NPC_t>& npc, const NpcTickSnapshot_t&,
                                                TIME now) {
    if (!npc)
        return {};
    VECTOR3<double> position, extents;
    uint64_t instanceId = NPC_t::kNone, index = NPC_t::kNone;
    SharedPointer<Terrain> terrain;
    {
        LOCK own(npc->GetMutex());
        instanceId = npc->GetTerrainInstanceID();
        index = npc->spawn.EncounterIndex;
        // The NPC needs a run, an encounter index and the encounter flag together; lacking one of
        // them, it gets a default bound.
        if (instanceId == NPC_t::kNone || index == NPC_t::kNone || !(npc->Flags & NPC_t::FlagBits::encounter))
            return {};
        position = npc->GetPosition();
        extents = CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(npc), now);
        terrain = npc->GetTerrain();
    }
    const SharedPointer<TerrainInstance> run = TerrainInstance::GetInstance(instanceId);
    if (!run)
        return {};
    // Declared outside the locked scope because the bound is built from them after the stripe is
    // released.
    std::shared_ptr<const TerrainInstance::Encounter_t> definition;
    std::optional<EncounterBoundaryCrossing_t> crossing;
    {
        LOCK stripe(TerrainInstance::GetMutex(instanceId));
        if (index >= run->encounters.size())
            return {};
        TerrainInstance::EncounterData_t& record = run->encounters[index];
        definition = record.definition;
        if (!definition || definition->thresholds.empty())
            return {};
        crossing.emplace(definition);
        // A kept record is taken over only if it has as many entries as the fresh one. One of
        // another size is ignored and replaced below, so the flags always match the definition's
        // gates in number.
        if (auto kept = record.crossings.find(npc->ID); kept != record.crossings.end() &&
                                                        kept->second.size() == crossing->crossed.size())
            crossing->crossed = kept->second;
        crossing->Update(position, extents, terrain.get());
        // Stored back so that the NPC's next call continues from the gates it has already crossed.
        record.crossings[npc->ID] = crossing->crossed;
    }
    NpcCombatBound_t bound;
    bound.outside = !IsInsideEncounterBoundaries(*definition, position, extents, terrain.get(), *crossing, true);
    // The captures are by value: the shared pointers keep the definition and the terrain alive as
    // long as the bound exists, and the copied crossing stays as it is now even when a later call
    // updates the record.
    bound.contains = [definition, crossing = *crossing, terrain](const VECTOR3<double>& at,
                                                                 const VECTOR3<double>& size, bool strict) {
        return IsInsideEncounterBoundaries(*definition, at, size, terrain.get(), crossing, strict);
    };
    return bound;
}

std::vector<TerrainInstance::Encounter_t::Box_t> EncounterSpawnBoxes(uint64_t instanceId, uint64_t encounterIndex,
                                                                     const std::vector<std::string>& groups) {
    std::vector<TerrainInstance::Encounter_t::Box_t> boxes;
    const SharedPointer<TerrainInstance> run = TerrainInstance::GetInstance(instanceId);
    if (!run)
        return boxes;
    LOCK stripe(TerrainInstance::GetMutex(instanceId));
    if (encounterIndex >= run->encounters.size() || !run->encounters[encounterIndex].definition)
        return boxes;
    const TerrainInstance::Encounter_t& definition = *run->encounters[encounterIndex].definition;
    // Boxes follow the order of `groups`, and a group named twice adds its boxes twice.
    for (const std::string& group : groups)
        if (auto found = definition.spawns.find(group); found != definition.spawns.end())
            boxes.insert(boxes.end(), found->second.begin(), found->second.end());
    return boxes;
}

std::vector<TerrainRecords::SpawnLocation_t>
EncounterCombatAreas::GetEncounterSpawnPoints(uint64_t instanceId, uint64_t encounterIndex,
                                              const std::vector<std::string>& groups) {
    // The facing of a spawn point's direction code.
    static constexpr double kHeadings[6] = {std::numbers::pi / 2, 3 * std::numbers::pi / 2, 0, 0, 0, std::numbers::pi};
    // Halving the corner turns half units into whole ones, and a quarter of the size is half the
    // box's width in whole units: corner (10, 4, 6) with size (4, 2, 8) gives the point (6, 2, 5).
    // A facing outside 0 to 5 reads entry 5, which keeps the table lookup in range.
    std::vector<TerrainRecords::SpawnLocation_t> points;
    // A box is given in half units: its bottom centre.
    for (const TerrainInstance::Encounter_t::Box_t& box : EncounterSpawnBoxes(instanceId, encounterIndex, groups))
        points.push_back({{double(box.corner.x) / 2 + double(box.size.x) / 4, double(box.corner.y) / 2,
                           double(box.corner.z) / 2 + double(box.size.z) / 4},
                          kHeadings[box.facing < 0 || box.facing > 5 ? 5 : box.facing]});
    return points;
}
