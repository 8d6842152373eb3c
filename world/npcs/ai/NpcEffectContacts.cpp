/*
 * Collects the nearby chunks that hold effects, copies what the area test needs of the NPC under
 * its lock, then tests each effect with the lock released and takes it back only while a touching
 * effect acts, so that the lock is held again on every way out.
 */
#include "world/npcs/ai/NpcEffectContacts.h"

#include <array>

#include "core/Host.h"
#include "core/Mutex.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/instances/NpcTickInstances.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcTickChunks.h"

// The NPC's lock goes and comes around every test.
void ApplyTouchingEffects(const SharedPointer<NPC_t>& self, Lockable& held, const NpcTickSnapshot_t& snapshot,
                          const NpcTickEntry_t& entry, const TerrainRecords::ChunkKey_t& chunkKey,
                          TIME now) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    const SharedPointer<Terrain> terrain = n.GetTerrain();
    if (!self->ChunkContainer || self->IsDead() || !terrain)
        return;
    NpcTickInstanceHost& host = Host<NpcTickInstanceHost>::Get();
    const uint64_t instanceId = n.TerrainInstanceID;
    // Most chunks hold no effect: then nothing is tested and the NPC's lock stays held.
    std::array<const NpcTickChunk_t*, 9> withEffects{};
    size_t count = 0;
    ForEachChunkAround(snapshot, *terrain, entry, chunkKey, instanceId, [&](const NpcTickChunk_t& chunk) {
        if (!chunk.effects.empty())
            withEffects[count++] = &chunk;
    });
    if (count == 0)
        return;
    // Copied while the lock is held, because the tests below run without it. Every effect of this
    // call is tested against this one position, even if an earlier effect has moved the NPC since.
    const VECTOR3<double> position = self->Position;
    const VECTOR3<double> extents = n.Extents;
    const PhaseSet_t phases = n.GetPhases();
    const bool allPhases = n.IsInAllPhases();
    held.Unlock();
    for (size_t i = 0; i < count; ++i)
        for (const SharedPointer<TerrainEffect>& effect : withEffects[i]->effects) {
            // Empty slots are skipped, and so is an effect that shares no phase with the NPC,
            // unless the NPC is in all phases.
            if (!effect || (!allPhases && !PhaseSetsMeet(effect->phases, phases)))
                continue;
            if (host.IsInArea(*terrain, *effect, position, extents, now, true)) {
                held.Relock();
                host.ActOn(*terrain, *effect, SharedPointer<Entity>(self), now, held);
                held.Unlock();
            }
        }
    held.Relock();
}
