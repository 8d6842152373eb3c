#pragma once
// The terrain instances' answers to the hosts the lower layers declare for them: the chunks'
// view of a run, a player leaving the world, the runs a party shares, and the NPC tick's upkeep.
#include "game/instances/InstanceUpkeep.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PartyHosts.h"

/// Answers from the live registry (TerrainInstance's registry operations). Safe for concurrent
/// use from any thread; the caller holds no run's stripe.
class InstanceRuntime final : public TerrainInstanceHost,
                              public InstancePlayersHost,
                              public PartyInstanceHost,
                              public InstanceUpkeepHost {
public:
    // --- the terrain's chunks ---
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t instanceId) const override;

    // --- a player leaving the world ---
    std::optional<VECTOR3<double>> RemoveInstancePlayer(uint64_t instanceId, uint64_t playerId) override;
    std::optional<VECTOR3<double>> ReturnPosition(uint64_t instanceId, uint64_t playerId) override;

    // --- parties ---
    // The party code calls these under its own stripe; the run's stripe comes before a party's,
    // so the changes are made by a job that holds no party lock.
    void AdoptParty(uint64_t instanceId, uint64_t partyId) override;
    void ReleaseParty(uint64_t instanceId, uint64_t partyId) override;
    /// A job takes the player's lock and then lets the player leave its run (RemovePlayer).
    void ExitTerrainInstance(const SharedPointer<Player_t>& player) override;

    // --- the upkeep of running instances ---
    SharedPointer<TerrainInstance> GetInstance(uint64_t instanceId) override;
    /// The run's scenario tick (ScenarioTick::DoScenarioTick); `held` is released on return.
    void DoScenarioTick(const SharedPointer<TerrainInstance>& instance, LOCK& held) override;
};
