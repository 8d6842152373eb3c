/*
 * Plays parties through their whole life: invitation, joining, roles, kicks, going offline, shared
 * teleporters and disbanding. Players are created by id, the Party calls act on them, and the
 * packets each one was sent are decoded and compared together with the party's members and its
 * row. In these tests Invite, Leave and Kick are called without a player's lock, Join and
 * ArriveInWorld under the lock of the player concerned, and direct changes to members are mostly
 * made under the party's own lock. Setup steps empty the queues, so that a check sees only what
 * its own step sent.
 */
#include "world/players/Party.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/SocialPackets.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TypedChatLine.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PartyTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "tests/world/players/PlayerStoreTestSupport.h"
#include "world/players/Markers.h"
#include "world/players/PartyHosts.h"
#include "world/players/PlayerIgnoreList.h"
#include "world/players/PlayerNames.h"
#include "world/players/PlayerStore.h"
#include "world/players/Player.h"
#include "world/players/SlashCommands.h"

namespace {

using InventoryTest::TakeSent;
using Change = Party::Change_t;

// What one player was sent, read back as the client reads it.
struct Seen_t {
    std::vector<Change> changes;       // every party change element, in order
    std::vector<uint32_t> errors;      // error codes
    std::vector<uint32_t> events;      // event codes of event packets
    std::vector<std::vector<uint8_t>> markers; // payloads of marker packets
    // Event code and character id: {2, 1} says that character 1 went offline.
    std::vector<std::pair<uint8_t, uint64_t>> characterEvents;
};

// Empties all queues and sorts the packets by type. The queues are read one after another, so the
// order within one list is the sending order only for packets that shared a queue.
Seen_t Seen(Player_t& player) {
    Seen_t seen;
    for (const auto& queue : TakeSent(player)) {
        for (const auto& packet : queue) {
            if (dynamic_cast<NetworkPacketPartyChange*>(packet.get())) {
                const std::vector<uint8_t> bytes = Payload(*packet);
                // An element takes nine bytes, eight for the id and one for the change. A wrong
                // length is reported, and the loop bound still keeps the reading inside the
                // payload.
                EXPECT_EQ(bytes.size() % 9, 0u);
                for (size_t at = 0; at + 9 <= bytes.size(); at += 9) {
                    uint64_t id = 0;
                    // The id is sent with its highest byte first: seven zero bytes and a 2 give id
                    // 2.
                    for (int i = 0; i < 8; ++i)
                        id = id << 8 | bytes[at + i];
                    seen.changes.push_back({id, bytes[at + 8]});
                }
            } else if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(packet.get())) {
                seen.errors.push_back(error->errorCode);
            } else if (dynamic_cast<NetworkPacketEventSend*>(packet.get())) {
                const std::vector<uint8_t> bytes = Payload(*packet);
                // One packet may carry several four-byte codes, highest byte first. The casts
                // widen each byte before the shift, since a byte of 128 or more shifted by 24
                // would not fit an int.
                for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
                    seen.events.push_back(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                          uint32_t(bytes[at + 2]) << 8 | bytes[at + 3]);
            } else if (dynamic_cast<NetworkPacketMarkers*>(packet.get())) {
                seen.markers.push_back(Payload(*packet));
            } else if (auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packet.get())) {
                seen.characterEvents.push_back({event->eventCode, event->value});
            }
        }
    }
    return seen;
}

class PartyTest : public SocialWorld {
protected:
    // A party of `count` players in the world (ids 1..count), 1 its leader, none pending.
    SharedPointer<Party> PartyOf(size_t count) {
        // The first invitation creates the party, so a count of 1 makes none and returns an empty
        // pointer.
        SharedPointer<Player_t> leader = Player(1);
        for (uint64_t id = 2; id <= count; ++id) {
            SharedPointer<Player_t> p = Player(id);
            EXPECT_EQ(Party::Invite(leader, p), Party::EInvite::Invited);
            // Taken after the invitation and only for the join; the loop body ends it before the
            // next player is invited.
            LOCK lock(p->GetMutex());
            EXPECT_TRUE(Party::Join(p));
        }
        // Removes the packets of the invitations and joins, so tests start with empty queues.
        for (auto& p : players)
            TakeSent(*p);
        LOCK lock(leader->GetMutex());
        return leader->social.party;
    }
    // Gives an empty pointer for an id that was not created, so callers must ask for known ids.
    SharedPointer<Player_t> ById(uint64_t id) {
        for (auto& p : players)
            if (p->characterId == id)
                return p;
        return {};
    }
    bool PartyRowExists(uint64_t partyId) { return tables.parties->GetRow(partyId) != nullptr; }
};

