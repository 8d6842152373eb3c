/*
 * Runs parties from the invitation that creates one to the removal that dissolves it, and tells
 * the clients of the changes by packet. A member without a player pointer is offline but still
 * belongs. Locks are taken in one order: player, party stripe, creation lock, registry lock; code
 * that holds a stripe and needs a player's lock lets the stripe go first, and the party may have
 * changed when it is locked again. Invite makes the party, Join fills it, ArriveInWorld and
 * SetMemberOffline switch a member's presence, and Leave and Kick both end in RemoveMember.
 */
#include "world/players/Party.h"

#include <bit>
#include <random>
#include <utility>
#include <vector>

#include "core/GlobalObjects.h"
#include "core/Host.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/SocialPackets.h"
#include "terrain/TerrainHandle.h"
#include "world/players/Markers.h"
#include "world/players/PartyHosts.h"
#include "world/players/Player.h"
#include "world/players/SocialStore.h"

namespace {

// Held while a party's stored row is created, loaded or dissolved, so that GetOrLoad cannot read a
// party that Dissolve is just deleting.
MUTEX g_creationMutex;
// The registry keeps every known party alive; its lock is taken inside the creation lock and
// no call leaves this file while it is held.
MUTEX g_registryMutex;
std::map<uint64_t, SharedPointer<Party>> g_registry GUARDED_BY(g_registryMutex);

// Also compared with GetTerrainInstanceID, where it means no instance, and passed to SendToMembers
// as the excluded id when nobody is to be left out.
constexpr uint64_t kNoParty = ~uint64_t(0);
constexpr uint64_t kNoInviter = PlayerSocial_t::kNoInviter;
// Only the first slots share teleporters: the masks have room for every member of a full party.
constexpr uint8_t kSharingSlots = 50;

constexpr int kPartyQueue = 2;
constexpr int kOfflineQueue = 3;

constexpr uint32_t kErrorPartyFull = 100;
constexpr uint32_t kErrorInviterInvited = 102;
constexpr uint32_t kErrorInvitedItself = 103;
constexpr uint32_t kErrorNotAllowed = 104;

constexpr uint32_t kEventLootGroup = 100;
constexpr uint32_t kEventLootPersonal = 102;
constexpr uint32_t kEventLootQualityCommon = 120; // 121 and 122 follow for rare and epic
constexpr uint32_t kEventLeft = 153;
constexpr uint32_t kEventKicked = 154;
constexpr uint32_t kEventDisbanded = 155;
constexpr uint8_t kCharacterEventOffline = 2;

constexpr uint8_t kMarkersAdded = 1;
constexpr uint8_t kMarkersRemoved = 2;
constexpr uint8_t kPartyTeleporterKind = 2;

SharedPointer<NetworkPacket> Events(std::initializer_list<uint32_t> events) {
    SharedPointer<NetworkPacketEventSend> packet(
        new NetworkPacketEventSend(PacketIds_t{}, {}, NetworkPacketEventSend::kType, uint32_t(events.size())));
    // AddElement takes the field set just before it, so the assignment has to come first.
    for (uint32_t event : events) {
        packet->eventId = event;
        packet->AddElement();
    }
    return SharedPointer<NetworkPacket>(packet);
}

SharedPointer<NetworkPacket> MarkersPacket(uint8_t operation, std::vector<uint8_t> body) {
    SharedPointer<NetworkPacketMarkers> packet(new NetworkPacketMarkers(PacketIds_t{}, {}, NetworkPacketMarkers::kType));
    packet->operation = operation;
    packet->body = std::move(body);
    return SharedPointer<NetworkPacket>(packet);
}

NetworkPacketMarkers::Marker_t WireMarker(const Database::MarkerEntry_t& m) {
    return {m.kind, m.rowId, m.position, m.text, {m.value7, m.value8}};
}

SharedPointer<NetworkPacket> MarkersAdded(const SpaceLocationKey& location,
                                          const std::vector<NetworkPacketMarkers::Marker_t>& markers) {
    return MarkersPacket(kMarkersAdded, NetworkPacketMarkers::MakeListBody(location.x, location.y, markers));
}

void Send(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Player_t>& to, int queue) {
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(to), queue);
}

