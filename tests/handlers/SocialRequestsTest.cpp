// The party, marker, favourite-planet and friend requests of the client, read from their wire
// forms: what each request changes and what a damaged or early one leaves alone.
#include "handlers/SocialRequests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Host.h"
#include "database/tables/WorldTables.h"
#include "handlers/PartyRequests.h"
#include "handlers/SessionEvents.h"
#include "net/PacketTypes.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/SocialPackets.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PartyTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/Sector.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"
#include "world/players/Friends.h"
#include "world/players/Markers.h"
#include "world/players/Party.h"
#include "world/players/PartyHosts.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"

namespace {

using InventoryTest::TakeSent;
using Bytes = std::vector<uint8_t>;

// Fixture for requests that arrive as client bytes. FromClient builds the packet and hands it to
// the registered handler, after which the tests look at the player, the party or the marker table
// for the effect. Without the three registrations in SetUp no request would reach its handler.
class SocialRequests : public SocialWorld {
protected:
    void SetUp() override {
        SocialWorld::SetUp();
        RegisterSessionEventHandlers();
        RegisterPartyRequestHandlers();
        RegisterSocialRequestHandlers();
        Universe::GetSector({1, 2, 3}); // in memory: the requests' locations name its objects
    }
    void TearDown() override {
        // Drops the sector SetUp put in memory, so which sectors exist depends on the running test
        // alone. MadeUpLocationsAreRefused relies on sector {7, 7, 7} being absent.
        Universe::ResetForTests();
        SocialWorld::TearDown();
    }
    // P picks the packet class that reads the bytes, and type is the wire type put with them. The
    // two must match. The payload goes in as given, so a test can cut it short or let a length
    // field lie.
    template <class P> static void FromClient(const SharedPointer<Player_t>& from, int32_t type, const Bytes& payload) {
        ReceiveFrom<P>(SharedPointer<NetworkPeer>(from), type, payload);
    }
    // An event request is nothing but a 32-bit code. The tests use 150 to accept the pending
    // invitation, 151 to decline it and 152 to leave the party.
    void Event(const SharedPointer<Player_t>& from, uint32_t code) {
        FromClient<NetworkPacketEventReceive>(from, Network::ReceivedType::EventReceive, Wire().U32(code).bytes);
    }
    // Reads the pointer under the player's lock and returns it as a shared pointer, so the party
    // stays alive for the caller after the lock is gone. Empty when the player has no party.
    SharedPointer<Party> PartyOf(const SharedPointer<Player_t>& p) {
        LOCK lock(p->GetMutex());
        return p->social.party;
    }
    // Takes everything out of the player's send queues and keeps the error codes, so packets of
    // other kinds are lost and a second call reports just what was sent since the first.
    std::vector<uint32_t> Errors(Player_t& p) {
        std::vector<uint32_t> out;
        for (const auto& queue : TakeSent(p))
            for (auto* error : SentOf<NetworkPacketErrorCode>(queue))
                out.push_back(error->errorCode);
        return out;
    }
    // Counts the rows of the marker table, not the marker cache.
    size_t Markers() { return tables.marker->GetRows().size(); }