TEST_F(PartyTest, InvitationsAnswerEachCase) {
    SharedPointer<Player_t> a = Player(1), b = Player(2), c = Player(3), d = Player(4);

    // Inviting oneself yields the same result as having no target, and the inviter receives error
    // 103.
    EXPECT_EQ(Party::Invite(a, a), Party::EInvite::NoInvitation);
    EXPECT_EQ(Seen(*a).errors, std::vector<uint32_t>{103});
    EXPECT_EQ(Party::Invite(a, SharedPointer<Player_t>()), Party::EInvite::NoInvitation);

    // The first invitation makes a stored party with the inviter as its leader.
    ASSERT_EQ(Party::Invite(a, b), Party::EInvite::Invited);
    // Each side is told the id of the other: the guest sees 1, the inviter 2.
    EXPECT_EQ(Seen(*b).changes, (std::vector<Change>{{1, Party::kChangeInvited}}));
    EXPECT_EQ(Seen(*a).changes, (std::vector<Change>{{2, Party::kChangeInvitationSent}}));
    SharedPointer<Party> party;
    {
        LOCK lock(a->GetMutex());
        party = a->social.party;
    }
    ASSERT_TRUE(party);
    EXPECT_TRUE(PartyRowExists(party->partyId));
    // The lookup by id must return the very object the leader holds, not a second one loaded from
    // the row.
    EXPECT_EQ(Party::Get(party->partyId).get(), party.get());
    EXPECT_EQ(party->members.at(1).rank, EPartyRank::Leader);
    EXPECT_EQ(party->pendingInvitations, 1u);

    // b has an invitation pending: inviting it again, or b inviting, is refused.
    EXPECT_EQ(Party::Invite(c, b), Party::EInvite::AlreadyInvited);
    EXPECT_EQ(Seen(*c).changes, (std::vector<Change>{{2, Party::kChangeAlreadyInvited}}));
    EXPECT_EQ(Party::Invite(b, c), Party::EInvite::InviterInvited);
    EXPECT_EQ(Seen(*b).errors, std::vector<uint32_t>{102});

    {
        LOCK lock(b->GetMutex());
        ASSERT_TRUE(Party::Join(b));
    }
    // Joining informed both players; this is cleared so the refusals below can be compared
    // exactly.
    TakeSent(*a);
    TakeSent(*b);
    // A member in a party cannot be invited; a plain member cannot invite.
    EXPECT_EQ(Party::Invite(c, b), Party::EInvite::AlreadyInParty);
    EXPECT_EQ(Seen(*c).changes, (std::vector<Change>{{2, Party::kChangeAlreadyInParty}}));
    EXPECT_EQ(Party::Invite(b, d), Party::EInvite::NotAllowed);
    EXPECT_EQ(Seen(*b).errors, std::vector<uint32_t>{104});
    // An assistant may.
    party->members.at(2).rank = EPartyRank::Assistant;
    EXPECT_EQ(Party::Invite(b, d), Party::EInvite::Invited);
    // The join brought the count from 1 back to 0, and the assistant's invitation makes it 1
    // again.
    EXPECT_EQ(party->pendingInvitations, 1u);
}

