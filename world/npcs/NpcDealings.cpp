/*
 * Turns an NPC id into the entity and its AI definition, both read under the NPC's lock, or an
 * empty result.
 */
#include "world/npcs/NpcDealings.h"

#include "core/Mutex.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"

NpcDealingsHost::Npc_t WorldNpcDealings::FindNpc(uint64_t npcId) {
    const SharedPointer<NPC_t> npc = NPC_t::GetNPC(npcId);
    if (!npc)
        return {};
    LOCK lock(npc->GetMutex());
    return {SharedPointer<Entity>(npc), SharedPointer<const AI_Base>(npc->AI)};
}
