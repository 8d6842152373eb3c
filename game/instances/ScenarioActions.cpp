// The scenario progress report every part of a run shares.
#include "game/instances/ScenarioActions.h"

#include <utility>

#include "core/Host.h"
#include "net/packets/QuestPackets.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/players/PlayerHandle.h"

// One packet is built and shared by all receivers, with the states moved into it. Players whose
// weak handle no longer resolves are skipped.
void SendScenarioProgress(const TerrainInstance& instance, uint64_t stage, uint8_t fullState,
                          std::map<uint64_t, std::vector<uint8_t>> states, uint8_t queue) {
    const SharedPointer<NetworkPacket> packet(new NetworkPacketScenarioProgress(
        instance.scenario, stage, instance.objectiveIndex, fullState, std::move(states)));
    for (const auto& [playerId, weak] : instance.players)
        if (SharedPointer<Player_t> player = weak.Lock())
            NetworkPacket::Send(packet, PlayerAsPeer(player), queue);
}

// Stage numbers count from 1: 1 reads index 0, while 0 wraps to 4294967295 and fails the size
// check. An empty result means there is no progress to report.
std::optional<ScenarioProgress_t> GetScenarioActionProgress(const TerrainInstance& instance, int64_t stageNumber,
                                                            int64_t actionId) {
    // Computed unsigned: the script's number may be any 64-bit value.
    const uint32_t stage = uint32_t(uint64_t(stageNumber) - 1u);
    // Only the low 32 bits form the key, so -1 looks up 4294967295.
    const uint64_t key = uint32_t(actionId);
    if (stage >= instance.stages.size())
        return std::nullopt;
    const ScenarioObjectiveBase* scenario =
        Host<ScenarioActionsHost>::Get().FindScenario(instance.scenario, instance.objectiveIndex);
    // Checked apart from the run's stages, because the two lists can differ in length.
    if (scenario == nullptr || stage >= scenario->phases.size())
        return std::nullopt;
    // The action supplies the calculation and the run its stored state, so both must exist.
    const auto action = scenario->phases[stage].find(key);
    const auto state = instance.stages[stage].find(key);
    if (action == scenario->phases[stage].end() || state == instance.stages[stage].end())
        return std::nullopt;
    return action->second->GetProgress(state->second);
}