// The chat commands reach the parties themselves: an invitation typed by name, then a leave.
TEST_F(PartyTest, SlashCommandsInviteAndLeaveThroughTheParties) {
    // Connects the chat commands to the parties for this test; without an installed host the typed
    // lines would not reach them.
    PlayerChatCommandOwners owners;
    ScopedHost<ChatCommandHost> installed{owners};
    const SharedPointer<Player_t> ann = Player(1), bob = Player(2);
    for (const auto& [p, name] : {std::pair{ann, "Ann"}, std::pair{bob, "Bob"}}) {
        {
            LOCK lock(p->GetMutex());
            p->nameRecord->name = name;
        }
        // Called once the lock is released and the name is set, since this is what lets a command
        // find the player by name.
        RegisterPlayerName(p);
    }
    // Typed in lower case, yet it finds the player registered as "Bob".
    TypeChatLine(ann, "/invite bob");
    EXPECT_EQ(Seen(*bob).changes, (std::vector<Change>{{1, Party::kChangeInvited}}));
    EXPECT_EQ(Seen(*ann).changes, (std::vector<Change>{{2, Party::kChangeInvitationSent}}));
    {
        LOCK lock(bob->GetMutex());
        ASSERT_TRUE(Party::Join(bob));
    }
    TakeSent(*ann);
    TakeSent(*bob);

    TypeChatLine(bob, "/gleave");
    EXPECT_EQ(Seen(*bob).events, std::vector<uint32_t>{153});
    EXPECT_EQ(Seen(*ann).events, std::vector<uint32_t>{155}) << "alone, the party is disbanded";
    for (const SharedPointer<Player_t>& p : {ann, bob}) {
        {
            LOCK lock(p->GetMutex());
            EXPECT_FALSE(p->social.party);
        }
        // The names were registered outside the fixture's own state, so they are removed here and
        // cannot be found by a later test.
        UnregisterPlayerName(*p);
    }
}

TEST_F(PartyTest, JoinTellsTheMembersAndSendsThePartyInOrder) {
    SharedPointer<Party> party = PartyOf(2);
    SharedPointer<Player_t> a = ById(1), c = Player(3);
    ASSERT_EQ(Party::Invite(a, c), Party::EInvite::Invited);
    TakeSent(*a);
    TakeSent(*c);
    {
        LOCK lock(c->GetMutex());
        ASSERT_TRUE(Party::Join(c));
        // Joining uses the invitation up: the inviter and the invitation are cleared in the same
        // step that sets the party.
        EXPECT_EQ(c->social.inviter, PlayerSocial_t::kNoInviter);
        EXPECT_FALSE(c->social.invitation);
        EXPECT_EQ(c->social.party.get(), party.get());
    }
    EXPECT_EQ(party->pendingInvitations, 0u);
    // Slots count from 0, so the third member holds slot 2.
    EXPECT_EQ(party->members.at(3).slot, 2);
    EXPECT_EQ(Seen(*a).changes, (std::vector<Change>{{3, Party::kChangeJoined}}));
    EXPECT_TRUE(Seen(*ById(2)).changes.size() == 1);
    // The joiner: every member by rank (loot method 1: no loot master), then the loot settings.
    const Seen_t joiner = Seen(*c);
    EXPECT_EQ(joiner.changes, (std::vector<Change>{{1, Party::kChangeLeader}, {2, Party::kChangeMember}, {3, Party::kChangeMember}}));
    EXPECT_EQ(joiner.events, (std::vector<uint32_t>{102, 120}));
}

TEST_F(PartyTest, PartyInfoBytes) {
    SharedPointer<Party> party = PartyOf(2);
    SharedPointer<Player_t> b = ById(2);
    {
        // The loot settings and the member flag are changed, and the party sent, under one lock,
        // so the payload describes a single state.
        LOCK stripe(party->GetMutex());
        party->lootMethod = ELootMethod::Group;
        party->lootQuality = EItemQuality::Epic;
        party->members.at(2).lootMaster = true;
        party->SendPartyInfo(b);
    }
    const auto sent = TakeSent(*b);
    // Two packets in a fixed order: first the members with their ranks, then the loot settings.
    ASSERT_EQ(sent[2].size(), 2u);
    // Three elements of nine bytes: 1 leads (0), 2 is a member (2), and 2 appears again as the
    // loot master (5). The master is an extra element and does not replace the rank.
    EXPECT_EQ(Payload(*sent[2][0]), Wire().U64(1).U8(0).U64(2).U8(2).U64(2).U8(5).bytes);
    // Group loot and epic quality give 100 and 122, where a new party sends 102 and 120.
    EXPECT_EQ(Payload(*sent[2][1]), Wire().U32(100).U32(122).bytes);
    // Loot method 0 without a loot master: exactly one element per member, no zero element.
    {
        LOCK stripe(party->GetMutex());
        party->members.at(2).lootMaster = false;
        party->SendPartyInfo(b);
    }
    // Two elements, 18 bytes. The packet is compared whole, so a trailing element for an absent
    // loot master would fail here.
    EXPECT_EQ(Payload(*TakeSent(*b)[2][0]), Wire().U64(1).U8(0).U64(2).U8(2).bytes);
}

