// The steps the scenario action kinds share.
#include "game/quests/ScenarioActionSteps.h"

#include "core/Log.h"
#include "net/NetworkPacket.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"

namespace ScenarioActionSteps {

namespace {
// Shared by every action kind in the folder, so a cause has to carry the run and the action to
// stay distinct.
LogOncePerCause g_missing;
} // namespace

// An absent name gives nullopt, while a name whose NPCs are all gone gives an empty vector, and
// callers may treat the two differently. The returned pointers keep the NPCs alive after the
// stripe is released, which lets a caller lock their mutexes without it.
std::optional<std::vector<SharedPointer<NPC_t>>> LiveNpcs(const TerrainInstance& instance, std::string_view name) {
    const auto found = instance.namedNPCs.find(name);
    if (found == instance.namedNPCs.end())
        return std::nullopt;
    std::vector<SharedPointer<NPC_t>> live;
    live.reserve(found->second.size());
    for (const auto& [id, weak] : found->second)
        if (SharedPointer<NPC_t> npc = weak.Lock())
            live.push_back(std::move(npc));
    return live;
}

std::vector<SharedPointer<Player_t>> LivePlayers(const TerrainInstance& instance) {
    std::vector<SharedPointer<Player_t>> players;
    players.reserve(instance.players.size());
    for (const auto& [id, weak] : instance.players)
        if (SharedPointer<Player_t> player = weak.Lock())
            players.push_back(std::move(player));
    return players;
}

void SendToPlayers(const std::vector<SharedPointer<Player_t>>& players, const SharedPointer<NetworkPacket>& packet,
                   int queue) {
    // A null packet sends nothing, so callers can pass on the result of a packet builder
    // unchecked.
    if (!packet)
        return;
    for (const SharedPointer<Player_t>& player : players)
        NetworkPacket::Send(packet, PlayerAsPeer(player), queue);
}

SpawnLookup_t FindSpawnpoint(const TerrainInstance& instance, const ScenarioSpawnKey_t& key, uint64_t index) {
    SpawnLookup_t result;
    // Leaving hasInfo false tells an unregistered scenario apart from a registered one that lacks
    // this spawn point, where hasInfo is true and point is empty.
    if (!ScenarioInfoRegistry::Contains(instance.name))
        return result;
    result.hasInfo = true;
    result.point = ScenarioInfoRegistry::FindSpawnpoint(instance.name, key, index);
    return result;
}

void LogMissing(const TerrainInstance& instance, uint64_t actionId, std::string_view what, std::string_view name) {
    // For run 7, action 3 and a missing buff "Haste" the cause is "7/3/buff/Haste". Run 8 builds a
    // different cause and so gets its own log line.
    const std::string cause = std::to_string(instance.id) + "/" + std::to_string(actionId) + "/" + std::string(what) +
                              "/" + std::string(name);
    g_missing.Log(LOGFILE_ERROR, LOG_WARNING, cause,
                  "Scenario " + instance.name + " (instance " + std::to_string(instance.id) + "), action " +
                      std::to_string(actionId) + ": no " + std::string(what) + " \"" + std::string(name) + "\".");
}

uint64_t Clock(const TerrainInstance& instance) { return instance.scenarioTime; }

} // namespace ScenarioActionSteps