void SendChange(const SharedPointer<Player_t>& to, uint64_t id, uint8_t kind) {
    Send(Party::MakeChangePacket({{id, kind}}), to, kPartyQueue);
}

void SendPartyError(const SharedPointer<Player_t>& to, uint32_t code) {
    SendErrorCode(SharedPointer<NetworkPeer>(to), code, kPartyQueue);
}

} // namespace

Party::Party(uint64_t partyId_) : partyId(partyId_) {}

// The mutex comes from a shared table and not from the party, so GetOrLoad can lock it before the
// object exists. Different parties may share one: ids that agree in their low 32 bits, such as 5
// and 4294967301, do.
MUTEX& Party::GetMutex(uint64_t partyId) { return GlobalLocks::parties[GlobalLocks::Stripe64(uint32_t(partyId))]; }

MUTEX& Party::GetCreationMutex() { return g_creationMutex; }

std::optional<Party::View_t> Party::ViewFrom(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    const SharedPointer<Party> party = player->social.party;
    if (!party)
        return std::nullopt;
    View_t view;
    view.position = player->GetPosition();
    view.terrain = player->GetTerrain();
    LOCK stripe(party->GetMutex());
    // The table is copied, so the caller can work on it with neither lock held.
    view.members = party->members;
    return view;
}

void Party::SendToMembers(const SharedPointer<NetworkPacket>& packet, int queue, uint64_t excludedId) {
    // The callers in this file already hold this mutex, so it has to allow a second take by the
    // same thread. Offline members have no player pointer and are passed over.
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
    // A set bit is a free slot and the lowest is taken: with the low bits 1100 countr_zero gives
    // 2, and clearing bit 2 leaves 1000. With no bit set it gives 64, which marks a member without
    // a slot; code that shifts by a slot tests it first, since a shift by 64 is undefined.
    const int slot = std::countr_zero(freeSlots);
    if (slot < 64)
        freeSlots &= ~(uint64_t(1) << slot);
    return uint8_t(slot);
}

SharedPointer<Party> Party::GetOrLoad(uint64_t partyId) {
    if (partyId == kNoParty)
        return {};
    // Dissolve is called with the stripe held and then takes the creation lock, so the order here
    // must be the same. The registry is asked once both are held: a caller that waited finds the
    // party the first one loaded.
    LOCK stripe(GetMutex(partyId));
    LOCK creation(g_creationMutex);
    if (SharedPointer<Party> known = Get(partyId))
        return known;
    Database::PartyData_t stored;
    stored.partyId = partyId;
    if (!Host<SocialStore>::Get().LoadParty(stored, 2))
        return {};
    SharedPointer<Party> party(new Party(partyId));
    party->lootMethod = stored.lootMethod;
    party->lootQuality = stored.lootQuality;
    for (const auto& [characterId, member] : stored.members) { // ascending id takes ascending slots
        // Loaded members have no player pointer and count as offline until ArriveInWorld sets it.
        // Nobody is loot master after a load; under group loot LeadWhenAlone gives the role to a
        // member who arrives while nobody else is online.
        Member_t& entry = party->members[characterId];
        entry.rank = member.rank;
        entry.lootMaster = false;
        entry.slot = party->TakeFreeSlot();
    }
    Register(party);
    return party;
}

void Party::Dissolve() {
    // The stored party and the registry entry go under one hold of the creation lock, so GetOrLoad
    // cannot run between the two steps.
    LOCK creation(g_creationMutex);
    Host<SocialStore>::Get().DissolveParty(partyId);
    Unregister(partyId);
}

