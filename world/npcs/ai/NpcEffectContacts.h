#pragma once
// The area effects that touch an NPC in one think step: those its fighters' casts and buffs
// spread, and those registered in the chunks around it, each with how the NPC wants to stand
// toward it. The combat pass steers by them.
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/NpcTick.h"
#include "terrain/instances/NpcTickInstances.h"

class Lockable;
class NPC_t;
class TerrainEffect;

/// One effect that touches the NPC in this tick.
struct NpcEffectContact_t {
    SharedPointer<TerrainEffect> effect;
    bool inside = false; ///< the NPC stood inside it
    NpcEffectPositioning_t positioning;
};

/// Gathers the effects touching a living NPC with a chunk and a terrain (none otherwise): first
/// those of its fighters that give it a rule, then those of the 3 × 3 chunks around `chunkKey`
/// in its phases, which act on it while it stands inside. The caller holds the NPC's lock
/// through `held`; it is released around each area test and held again on return.
std::vector<NpcEffectContact_t> GatherEffectContacts(const SharedPointer<NPC_t>& self, Lockable& held,
                                                     const NpcTickSnapshot_t& snapshot,
                                                     const Terrain::ChunkKey_t& chunkKey, TIME now);
