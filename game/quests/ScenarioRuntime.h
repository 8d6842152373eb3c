#pragma once
// The quest runtime's answers to what the terrain instances ask of a scenario run
// (game/instances/ScenarioActions.h) and to the client's scenario notices
// (world/players/ScenarioNoticeHost.h). InstallQuests installs it.
#include "game/instances/ScenarioActions.h"
#include "world/players/ScenarioNoticeHost.h"

/// Safe for concurrent use from any thread; keeps no state of its own (every run's state lives in
/// its terrain instance, the scenarios in the quest definitions).
class ScenarioRuntime final : public ScenarioActionsHost, public ScenarioNoticeHost {
public:
    const ScenarioObjectiveBase* FindScenario(uint64_t questId, uint16_t objectiveIndex) override;
    std::optional<uint64_t> GetStageCount(uint64_t questId, uint16_t objectiveIndex) override;
    bool IsFinished(uint64_t questId, uint16_t objectiveIndex, uint64_t stage, uint64_t key,
                    std::span<const uint8_t> state) override;
    /// Copies the scenario's standing models (registry entry of the run's name) into the run,
    /// then restores every kept action, phase by phase in ascending action id. A throwing
    /// action is logged and the next one restored.
    void Restore(const SharedPointer<TerrainInstance>& instance, LOCK& stripe) override;
    void PlayerAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player,
                     ScenarioBuffUpdates_t& updates) override;
    void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                  const std::string& name, ScenarioBuffUpdates_t& updates) override;
    EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>& player, uint64_t questId,
                                         uint16_t objectiveIndex) override;

    /// The notice goes to the started actions of the player's run (Hook8 of the kinds): none
    /// takes it, so nothing changes; the run's stripe is taken and let go.
    void ScenarioNotice(const SharedPointer<Player_t>& player) override;
};
