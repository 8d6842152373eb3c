/*
 * Runs the friend and ignore lists of players against the database tables: a case stores
 * characters as rows, brings some of them into the world, calls the list operations, and compares
 * the rows left behind with the packets queued. Reading a player's packets also empties its
 * queues, so a check sees just what was sent since the last reading. The store is attached to the
 * tables before a list is opened, and teardown closes the lists before it detaches the store.
 */
#include "world/players/Friends.h"

#include <gtest/gtest.h>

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
#include "tests/support/WireBytes.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Party.h"
#include "world/players/PartyHosts.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"

namespace {

using InventoryTest::TakeSent;
using Database::CharacterKey_t;

// Repeats one number in all eight parts, so key[0] is enough to recognise a character in
// FriendRows, and FriendBytes can write the same word eight times.
CharacterKey_t KeyOf(uint64_t n) { return {n, n, n, n, n, n, n, n}; }

// SetUp gives the second species faction 101, one above kOurFaction, so characters of the two
// species belong to different factions.
constexpr uint64_t kOurSpecies = 5, kTheirSpecies = 6, kOurFaction = 100;

// What a player was sent on the friend queue: friend data payloads, error codes, and the
// character events (code, id).
struct Told_t {
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint32_t> errors;
    std::vector<std::pair<uint8_t, uint64_t>> events;
};

// Takes the packets of all queues but reads only queue 3; whatever waited on the others is
// dropped. A test that needs both the data and the errors of one step must keep a single result,
// since a second call finds the queues empty.
Told_t Told(Player_t& player) {
    Told_t told;
    const auto sent = TakeSent(player);
    for (const auto& packet : sent[3]) {
        if (dynamic_cast<NetworkPacketFriendData*>(packet.get()))
            told.data.push_back(Payload(*packet));
        else if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(packet.get()))
            told.errors.push_back(error->errorCode);
        else if (auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packet.get()))
            told.events.push_back({event->eventCode, event->value});
    }
    return told;
}

// Expected payload for one friend. Kind 1 is an added friend who is not in the world, kind 3 one
// who is; a level change has its own short form, built in the test itself.
std::vector<uint8_t> FriendBytes(uint8_t kind, uint64_t id, uint64_t key, const std::string& name,
                                 const std::string& note, uint64_t species, uint8_t level) {
    Wire w;
    w.U8(kind).U64(id);
    for (int i = 0; i < 8; ++i)
        w.U64(key);
    return w.Zero(name).Zero(note).U64(species).U8(level).bytes;
}

class FriendsTest : public FreshWorld {
protected:
    void SetUp() override {
        FreshWorld::SetUp();
        // Comes after the base SetUp and before the first Online, because opening a list reads
        // through the store.
        store.AttachTables(&tables);
        Species::DefinePlayable(kOurSpecies, {}, {}, kOurFaction);
        Species::DefinePlayable(kTheirSpecies, {}, {}, kOurFaction + 1);
    }
    // Closing a list can queue offline events for other players, so all lists are closed before
    // the queues are emptied and the players released. The store stays attached until that is
    // over.
    void TearDown() override {
        for (const SharedPointer<Player_t>& p : players) {
            LOCK lock(p->GetMutex());
            if (auto* list = dynamic_cast<FriendList*>(p->social.friendList.get()))
                list->Close();
            p->social = {};
        }
        // A loop of its own: closing a later player's list may have queued an event for one that
        // the first loop had already passed.
        for (const SharedPointer<Player_t>& p : players)
            TakeSent(*p);
        players.clear();
        Species::ResetPlayable();
        store.AttachTables(nullptr);
        FreshWorld::TearDown();
    }

    // Returns the result of Insert, which the tests use as the character id. `flags` ends up in
    // the PlaceKind column, where the ignore test sets the bit that exempts a character.
    uint64_t AddCharacter(const std::string& name, uint64_t key, uint64_t species, uint8_t level = 1, uint64_t flags = 0) {
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::PlaceKind>(c) = flags;
        std::get<Database::Columns::Players::Level>(c) = level;
        std::get<Database::Columns::Players::SpeciesId>(c) = species;
        std::get<Database::Columns::Players::Name>(c) = name;
        std::get<Database::Columns::Players::Key>(c) = KeyOf(key);
        DatabaseWriteTransaction write;
        return tables.players->Insert(write, std::move(c));
    }
    // Character `id` (key `key`) enters the world: its lists are opened as at its first spawn.
    SharedPointer<Player_t> Online(uint64_t id, uint64_t key) {
        SharedPointer<Player_t> p = PlayerInWorld(id, {});
        // Recorded at once, so that TearDown closes this player's list even when the test stops
        // early.
        players.push_back(p);
        LOCK lock(p->GetMutex());
        p->characterKey = KeyOf(key);
        // Set on the player whatever species the stored row has: a player brought in here belongs
        // to kOurFaction.
        p->speciesRecord->speciesId = kOurSpecies;
        p->social.ignoreListHolder = SharedPointer<PlayerIgnoreList_t>(new PlayerIgnoreList_t(p));
        p->social.friendList = SharedPointer<SocialList_t>(FriendList::Open(p));
        p->social.ignoreList = SharedPointer<SocialList_t>(SharedPointer<IgnoreList>(new IgnoreList(p)));
        return p;
    }
    // A cast to a reference throws std::bad_cast on a wrong list type, so the test fails there
    // instead of going on with a null pointer.
    static FriendList& Friends(Player_t& p) { return dynamic_cast<FriendList&>(*p.social.friendList); }
    static IgnoreList& Ignores(Player_t& p) { return dynamic_cast<IgnoreList&>(*p.social.ignoreList); }
    // Renders each row as owner:key:name:note. Bob without a note in the list of character 1 gives
    // "1:2:Bob:".
    std::vector<std::string> FriendRows() {
        std::vector<std::string> rows;
        for (const auto& [id, row] : tables.friends->GetRows()) {
            const auto& [owner, key, name, note] = row.columns;
            rows.push_back(std::to_string(owner) + ":" + std::to_string(key[0]) + ":" + name + ":" + note);
        }
        return rows;
    }

