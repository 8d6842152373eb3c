/*
 * Exercises MarkerManager for one player: map markers, teleporters and favourite planets. Results
 * are checked in the marker table, in the player's own favoritePlanets map and in the payloads on
 * queue 2, which each reading empties. Marker calls are made while the player's lock is held, so
 * the fixture takes it in SetUp; the favourite operations and the removal of a teleporter take
 * that lock themselves, and their tests let go of it first.
 */
#include "world/players/Markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "net/packets/SocialPackets.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/PartyHosts.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"
#include "world/players/PlayerSocial.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/PlayerIgnoreList.h"

namespace {

using InventoryTest::TakeSent;

// The negative coordinate makes the payload checks cover signed values. Location writes the same
// four numbers, so the two must change together.
const SpaceLocationKey kPlanet{{1, -2, 3}, 4};

// The marker and favourite payloads a player was sent on queue 2.
std::vector<std::vector<uint8_t>> Answers(Player_t& player) {
    std::vector<std::vector<uint8_t>> out;
    const auto sent = TakeSent(player);
    // Other packets on this queue are skipped, and like those of the other queues they are gone
    // after the call.
    for (const auto& packet : sent[2])
        if (dynamic_cast<NetworkPacketMarkers*>(packet.get()) || dynamic_cast<NetworkPacketFavoritePlanets*>(packet.get()))
            out.push_back(Payload(*packet));
    return out;
}

// The start shared by marker and favourite payloads. What the form byte means depends on the
// packet: for markers 1 shows an entry and 2 deletes one, for favourites 0 sets a planet and 1
// unsets it.
Wire Location(uint8_t form) { return std::move(Wire().U8(form).I64(1).I64(-2).I64(3).U64(4)); }

class MarkersTest : public FreshWorld {
protected:
    void SetUp() override {
        FreshWorld::SetUp();
        store.AttachTables(&tables);
        player = PlayerInWorld(7, {});
        // Held in an optional so that a test can release the lock and take it again.
        lock.emplace(PlayerMutex(*player));
    }
    void TearDown() override {
        SocialOf(*player) = {};
        // Must come before the player is released, because the lock refers to a mutex inside the
        // player. Resetting an empty optional does nothing, which suits the tests that end without
        // the lock.
        lock.reset();
        TakeSent(*player);
        player.Release();
        // The manager is used through static calls and its cache is not part of the fixture, so
        // markers kept there would reach the next test.
        MarkerManager::ClearCache();
        store.AttachTables(nullptr);
        FreshWorld::TearDown();
    }
    // Gives 0 both for a missing entry and for one without flags; tests that must tell these apart
    // look into the map.
    uint8_t Flags() {
        auto entry = ProgressOf(*player).favoritePlanets.find(kPlanet);
        return entry == ProgressOf(*player).favoritePlanets.end() ? 0 : entry->second.flags;
    }
    std::vector<uint64_t> Ids() {
        std::vector<uint64_t> ids;
        for (const auto& [id, row] : tables.marker->GetRows())
            ids.push_back(id);
        return ids;
    }