TEST_F(PartyTest, TheFiftyFirstMemberCannotBeInvitedNorJoin) {
    SharedPointer<Party> party = PartyOf(49);
    SharedPointer<Player_t> a = ById(1), fiftieth = Player(50), late = Player(51);
    // An invitation reserves no place: with 49 members both are sent, although only one of the
    // guests can still get in.
    ASSERT_EQ(Party::Invite(a, fiftieth), Party::EInvite::Invited);
    ASSERT_EQ(Party::Invite(a, late), Party::EInvite::Invited); // 49 members: still room
    {
        LOCK lock(fiftieth->GetMutex());
        ASSERT_TRUE(Party::Join(fiftieth));
    }
    {
        LOCK lock(late->GetMutex());
        // The fiftieth has taken the last place in the meantime, so the limit has to be checked
        // again when joining.
        EXPECT_FALSE(Party::Join(late));
        EXPECT_EQ(late->social.inviter, PlayerSocial_t::kNoInviter);
        EXPECT_TRUE(late->social.invitation); // the invitation itself stays
        EXPECT_FALSE(late->social.party);
    }
    EXPECT_EQ(party->members.size(), 50u);
    TakeSent(*a);
    SharedPointer<Player_t> another = Player(52);
    // At 50 members the invitation itself is refused, and the inviter receives error 100.
    EXPECT_EQ(Party::Invite(a, another), Party::EInvite::PartyFull);
    EXPECT_EQ(Seen(*a).errors, std::vector<uint32_t>{100});
}

TEST_F(PartyTest, DeclinedFirstInvitationDisbandsTheParty) {
    SharedPointer<Player_t> a = Player(1), b = Player(2);
    ASSERT_EQ(Party::Invite(a, b), Party::EInvite::Invited);
    uint64_t partyId = 0;
    {
        LOCK lock(a->GetMutex());
        // The id is noted now because the decline takes the party away from its creator.
        partyId = a->social.party->partyId;
    }
    // Called without a lock; those of the two players are taken only afterwards, to read their
    // state.
    Party::DeclineInvitation(b);
    LOCK lock(a->GetMutex());
    // The creator was the only member, so the party ends with its last invitation: it leaves the
    // player, the lookup and the table.
    EXPECT_FALSE(a->social.party);
    EXPECT_FALSE(Party::Get(partyId));
    EXPECT_FALSE(PartyRowExists(partyId));
    LOCK other(b->GetMutex());
    EXPECT_EQ(b->social.inviter, PlayerSocial_t::kNoInviter);
    EXPECT_FALSE(b->social.invitation);
}

TEST_F(PartyTest, LeavingATwoMemberPartyDisbandsIt) {
    SharedPointer<Party> party = PartyOf(2);
    SharedPointer<Player_t> a = ById(1), b = ById(2);
    // Copied before the leave, for the lookups that must then find nothing. The local pointer
    // keeps the object itself alive.
    const uint64_t partyId = party->partyId;
    ASSERT_TRUE(Party::Leave(b));
    const Seen_t leaver = Seen(*b), remaining = Seen(*a);
    // The one who leaves receives 153, the one left behind 155 for the disbanded party.
    EXPECT_EQ(leaver.events, std::vector<uint32_t>{153});
    EXPECT_EQ(remaining.events, std::vector<uint32_t>{155});
    // The remaining player hears of the departure as well, not only of the end of the party.
    EXPECT_EQ(remaining.changes, (std::vector<Change>{{2, Party::kChangeLeft}}));
    EXPECT_FALSE(PartyRowExists(partyId));
    EXPECT_FALSE(Party::Get(partyId));
    LOCK la(a->GetMutex());
    LOCK lb(b->GetMutex());
    EXPECT_FALSE(a->social.party);
    EXPECT_FALSE(b->social.party);
    // Any action the leave counted as pending on the player must be finished by the time it
    // returns.
    EXPECT_EQ(b->pendingAtomicActions.load(), 0u);
}

