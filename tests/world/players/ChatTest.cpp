// Chat: the name registry, the escaping and name tokens of the lines, the garbling of other
// factions' speech, and the routing of speech, whispers and the channels.
#include <gtest/gtest.h>

#include "core/JobManager.h"
#include "core/Random.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/ChatTestSupport.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerSocial.h"

namespace {

using Lines_t = std::vector<SentLine_t>;

// ---- the name registry ------------------------------------------------------------------------

TEST_F(ChatPlayers, NamesAreFoundInAnyCaseAndOnlyWhileInTheWorld) {
    // Make lists the player through RegisterPlayerName, so the lookups below work on a real
    // registry entry.
    const SharedPointer<Player_t> ann = Make(1, "Ann", 1);
    // The last spelling has a blank on either side, so the lookup has to ignore surrounding blanks
    // as well as case.
    for (const char* name : {"Ann", "ANN", "aNn", " ann "})
        EXPECT_EQ(FindPlayerByName(name).get(), ann.get()) << name;
    EXPECT_FALSE(FindPlayerByName("Anna"));
    EXPECT_FALSE(FindPlayerByName(""));

    // Only the state changes and the name stays registered, so the lookup itself has to check the
    // state of the player it finds.
    ann->loginState = ELoginState::LeavingWorld;
    EXPECT_FALSE(FindPlayerByName("ann")) << "a player on his way out is not there";
}

TEST_F(ChatPlayers, ARelogReplacesTheNameAndTheOldSessionCannotTakeItAway) {
    const SharedPointer<Player_t> first = Make(1, "Ann", 1);
    const SharedPointer<Player_t> second = Make(2, "ANN", 1);
    EXPECT_EQ(FindPlayerByName("ann").get(), second.get());
    // "Ann" and "ANN" share one entry, so the second registration replaces the first instead of
    // adding to it.
    EXPECT_EQ(CountNamedPlayers(), 1u);

    // Both sessions have the same name apart from case. The removal must therefore compare the
    // player object, because removing by name alone would unlist the session that took over.
    UnregisterPlayerName(*first);
    EXPECT_EQ(FindPlayerByName("ann").get(), second.get()) << "the old object's leave removes only its own entry";
    UnregisterPlayerName(*second);
    EXPECT_FALSE(FindPlayerByName("ann"));
    // The fixture's destructor relies on this too: it unregisters the players it made, including
    // those a test has already taken out.
    UnregisterPlayerName(*second); // nothing to remove
    EXPECT_EQ(CountNamedPlayers(), 0u);
}

TEST_F(ChatPlayers, LeavingTheWorldTakesTheNameOut) {
    const SharedPointer<Player_t> ann = Make(1, "Ann", 1);
    LOCK lock(ann->GetMutex());
    Player_t::Logout(ann, lock);
    lock.Unlock();
    // The test never calls UnregisterPlayerName, so an empty registry here shows that Logout
    // removed the entry.
    EXPECT_EQ(CountNamedPlayers(), 0u);
    JobManager::Stop(); // drops the save the logout queued: no store here
}

TEST_F(ChatPlayers, BroadcastReachesEveryListedPlayerOnce) {
    BroadcastSystemMessage("SERVER_SHUTDOWN_M|t=5"); // nobody listed: nothing to send
    const SharedPointer<Player_t> ann = Make(1, "Ann", 1);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 2);
    BroadcastSystemMessage("SERVER_SHUTDOWN_M|t=5");
    // Lines empties the queues and the whole list is compared, so a second copy of the broadcast
    // would fail here.
    EXPECT_EQ(Lines(*ann), Lines_t{System("SERVER_SHUTDOWN_M|t=5")});
    EXPECT_EQ(Lines(*bob), Lines_t{System("SERVER_SHUTDOWN_M|t=5")});
}

// ---- texts and tokens ------------------------------------------------------------------------

TEST(ChatText, EscapingAndSpokenText) {
    struct Case { const char* in; const char* out; };
    // Each special character becomes a percent sign and a digit. The percent sign is escaped too,
    // so text that already looks escaped survives: in "%0?|" the % becomes %0, the 0 stays, ?
    // becomes %2 and | becomes %3, which gives "%00%2%3".
    for (const Case& c : std::initializer_list<Case>{{"a=b%", "a%1b%0"},
                                                     {"<GM>Ann", "%4GM%5Ann"},
                                                     {"%0?|", "%00%2%3"},
                                                     {"plain", "plain"}})
        EXPECT_EQ(Chat::EscapeMessageParameter(c.in), c.out) << c.in;
    // The number before the bar is the length of the display name, 3 for "Ann" and 7 for
    // "<GM>Ann". It tells where the name ends, since nothing separates name and words: the blank
    // in the second case comes from the text itself.
    EXPECT_EQ(Chat::SpokenText(Chat::DisplayName("Ann", 0), "hi"), "3|Annhi");
    EXPECT_EQ(Chat::SpokenText(Chat::DisplayName("Ann", 4), " hi"), "7|<GM>Ann hi");
    EXPECT_EQ(Chat::DisplayName("Ann", 2), "<GM>Ann");
    // The tag does not simply start at some rank: 2 and 4 carry it, 0 and 6 do not.
    EXPECT_EQ(Chat::DisplayName("Ann", 6), "Ann");
}

