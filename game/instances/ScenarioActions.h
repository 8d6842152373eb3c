#pragma once
// What the terrain instances ask of a scenario run's objective and its actions: how many stages
// it has, whether an action's state is finished (only those are kept in the state file), and the
// actions' answers when a run is brought back, a player enters or a named NPC registers.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"

class LOCK;
class NPC_t;
class Player_t;
class TerrainInstance;

/// The buffs the actions applied to or removed from a character: by causer (kind, id), the buff.
using ScenarioBuffUpdates_t = std::map<std::pair<uint8_t, uint64_t>, uint64_t>;

/// Installed by InstallInstances; safe for concurrent use. Every call but GetStageCount is made
/// with the run's stripe held, once per action key of each stage below both the run's and the
/// objective's stage counts whose key names an action of that stage.
class ScenarioActionsHost {
public:
    virtual ~ScenarioActionsHost() = default;
    /// The stage count of objective `objectiveIndex` of generated quest `questId` when it is a
    /// scenario objective; none when the quest, its definition or the objective does not resolve.
    virtual std::optional<uint64_t> GetStageCount(uint64_t questId, uint16_t objectiveIndex) = 0;
    /// Whether the action `key` of stage `stage` names an action of that stage and is finished
    /// with `state`.
    virtual bool IsFinished(uint64_t questId, uint16_t objectiveIndex, uint64_t stage, uint64_t key,
                            std::span<const uint8_t> state) = 0;
    /// A new run's registration: the scenario's named models, then each kept action restored.
    virtual void Restore(const SharedPointer<TerrainInstance>& instance, LOCK& stripe) = 0;
    /// A player's first entry: each action's answer, its buff changes collected in `updates`.
    virtual void PlayerAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player,
                             ScenarioBuffUpdates_t& updates) = 0;
    /// A named NPC's (new) registration.
    virtual void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                          const std::string& name, ScenarioBuffUpdates_t& updates) = 0;
    /// The progress (done, needed) of action `key` of stage `stage` with its state bytes `state`
    /// and its stage's state map `stageStates`; none when the quest, its definition, the scenario
    /// objective or the action does not resolve.
    virtual std::optional<std::pair<uint64_t, uint64_t>> GetProgress(uint64_t questId, uint16_t objectiveIndex,
                                                                     uint64_t stage, uint64_t key,
                                                                     std::span<const uint8_t> state,
                                                                     const std::map<uint64_t, std::vector<uint8_t>>& stageStates) {
        // Stand-in (subsystem 24): no action reports its progress until the scenario run time
        // answers for its action kinds.
        (void)questId, (void)objectiveIndex, (void)stage, (void)key, (void)state, (void)stageStates;
        return std::nullopt;
    }
};

// Stand-in (subsystem 24): the scenario objectives and their actions are read from the quest file
// but have no run time, so no run's objective resolves to a scenario: its stages are not kept,
// and no action restores itself or answers a player's entry or a named NPC; waits for the
// scenario run time.
class NoScenarioActions final : public ScenarioActionsHost {
public:
    std::optional<uint64_t> GetStageCount(uint64_t, uint16_t) override { return std::nullopt; }
    bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return false; }
    void Restore(const SharedPointer<TerrainInstance>&, LOCK&) override {}
    void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&,
                     ScenarioBuffUpdates_t&) override {}
    void NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&,
                  ScenarioBuffUpdates_t&) override {}
};