SharedPointer<NetworkPacket> Party::MakeChangePacket(const std::vector<Change_t>& changes) {
    SharedPointer<NetworkPacketPartyChange> packet(
        new NetworkPacketPartyChange(PacketIds_t{}, {}, NetworkPacketPartyChange::kType, uint32_t(changes.size())));
    for (const auto& [id, kind] : changes) {
        packet->id = id;
        packet->change = kind;
        packet->AddElement();
    }
    return SharedPointer<NetworkPacket>(packet);
}

// --- invitations ------------------------------------------------------------------------------

Party::EInvite Party::Invite(const SharedPointer<Player_t>& inviter, const SharedPointer<Player_t>& invited) {
    if (!inviter || !invited)
        return EInvite::NoInvitation;
    // Both players stay locked to the end, so neither gains an invitation or a party between the
    // checks and the change.
    MULTILOCK players(inviter->GetMutex(), invited->GetMutex());
    if (inviter.get() == invited.get()) {
        SendPartyError(inviter, kErrorInvitedItself);
        return EInvite::NoInvitation;
    }
    if (inviter->social.inviter != kNoInviter) {
        SendPartyError(inviter, kErrorInviterInvited);
        return EInvite::InviterInvited;
    }
    EInvite result = EInvite::Invited;
    SharedPointer<Party> party = inviter->social.party;
    // The invited player is tested before a party is made for the inviter, so an invitation
    // refused here leaves no new row in the store.
    if (invited->social.inviter != kNoInviter) {
        result = EInvite::AlreadyInvited;
    } else if (invited->social.party) {
        result = EInvite::AlreadyInParty;
    } else if (party) {
        LOCK stripe(party->GetMutex());
        auto self = party->members.find(inviter->characterId);
        if (party->members.size() >= kMaxMembers) {
            result = EInvite::PartyFull;
        } else if (self == party->members.end() || self->second.rank == ERank::Member) {
            result = EInvite::NotAllowed;
        } else {
            // The count keeps a party of one alive while an answer is open: RemoveMember and
            // DeclineInvitation dissolve it at zero only. Join and DeclineInvitation each take one
            // off.
            ++party->pendingInvitations;
            invited->social.invitation = party;
            invited->social.inviter = inviter->characterId;
        }
    } else {
        uint64_t id = 0;
        {
            // Only the row is made under the creation lock: a party's stripe comes before it.
            LOCK creation(g_creationMutex);
            id = Host<SocialStore>::Get().CreateParty(ELootMethod::Personal, EItemQuality::Common);
        }
        // Id 0 means that no party was made. Neither player has been changed yet, and no packet is
        // sent.
        if (id == 0)
            return EInvite::NoInvitation;
        party = SharedPointer<Party>(new Party(id));
        LOCK stripe(party->GetMutex());
        party->pendingInvitations = 1;
        Member_t& leader = party->members[inviter->characterId];
        leader.player = inviter;
        leader.rank = ERank::Leader;
        leader.slot = party->TakeFreeSlot();
        inviter->social.party = party;
        const uint64_t instanceId = inviter->GetTerrainInstanceID();
        if (instanceId != kNoParty)
            Host<PartyInstanceHost>::Get().AdoptParty(instanceId, id);
        invited->social.invitation = party;
        invited->social.inviter = inviter->characterId;
        party->ShareTeleporters(*inviter);
        // Registered last and still under the stripe: whoever finds the party by id and locks it
        // sees its leader and the open invitation in place.
        Register(party);
    }
    switch (result) {
    case EInvite::Invited:
        SendChange(invited, inviter->characterId, kChangeInvited);
        SendChange(inviter, invited->characterId, kChangeInvitationSent);
        break;
    case EInvite::PartyFull: SendPartyError(inviter, kErrorPartyFull); break;
    case EInvite::AlreadyInvited: SendChange(inviter, invited->characterId, kChangeAlreadyInvited); break;
    case EInvite::AlreadyInParty: SendChange(inviter, invited->characterId, kChangeAlreadyInParty); break;
    case EInvite::NotAllowed: SendPartyError(inviter, kErrorNotAllowed); break;
    default: break;
    }
    return result;
}

