#pragma once
// Steps the scenario action kinds share: the run's named NPCs, its spawn points, the players a
// packet goes to, and the once-per-run log of a missing target. Private to this folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "quests/ScenarioInfo.h"

class NPC_t;
class NetworkPacket;
class Player_t;
class TerrainInstance;

namespace ScenarioActionSteps {

/// The live NPCs registered under `name` in ascending id; none when the name has no entry.
/// Under the run's stripe.
std::optional<std::vector<SharedPointer<NPC_t>>> LiveNpcs(const TerrainInstance& instance, std::string_view name);
/// The players of the run that still exist, in ascending id. Under the run's stripe.
std::vector<SharedPointer<Player_t>> LivePlayers(const TerrainInstance& instance);
/// Sends `packet` to every player of `players` on `queue`.
void SendToPlayers(const std::vector<SharedPointer<Player_t>>& players, const SharedPointer<NetworkPacket>& packet,
                   int queue);

/// What a spawn point lookup found.
struct SpawnLookup_t {
    bool hasInfo = false; ///< the registry holds the run's scenario
    std::optional<ScenarioSpawnpoint_t> point;
};
/// The spawn point (`key`, `index`) of the run's scenario (its name is the registry key).
SpawnLookup_t FindSpawnpoint(const TerrainInstance& instance, const ScenarioSpawnKey_t& key, uint64_t index);

/// Logs at WARNING, once per run, action and cause, that a scenario action names something that
/// does not exist (`what` "NPC", "buff", ...); the action then ends as for a missing target.
void LogMissing(const TerrainInstance& instance, uint64_t actionId, std::string_view what, std::string_view name);

/// The scenario clock of the run. Under the run's stripe.
uint64_t Clock(const TerrainInstance& instance);

/// How many model loads and state changes change-model actions queued that have not run yet
/// (diagnostics and tests).
size_t ScenarioPendingModelJobs();

} // namespace ScenarioActionSteps
