#pragma once
// What the server answers for the terrain instances and their effects until they are built: one
// object serves every host the lower layers declare for them. InstallInstances
// (game/instances/InstanceInstall.h) installs it.
#include <optional>
#include <vector>

#include "game/instances/InstanceUpkeep.h"
#include "terrain/TerrainHosts.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/instances/NpcTickInstances.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/players/PartyHosts.h"

/// Safe for concurrent use from any thread; every answer is fixed.
class NoTerrainInstances final : public TerrainInstanceHost,
                                 public InstancePlayersHost,
                                 public PartyInstanceHost,
                                 public TerrainEffectTypeHost,
                                 public InstanceUpkeepHost {
public:
    // --- the terrain's chunks ---
    // Stand-in (subsystem 26): no terrain instance is live, so every chunk belongs to the open
    // world's rules and no dungeon entrance is found inside an instance; waits for the terrain
    // instances and their encounter states.
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t) const override { return std::nullopt; }

    // --- the players leaving an instance ---
    // Stand-in (subsystem 26): no terrain instance is live, so none has players to forget; waits for
    // the terrain instances and their player sets.
    void RemoveInstancePlayer(uint64_t, uint64_t) override {}

    // --- parties ---
    // Stand-in (subsystem 26): terrain instances keep no party until the instances are built; a
    // party neither adopts nor releases one, and a member who leaves stays where it is.
    void AdoptParty(uint64_t, uint64_t) override {}
    void ReleaseParty(uint64_t, uint64_t) override {}
    void ExitTerrainInstance(const SharedPointer<Player_t>&) override {}

    // --- the upkeep of running instances ---
    // Stand-in (subsystem 26): no instance registry exists yet, so the NPC tick's upkeep finds no
    // instance to look after and no scenario ticks; waits for the instance registry and the
    // scenario tick.
    SharedPointer<TerrainInstance> GetInstance(uint64_t) override { return {}; }
    void DoScenarioTick(const SharedPointer<TerrainInstance>&, LOCK&) override {}

    // --- the effect types that structures place at their markers ---
    // Stand-in (subsystem 26): no terrain-effect type is loaded yet, so every type id answers "no
    // type" and generation skips the effect; waits for the terrain effects and their types.
    bool HasType(uint64_t) override { return false; }
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t, const Placement_t&) override { return {}; }
};
