#pragma once
// What the server answers for the area effects of terrain instances until they are built (the
// registry answers through InstanceRuntime, the encounters through EncounterRuntime).
// InstallInstances (game/instances/InstanceInstall.h) installs it.
#include "terrain/objects/TerrainEffectTypeHost.h"

/// Safe for concurrent use from any thread; every answer is fixed.
class NoTerrainInstances final : public TerrainEffectTypeHost {
public:
    // --- the effect types that structures place at their markers ---
    // Stand-in (subsystem 26): no terrain-effect type is loaded yet, so every type id answers "no
    // type" and generation skips the effect; waits for the terrain effects and their types.
    bool HasType(uint64_t) override { return false; }
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t, const Placement_t&) override { return {}; }
};
