#pragma once
// What the server answers for the encounters and area effects of terrain instances until they are
// built (the registry itself answers through InstanceRuntime): one object serves the hosts the
// lower layers declare for them. InstallInstances (game/instances/InstanceInstall.h) installs it.
#include <optional>
#include <vector>

#include "terrain/instances/TerrainInstance.h"
#include "terrain/instances/NpcTickInstances.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcKillCredit.h"

/// Safe for concurrent use from any thread; every answer is fixed.
class NoTerrainInstances final : public EncounterInstanceHost,
                                 public NpcInstanceHost,
                                 public NpcEncounterCreditHost,
                                 public NpcTickInstanceHost,
                                 public TerrainEffectTypeHost {
public:
    // --- the encounter hooks of dungeons ---
    // Stand-in (subsystem 26): no terrain instance is live, so no dungeon run has encounters or
    // participants and encounter hooks return at once; waits for the terrain instances with their
    // encounter records, players and allied NPCs.
    uint64_t GetEncounterCount(const SharedPointer<TerrainInstance>&) override { return 0; }
    Participants_t CopyParticipants(const SharedPointer<TerrainInstance>&) override { return {}; }

    // --- the NPCs of encounters ---
    // Stand-in (subsystem 26): dungeons and their encounter hooks are defined, but no terrain instance runs one yet, so no encounter NPC takes its group scaling from one and no instance hears of an NPC's evade or removal; waits for the terrain instances and their encounter records.
    std::optional<double> GetEncounterScaling(uint64_t) override { return std::nullopt; }
    void NpcEvaded(uint64_t, uint64_t, uint64_t) override {}
    void NpcRemoved(uint64_t, uint64_t, uint64_t) override {}
    bool IsEncounterRunning(uint64_t) override { return false; }

    // --- a defeated encounter NPC ---
    // Stand-in (subsystem 26): no terrain instance is live, so none is found for an encounter NPC
    // that is healed to its end or dies: no encounter counts it or withholds its credit, and its
    // loot is that of a run without instance; waits for the terrain instances and their encounters.
    void CountDefeated(uint64_t, uint64_t, uint64_t) override {}
    std::optional<Death_t> NpcDied(uint64_t, uint64_t, uint64_t, bool) override { return std::nullopt; }

    // --- an NPC's think step ---
    // Stand-in (subsystem 26): no terrain instance runs an encounter and no effect type with an area
    // test or an action is loaded yet, so an NPC belongs to no encounter and no effect touches it or
    // acts on it; waits for the terrain instances and effects.
    std::optional<NpcEncounterState_t> RefreshEncounterNpc(uint64_t, uint64_t, uint64_t,
                                                           const std::vector<uint64_t>&) override {
        return std::nullopt;
    }
    bool IsInArea(const TerrainEffect&, const VECTOR3<double>&, const VECTOR3<double>&, TIME, bool) override {
        return false;
    }
    void ActOn(const TerrainEffect&, const SharedPointer<Entity>&, TIME) override {}

    // --- the effect types that structures place at their markers ---
    // Stand-in (subsystem 26): no terrain-effect type is loaded yet, so every type id answers "no
    // type" and generation skips the effect; waits for the terrain effects and their types.
    bool HasType(uint64_t) override { return false; }
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t, const Placement_t&) override { return {}; }
};