TEST_F(PartyTest, LeaderLeavingHandsLeadershipToAnAssistantFirst) {
    SharedPointer<Party> party = PartyOf(4);
    {
        LOCK stripe(party->GetMutex());
        // Member 3 becomes an assistant while 2 stays a plain member, so a choice by lowest id or
        // by age in the party would pick the wrong one.
        party->members.at(3).rank = EPartyRank::Assistant;
        party->lootMethod = ELootMethod::Group;
        party->members.at(1).lootMaster = true;
    }
    ASSERT_TRUE(Party::Leave(ById(1)));
    EXPECT_EQ(party->members.at(3).rank, EPartyRank::Leader);
    EXPECT_TRUE(party->members.at(3).lootMaster);
    // The order is part of the check: the old leader steps down to assistant, then the new leader
    // and loot master are named, and only then is the departure told.
    EXPECT_EQ(Seen(*ById(2)).changes,
              (std::vector<Change>{{1, Party::kChangeAssistant}, {3, Party::kChangeLeader}, {3, Party::kChangeLootMaster},
                                   {1, Party::kChangeLeft}}));
    EXPECT_EQ(Seen(*ById(1)).events, std::vector<uint32_t>{153});
    // Three members remain, so the party goes on, unlike one reduced to a single member.
    EXPECT_TRUE(PartyRowExists(party->partyId));
}

TEST_F(PartyTest, KickRules) {
    SharedPointer<Party> party = PartyOf(4);
    {
        LOCK stripe(party->GetMutex());
        party->members.at(2).rank = EPartyRank::Assistant;
        party->members.at(3).rank = EPartyRank::Assistant;
    }
    // The cases run in order on one party. The first three leave it at 4 members, the last two
    // bring it to 3 and then 2.
    struct Case { uint64_t requester, target; bool removed; };
    for (const Case& c : std::initializer_list<Case>{
             {4, 3, false}, // a plain member kicks nobody
             {2, 1, false}, // the leader cannot be kicked
             {2, 9, false}, // nobody of that id
             {2, 3, true},  // an assistant kicks an assistant
             {1, 4, true},  // the leader kicks a member
         }) {
        // Taken anew for each case, because earlier cases may have removed someone.
        const size_t before = party->members.size();
        Party::Kick(ById(c.requester), c.target);
        EXPECT_EQ(party->members.size(), before - (c.removed ? 1 : 0)) << c.requester << " kicks " << c.target;
    }
    // A kicked player receives 154, not the 153 of one who leaves of its own accord.
    EXPECT_EQ(Seen(*ById(3)).events, std::vector<uint32_t>{154});
    const Seen_t leader = Seen(*ById(1));
    // Just the two successful kicks are reported; the refused ones left no trace. No 155 follows
    // either, as two members remain.
    EXPECT_EQ(leader.changes, (std::vector<Change>{{3, Party::kChangeKicked}, {4, Party::kChangeKicked}}));
    EXPECT_TRUE(leader.events.empty());
    LOCK lock(ById(3)->GetMutex());
    EXPECT_FALSE(ById(3)->social.party);
}

