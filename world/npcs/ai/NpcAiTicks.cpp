#include "world/npcs/ai/NpcAiTicks.h"

#include <typeinfo>

#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcAiTick.h"
#include "world/players/PlayerHandle.h"

void NpcAiTicks::TickNpc(Terrain&, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot, TIME now,
                         uint64_t tickNumber) {
    if (SharedPointer<NPC_t> npc(entry.npc); npc)
        NpcAiTick::DoTickInternal(npc, entry, snapshot, now, tickNumber);
}

void NpcAiTicks::DescribePlayer(const Player_t& player, NpcTickPlayer_t& record) { record.dead = PlayerAsCharacter(player).IsDead(); }

void NpcAiTicks::DescribeNpc(const ChunkNpc& npc, NpcTickNpc_t& record) {
    // NPC_t is final: its type compares equal or the NPC is another kind (a cheaper test than a
    // cast, for every NPC of every tick).
    if (typeid(npc) == typeid(NPC_t)) {
        const NPC_t& own = static_cast<const NPC_t&>(npc);
        own.GetMutex().AssertHeldShared(); // the gathering holds it, through the chunk's view of the NPC
        record.dead = own.HealthFraction == 0.0;
    }
}
