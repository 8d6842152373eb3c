/*
 * Implements three host interfaces at once and answers every call as if no instance were running.
 * Queries give an empty optional, false or 0, and notifications do nothing. The object keeps no
 * state, so nothing carries over from one test to the next.
 */
#pragma once
// A fake for NPC tests: no terrain instance exists, so no NPC belongs to a live encounter.
#include <optional>
#include <vector>

#include "terrain/instances/NpcTickInstances.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcKillCredit.h"

struct NoInstanceEncounters final : NpcInstanceHost, NpcEncounterCreditHost, NpcTickInstanceHost {
    std::optional<double> GetEncounterScaling(uint64_t) override { return std::nullopt; }
    void NpcEvaded(uint64_t, uint64_t, uint64_t) override {}
    void NpcRemoved(uint64_t, uint64_t, uint64_t) override {}
    bool IsEncounterRunning(uint64_t) override { return false; }
    // Refusing to engage agrees with IsEncounterRunning and GetEncounterCount: a caller that tries
    // to start an encounter finds it still not running afterwards.
    bool EngageEncounter(uint64_t, uint64_t) override { return false; }
    uint64_t GetEncounterCount(uint64_t) override { return 0; }
    void CountDefeated(uint64_t, uint64_t, uint64_t) override {}
    std::optional<Death_t> NpcDied(uint64_t, uint64_t, uint64_t, bool) override { return std::nullopt; }
    std::optional<NpcEncounterState_t> RefreshEncounterNpc(uint64_t, uint64_t, uint64_t,
                                                           const std::vector<uint64_t>&) override {
        return std::nullopt;
    }
    bool IsInArea(const Terrain&, const TerrainEffect&, const VECTOR3<double>&, const VECTOR3<double>&, TIME,
                  bool) override {
        return false;
    }
    void ActOn(Terrain&, TerrainEffect&, const SharedPointer<Entity>&, TIME, Lockable&) override {}
};