TEST_F(PartyTest, RolesGoToTheSeededCandidate) {
    SharedPointer<Party> party = PartyOf(5);
    // Members 2..5 in the world; 4 is offline. Candidates for a leader: assistants in the world
    // (3 and 5), drawn by the first MT19937-64 output of the seed.
    {
        LOCK stripe(party->GetMutex());
        party->members.at(3).rank = EPartyRank::Assistant;
        party->members.at(5).rank = EPartyRank::Assistant;
        // Emptying the player pointer is what makes a member count as offline; the member itself
        // stays in the party.
        party->members.at(4).player.Release();
    }
    for (uint64_t seed : {1ull, 2ull, 12345ull, 99ull}) {
        LOCK stripe(party->GetMutex());
        // The departing member is built here under id 77, which is not in the party, so the
        // function works on what it is given and needs no entry for it.
        Party::Member_t departing{{}, EPartyRank::Leader, true, 60};
        // The winner of the previous seed was made leader and loot master, so both candidates are
        // set back before the next draw.
        for (uint64_t id : {3, 5}) {
            party->members.at(id).rank = EPartyRank::Assistant;
            party->members.at(id).lootMaster = false;
        }
        const std::vector<Change> changes = party->ReassignRoles(77, departing, seed);
        // Repeats the draw independently: the generator's first output modulo 2 picks from the
        // candidates in id order, so an even output means 3 and an odd one 5.
        const uint64_t want = std::vector<uint64_t>{3, 5}[std::mt19937_64(seed)() % 2];
        // 77 becomes assistant (1), and the same candidate gets both the lead (0) and the loot (5)
        // from a single draw.
        EXPECT_EQ(changes, (std::vector<Change>{{77, 1}, {want, 0}, {want, 5}})) << seed;
        // The departing member is changed in place, so the caller finds it already stripped of
        // both roles.
        EXPECT_EQ(departing.rank, EPartyRank::Assistant);
        EXPECT_FALSE(departing.lootMaster);
    }
    // A loot master alone goes to the in-world leader before anyone else.
    LOCK stripe(party->GetMutex());
    // The rounds above gave the lead to others, so the rank of member 1 is set explicitly for this
    // case.
    party->members.at(1).rank = EPartyRank::Leader;
    Party::Member_t master{{}, EPartyRank::Member, true, 60};
    // A plain member that held only the loot role causes a single change, and the leader's own
    // rank is not announced again.
    EXPECT_EQ(party->ReassignRoles(77, master, 5), (std::vector<Change>{{1, 5}}));
    // With nobody in the world, nobody leads.
    for (auto& [id, member] : party->members)
        member.player.Release();
    Party::Member_t leader{{}, EPartyRank::Leader, false, 60};
    // The leader still steps down although nobody can follow, so a party may be without a leader
    // until someone arrives.
    EXPECT_EQ(party->ReassignRoles(77, leader, 5), (std::vector<Change>{{77, 1}}));
}

TEST_F(PartyTest, OfflineAndArrival) {
    SharedPointer<Party> party = PartyOf(2);
    SharedPointer<Player_t> a = ById(1), b = ById(2);
    // The member keeps its place; only its player pointer is emptied, as the next check shows.
    party->SetMemberOffline(1);
    EXPECT_FALSE(party->members.at(1).player);
    const Seen_t other = Seen(*b);
    // Losing the leader moves the lead to the one still in the world, told as 1 becoming assistant
    // and 2 becoming leader.
    EXPECT_EQ(other.changes, (std::vector<Change>{{1, 1}, {2, 0}}));
    EXPECT_EQ(other.characterEvents, (std::vector<std::pair<uint8_t, uint64_t>>{{2, 1}}));
    party->SetMemberOffline(2);
    EXPECT_EQ(party->members.at(2).rank, EPartyRank::Assistant); // nobody left to lead
    // The first to arrive leads.
    {
        LOCK lock(a->GetMutex());
        // The arriving player finds nobody leading and takes the lead back, although it had been
        // demoted to assistant.
        Party::ArriveInWorld(a);
    }
    EXPECT_EQ(party->members.at(1).rank, EPartyRank::Leader);
    EXPECT_EQ(party->members.at(1).player.get(), a.get());
    // The arriving player is sent the whole party with its own new rank already in it, so the
    // promotion comes before the sending.
    EXPECT_EQ(Seen(*a).changes, (std::vector<Change>{{1, 0}, {2, 1}}));
    {
        LOCK lock(b->GetMutex());
        Party::ArriveInWorld(b);
    }
    // Member 1 leads by now, so the second arrival changes no rank.
    EXPECT_EQ(party->members.at(2).rank, EPartyRank::Assistant);
}

