#pragma once
// The area effects registered in the chunks around an NPC act on it in its think step while it
// stands inside them.
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainRecords.h"

class Lockable;
class NPC_t;

/// Lets each effect of the 3 × 3 chunks around `chunkKey`, in the NPC's phases, act on a living
/// NPC with a chunk and a terrain while it stands inside (nothing otherwise); `entry` is the
/// NPC's entry of the tick. The caller holds the NPC's lock through `held`; when there are
/// effects to test it is released around each area test, and it is held on return.
void ApplyTouchingEffects(const SharedPointer<NPC_t>& self, Lockable& held, const NpcTickSnapshot_t& snapshot,
                          const NpcTickEntry_t& entry, const TerrainRecords::ChunkKey_t& chunkKey, TIME now);