    Database::TableSocialStore store;
    ScopedHost<SocialStore> installed{store};
    SharedPointer<Player_t> player;
    std::optional<LOCK> lock;
};

TEST_F(MarkersTest, PlayerMarkersKeepTheirTextRulesAndFlags) {
    MarkerManager::AddMarker(player, kPlanet, {1.5, 2, 3}, "camp");
    ASSERT_EQ(Ids().size(), 1u);
    const uint64_t id = Ids()[0];
    EXPECT_EQ(Answers(*player), std::vector<std::vector<uint8_t>>{
                                    Location(1).U8(0).U64(id).F64(1.5).F64(2).F64(3).U64(4).Text("camp").bytes});
    EXPECT_EQ(Flags(), MarkerManager::kFlagMarkers);

    // Refused silently: too long, not UTF-8, a zero byte.
    for (const std::string& text : {std::string(501, 'x'), std::string("\xC3\x28"), std::string("a\0b", 3)}) {
        // In the second text 0xC3 opens a two-byte sequence that 0x28 cannot continue. Adding and
        // renaming are held to the same rules.
        MarkerManager::AddMarker(player, kPlanet, {}, text);
        MarkerManager::RenameMarker(player, kPlanet, id, text);
    }
    EXPECT_TRUE(Answers(*player).empty());
    EXPECT_EQ(Ids().size(), 1u);
    // Exactly 500 characters are still accepted, against the 501 refused above.
    MarkerManager::AddMarker(player, kPlanet, {}, std::string(500, 'x'));
    EXPECT_EQ(Ids().size(), 2u);

    MarkerManager::RenameMarker(player, kPlanet, id, "home");
    EXPECT_EQ(Answers(*player).size(), 2u); // the add and the rename
    EXPECT_EQ(std::get<Database::Columns::Marker::Text>(tables.marker->GetRows().at(id).columns), "home");

    // The flag goes with the last player marker, and the entry with it.
    MarkerManager::DeleteMarker(player, kPlanet, id);
    EXPECT_EQ(Answers(*player), std::vector<std::vector<uint8_t>>{Location(2).U64(id).bytes});
    // The marker with the 500-character text is still there, so the flag stays for now.
    EXPECT_EQ(Flags(), MarkerManager::kFlagMarkers);
    MarkerManager::DeleteMarker(player, kPlanet, Ids()[0]);
    EXPECT_TRUE(Ids().empty());
    // Counted in the map, since Flags() would return 0 even if an empty entry had stayed behind.
    EXPECT_EQ(ProgressOf(*player).favoritePlanets.count(kPlanet), 0u);
}

TEST_F(MarkersTest, MarkersPerLocationAreLimited) {
    // Tries one marker more than allowed; the last call must add no row.
    for (size_t i = 0; i < MarkerManager::kMaxMarkersPerLocation + 1; ++i)
        MarkerManager::AddMarker(player, kPlanet, {}, "m");
    EXPECT_EQ(Ids().size(), MarkerManager::kMaxMarkersPerLocation);
    // Differs from kPlanet only in the last number, 5 instead of 4, and still has a count of its
    // own.
    MarkerManager::AddMarker(player, {{1, -2, 3}, 5}, {}, "elsewhere");
    EXPECT_EQ(Ids().size(), MarkerManager::kMaxMarkersPerLocation + 1);
}

// A character's markers are limited in all, not only per location: the stored markers count,
// also those of locations the character has not opened in this run; another character is not
// held back by them.
TEST_F(MarkersTest, MarkersPerCharacterAreLimited) {
    {
        DatabaseWriteTransaction write;
        // Stores one marker fewer than the limit, straight into the table. Each gets its own
        // location, so the limit per location plays no part: i = 250 goes to {9, 9, 2} with 50.
        for (uint64_t i = 0; i + 1 < MarkerManager::kMaxMarkersPerCharacter; ++i)
            tables.marker->Insert(write, {uint64_t{7}, {9, 9, int64_t(i / 100)}, i % 100, {}, "m", Database::kPlayerMarker, {},
                                          0, 0, 0.0f});
        ASSERT_TRUE(write.Commit());
    }
    const size_t before = Ids().size();
    MarkerManager::AddMarker(player, kPlanet, {}, "last");
    EXPECT_EQ(Ids().size(), before + 1);
    // Refused although this location has no marker yet, so it is the total of the character that
    // counts.
    MarkerManager::AddMarker(player, {{1, -2, 3}, 5}, {}, "one too many");
    EXPECT_EQ(Ids().size(), before + 1);

    SharedPointer<Player_t> other = PlayerInWorld(8, {});
    {
        LOCK otherLock(PlayerMutex(*other));
        MarkerManager::AddMarker(other, kPlanet, {}, "mine");
        // TearDown looks after the fixture's own player only, so this one is cleaned up here.
        SocialOf(*other) = {};
        TakeSent(*other);
    }
    EXPECT_EQ(Ids().size(), before + 2);
}

TEST_F(MarkersTest, TeleportersAreKeptOnceAndGoWithTheirModel) {
    MarkerManager::AddTeleporter(player, kPlanet, {1, 2, 3}, "gate", {10, 20, 30}, 7, 8, 0.5f);
    // The same teleporter again adds no row and, as the single payload below shows, sends nothing.
    MarkerManager::AddTeleporter(player, kPlanet, {1, 2, 3}, "gate", {10, 20, 30}, 7, 8, 0.5f);
    ASSERT_EQ(Ids().size(), 1u);
    const uint64_t id = Ids()[0];
    EXPECT_EQ(Answers(*player), std::vector<std::vector<uint8_t>>{
                                    Location(1).U8(1).U64(id).F64(1).F64(2).F64(3).U64(4).U64(7).U64(8).Text("gate").bytes});
    EXPECT_EQ(MarkerManager::TeleportersOf(7).size(), 1u);
    // The client may rename it but not delete it.
    MarkerManager::DeleteMarker(player, kPlanet, id);
    EXPECT_EQ(Ids().size(), 1u);
    MarkerManager::RenameMarker(player, kPlanet, id, "north gate");
    // One answer for two calls: the rename is reported, the refused deletion is not.
    EXPECT_EQ(Answers(*player).size(), 1u);

    // A character entering the location again has it among its activated teleporters.
    SocialOf(*player).activatedTeleporters.clear();
    // The set was emptied just before, so the entry found next can only come from entering the
    // location.
    MarkerManager::EnterLocation(*player, kPlanet);
    EXPECT_EQ(SocialOf(*player).activatedTeleporters.count({kPlanet, {10, 20, 30}}), 1u);

    // Removing the model tells the online characters that hold its marker.
    lock.reset(); // the removal takes the player's lock itself
    // The removal finds the players to tell among those registered as online, so without this no
    // deletion would arrive.
    OnlinePlayers::AddOnlinePlayer(player);
    MarkerManager::RemoveTeleporter(kPlanet, {10, 20, 30});
    OnlinePlayers::RemoveOnlinePlayer(*player);
    lock.emplace(PlayerMutex(*player));
    EXPECT_TRUE(Ids().empty());
    EXPECT_TRUE(MarkerManager::TeleportersOf(7).empty());
    EXPECT_EQ(Answers(*player), std::vector<std::vector<uint8_t>>{Location(2).U64(id).bytes});
}

// A character marks at most kMaxFavoritePlanets planets as favourites; renaming one of them and
// the entries of explored planets do not count against it.
TEST_F(MarkersTest, FavouritePlanetsPerCharacterAreLimited) {
    lock.reset(); // the favourite operations take the player's lock
    {
        LOCK again(PlayerMutex(*player));
        MarkerManager::LoadFavoritePlanets(player);
        // Fills the map to the limit directly, without sending packets. It follows the load,
        // because favourites cannot be set before that.
        for (uint64_t i = 0; i < MarkerManager::kMaxFavoritePlanets; ++i)
            ProgressOf(*player).favoritePlanets[{{5, 5, 5}, i}] = {"f", MarkerManager::kFlagFavorite, 0};
        ProgressOf(*player).favoritePlanets[kPlanet] = {"", MarkerManager::kFlagExplored, 0};
    }
    // kPlanet has an entry already, but only as an explored planet; marking it would add a
    // favourite and is refused.
    MarkerManager::SetFavoritePlanet(player, kPlanet, "one too many");
    EXPECT_TRUE(Answers(*player).empty());
    EXPECT_EQ(Flags(), MarkerManager::kFlagExplored);
    MarkerManager::SetFavoritePlanet(player, {{5, 5, 5}, 0}, "renamed");
    EXPECT_EQ(Answers(*player).size(), 1u);

    MarkerManager::UnsetFavoritePlanet(player, {{5, 5, 5}, 1});
    MarkerManager::SetFavoritePlanet(player, kPlanet, "now it fits");
    // One answer for the unset, which made room, and one for the set.
    EXPECT_EQ(Answers(*player).size(), 2u);
    EXPECT_EQ(Flags(), MarkerManager::kFlagExplored | MarkerManager::kFlagFavorite);
}

TEST_F(MarkersTest, FavouritePlanets) {
    lock.reset(); // the favourite operations take the player's lock
    MarkerManager::SetFavoritePlanet(player, kPlanet, "before login"); // not loaded: nothing
    {
        LOCK again(PlayerMutex(*player));
        EXPECT_TRUE(ProgressOf(*player).favoritePlanets.empty());
        MarkerManager::LoadFavoritePlanets(player);
    }
    MarkerManager::SetFavoritePlanet(player, kPlanet, std::string(501, 'n'));
    EXPECT_TRUE(Answers(*player).empty());
    MarkerManager::SetFavoritePlanet(player, kPlanet, std::string(500, 'n'));
    EXPECT_EQ(Answers(*player), std::vector<std::vector<uint8_t>>{Location(0).Text(std::string(500, 'n')).bytes});
    EXPECT_EQ(Flags(), MarkerManager::kFlagFavorite);

    // Unmarking a location with markers of the player's own keeps its entry.
    {
        LOCK again(PlayerMutex(*player));
        MarkerManager::AddMarker(player, kPlanet, {}, "m");
    }
    MarkerManager::UnsetFavoritePlanet(player, kPlanet);
    // Kept in a variable because reading empties the queue and two checks need the result. The
    // first answer belongs to the added marker.
    const auto answers = Answers(*player);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], Location(1).bytes);
    EXPECT_EQ(Flags(), MarkerManager::kFlagMarkers);
    // The favourite's name is cleared although the entry remains for the marker.
    EXPECT_EQ(ProgressOf(*player).favoritePlanets.at(kPlanet).text, "");

    // A stored favourite that loses its last flag stays until the save has cleared its row.
    const SpaceLocationKey stored{{9, 9, 9}, 1};
    {
        LOCK again(PlayerMutex(*player));
        // The 42 sets this entry apart from the unsaved ones in the limit test, which carry 0
        // there.
        ProgressOf(*player).favoritePlanets[stored] = {"Old", MarkerManager::kFlagFavorite, 42};
    }
    MarkerManager::UnsetFavoritePlanet(player, stored);
    lock.emplace(PlayerMutex(*player));
    ASSERT_EQ(ProgressOf(*player).favoritePlanets.count(stored), 1u);
    EXPECT_EQ(ProgressOf(*player).favoritePlanets.at(stored).flags, 0);
}

TEST(MarkerLoginKinds, EachFlagCombination) {
    // Indexed by the flag bits: flags 3 must give 4. Index 0 is only a filler, as the loop starts
    // at 1.
    const uint8_t want[8] = {0, 2, 0, 4, 8, 6, 5, 7};
    for (uint8_t flags = 1; flags < 8; ++flags)
        EXPECT_EQ(MarkerManager::LoginKindOf(flags), want[flags]) << int(flags);
}

} // namespace
