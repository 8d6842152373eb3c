/*
 * Turns a position in a vendor's list into an entry with the item and its material costs. The NPC
 * is found by id, and its AI definition supplies the list.
 */
#include "world/npcs/NpcVendors.h"

#include "core/Mutex.h"
#include "items/ItemHandle.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"

std::optional<VendorEntry_t> VendorEntryOf(const AI_Base& ai, uint64_t index) {
    // With 3 sold items, index 2 is the last one that gives an entry.
    if (index >= ai.soldItems.size())
        return std::nullopt;
    const SoldItem_t& sold = ai.soldItems[index];
    VendorEntry_t entry;
    entry.itemId = sold.stack.id;
    entry.data = sold.stack.data;
    entry.flags = sold.stack.flags;
    entry.item = sold.stack.item;
    entry.materials.reserve(sold.requirements.size());
    for (const SoldItem_t::Requirement_t& r : sold.requirements)
        entry.materials.emplace_back(r.itemID, r.count);
    return entry;
}

std::optional<VendorEntry_t> WorldVendors::GetVendorEntry(uint64_t npcId, uint64_t index) {
    const SharedPointer<NPC_t> npc = NPC_t::GetNPC(npcId);
    if (!npc)
        return std::nullopt;
    // Declared outside the locked block so that the reference outlives the lock; without a
    // definition the result is no entry.
    SharedPointer<const AI_Base> ai;
    {
        LOCK lock(npc->GetMutex());
        ai = SharedPointer<const AI_Base>(npc->AI);
    }
    // Definitions never change once loaded: the entry is read without the NPC's lock.
    return ai ? VendorEntryOf(*ai, index) : std::nullopt;
}
