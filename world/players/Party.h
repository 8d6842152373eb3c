#pragma once
// A party of players as it lives in memory while any of its members is known to the server:
// its loot settings and members, held in the process-wide party registry, and the operations
// that invite, join, leave, kick and disband. What is stored of it (its row in "parties.db",
// each member's party id and rank in "players.db") is database/schema/Parties.h and the
// character save.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/StoredEnums.h"
#include "core/Vector.h"
#include "records/Markers.h"

class Lockable;
class NetworkPacket;
class Player_t;
class Terrain;

namespace Database {
class WorldTables_t;
}

/// One party. Held by SharedPointer (the registry and each member's player keep it).
///
/// Locks: every field is read and written under the party's stripe lock (GetMutex; one of 64
/// recursive MUTEXes by the low six bits of the id). Lock order: a player's lock, then its
/// party's stripe lock, then the creation lock, then the registry's own lock; the database lock
/// is taken last of all, so no party lock is ever taken inside a transaction. An operation that
/// needs a player's lock while it holds the party's lets the party's go, takes the player's,
/// takes the party's again and tests its condition again.
class Party {
public:
    using ERank = EPartyRank;
    using ELootMethod = ::ELootMethod;

    /// The most members a party has.
    static constexpr size_t kMaxMembers = 50;

    /// The kinds of a party change element (NetworkPacketPartyChange).
    enum EChange : uint8_t {
        kChangeLeader = 0,
        kChangeAssistant = 1,
        kChangeMember = 2,
        kChangeJoined = 3,
        kChangeKicked = 4,
        kChangeLootMaster = 5,
        kChangeLeft = 6,
        kChangeInvitationSent = 7,
        kChangeInvited = 8,
        kChangeAlreadyInvited = 9,
        kChangeAlreadyInParty = 10,
    };
    /// One element of a party change: the character and the kind.
    using Change_t = std::pair<uint64_t, uint8_t>;

    /// The outcome of an invitation.
    enum class EInvite : uint32_t {
        Invited = 0,
        PartyFull = 1,
        AlreadyInvited = 2,
        AlreadyInParty = 3,
        InviterInvited = 4,
        NoInvitation = 5, // a player is missing, invited itself, or no party could be made
        NotAllowed = 6,
    };

    /// A member: its player while it is in the world (empty while offline), its rank, the
    /// loot-master role and the member slot (0 to 63) taken from the free-slot mask.
    struct Member_t {
        SharedPointer<Player_t> player;
        ERank rank = ERank::Member;
        bool lootMaster = false;
        uint8_t slot = 0;
    };

    /// A village teleporter some members have activated, as the party shows it: the first
    /// member's marker with kind 2 and no text, and the slots of the members who activated it.
    struct SharedTeleporter_t {
        SpaceLocationKey location{};
        Database::MarkerEntry_t marker;
        uint64_t slots = 0;
    };

    /// A stored party with this id, a new party's loot settings, no members.
    explicit Party(uint64_t partyId);

    const uint64_t partyId;
    ELootMethod lootMethod = ELootMethod::Personal;
    EItemQuality lootQuality = EItemQuality::Common;
    std::map<uint64_t, Member_t> members; // by character id
    std::map<std::pair<SpaceLocationKey, VECTOR3<int64_t>>, SharedTeleporter_t> sharedTeleporters; // by teleporter
    std::map<SpaceLocationKey, Database::Markers_t> sharedMarkers; // the same markers by location
    uint64_t pendingInvitations = 0;
    uint64_t freeSlots = ~uint64_t(0); // bit n set: slot n is free

    /// The stripe lock of party `partyId`.
    static MUTEX& GetMutex(uint64_t partyId);
    MUTEX& GetMutex() const { return GetMutex(partyId); }
    /// The lock held while a party is created, loaded or deleted (recursive).
    static MUTEX& GetCreationMutex();

    /// What a player sees of its party at one moment: the members (itself among them), its own
    /// position and its terrain (empty in space).
    struct View_t {
        std::map<uint64_t, Member_t> members;
        VECTOR3<double> position{};
        SharedPointer<Terrain> terrain;
    };
    /// `player`'s party as the player sees it now, read under the player's lock and then the
    /// party's stripe lock; none when it is in no party. The caller holds neither lock.
    static std::optional<View_t> ViewFrom(const SharedPointer<Player_t>& player);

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
    static SharedPointer<Party> GetOrLoad(uint64_t partyId);

    /// Sends `packet` on send queue `queue` to every member in the world but `excludedId`. Takes
    /// the party's stripe lock; the caller may hold a member's lock.
    void SendToMembers(const SharedPointer<NetworkPacket>& packet, int queue, uint64_t excludedId);

    /// Takes the member slot of the lowest set bit of the free-slot mask (64 when none is free).
    uint8_t TakeFreeSlot();