TEST(ChatText, NameTokens) {
    struct Case {
        const char* line;
        // Index where reading starts; 3 is just past "/w ".
        size_t from;
        // Whether the caller accepts the marker "<*>" in front of the token. Without that it is
        // still skipped, but not reported.
        bool markerIn;
        const char* token;
        // Index where reading stops, which is the blank after the token or the end of the line. In
        // "/w Bob hi" the name fills 3 to 5, so it is 6.
        size_t position;
        bool markerOut;
    };
    // A backslash keeps a following blank or backslash as part of the token; before another
    // character both are dropped, so a\xb reads as "ab". A backslash at the very end is left
    // unread, which is why that case stops at 5 in a line of 6 characters. An incomplete marker
    // such as "<*" is ordinary text.
    for (const Case& c : std::initializer_list<Case>{
             {"/w Bob hi", 3, false, "Bob", 6, false},
             {"/w   Bob", 3, false, "Bob", 8, false},
             {"/w Jo\\ Ann hi", 3, false, "Jo Ann", 10, false},
             {"/w a\\\\b c", 3, false, "a\\b", 7, false},
             {"/w a\\xb c", 3, false, "ab", 7, false},
             {"/w ab\\", 3, false, "ab", 5, false},
             {"/w <*>Bob hi", 3, true, "Bob", 9, true},
             {"/w <*>Bob hi", 3, false, "Bob", 9, false},
             {"/w Bob hi", 3, true, "Bob", 6, false},
             {"/w <*", 3, true, "<*", 5, false},
         }) {
        size_t position = c.from;
        std::string token;
        bool marker = c.markerIn;
        Chat::ReadChatToken(c.line, position, token, marker);
        EXPECT_EQ(token, c.token) << c.line;
        EXPECT_EQ(position, c.position) << c.line;
        EXPECT_EQ(marker, c.markerOut) << c.line;
    }
    size_t position = 0;
    std::string name;
    Chat::ReadTargetName("<*>anything", position, name);
    EXPECT_EQ(name, "") << "the marker names the sender";
}

TEST(ChatText, GarblingKeepsBlanksAndTheKindOfEachLetter) {
    XOrShift_RNG_64 rng(12345);
    const std::string garbled = Chat::GarbleWords("Hello World", rng);
    ASSERT_EQ(garbled.size(), 11u);
    // The consonants leave out h and y, which makes 19 of them beside 5 vowels. Both lists are
    // lower case, so the capital H and W must also come out as lower-case consonants.
    const std::string vowels = "aeiou", consonants = "bcdfgjklmnpqrstvwxz";
    for (size_t i = 0; i < garbled.size(); ++i) {
        const char was = "Hello World"[i];
        if (was == ' ')
            EXPECT_EQ(garbled[i], ' ');
        else if (was == 'e' || was == 'o')
            EXPECT_NE(vowels.find(garbled[i]), std::string::npos) << i;
        else
            EXPECT_NE(consonants.find(garbled[i]), std::string::npos) << i;
    }
    XOrShift_RNG_64 again(12345);
    EXPECT_EQ(Chat::GarbleWords("Hello World", again), garbled) << "the same seed garbles the same way";
    XOrShift_RNG_64 multiByte(7);
    // The umlaut is two bytes in UTF-8, so the input is 4 bytes long with the blank at index 2.
    // Garbling must keep the byte count for these indices to hold. The blank also ends the hex
    // escape, which would otherwise take in the E.
    const std::string umlaut = Chat::GarbleWords("\xC3\xA4 E", multiByte);
    EXPECT_EQ(umlaut.size(), 4u);
    EXPECT_EQ(umlaut[2], ' ');
    EXPECT_NE(consonants.find(umlaut[3]), std::string::npos) << "an upper-case vowel is no vowel";

    // The index is the high half of n times the draw: the draws below were worked out by hand.
    XOrShift_RNG_64 draws(1);
    // A second generator with the same seed yields the very draw that RandomIndexBelow is about to
    // take from the first.
    const uint64_t x = XOrShift_RNG_64(1).Next();
    // The product needs 128 bits, since 19 times a 64-bit draw can overflow. A draw of 2^63, for
    // example, gives 19 / 2 rounded down, so index 9.
    EXPECT_EQ(Chat::RandomIndexBelow(draws, 19), uint64_t((unsigned __int128)19 * x >> 64));
    // 5 and 19 are the sizes of the two letter lists, 1 leaves only index 0, and 2^63 tries a very
    // large bound.
    for (uint64_t n : {1ull, 5ull, 19ull, 1ull << 63})
        for (int i = 0; i < 50; ++i)
            EXPECT_LT(Chat::RandomIndexBelow(draws, n), n);
}