void Party::LeadWhenAlone(uint64_t characterId) {
    // One other member online is enough to change nothing. Otherwise this character leads, which
    // gives a leader back to a party whose leader went offline with nobody there to follow. The
    // entry must exist, because members.at throws for an unknown id; Join and ArriveInWorld see to
    // that.
    for (const auto& [id, member] : members)
        if (id != characterId && member.player)
            return;
    Member_t& entry = members.at(characterId);
    entry.rank = ERank::Leader;
    if (lootMethod == ELootMethod::Group)
        entry.lootMaster = true;
}

bool Party::Join(const SharedPointer<Player_t>& player) {
    player->GetMutex().AssertHeld();
    // This copy keeps the party alive when the player's invitation is released further down.
    const SharedPointer<Party> party = player->social.invitation;
    if (!party)
        return false;
    LOCK stripe(party->GetMutex());
    // A refusal leaves the invitation and its count as they are: the answer may come again.
    if (player->social.party || party->members.size() >= kMaxMembers) {
        player->social.inviter = kNoInviter;
        return false;
    }
    if (party->pendingInvitations > 0)
        --party->pendingInvitations;
    // The creator gets the party info before the newcomer is filed, so it lists the creator alone;
    // the newcomer then reaches the creator as kChangeJoined.
    if (party->members.size() == 1) {
        auto& [creatorId, creator] = *party->members.begin();
        if (creator.player) {
            creator.rank = ERank::Leader;
            if (party->lootMethod == ELootMethod::Group)
                creator.lootMaster = true;
            party->SendPartyInfo(creator.player);
        }
    }
    Member_t& entry = party->members[player->characterId];
    entry = Member_t{player, ERank::Member, false, party->TakeFreeSlot()};
    player->social.inviter = kNoInviter;
    player->social.party = party;
    const uint64_t instanceId = player->GetTerrainInstanceID();
    if (instanceId != kNoParty)
        Host<PartyInstanceHost>::Get().AdoptParty(instanceId, party->partyId);
    // Runs before SendPartyInfo, so that a newcomer who becomes leader because everyone else is
    // offline reads that rank in the list.
    party->LeadWhenAlone(player->characterId);
    player->social.invitation.Release();
    // The others get one change, the newcomer the whole list. The newcomer's teleporters are
    // shared last: SendPartyInfo has by then sent the markers shared earlier, so a new one reaches
    // the newcomer once, through SendToMembers.
    party->SendToMembers(MakeChangePacket({{player->characterId, kChangeJoined}}), kPartyQueue, player->characterId);
    party->SendPartyInfo(player);
    party->ExchangeSpaceShips(player);
    party->ShareTeleporters(*player);
    return true;
}

void Party::DeclineInvitation(const SharedPointer<Player_t>& player) {
    if (!player)
        return;
    LOCK playerLock(player->GetMutex());
    const SharedPointer<Party> party = player->social.invitation;
    if (!party)
        return;
    LOCK stripe(party->GetMutex());
    player->social.inviter = kNoInviter;
    player->social.invitation.Release();
    if (party->pendingInvitations > 0)
        --party->pendingInvitations;
    // If a lone creator invited two players, the first refusal takes the count from 2 to 1 and the
    // party waits for the second answer.
    if (party->pendingInvitations != 0 || party->members.size() != 1)
        return;
    const SharedPointer<Player_t> creator = party->members.begin()->second.player;
    if (!creator) {
        // An offline creator has no player object whose party pointer needs clearing, so no
        // further lock is taken.
        party->Dissolve();
        return;
    }
    // The creator's lock comes before the party's: both of ours go first.
    stripe.Unlock();
    playerLock.Unlock();
    LOCK creatorLock(creator->GetMutex());
    LOCK again(party->GetMutex());
    // While no lock was held another invitation may have gone out, someone may have joined, or the
    // creator may have left, so all of this is read again under both locks.
    if (party->members.size() == 1 && party->pendingInvitations == 0 && creator->social.party.get() == party.get()) {
        party->Dissolve();
        creator->social.party.Release();
    }
}

