/*
 * Serves other layers' questions about runs and their changes to them, addressed by run id. The
 * direct queries look the run up, take its stripe and return copies, which stay usable after the
 * stripe is released. Party changes and a player's exit are queued as jobs instead, so they may
 * not have happened yet when the call returns.
 */
#include "game/instances/InstanceRuntime.h"

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "game/instances/ScenarioTick.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace {

// Runs `change` on run `instanceId` under its stripe, from a job; nothing for an unknown run.
template <class Change> void ChangeLater(uint64_t instanceId, Change change) {
    // The job captures the id, not the run, so a run that is gone by the time the job starts is
    // simply skipped.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([instanceId, change] {
                              SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(instanceId);
                              if (!instance)
                                  return;
                              LOCK stripe(TerrainInstance::GetMutex(instanceId));
                              change(*instance);
                          })));
}

} // namespace

std::optional<TerrainInstanceInfo_t> InstanceRuntime::GetInstance(uint64_t instanceId) const {
    const SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(instanceId);
    if (!instance)
        return std::nullopt;
    LOCK stripe(TerrainInstance::GetMutex(instanceId));
    TerrainInstanceInfo_t info;
    info.name = instance->name;
    info.origin = instance->origin;
    info.ownerLocation = instance->location;
    info.ownerId = instance->location.y;
    info.questId = instance->scenario;
    info.objectiveIndex = instance->objectiveIndex;
    info.encounters.reserve(instance->encounters.size());
    // Keeps the run's order, so an encounter has the same index in the copy as in the run.
    for (const TerrainInstance::EncounterData_t& encounter : instance->encounters)
        info.encounters.push_back({encounter.lastPullTime, encounter.started, encounter.completed});
    return info;
}

// Hands out the return position once: a second call for the same player finds no entry and returns
// nullopt. The player leaves the run's list even when no position was kept.
std::optional<VECTOR3<double>> InstanceRuntime::RemoveInstancePlayer(uint64_t instanceId, uint64_t playerId) {
    const SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(instanceId);
    if (!instance)
        return std::nullopt;
    LOCK stripe(TerrainInstance::GetMutex(instanceId));
    instance->players.erase(playerId);
    const auto kept = instance->returnPositions.find(playerId);
    if (kept == instance->returnPositions.end())
        return std::nullopt;
    // Copied before the erase, which invalidates `kept`.
    const VECTOR3<double> place = kept->second;
    instance->returnPositions.erase(kept);
    return place;
}

// Leaves the entry in place, unlike RemoveInstancePlayer, so it can be asked repeatedly.
std::optional<VECTOR3<double>> InstanceRuntime::ReturnPosition(uint64_t instanceId, uint64_t playerId) {
    const SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(instanceId);
    if (!instance)
        return std::nullopt;
    LOCK stripe(TerrainInstance::GetMutex(instanceId));
    const auto kept = instance->returnPositions.find(playerId);
    if (kept == instance->returnPositions.end())
        return std::nullopt;
    return kept->second;
}

// The first party wins: if jobs for parties 7 and 9 run in that order on a free run, 7 stays. Test
// and assignment share one hold of the stripe, so two adoptions cannot both find the run free.
void InstanceRuntime::AdoptParty(uint64_t instanceId, uint64_t partyId) {
    ChangeLater(instanceId, [partyId](TerrainInstance& instance) {
        if (instance.partyID == TerrainInstance::kNoParty)
            instance.partyID = partyId;
    });
}

// Clears only a matching party: releasing 7 on a run that now belongs to 9 changes nothing.
void InstanceRuntime::ReleaseParty(uint64_t instanceId, uint64_t partyId) {
    ChangeLater(instanceId, [partyId](TerrainInstance& instance) {
        if (instance.partyID == partyId)
            instance.partyID = TerrainInstance::kNoParty;
    });
}

void InstanceRuntime::ExitTerrainInstance(const SharedPointer<Player_t>& player) {
    // The captured pointer keeps the player alive until the job runs, and the player's lock is
    // taken there, not in the caller.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([player] {
                              LOCK own(PlayerMutex(*player));
                              TerrainInstance::RemovePlayer(player, own);
                          })));
}

// Hands out the live run, unlike the const overload, so the caller must take the stripe before
// touching its fields.
SharedPointer<TerrainInstance> InstanceRuntime::GetInstance(uint64_t instanceId) {
    return TerrainInstance::GetInstance(instanceId);
}

void InstanceRuntime::DoScenarioTick(const SharedPointer<TerrainInstance>& instance, LOCK& held) {
    ScenarioTick::DoScenarioTick(instance, held);
}
