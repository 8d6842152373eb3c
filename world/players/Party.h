#pragma once
// A party of players as it lives in memory while any of its members is known to the server:
// its loot settings and members, held in the process-wide party registry. What is stored of it
// (its row in "parties.db", each member's party id and rank in "players.db") is
// database/schema/Parties.h and the character save.
#include <cstdint>
#include <map>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/StoredEnums.h"

class NetworkPacket;
class Player_t;

namespace Database {
class WorldTables_t;
}

/// One party. Held by SharedPointer (the registry and each member's player keep it).
///
/// Locks: every field is read and written under the party's stripe lock (GetMutex; one of 64
/// recursive MUTEXes by the low six bits of the id). Lock order: a player's lock, then its
/// party's stripe lock, then the creation lock, then the registry's own lock; the database lock
/// is taken last of all, so no party lock is ever taken inside a transaction.
class Party {
public:
    using ERank = EPartyRank;
    using ELootMethod = ::ELootMethod;

    /// A member: its player while it is in the world (empty while offline), its rank, the
    /// loot-master role and the member slot (0 to 63) taken from the free-slot mask.
    struct Member_t {
        SharedPointer<Player_t> player;
        ERank rank = ERank::Member;
        bool lootMaster = false;
        uint8_t slot = 0;
    };

    /// A party with this id stored in `tables`, a new party's loot settings, no members.
    Party(uint64_t partyId, Database::WorldTables_t& tables);

    const uint64_t partyId;
    /// The tables the party is stored in; they outlive every party in use.
    Database::WorldTables_t& tables;
    ELootMethod lootMethod = ELootMethod::Personal;
    EItemQuality lootQuality = EItemQuality::Common;
    std::map<uint64_t, Member_t> members; // by character id
    uint64_t pendingInvitations = 0;
    uint64_t freeSlots = ~uint64_t(0); // bit n set: slot n is free

    /// The stripe lock of party `partyId`.
    static MUTEX& GetMutex(uint64_t partyId);
    MUTEX& GetMutex() const { return GetMutex(partyId); }
    /// The lock held while a party is created, loaded or deleted (recursive).
    static MUTEX& GetCreationMutex();

    /// The registered party with that id, or empty.
    static SharedPointer<Party> Get(uint64_t partyId);
    /// Files `party` under its id (replacing a party filed there).
    static void Register(const SharedPointer<Party>& party);
    /// Removes the entry of `partyId`.
    static void Unregister(uint64_t partyId);

    /// The party with that id: the registered one, or the stored one loaded into memory and
    /// registered. A stored party that cannot be loaded or has fewer than two members left is
    /// dissolved in the store (its row erased, its members' party ids cleared) and empty is
    /// returned; so is empty for the id all ones. Takes the party's stripe lock and the creation
    /// lock, then a write transaction of its own; the caller holds no transaction.
    static SharedPointer<Party> GetOrLoad(Database::WorldTables_t& tables, uint64_t partyId);

    /// Sends `packet` on send queue `queue` to every member in the world but `excludedId`. Takes
    /// the party's stripe lock; the caller may hold a member's lock.
    void SendToMembers(const SharedPointer<NetworkPacket>& packet, int queue, uint64_t excludedId);

    /// Takes the member slot of the lowest set bit of the free-slot mask (64 when none is free).
    uint8_t TakeFreeSlot();

    /// Removes member `characterId` (a leave, or a kick with `kicked`); false when it is not a
    /// member. A party left with one member and no pending invitation, or with none, is
    /// dissolved. The removed member loses its party: an offline member's stored party id is
    /// cleared in the tables. Takes the party's stripe lock; the caller holds a
    /// SharedPointer to the party, no transaction and no lock of the removed or remaining player.
    bool RemoveMember(uint64_t characterId, bool kicked);

private:
    // Dissolves the stored party and unregisters it; under the stripe lock.
    void Dissolve();
};