// --- leaving ----------------------------------------------------------------------------------

std::vector<Party::Change_t> Party::ReassignRoles(uint64_t departingId, Member_t& departing, uint64_t seed) {
    // Changes the table and returns the matching packet entries. The departing member is passed on
    // its own because it may be out of the table already (RemoveMember) or still in it without a
    // player (SetMemberOffline).
    std::vector<Change_t> changes;
    auto pick = [&](std::vector<uint64_t> candidates) -> uint64_t {
        // Each pick starts a new generator, so the same seed and candidates give the same choice.
        // The modulo needs a list that is not empty, which is tested before each call.
        std::mt19937_64 draw(seed);
        return candidates[draw() % candidates.size()];
    };
    auto inWorld = [&](auto accept) {
        std::vector<uint64_t> ids;
        for (const auto& [id, member] : members)
            if (member.player && accept(member))
                ids.push_back(id);
        return ids;
    };
    auto any = [](const Member_t&) { return true; };
    auto ranked = [](ERank rank) { return [rank](const Member_t& m) { return m.rank == rank; }; };

    // An offline member's own entry has no player, so it is never its own candidate.
    if (departing.rank == ERank::Leader) {
        // The leader is demoted even when nobody online can follow; the party then has no leader
        // until LeadWhenAlone names one. Example: a leader who is also loot master goes while
        // assistant 7 and member 9 are online. 7 is the only assistant, so the changes are the
        // departing one to assistant, 7 to leader and 7 to loot master.
        changes.push_back({departingId, kChangeAssistant});
        departing.rank = ERank::Assistant;
        std::vector<uint64_t> candidates = inWorld(ranked(ERank::Assistant));
        if (candidates.empty())
            candidates = inWorld(any);
        if (!candidates.empty()) {
            const uint64_t chosen = pick(std::move(candidates));
            members[chosen].rank = ERank::Leader;
            changes.push_back({chosen, kChangeLeader});
            if (departing.lootMaster) {
                departing.lootMaster = false;
                members[chosen].lootMaster = true;
                changes.push_back({chosen, kChangeLootMaster});
            }
        }
    }
    // The flag is still set here for a loot master who does not lead, or for a leader when nobody
    // was online. The role goes to an online leader, else an online assistant, else anyone online;
    // failing all three the party has no loot master.
    if (departing.lootMaster) {
        departing.lootMaster = false;
        std::vector<uint64_t> candidates = inWorld(ranked(ERank::Leader));
        if (candidates.empty())
            candidates = inWorld(ranked(ERank::Assistant));
        if (candidates.empty())
            candidates = inWorld(any);
        if (!candidates.empty()) {
            const uint64_t chosen = pick(std::move(candidates));
            members[chosen].lootMaster = true;
            changes.push_back({chosen, kChangeLootMaster});
        }
    }
    return changes;
}

void Party::DisbandAlone(const SharedPointer<Player_t>& remaining, Lockable& stripe, Lockable* heldGuard) {
    // The remaining player's lock comes before the stripe. Under Kick the stripe is held twice, by
    // RemoveMember's guard and by the caller's, and both must go, or this thread would wait for a
    // player while still holding it. On return `stripe` is locked again, `heldGuard` is not.
    stripe.Unlock();
    if (heldGuard)
        heldGuard->Unlock();
    LOCK playerLock(remaining->GetMutex());
    stripe.Relock();
    // Someone may have joined or been invited while no lock was held.
    if (members.size() != 1 || pendingInvitations != 0 || !Get(partyId))
        return;
    // The table keeps the last member's entry, so RemoveMember's change packet still reaches that
    // player afterwards.
    Dissolve();
    if (remaining->social.party.get() == this)
        remaining->social.party.Release();
    const uint64_t instanceId = remaining->GetTerrainInstanceID();
    if (instanceId != kNoParty)
        Host<PartyInstanceHost>::Get().ReleaseParty(instanceId, partyId);
    Send(Events({kEventDisbanded}), remaining, kPartyQueue);
}