// ---- whispers ------------------------------------------------------------------------------

TEST_F(ChatPlayers, Whispers) {
    const SharedPointer<Player_t> ann = Make(1, "Ann", 10);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 10);
    const SharedPointer<Player_t> carl = Make(3, "Carl", 20);
    const SharedPointer<Player_t> master = Make(4, "Gm", 30, 4);
    const SharedPointer<Player_t> joAnn = Make(5, "Jo Ann", 10);

    Type(ann, "/w Bob hi");
    // The fields are text, sender id, kind and category. The echo carries the target's name and id
    // with kind 1, while the target's copy carries the speaker's with kind 0.
    EXPECT_EQ(Lines(*ann), (Lines_t{{"3|Bob hi", 2, 1, 4}})) << "the echo names the target";
    EXPECT_EQ(Lines(*bob), (Lines_t{{"3|Ann hi", 1, 0, 4}}));

    Type(ann, "/w Bob");
    EXPECT_TRUE(Lines(*ann).empty()) << "no words: nothing, not even a not-found";
    EXPECT_TRUE(Lines(*bob).empty());

    Type(ann, "/w Carl hi");
    EXPECT_EQ(Lines(*ann), Lines_t{System("PLAYER_NOT_FOUND|name=Carl")}) << "another faction is not found";
    EXPECT_TRUE(Lines(*carl).empty());
    Type(ann, "/w N=bo hi");
    // The name goes into a key=value parameter, so its own equals sign has to arrive escaped as
    // %1.
    EXPECT_EQ(Lines(*ann), Lines_t{System("PLAYER_NOT_FOUND|name=N%1bo")});

    Type(master, "/w carl hi");
    // The line was typed with "carl", so the echo takes the name from the player found and not
    // from the typed text.
    EXPECT_EQ(Lines(*master), (Lines_t{{"4|Carl hi", 3, 1, 4}})) << "a game master reaches every faction";
    EXPECT_EQ(Lines(*carl), (Lines_t{{"6|<GM>Gm hi", 4, 0, 4}}));

    Type(ann, "/w Jo\\ Ann hi there");
    EXPECT_EQ(Lines(*joAnn), (Lines_t{{"3|Ann hi there", 1, 0, 4}}));
    // Reading drops Ann's echo of this whisper, which would otherwise show up in the next check of
    // her lines.
    Lines(*ann);

    bob->loginState = ELoginState::Gone;
    Type(ann, "/w Bob hi");
    EXPECT_EQ(Lines(*ann), Lines_t{System("PLAYER_NOT_FOUND|name=Bob")}) << "a player who left is not found";
}

TEST_F(ChatPlayers, LinesOfPlayersOutsideTheWorldAreIgnored) {
    const SharedPointer<Player_t> ann = Make(1, "Ann", 10);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 10);
    for (ELoginState state : {ELoginState::AccountLoggedIn, ELoginState::OutOfWorldTicking, ELoginState::LeavingWorld}) {
        ann->loginState = state;
        Type(ann, "/w Bob hi");
        Type(ann, "hello");
        EXPECT_TRUE(Lines(*bob).empty()) << int(state);
    }
    ann->loginState = ELoginState::InWorld;
    Type(ann, "");
    Type(ann, "/");
    Type(ann, "/x");
    // Ann's queue was not read inside the loop, so this also shows that she got no echo and no
    // not-found line while she was outside the world.
    EXPECT_TRUE(Lines(*ann).empty()) << "an empty line, and lines that name no command, are dropped";
    EXPECT_TRUE(lastErrors.empty());
}

// ---- channels ------------------------------------------------------------------------------