    Database::TableSocialStore store;
    // Declared after `store` and therefore destroyed before it, so the installed host does not
    // outlive the store it refers to.
    ScopedHost<SocialStore> installed{store};
    std::vector<SharedPointer<Player_t>> players;
};

TEST_F(FriendsTest, AddByNameChecksTheCharacterAndItsFaction) {
    const uint64_t a = AddCharacter("Ann", 1, kOurSpecies), b = AddCharacter("Bob", 2, kOurSpecies, 7);
    AddCharacter("Cid", 3, kTheirSpecies);
    AddCharacter("Dax", 4, 99); // no playable species of that id
    SharedPointer<Player_t> ann = Online(a, 1);
    TakeSent(*ann);
    LOCK lock(ann->GetMutex());
    struct Case { const char* name; uint32_t error; };
    // A foreign faction, a species without a faction and an unknown name share error 58; one's own
    // name gives 59. The lower-case "ann" still finds Ann.
    for (const Case& c : std::initializer_list<Case>{{"Cid", 58}, {"Dax", 58}, {"Nobody", 58}, {"ann", 59}}) {
        Friends(*ann).AddByName(c.name);
        const Told_t told = Told(*ann);
        EXPECT_EQ(told.errors, std::vector<uint32_t>{c.error}) << c.name;
        EXPECT_TRUE(told.data.empty()) << c.name;
    }
    EXPECT_TRUE(FriendRows().empty());

    // The name matches without regard to case, and both packet and row carry the stored spelling.
    // Bob is not in the world, so his kind is 1 and his level 7 comes from his row.
    Friends(*ann).AddByName("BOB");
    EXPECT_EQ(Told(*ann).data, std::vector<std::vector<uint8_t>>{FriendBytes(1, b, 2, "Bob", "", kOurSpecies, 7)});
    EXPECT_EQ(FriendRows(), std::vector<std::string>{std::to_string(a) + ":2:Bob:"});
    // Again: the notice again, nothing else.
    Friends(*ann).AddByName("Bob");
    EXPECT_EQ(Told(*ann).data.size(), 1u);
    EXPECT_EQ(FriendRows().size(), 1u);

    Friends(*ann).SetNote(KeyOf(2), "met at the well");
    EXPECT_EQ(FriendRows(), std::vector<std::string>{std::to_string(a) + ":2:Bob:met at the well"});
    // A note that is not valid text, or too long, is not kept, in the list nor in the row.
    for (const std::string& note : {std::string("\xFF"), std::string(501, 'n'), std::string("a\0b", 3)}) {
        // 0xFF occurs nowhere in UTF-8. The length 3 given for "a\0b" matters, since a string
        // built from the bare literal would end at the zero byte.
        Friends(*ann).SetNote(KeyOf(2), note);
        EXPECT_EQ(Friends(*ann).Entries().at(KeyOf(2)).note, "met at the well");
    }
    EXPECT_EQ(FriendRows(), std::vector<std::string>{std::to_string(a) + ":2:Bob:met at the well"});
    Friends(*ann).Update(KeyOf(2), "Robert", "renamed");
    EXPECT_EQ(Friends(*ann).Entries().at(KeyOf(2)).name, "Robert");
    EXPECT_EQ(FriendRows(), std::vector<std::string>{std::to_string(a) + ":2:Robert:renamed"});
    Friends(*ann).Remove(KeyOf(9)); // not listed: nothing
    Friends(*ann).Remove(KeyOf(2));
    EXPECT_TRUE(FriendRows().empty());
    // The last reading was after the second add, so this also shows that SetNote, Update and
    // Remove sent no friend data.
    EXPECT_TRUE(Told(*ann).data.empty());
}