// False when the character is no member, so of two removals at once the second does nothing.
// `heldGuard` is the guard of a caller that holds the stripe already; it may come back unlocked,
// so the caller must not use the table after the call. The caller also needs its own reference to
// the party, since the registry's and the members' can be dropped on the way.
bool Party::RemoveMember(uint64_t characterId, bool kicked, Lockable* heldGuard) {
    LOCK stripe(GetMutex());
    auto found = members.find(characterId);
    if (found == members.end())
        return false;
    // Moved out, so that the slot, roles and player pointer outlive the erase for the steps below.
    Member_t removed = std::move(found->second);
    if (removed.slot < 64)
        freeSlots |= uint64_t(1) << removed.slot;
    members.erase(found);

    std::vector<Change_t> changes;
    // With two members and no open invitation, one leaving ends the party. With an invitation open
    // a party of one goes on, and its roles are passed on as in a larger one. A last member who is
    // offline has no object to lock or tell, so Dissolve is enough.
    if (pendingInvitations == 0 && members.size() <= 1) {
        const SharedPointer<Player_t> remaining =
            members.empty() ? SharedPointer<Player_t>() : members.begin()->second.player;
        if (remaining)
            DisbandAlone(remaining, stripe, heldGuard);
        else
            Dissolve();
    } else {
        changes = ReassignRoles(characterId, removed, uint64_t(TIME::Now().ticks));
    }
    if (removed.player) {
        stripe.Unlock();
        if (heldGuard)
            heldGuard->Unlock();
        LOCK playerLock(removed.player->GetMutex());
        stripe.Relock();
        // This is needed for an online member only: SetMemberOffline withdraws the teleporters of
        // one who goes offline.
        UnshareTeleporters(characterId, removed.slot);
        if (removed.player->GetTerrainInstanceID() != kNoParty)
            Host<PartyInstanceHost>::Get().ExitTerrainInstance(removed.player);
    }
    // The departure comes after the role changes in the packet. The leaver is out of the table and
    // does not get it, but receives an event of its own at the end.
    changes.push_back({characterId, kicked ? kChangeKicked : kChangeLeft});
    SendToMembers(MakeChangePacket(changes), kPartyQueue, kNoParty);
    stripe.Unlock();

    if (!removed.player) {
        // There is no player to lock here; the creation lock keeps this write apart from the load
        // in GetOrLoad.
        LOCK creation(g_creationMutex);
        Host<SocialStore>::Get().ClearPlayerParty(characterId);
        return true;
    }
    LOCK playerLock(removed.player->GetMutex());
    // The locks were dropped in between, so the pointer is cleared only if it still names this
    // party and not one entered since.
    if (removed.player->social.party.get() == this)
        removed.player->social.party.Release();
    Host<SocialStore>::Get().ClearPlayerParty(characterId);
    Send(Events({kicked ? kEventKicked : kEventLeft}), removed.player, kPartyQueue);
    return true;
}

bool Party::Leave(const SharedPointer<Player_t>& player) {
    if (!player)
        return false;
    SharedPointer<Party> party;
    {
        // Held just long enough to copy the pointer, because RemoveMember takes the player's lock
        // and the stripe in its own order. The copy also keeps the party alive through the
        // removal.
        LOCK playerLock(player->GetMutex());
        party = player->social.party;
    }
    if (!party)
        return false;
    // The final save must not mark a member offline while it is being taken out.
    ++player->pendingAtomicActions;
    const bool removed = party->RemoveMember(player->characterId, false);
    --player->pendingAtomicActions;
    return removed;
}