    /// `inviter` invites `invited` into its party, making one (stored, registered, with the
    /// inviter as leader) when it has none. Answers both players (change kinds 7 to 10, error
    /// codes 100, 102, 103, 104) and returns the outcome. Takes both players' locks (one
    /// MULTILOCK); the caller holds neither.
    static EInvite Invite(const SharedPointer<Player_t>& inviter, const SharedPointer<Player_t>& invited);
    /// `player` accepts its pending invitation: it becomes a member and is sent the party, the
    /// members' ships and the shared teleporters; the members hear of it. False (nothing
    /// changed but the inviter reset) without an invitation, when it is in a party already or
    /// the party is full. The caller holds the player's lock and the player is in the world.
    static bool Join(const SharedPointer<Player_t>& player);
    /// `player` declines its pending invitation; a party left with its creator alone and no
    /// invitation is disbanded. Takes the player's lock; the caller holds no lock.
    static void DeclineInvitation(const SharedPointer<Player_t>& player);

    /// Removes member `characterId` (a leave, or a kick with `kicked`); false when it is not a
    /// member. Roles are handed on; a party left with one member and no pending invitation, or
    /// with none, is disbanded. The members are told (change kinds 4 or 6 after the role
    /// changes), the removed member's teleporters are withdrawn and it loses its party (event
    /// 153 or 154; an offline member's stored party id is cleared). `heldGuard` is the caller's
    /// own guard on the party's stripe, let go with the party's lock where a player's lock is
    /// needed. The caller holds no lock of the removed or remaining player and no transaction.
    bool RemoveMember(uint64_t characterId, bool kicked, Lockable* heldGuard = nullptr);
    /// `player` leaves its party (RemoveMember, not kicked). Raises the player's pending
    /// atomic actions for the duration. The caller holds no lock of the player.
    static bool Leave(const SharedPointer<Player_t>& player);
    /// `requester`, a leader or assistant of its party in the world, kicks member `targetId`
    /// unless that one leads the party. Takes the requester's lock, then the party's; the
    /// caller holds neither.
    static void Kick(const SharedPointer<Player_t>& requester, uint64_t targetId);

    /// Member `characterId` has left the world: it stays a member without player, its roles go
    /// to members in the world, the others hear it went offline (event 2, queue 3) and its
    /// teleporters are withdrawn. Takes the party's stripe lock; the caller may hold the
    /// member's lock.
    void SetMemberOffline(uint64_t characterId);
    /// `player`, a member, arrives in the world: it is bound to its entry, leads a party that
    /// had nobody in the world, and is sent the party, the members' ships and the shared
    /// teleporters. Called under the player's lock; takes the party's stripe lock.
    static void ArriveInWorld(const SharedPointer<Player_t>& player);

    /// Sends `player` the members with their ranks and the loot master (kinds 0 to 2 and 5),
    /// the loot settings (events 100 or 102, then 120 to 122) and the shared teleporters, on
    /// queue 2. Under the party's stripe lock.
    void SendPartyInfo(const SharedPointer<Player_t>& player);
    /// Sends `player` the other members' ships and them its own (PartyShipsHost). Under the
    /// party's stripe lock.
    void ExchangeSpaceShips(const SharedPointer<Player_t>& player);
    /// Shares every village teleporter `player` (a member with a slot below 50) has activated.
    /// Under the party's stripe lock.
    void ShareTeleporters(const Player_t& player);
    /// Withdraws `player`'s share of the teleporters (member slot `slot`). Under the party's
    /// stripe lock.
    void UnshareTeleporters(uint64_t characterId, uint8_t slot);
    /// Marks teleporter `marker` at `location` as activated by member slot `slot`, showing it
    /// to the members (markers form 1, queue 2) when it is new. Under the party's stripe lock.
    void AddSharedTeleporter(const SpaceLocationKey& location, const Database::MarkerEntry_t& marker, uint8_t slot);
    /// Clears slot `slot` of the shared teleporter; when no slot is left it goes (markers form
    /// 2 to the members). Under the party's stripe lock.
    void ReleaseSharedTeleporter(const SpaceLocationKey& location, const Database::MarkerEntry_t& marker, uint8_t slot);
    /// Removes the shared teleporter at `blockPosition` whoever activated it. Under the party's
    /// stripe lock.
    void RemoveSharedTeleporter(const SpaceLocationKey& location, const VECTOR3<int64_t>& blockPosition);

    /// Hands on the roles of `departing` (a removed member's copy, or an offline member's own
    /// entry): a leader becomes assistant and a random in-world assistant (or any in-world
    /// member) leads; the loot-master role goes to an in-world leader, assistant or member.
    /// `seed` seeds the MT19937-64 draw over the candidates in ascending id order. Returns the
    /// changes in their order. Under the party's stripe lock.
    std::vector<Change_t> ReassignRoles(uint64_t departingId, Member_t& departing, uint64_t seed);

    /// A party change packet of `changes`, with room for exactly them.
    static SharedPointer<NetworkPacket> MakeChangePacket(const std::vector<Change_t>& changes);

private:
    // Deletes the stored party and unregisters it; under the stripe lock.
    void Dissolve();
    // The remaining member's lock is taken (the party's and the caller's guard let go first),
    // then the party's; a party still alone and without invitation is disbanded and its
    // remaining player told (event 155).
    void DisbandAlone(const SharedPointer<Player_t>& remaining, Lockable& stripe, Lockable* heldGuard);
    // With nobody else in the world, `entry` leads (and masters the loot of a group party).
    void LeadWhenAlone(uint64_t characterId);
};