TEST_F(PartyTest, SharedTeleporterMasks) {
    SharedPointer<Party> party = PartyOf(2);
    const SpaceLocationKey location{{1, -2, 3}, 4};
    Database::MarkerEntry_t marker;
    marker.rowId = 9;
    marker.text = "gate";
    marker.kind = Database::kTeleporterMarker;
    marker.position = {1.5, 2, 3};
    marker.blockPosition = {10, 20, 30};
    marker.value7 = 7;
    marker.value8 = 8;
    // Held to the end of the test, since sharing and releasing both work on the party's shared
    // maps.
    LOCK stripe(party->GetMutex());
    party->AddSharedTeleporter(location, marker, 0);
    party->AddSharedTeleporter(location, marker, 1); // shown once
    // Empties the first member's queues as well, so that the deletion is later the only marker
    // packet found there.
    TakeSent(*ById(1));
    const Seen_t shown = Seen(*ById(2));
    ASSERT_EQ(shown.markers.size(), 1u);
    // Form 1 and the location, then kind 2 for a shared teleporter. Zero stands after the
    // position, and no text is sent at all.
    EXPECT_EQ(shown.markers[0], Wire()
                                    .U8(1).I64(1).I64(-2).I64(3).U64(4)
                                    .U8(2).U64(9).F64(1.5).F64(2).F64(3).U64(0).U64(7).U64(8)
                                    .bytes);
    // A mask with one bit for each slot that shares the teleporter: slots 0 and 1 give 1 + 2 = 3.
    EXPECT_EQ(party->sharedTeleporters.begin()->second.slots, 3u);
    // The party's copy drops the "gate" the marker was given, matching the payload without text.
    EXPECT_EQ(party->sharedMarkers.at(location).at(9).text, "");

    // Takes bit 0 out of the mask, leaving 2, so the teleporter stays on the members' maps.
    party->ReleaseSharedTeleporter(location, marker, 0);
    EXPECT_TRUE(Seen(*ById(2)).markers.empty()); // slot 1 still holds it
    party->ReleaseSharedTeleporter(location, marker, 1);
    // The mask has reached 0: the members get form 2 with the marker id, and both maps lose their
    // entries instead of keeping empty ones.
    EXPECT_EQ(Seen(*ById(1)).markers, std::vector<std::vector<uint8_t>>{Wire().U8(2).I64(1).I64(-2).I64(3).U64(4).U64(9).bytes});
    EXPECT_TRUE(party->sharedTeleporters.empty());
    EXPECT_TRUE(party->sharedMarkers.empty());

    // Slots from 50 on never share.
    party->AddSharedTeleporter(location, marker, 50);
    EXPECT_TRUE(party->sharedTeleporters.empty());
}


TEST_F(PartyTest, LeavingTheWorldEndsAnInvitationAndTheStay) {
    EmptyPlayerStore rows; // saves find no row: the save still does its party half
    ScopedHost<PlayerStore> host(rows);
    // An invited player who leaves declines: the party of its creator alone goes.
    SharedPointer<Player_t> a = Player(1), guest = Player(9);
    ASSERT_EQ(Party::Invite(a, guest), Party::EInvite::Invited);
    uint64_t lonelyId = 0;
    {
        LOCK lock(a->GetMutex());
        lonelyId = a->social.party->partyId;
    }
    // Set before the save, which is then the save of a player leaving the world and also ends its
    // party business.
    guest->loginState = ELoginState::Gone;
    Player_t::Save(guest);
    // Leaving has the effect of declining: the creator was alone, so the party disappears from the
    // lookup and from the table.
    EXPECT_FALSE(Party::Get(lonelyId));
    EXPECT_FALSE(PartyRowExists(lonelyId));
    {
        LOCK lock(guest->GetMutex());
        EXPECT_FALSE(guest->social.invitation);
    }
    {
        LOCK lock(a->GetMutex());
        // Leaves the creator without a party whatever it still held, so that the next invitation
        // starts a new one.
        a->social.party.Release();
    }
    TakeSent(*a);

    // A member who leaves goes offline in its party: the roles move, the others hear it.
    SharedPointer<Party> party;
    SharedPointer<Player_t> b = Player(2);
    ASSERT_EQ(Party::Invite(a, b), Party::EInvite::Invited);
    {
        LOCK lock(b->GetMutex());
        ASSERT_TRUE(Party::Join(b));
        // Keeps the party in a local pointer, so its members can be inspected after the leader has
        // gone.
        party = b->social.party;
    }
    TakeSent(*b);
    a->loginState = ELoginState::Gone;
    Player_t::Save(a);
    // The entry of member 1 is still there, without a player: leaving the world is not leaving the
    // party.
    EXPECT_FALSE(party->members.at(1).player);
    const Seen_t told = Seen(*b);
    // The same changes as when a member is set offline directly, here reached through the save.
    EXPECT_EQ(told.changes, (std::vector<Change>{{1, Party::kChangeAssistant}, {2, Party::kChangeLeader}}));
    EXPECT_EQ(told.characterEvents, (std::vector<std::pair<uint8_t, uint64_t>>{{2, 1}}));
}

} // namespace
