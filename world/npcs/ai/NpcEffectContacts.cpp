#include "world/npcs/ai/NpcEffectContacts.h"

#include "core/Host.h"
#include "core/Mutex.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/instances/NpcTickInstances.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcTickChunks.h"

// The NPC's lock goes and comes around every test; the analysis cannot follow `held`.
void ApplyTouchingEffects(const SharedPointer<NPC_t>& self, Lockable& held, const NpcTickSnapshot_t& snapshot,
                          const Terrain::ChunkKey_t& chunkKey, TIME now) NO_THREAD_SAFETY_ANALYSIS {
    NPC_t& n = *self;
    const SharedPointer<Terrain> terrain = n.GetTerrain();
    if (!n.ChunkContainer || n.IsDead() || !terrain)
        return;
    NpcTickInstanceHost& host = Host<NpcTickInstanceHost>::Get();
    const VECTOR3<double> position = n.Position;
    const VECTOR3<double> extents = n.Extents;
    const PhaseSet_t phases = n.GetPhases();
    const bool allPhases = n.IsInAllPhases();
    const uint64_t instanceId = n.TerrainInstanceID;
    held.Unlock();
    ForEachChunkAround(snapshot, *terrain, chunkKey, instanceId, [&](const NpcTickChunk_t& chunk) {
        for (const SharedPointer<TerrainEffect>& effect : chunk.effects) {
            if (!effect || (!allPhases && !PhaseSetsMeet(effect->phases, phases)))
                continue;
            if (host.IsInArea(*effect, position, extents, now, true)) {
                held.Relock();
                host.ActOn(*effect, SharedPointer<Entity>(self), now);
                held.Unlock();
            }
        }
    });
    held.Relock();
}