TEST_F(ChatPlayers, UniverseAndTerrainChannelsFollowTheReachRule) {
    TempFolder folder;
    RecordingTerrainPlayers host;
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path("t/"));
    const SharedPointer<Player_t> ann = Make(1, "Ann", 10);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 10);
    const SharedPointer<Player_t> carl = Make(3, "Carl", 20);
    const SharedPointer<Player_t> master = Make(4, "Gm", 30, 2);

    // Both spellings lead to the same channel, seen as kind 2.
    for (const char* line : {"/2 hi", "/u hi"}) {
        Type(ann, line);
        EXPECT_EQ(Lines(*ann), (Lines_t{{"3|Annhi", 1, 2, 0}})) << line;
        EXPECT_EQ(Lines(*bob), (Lines_t{{"3|Annhi", 1, 2, 0}})) << line;
        EXPECT_TRUE(Lines(*carl).empty()) << line;
        // The rank works in one direction: it carries a game master's own lines to other factions,
        // as the next step shows, but does not let him hear theirs.
        EXPECT_TRUE(Lines(*master).empty()) << line;
    }
    Type(master, "/u hi");
    for (const auto& p : {ann, bob, carl, master})
        EXPECT_EQ(Lines(*p), (Lines_t{{"6|<GM>Gmhi", 4, 2, 0}})) << p->characterId;

    Type(ann, "/1 hi");
    EXPECT_TRUE(Lines(*ann).empty());
    // Lines fills lastErrors, so the check of the codes has to come after the call for the same
    // player.
    EXPECT_EQ(lastErrors, std::vector<uint32_t>{900}) << "no terrain";

    // Bob is left out on purpose: he shares Ann's faction, so only his absence from the terrain
    // can keep her line from him.
    for (const auto& p : {ann, carl, master}) {
        LOCK lock(p->GetMutex());
        p->positionRecord->terrain = terrain;
        lock.Unlock();
        TerrainPresence::AddPlayer(terrain, p);
    }
    Type(ann, "/l hi");
    EXPECT_EQ(Lines(*ann), (Lines_t{{"3|Annhi", 1, 1, 0}})) << "the speaker is on its terrain";
    EXPECT_TRUE(Lines(*bob).empty()) << "not on the terrain";
    EXPECT_TRUE(Lines(*carl).empty()) << "another faction";
    EXPECT_TRUE(Lines(*master).empty()) << "a game master listening hears only its own faction";
    for (const auto& p : {ann, carl, master})
        TerrainPresence::RemovePlayer(terrain, p);
}

TEST_F(ChatPlayers, PartyLinesAndTheSecondaryGroup) {
    const SharedPointer<Player_t> ann = Make(1, "Ann", 10);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 20);
    SharedPointer<Party> party(new Party(5));
    {
        LOCK lock(party->GetMutex());
        party->members[1].player = ann;
    }
    // Bob already points to the party but is not yet among its members. The error below shows that
    // the member list decides whether Ann is alone.
    for (const auto& p : {ann, bob}) {
        LOCK lock(p->GetMutex());
        p->social.party = party;
    }
    for (const char* line : {"/g hi", "/t hi"}) {
        Type(ann, line);
        EXPECT_TRUE(Lines(*ann).empty()) << line;
        EXPECT_EQ(lastErrors, std::vector<uint32_t>{101}) << "alone in the party: " << line;
    }
    {
        LOCK lock(party->GetMutex());
        party->members[2].player = bob;
    }
    Type(ann, "/g hi");
    EXPECT_EQ(Lines(*ann), (Lines_t{{"3|Annhi", 1, 1, 1}})) << "the sender hears its own party line";
    EXPECT_EQ(Lines(*bob), (Lines_t{{"3|Annhi", 1, 1, 1}})) << "a party line knows no faction";
    ann->homeId = 99;
    Type(ann, "/t hi");
    EXPECT_EQ(Lines(*bob), (Lines_t{{"3|Annhi", 1, 3, 1}})) << "a member stored on another server";
    ann->homeId = Player_t::kNone;

    {
        LOCK lock(bob->GetMutex());
        // Bob stays in the party's member list, so the error that follows depends on the speaker's
        // own party pointer.
        bob->social.party.Release();
    }
    Type(bob, "/g hi");
    Lines(*bob);
    EXPECT_EQ(lastErrors, std::vector<uint32_t>{101}) << "no party";

    Type(ann, "/a hello");
    // Called for lastErrors alone. The returned lines are ignored because Ann's queue has not been
    // read since her "/t" line.
    Lines(*ann);
    EXPECT_EQ(lastErrors, std::vector<uint32_t>{300}) << "no secondary group";
    {
        LOCK lock(ann->GetMutex());
        ann->social.secondaryGroup = SharedPointer<SecondaryGroup_t>(new SecondaryGroup_t{7});
    }
    Type(ann, "/a hello");
    EXPECT_TRUE(Lines(*ann).empty());
    EXPECT_TRUE(lastErrors.empty()) << "with a group the line is dropped";
    for (const auto& p : {ann, bob}) {
        LOCK lock(p->GetMutex());
        p->social.party.Release();
        p->social.secondaryGroup.Release();
    }
}