    // Declared before pickHost, which refers to it. Members are destroyed in reverse order, so the
    // host is uninstalled while picks still exists.
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
};

TEST_F(SocialRequests, PartyEventsJoinDeclineLeaveAndKick) {
    SharedPointer<Player_t> a = Player(1), b = Player(2), c = Player(3);
    Event(b, 150); // nothing pending: nothing happens
    EXPECT_FALSE(PartyOf(b));

    // Both invitations go out before either is answered, so the join and the decline below each
    // have to settle their own one.
    ASSERT_EQ(Party::Invite(a, b), Party::EInvite::Invited);
    ASSERT_EQ(Party::Invite(a, c), Party::EInvite::Invited);
    Event(b, 150);
    ASSERT_TRUE(PartyOf(b));
    EXPECT_EQ(PartyOf(b).get(), PartyOf(a).get());
    Event(c, 151);
    EXPECT_FALSE(PartyOf(c));
    // Two invitations were pending; b's join took one and c's decline took the other, 2 - 1 - 1 =
    // 0.
    EXPECT_EQ(PartyOf(a)->pendingInvitations, 0u);

    // Only a kind-4 element of a leader or assistant kicks.
    ASSERT_EQ(Party::Invite(a, c), Party::EInvite::Invited);
    Event(c, 150);
    const SharedPointer<Party> party = PartyOf(a);
    ASSERT_EQ(party->members.size(), 3u);
    // Both requests name character 2, and each fails on one condition: c sends the right kind, 4,
    // but is a plain member, while a leads the party but sends kind 3. The party keeps its three
    // members.
    FromClient<NetworkPacketPartyChange>(c, Network::ReceivedType::PartyChange, Wire().U64(2).U8(4).bytes);
    FromClient<NetworkPacketPartyChange>(a, Network::ReceivedType::PartyChange, Wire().U64(2).U8(3).bytes);
    EXPECT_EQ(party->members.size(), 3u);
    // Leader and kind 4 together: b goes from the member map, which is keyed by character id, and
    // its own party pointer is cleared as well.
    FromClient<NetworkPacketPartyChange>(a, Network::ReceivedType::PartyChange, Wire().U64(2).U8(4).bytes);
    EXPECT_EQ(party->members.count(2), 0u);
    EXPECT_FALSE(PartyOf(b));

    // A player out of the world neither joins nor leaves.
    c->loginState = ELoginState::AccountLoggedIn;
    Event(c, 152);
    EXPECT_TRUE(PartyOf(c));
    c->loginState = ELoginState::InWorld;
    Event(c, 152);
    EXPECT_FALSE(PartyOf(c));
    EXPECT_FALSE(PartyOf(a)); // two left, one leaves: disbanded
}

TEST_F(SocialRequests, AJoinThatFailsIsAnsweredWithError100) {
    SharedPointer<Player_t> a = Player(1), b = Player(2), c = Player(3);
    ASSERT_EQ(Party::Invite(a, b), Party::EInvite::Invited);
    // One invitation at a time: a's is still unanswered, so c's is refused and b's pending one
    // remains a's.
    ASSERT_EQ(Party::Invite(c, b), Party::EInvite::AlreadyInvited);
    // b joins another party first: its old invitation can no longer be taken.
    {
        LOCK lock(b->GetMutex());
        // Set directly instead of through an accepted invitation, so that b is in a party while
        // the invitation from a is still pending.
        b->social.party = SharedPointer<Party>(new Party(999));
    }
    // Empties b's queues of whatever the invitations sent, so the errors read below can only
    // answer the join.
    TakeSent(*b);
    Event(b, 150);
    EXPECT_EQ(Errors(*b), std::vector<uint32_t>{100});
    LOCK lock(b->GetMutex());
    // The party was put in by hand, so it is taken out by hand before the fixture is torn down.
    b->social.party.Release();
}

// A marker request: the operation byte, the location, then the operation's fields.
Bytes MarkerRequest(uint8_t operation, const Bytes& fields) {
    // The location is sector {1, 2, 3}, object 4, in the sector SetUp loads, so a refusal is not
    // due to the place. The tests use operation 0 to rename, 1 to add, 2 to delete and 7 to list.
    // The fields begin after 1 + 3 * 8 + 8 = 33 bytes.
    return Wire().U8(operation).I64(1).I64(2).I64(3).U64(4).Raw(fields).bytes;
}

TEST_F(SocialRequests, MarkerRequestsReadOnlyWhatThePayloadHolds) {
    SharedPointer<Player_t> p = Player(7);
    const int32_t type = Network::ReceivedType::Markers;
    // An add holds three position doubles, the text length and the text. This complete one has to
    // succeed, because the cases below work on its row.
    FromClient<NetworkPacketMarkers>(p, type, MarkerRequest(1, Wire().F64(1).F64(2).F64(3).U64(4).Text("camp").bytes));
    ASSERT_EQ(Markers(), 1u);
    const uint64_t id = tables.marker->GetRows().begin()->first;
    // Looks the row up anew at each call, since the cases change it. Map's at throws once the row
    // is deleted.
    auto text = [&] { return std::get<Database::Columns::Marker::Text>(tables.marker->GetRows().at(id).columns); };

    // markers and text are the state after the request, not its effect alone: the cases share one
    // marker and depend on their order. The text stays "camp" until the zero-ended rename makes it
    // "home", and the delete has to come last.
    struct Case { const char* what; Bytes payload; size_t markers; std::string text; };
    // A text length of -1 means that the text runs to a zero byte, so "junk" after the zero of
    // "home" is ignored. Any other length must fit: 5 with the three bytes of "abc" is two too
    // many. The length ~0 >> 1 is the largest that is still positive as a signed number, so it is
    // not mistaken for the zero-ended form.
    for (const Case& c : std::vector<Case>{
             {"a rename whose text runs past the payload", MarkerRequest(0, Wire().U64(id).U64(5).Text("abc").bytes), 1, "camp"},
             {"an add without its position", MarkerRequest(1, Wire().F64(1).bytes), 1, "camp"},
             {"an add with a text length past the end", MarkerRequest(1, Wire().F64(1).F64(2).F64(3).U64(~uint64_t(0) >> 1).bytes), 1, "camp"},
             {"a zero-ended rename", MarkerRequest(0, Wire().U64(id).I64(-1).Zero("home").Text("junk").bytes), 1, "home"},
             {"a zero-ended rename without its zero", MarkerRequest(0, Wire().U64(id).I64(-1).Text("lost").bytes), 1, "home"},
             {"a delete cut short", MarkerRequest(2, Wire().U32(0).bytes), 1, "home"},
             {"an unknown operation", MarkerRequest(5, Wire().U64(id).bytes), 1, "home"},
             {"a location cut short", Wire().U8(2).U64(1).bytes, 1, "home"},
             {"a control byte is valid text", MarkerRequest(0, Wire().U64(id).U64(2).Text("\x01x").bytes), 1, "\x01x"},
             {"a delete", MarkerRequest(2, Wire().U64(id).bytes), 0, ""},
         }) {
        FromClient<NetworkPacketMarkers>(p, type, c.payload);
        EXPECT_EQ(Markers(), c.markers) << c.what;
        if (c.markers) {
            EXPECT_EQ(text(), c.text) << c.what;
        }
    }
    // The list of a location: form 0 with its markers.
    TakeSent(*p);
    FromClient<NetworkPacketMarkers>(p, type, MarkerRequest(7, {}));
    const auto sent = TakeSent(*p);
    ASSERT_EQ(sent[2].size(), 1u);
    // The last case deleted the only marker, so the answer ends after the form byte and the
    // location, with no marker entry behind them.
    EXPECT_EQ(Payload(*sent[2][0]), Wire().U8(0).I64(1).I64(2).I64(3).U64(4).bytes);
}

TEST_F(SocialRequests, FavouriteRequests) {
    SharedPointer<Player_t> p = Player(7);
    {
        LOCK lock(p->GetMutex());
        MarkerManager::LoadFavoritePlanets(p);
    }
    const int32_t type = Network::ReceivedType::FavoritePlanets;
    // Operation 0 adds. Unlike a marker's text, this one has neither a length before it nor a zero
    // after it: it is the rest of the payload.
    FromClient<NetworkPacketFavoritePlanets>(p, type, Wire().U8(0).I64(1).I64(2).I64(3).U64(4).Text("Home").bytes);
    const SpaceLocationKey location{{1, 2, 3}, 4};
    {
        LOCK lock(p->GetMutex());
        EXPECT_EQ(p->progress.favoritePlanets.at(location).text, "Home");
    }
    FromClient<NetworkPacketFavoritePlanets>(p, type, Wire().U8(3).I64(1).I64(2).I64(3).U64(4).bytes); // unknown
    // Operation 1 removes the favourite and needs no text, the location being its key.
    FromClient<NetworkPacketFavoritePlanets>(p, type, Wire().U8(1).I64(1).I64(2).I64(3).U64(4).bytes);
    LOCK lock(p->GetMutex());
    EXPECT_EQ(p->progress.favoritePlanets.count(location), 0u);
}

// Markers and favourites belong to space objects: a request naming a location where none is (a
// sector not in memory, an index past its sector's objects, free space) is dropped, and neither
// the table, the marker cache nor the favourites keep anything of it.
TEST_F(SocialRequests, MadeUpLocationsAreRefused) {
    SharedPointer<Player_t> p = Player(7);
    {
        LOCK lock(p->GetMutex());
        MarkerManager::LoadFavoritePlanets(p);
    }
    // Object indexes start at 0, so the size is the first index that names nothing. The sector is
    // found because SetUp loaded it.
    const uint64_t pastTheList = Universe::FindSector({1, 2, 3})->GetObjects().size();
    const SpaceLocationKey named{{1, 2, 3}, 4};
    for (const SpaceLocationKey& where : {SpaceLocationKey{{7, 7, 7}, 0}, SpaceLocationKey{{1, 2, 3}, pastTheList},
                                          kFreeSpaceLocationKey}) {
        const Bytes location = Wire().I64(where.x.x).I64(where.x.y).I64(where.x.z).U64(where.y).bytes;
        FromClient<NetworkPacketMarkers>(p, Network::ReceivedType::Markers,
                                         Wire().U8(1).Raw(location).F64(1).F64(2).F64(3).U64(1).Text("x").bytes);
        // Asking for the list of such a location gets no answer either, not even an empty list;
        // queue 2 is where a list would arrive.
        FromClient<NetworkPacketMarkers>(p, Network::ReceivedType::Markers, Wire().U8(7).Raw(location).bytes);
        FromClient<NetworkPacketFavoritePlanets>(p, Network::ReceivedType::FavoritePlanets,
                                                 Wire().U8(0).Raw(location).Text("Nowhere").bytes);
        EXPECT_EQ(Markers(), 0u);
        EXPECT_TRUE(TakeSent(*p)[2].empty());
        LOCK lock(p->GetMutex());
        EXPECT_TRUE(p->progress.favoritePlanets.empty());
        // The cache is asked apart from the table, by character id 7, because a marker could be
        // left in one and not in the other.
        EXPECT_TRUE(MarkerManager::TeleportersOf(7).empty());
    }
    EXPECT_FALSE(Universe::FindSector({7, 7, 7})) << "a request generates no sector";

    // The same requests at a space object are kept.
    FromClient<NetworkPacketFavoritePlanets>(p, Network::ReceivedType::FavoritePlanets,
                                             Wire().U8(0).I64(1).I64(2).I64(3).U64(4).Text("Home").bytes);
    FromClient<NetworkPacketMarkers>(p, Network::ReceivedType::Markers,
                                     MarkerRequest(1, Wire().F64(1).F64(2).F64(3).U64(1).Text("x").bytes));
    EXPECT_EQ(Markers(), 1u);
    LOCK lock(p->GetMutex());
    EXPECT_EQ(p->progress.favoritePlanets.at(named).text, "Home");
}

TEST_F(SocialRequests, ListRequestsNeedTheirListAndTheWorld) {
    SharedPointer<Player_t> p = Player(7);
    {
        LOCK lock(p->GetMutex());
        // The same eight words of 7 are built as wire bytes in own further down, which makes the
        // player the target of its own ignore request.
        p->characterKey = {7, 7, 7, 7, 7, 7, 7, 7};
    }
    // No friend list yet: the friend requests do nothing (no error for an unknown name either).
    FromClient<NetworkPacketAddFriendByName>(p, Network::ReceivedType::AddFriend, Wire().Zero("Nobody").bytes);
    EXPECT_TRUE(Errors(*p).empty());
    {
        LOCK lock(p->GetMutex());
        p->social.ignoreListHolder = SharedPointer<PlayerIgnoreList_t>(new PlayerIgnoreList_t(p));
        p->social.ignoreList = SharedPointer<SocialList_t>(SharedPointer<IgnoreList>(new IgnoreList(p)));
    }
    Wire own;
    for (int i = 0; i < 8; ++i)
        own.U64(7);
    // Out of the world: the ignore requests do nothing; in it, ignoring oneself is error 60.
    p->loginState = ELoginState::AccountLoggedIn;
    FromClient<NetworkPacketEditFriend>(p, Network::ReceivedType::IgnoreNote, Wire(own).Zero("x").bytes);
    EXPECT_TRUE(Errors(*p).empty());
    p->loginState = ELoginState::InWorld;
    {
        LOCK lock(p->GetMutex());
        // Add is called on the list itself, so the error comes from the list's own check of the
        // key. The cast is to a reference and throws if the player's list is of another type.
        dynamic_cast<IgnoreList&>(*p->social.ignoreList).Add(p->characterKey, "me", true);
    }
    EXPECT_EQ(Errors(*p), std::vector<uint32_t>{60});
}

} // namespace