void Party::Kick(const SharedPointer<Player_t>& requester, uint64_t targetId) {
    if (!requester)
        return;
    LOCK playerLock(requester->GetMutex());
    const SharedPointer<Party> party = requester->social.party;
    if (requester->loginState.load() != ELoginState::InWorld || !party)
        return;
    const uint64_t requesterId = requester->characterId;
    // RemoveMember locks the target's player, so the requester's lock is given up first and two
    // players' locks are not held one inside the other.
    playerLock.Unlock();
    LOCK stripe(party->GetMutex());
    auto self = party->members.find(requesterId);
    if (self == party->members.end() || self->second.rank == ERank::Member)
        return;
    auto target = party->members.find(targetId);
    // An assistant can remove a member or another assistant, but nobody can kick the leader.
    if (target == party->members.end() || target->second.rank == ERank::Leader)
        return;
    // The stripe stays held from the rank checks into RemoveMember, so the target's rank cannot
    // change before its entry is taken out.
    party->RemoveMember(targetId, true, &stripe);
}

// --- presence ---------------------------------------------------------------------------------

void Party::SetMemberOffline(uint64_t characterId) {
    // The entry and its slot stay, so a returning member shares its teleporters under the same bit
    // as before. A second call finds no player pointer and sends nothing.
    LOCK stripe(GetMutex());
    auto found = members.find(characterId);
    if (found == members.end() || !found->second.player)
        return;
    Member_t& entry = found->second;
    entry.player.Release();
    const std::vector<Change_t> changes = ReassignRoles(characterId, entry, uint64_t(TIME::Now().ticks));
    if (!changes.empty())
        SendToMembers(MakeChangePacket(changes), kPartyQueue, kNoParty);
    SendToMembers(SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(kCharacterEventOffline, characterId)),
                  kOfflineQueue, characterId);
    UnshareTeleporters(characterId, entry.slot);
}

void Party::ArriveInWorld(const SharedPointer<Player_t>& player) {
    player->GetMutex().AssertHeld();
    const SharedPointer<Party> party = player->social.party;
    if (!party)
        return;
    LOCK stripe(party->GetMutex());
    auto found = party->members.find(player->characterId);
    if (found == party->members.end())
        return;
    party->LeadWhenAlone(player->characterId);
    // Set before the teleporters are shared, since SendToMembers skips a member without a player
    // pointer. LeadWhenAlone can run earlier because it ignores the arriving member's own entry.
    found->second.player = player;
    party->SendPartyInfo(player);
    party->ExchangeSpaceShips(player);
    party->ShareTeleporters(*player);
}

void Party::SendPartyInfo(const SharedPointer<Player_t>& player) {
    std::vector<Change_t> changes;
    uint64_t lootMaster = kNoParty;
    for (const auto& [id, member] : members) {
        // The rank's number goes out as the change kind, so the rank values have to agree with the
        // kChange codes for the same roles.
        changes.push_back({id, uint8_t(member.rank)});
        if (member.lootMaster)
            lootMaster = id;
    }
    // Room for exactly the elements: a slot kept for a loot master nobody holds would reach
    // the client as a zero element, naming character 0 the leader.
    if (lootMaster != kNoParty)
        changes.push_back({lootMaster, kChangeLootMaster});
    Send(MakeChangePacket(changes), player, kPartyQueue);
    // Counts up from the event for Common: a quality two above it gives 120 + 2 = 122.
    const uint32_t quality = kEventLootQualityCommon + (uint32_t(lootQuality) - uint32_t(EItemQuality::Common));
    Send(Events({lootMethod == ELootMethod::Group ? kEventLootGroup : kEventLootPersonal, quality}), player,
         kPartyQueue);
    // A list body carries one location for all its markers, so each location needs its own packet.
    for (const auto& [location, markers] : sharedMarkers) {
        std::vector<NetworkPacketMarkers::Marker_t> wire;
        for (const auto& [id, marker] : markers)
            wire.push_back(WireMarker(marker));
        Send(MarkersAdded(location, wire), player, kPartyQueue);
    }
}

void Party::ExchangeSpaceShips(const SharedPointer<Player_t>& player) {
    // The player is sent the ships of offline members too, as those are asked for by character id.
    // The other direction needs someone to send to, so offline members are skipped there.
    PartyShipsHost& ships = Host<PartyShipsHost>::Get();
    for (const auto& [id, member] : members)
        if (id != player->characterId)
            ships.SendShipsOf(id, player);
    for (const auto& [id, member] : members)
        if (id != player->characterId && member.player)
            ships.SendShipsOf(player->characterId, member.player);
}