// ---- say and yell --------------------------------------------------------------------------

TEST_F(ChatPlayers, SayAndYellReachListenersInRangeGarbledForOtherFactions) {
    TempFolder folder;
    RecordingTerrainPlayers host;
    TerrainStandIns standIns;
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path("t/"));
    // Jobs routed to this function are dropped, so the test does not depend on any of them
    // running.
    RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {});
    TerrainRecords::ChunkContainer_t* chunk = LoadCompleteChunk(*terrain, {0, 0});
    ASSERT_TRUE(chunk);
    const SharedPointer<Player_t> ann = Make(1, "Ann", 10);
    const SharedPointer<Player_t> edge = Make(2, "Edge", 10);
    const SharedPointer<Player_t> beyond = Make(3, "Beyond", 10);
    const SharedPointer<Player_t> foreign = Make(4, "Foreign", 20);
    const SharedPointer<Player_t> master = Make(5, "Gm", 30, 4);
    // Seen from Ann, Edge is exactly 50 away and Beyond 50.01, both along x. Foreign is 10 away
    // along z and the game master 10 along y, so those two are well in range.
    const std::pair<SharedPointer<Player_t>, VECTOR3<double>> places[] = {
        {ann, {10, 10, 10}}, {edge, {60, 10, 10}}, {beyond, {60.01, 10, 10}}, {foreign, {10, 10, 20}},
        {master, {10, 20, 10}}};
    for (const auto& [p, at] : places) {
        LOCK lock(p->GetMutex());
        p->SetPosition(at);
        p->positionRecord->terrain = SharedPointer<Terrain>(terrain);
        LOCK entities(chunk->GetEntityMutex());
        // All five are entered as receivers of the same chunk, Beyond included, so it is the
        // distance and not the chunk that keeps him from hearing.
        chunk->terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
    }
    // Say arrives as kind 0 and yell as kind 7; the same limit of 50 is checked for both.
    for (const auto& [line, kind] : std::initializer_list<std::pair<const char*, uint32_t>>{{"hi you", 0}, {"/y hi you", 7}}) {
        Type(ann, line);
        EXPECT_EQ(Lines(*ann), (Lines_t{{"3|Annhi you", 1, kind, 1}})) << line;
        EXPECT_EQ(Lines(*edge), (Lines_t{{"3|Annhi you", 1, kind, 1}})) << "exactly 50 away: " << line;
        EXPECT_TRUE(Lines(*beyond).empty()) << line;
        // Kept in a variable because reading empties the queue, and the lines are needed again for
        // the comparison with the game master.
        const Lines_t garbled = Lines(*foreign);
        ASSERT_EQ(garbled.size(), 1u) << line;
        EXPECT_EQ(garbled[0].text.substr(0, 5), "3|Ann") << "the name is never garbled";
        EXPECT_EQ(garbled[0].text.size(), std::string("3|Annhi you").size());
        EXPECT_EQ(garbled[0].kind, kind);
        // Whole lines are compared, so the two listeners from different factions must receive the
        // same garbled text.
        EXPECT_EQ(Lines(*master), garbled) << "a game master of another faction hears the garbled line too";
    }
    Type(master, "hello");
    EXPECT_EQ(Lines(*foreign), (Lines_t{{"6|<GM>Gmhello", 5, 0, 1}})) << "a game master is understood by all";
    // Clears what the earlier lines left behind, so that the checks below see only the line typed
    // without a terrain. Foreign's queue was already read above.
    for (const auto& p : {ann, edge, beyond, master})
        Lines(*p);

    {
        LOCK lock(ann->GetMutex());
        // Ann remains listed in the chunk's receivers, so her missing terrain pointer alone limits
        // the line to herself.
        ann->positionRecord->terrain.Release();
    }
    Type(ann, "hi");
    EXPECT_EQ(Lines(*ann), (Lines_t{{"3|Annhi", 1, 0, 1}})) << "without a terrain the speaker hears itself";
    EXPECT_TRUE(Lines(*edge).empty());
    for (const auto& [p, at] : places) {
        LOCK lock(p->GetMutex());
        p->positionRecord->terrain.Release();
    }
}

} // namespace