TEST_F(FriendsTest, WatchersHearOnlineLevelAndOffline) {
    const uint64_t a = AddCharacter("Ann", 1, kOurSpecies), b = AddCharacter("Bob", 2, kOurSpecies, 7);
    const uint64_t c = AddCharacter("Cat", 3, kOurSpecies);
    SharedPointer<Player_t> ann = Online(a, 1), cat = Online(c, 3);
    {
        LOCK lock(ann->GetMutex());
        Friends(*ann).AddByName("Bob");
    }
    {
        LOCK lock(cat->GetMutex());
        Friends(*cat).AddByName("Bob");
    }
    // Removes the notices of the two adds, leaving only what Bob's arrival causes.
    TakeSent(*ann);
    TakeSent(*cat);

    SharedPointer<Player_t> bob = Online(b, 2);
    for (Player_t* watcher : {ann.get(), cat.get()})
        EXPECT_EQ(Told(*watcher).events, (std::vector<std::pair<uint8_t, uint64_t>>{{33, b}}));
    EXPECT_TRUE(FriendList::IsOnline(b));

    // A level change is sent as kind 4, the id and the new level, without key or names.
    Friends(*bob).NotifyLevel(8);
    EXPECT_EQ(Told(*ann).data, std::vector<std::vector<uint8_t>>{Wire().U8(4).U64(b).U8(8).bytes});

    // A list opened while its friend is online shows it online (kind 3).
    {
        LOCK lock(cat->GetMutex());
        dynamic_cast<FriendList&>(*cat->social.friendList).Close();
        TakeSent(*cat);
        cat->social.friendList = SharedPointer<SocialList_t>(FriendList::Open(cat));
    }
    // The level is the stored 7, not the 8 just announced: NotifyLevel tells the watchers but
    // leaves the row as it was.
    EXPECT_EQ(Told(*cat).data, std::vector<std::vector<uint8_t>>{FriendBytes(3, b, 2, "Bob", "", kOurSpecies, 7)});

    Friends(*bob).Close();
    EXPECT_EQ(Told(*ann).events, (std::vector<std::pair<uint8_t, uint64_t>>{{2, b}}));
    EXPECT_FALSE(FriendList::IsOnline(b));
    Friends(*bob).Close(); // once only
    Friends(*bob).NotifyLevel(9);
    EXPECT_TRUE(Told(*ann).events.empty());
    EXPECT_TRUE(Told(*ann).data.empty());

    // Ann no longer lists Bob: she stops watching him.
    {
        LOCK lock(ann->GetMutex());
        Friends(*ann).Remove(KeyOf(2));
    }
    TakeSent(*cat);
    // A second player object for the same character; the first stays in `players` with its list
    // closed.
    SharedPointer<Player_t> bobAgain = Online(b, 2);
    EXPECT_TRUE(Told(*ann).events.empty());
    EXPECT_EQ(Told(*cat).events, (std::vector<std::pair<uint8_t, uint64_t>>{{33, b}}));
}

TEST_F(FriendsTest, IgnoreList) {
    const uint64_t a = AddCharacter("Ann", 1, kOurSpecies);
    AddCharacter("Bob", 2, kTheirSpecies);
    constexpr uint64_t kExempt = 1 << 8;
    AddCharacter("Gm", 5, kOurSpecies, 1, kExempt);
    SharedPointer<Player_t> ann = Online(a, 1);
    TakeSent(*ann);
    LOCK lock(ann->GetMutex());
    // Any faction may be ignored; an exempt character, an unknown name and oneself may not.
    Ignores(*ann).AddByName("Bob");
    // An ignore entry holds 0, the key, the name and the note, but no id, species or level.
    Wire bob;
    bob.U8(0);
    for (int i = 0; i < 8; ++i)
        bob.U64(2);
    EXPECT_EQ(Told(*ann).data, std::vector<std::vector<uint8_t>>{bob.Zero("Bob").Zero("").bytes});
    Ignores(*ann).AddByName("Gm");
    Ignores(*ann).AddByName("Nobody");
    // Reading the data also discards any errors of these two refusals, so the next check sees only
    // the 60 for ignoring oneself.
    EXPECT_TRUE(Told(*ann).data.empty());
    Ignores(*ann).AddByName("Ann");
    EXPECT_EQ(Told(*ann).errors, std::vector<uint32_t>{60});
    ASSERT_EQ(tables.ignore->GetRows().size(), 1u);

    Ignores(*ann).SetNote(KeyOf(2), "loud");
    Ignores(*ann).SendAll();
    Wire noted;
    noted.U8(0);
    for (int i = 0; i < 8; ++i)
        noted.U64(2);
    // Exactly one payload since the last reading: SendAll sent it, and SetNote alone sent none.
    EXPECT_EQ(Told(*ann).data, std::vector<std::vector<uint8_t>>{noted.Zero("Bob").Zero("loud").bytes});
    Ignores(*ann).Remove(KeyOf(2));
    EXPECT_TRUE(tables.ignore->GetRows().empty());
}

} // namespace