// --- shared teleporters -----------------------------------------------------------------------

void Party::ShareTeleporters(const Player_t& player) {
    // The caller holds the stripe. A member in slot 50 or above shares nothing but still receives
    // what others share, since SendToMembers does not look at slots.
    auto found = members.find(player.characterId);
    if (found == members.end() || found->second.slot >= kSharingSlots)
        return;
    for (const auto& [location, marker] : MarkerManager::TeleportersOf(player.characterId))
        AddSharedTeleporter(location, marker, found->second.slot);
}

void Party::UnshareTeleporters(uint64_t characterId, uint8_t slot) {
    if (slot >= kSharingSlots)
        return;
    // Walks the teleporters the character has now; the bit of one removed earlier has to be
    // dropped through ReleaseSharedTeleporter when it goes.
    for (const auto& [location, marker] : MarkerManager::TeleportersOf(characterId))
        ReleaseSharedTeleporter(location, marker, slot);
}

void Party::AddSharedTeleporter(const SpaceLocationKey& location, const Database::MarkerEntry_t& marker, uint8_t slot) {
    if (slot >= kSharingSlots)
        return;
    // Members who know a teleporter at the same block of the same location share one entry, and
    // the mask tells who they are. Slots 0 and 3 give 1 | 8 = 9; releasing slot 0 leaves 8 and the
    // marker stays, releasing slot 3 leaves 0 and removes it. An empty mask marks an entry just
    // made.
    SharedTeleporter_t& shared = sharedTeleporters[{location, marker.blockPosition}];
    if (shared.slots != 0) {
        shared.slots |= uint64_t(1) << slot;
        return;
    }
    shared.location = location;
    // The first sharer's marker stands for all: its rowId is the id the clients learn, so the
    // removal has to send this stored id and not that of the member released last. Its text is
    // cleared and does not reach the others.
    shared.marker = marker;
    shared.marker.text.clear();
    shared.marker.kind = kPartyTeleporterKind;
    shared.slots = uint64_t(1) << slot;
    sharedMarkers[location][shared.marker.rowId] = shared.marker;
    SendToMembers(MarkersAdded(location, {WireMarker(shared.marker)}), kPartyQueue, kNoParty);
}

void Party::ReleaseSharedTeleporter(const SpaceLocationKey& location, const Database::MarkerEntry_t& marker,
                                    uint8_t slot) {
    auto found = sharedTeleporters.find({location, marker.blockPosition});
    // The limit of 64 guards the shift. Slots 50 to 63 never set a bit, so clearing one changes
    // nothing.
    if (found == sharedTeleporters.end() || slot >= 64)
        return;
    found->second.slots &= ~(uint64_t(1) << slot);
    if (found->second.slots == 0)
        RemoveSharedTeleporter(location, marker.blockPosition);
}

void Party::RemoveSharedTeleporter(const SpaceLocationKey& location, const VECTOR3<int64_t>& blockPosition) {
    auto found = sharedTeleporters.find({location, blockPosition});
    if (found == sharedTeleporters.end())
        return;
    const uint64_t markerId = found->second.marker.rowId;
    SendToMembers(MarkersPacket(kMarkersRemoved,
                                NetworkPacketMarkers::MakeRemovedBody(
                                    {uint64_t(location.x.x), uint64_t(location.x.y), uint64_t(location.x.z), location.y},
                                    {markerId})),
                  kPartyQueue, kNoParty);
    auto byLocation = sharedMarkers.find(location);
    if (byLocation != sharedMarkers.end()) {
        byLocation->second.erase(markerId);
        // An emptied location is dropped as well, or SendPartyInfo would send a packet without
        // markers for it.
        if (byLocation->second.empty())
            sharedMarkers.erase(byLocation);
    }
    sharedTeleporters.erase(found);
}
