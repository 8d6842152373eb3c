#include "world/players/Party.h"

#include <bit>
#include <utility>
#include <vector>

#include "core/GlobalObjects.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Parties.h"
#include "net/NetworkPacket.h"
#include "world/players/Player.h"

namespace {

MUTEX g_creationMutex;
// The registry keeps every known party alive; its lock is taken inside the creation lock and
// no call leaves this file while it is held.
MUTEX g_registryMutex;
std::map<uint64_t, SharedPointer<Party>> g_registry GUARDED_BY(g_registryMutex);

constexpr uint64_t kNoParty = ~uint64_t(0);

} // namespace

Party::Party(uint64_t partyId_, Database::WorldTables_t& tables_) : partyId(partyId_), tables(tables_) {}

MUTEX& Party::GetMutex(uint64_t partyId) { return GlobalLocks::parties[GlobalLocks::Stripe64(uint32_t(partyId))]; }

MUTEX& Party::GetCreationMutex() { return g_creationMutex; }

void Party::SendToMembers(const SharedPointer<NetworkPacket>& packet, int queue, uint64_t excludedId) {
    LOCK guard(GetMutex());
    for (const auto& [characterId, member] : members)
        if (characterId != excludedId && member.player)
            NetworkPacket::Send(packet, member.player, queue);
}

SharedPointer<Party> Party::Get(uint64_t partyId) {
    LOCK guard(g_registryMutex);
    auto found = g_registry.find(partyId);
    return found == g_registry.end() ? SharedPointer<Party>() : found->second;
}

void Party::Register(const SharedPointer<Party>& party) {
    if (!party)
        return;
    SharedPointer<Party> replaced; // released after the lock
    LOCK guard(g_registryMutex);
    SharedPointer<Party>& entry = g_registry[party->partyId];
    replaced = std::move(entry);
    entry = party;
}

void Party::Unregister(uint64_t partyId) {
    SharedPointer<Party> removed; // released after the lock
    LOCK guard(g_registryMutex);
    auto found = g_registry.find(partyId);
    if (found == g_registry.end())
        return;
    removed = std::move(found->second);
    g_registry.erase(found);
}

uint8_t Party::TakeFreeSlot() {
    const int slot = std::countr_zero(freeSlots);
    if (slot < 64)
        freeSlots &= ~(uint64_t(1) << slot);
    return uint8_t(slot);
}

SharedPointer<Party> Party::GetOrLoad(Database::WorldTables_t& tables, uint64_t partyId) {
    if (partyId == kNoParty)
        return {};
    LOCK stripe(GetMutex(partyId));
    LOCK creation(g_creationMutex);
    if (SharedPointer<Party> known = Get(partyId))
        return known;
    Database::PartyData_t stored;
    stored.partyId = partyId;
    bool loaded = false;
    {
        DatabaseWriteTransaction transaction;
        loaded = Database::LoadParty(tables, transaction, stored);
        if (!loaded || stored.members.size() < 2) {
            Database::DeleteParty(tables, transaction, partyId);
            return {};
        }
    }
    SharedPointer<Party> party(new Party(partyId, tables));
    party->lootMethod = stored.lootMethod;
    party->lootQuality = stored.lootQuality;
    for (const auto& [characterId, member] : stored.members) { // ascending id takes ascending slots
        Member_t& entry = party->members[characterId];
        entry.rank = member.rank;
        entry.lootMaster = false;
        entry.slot = party->TakeFreeSlot();
    }
    Register(party);
    return party;
}

void Party::Dissolve() {
    LOCK creation(g_creationMutex);
    Database::DeletePartyNow(tables, partyId);
    Unregister(partyId);
}

// Stand-in (subsystem 7): until the party operations are built: the roles of a leaving leader are
// not handed on, no change packet or event reaches the members and shared teleporters are not
// withdrawn; the membership, the dissolving and the stored party ids are as they will be.
bool Party::RemoveMember(uint64_t characterId, bool kicked) {
    (void)kicked;
    SharedPointer<Player_t> removedPlayer;
    SharedPointer<Player_t> remainingPlayer;
    bool dissolveWhenAlone = false;
    {
        LOCK stripe(GetMutex());
        auto found = members.find(characterId);
        if (found == members.end())
            return false;
        removedPlayer = std::move(found->second.player);
        if (found->second.slot < 64)
            freeSlots |= uint64_t(1) << found->second.slot;
        members.erase(found);
        if (pendingInvitations == 0 && members.empty()) {
            Dissolve();
        } else if (pendingInvitations == 0 && members.size() == 1) {
            remainingPlayer = members.begin()->second.player;
            if (remainingPlayer)
                dissolveWhenAlone = true; // after taking that player's lock, below
            else
                Dissolve();
        }
    }
    if (removedPlayer) {
        LOCK playerLock(removedPlayer->GetMutex());
        if (removedPlayer->social.party.get() == this)
            removedPlayer->social.party.Release();
    }
    Database::ClearPlayerParty(tables, characterId);
    if (dissolveWhenAlone) {
        // The remaining player's lock comes before the party's; the party is tested again, as a
        // member may have joined or an invitation gone out while no lock was held.
        LOCK playerLock(remainingPlayer->GetMutex());
        LOCK stripe(GetMutex());
        if (members.size() == 1 && pendingInvitations == 0) {
            Dissolve();
            if (remainingPlayer->social.party.get() == this)
                remainingPlayer->social.party.Release();
        }
    }
    return true;
}
