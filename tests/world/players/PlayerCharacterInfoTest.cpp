// What other code reads of a player beside its character information: the character context,
// the terrains it keeps and its link to another server.
#include <gtest/gtest.h>

#include "core/Host.h"

#include "net/PlayerNetworkData.h"
#include "tests/terrain/FlatTerrain.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

TEST(PlayerCharacterContext, FactionAndTheModeBitsOfEachGameMode) {
    SharedPointer<Player_t> player(new Player_t({}));
    struct Case {
        uint32_t gameMode;
        uint32_t flags;
    };
    LOCK lock(player->GetMutex());
    player->speciesRecord->speciesValue = 0x77;
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2 | 16}, Case{4, 4 | 16 | 32}, Case{5, 5 | 16}}) {
        player->gameMode = c.gameMode;
        const CharacterContext_t shown = player->GetCharacterContext();
        EXPECT_EQ(shown.flags, c.flags) << c.gameMode;
        EXPECT_EQ(shown.kind, kContextPlayer);
        EXPECT_EQ(shown.isPlayer, 1);
        EXPECT_EQ(shown.factionId, 0x77u);
        EXPECT_EQ(shown.character, player.get());
        CharacterContext_t hidden;
        hidden.flags = 0xFFFF;
        player->MakeCharacterContext(hidden, true);
        EXPECT_EQ(hidden.flags, 0u) << c.gameMode;
        EXPECT_EQ(hidden.factionId, 0x77u);
    }
}

TEST(PlayerTerrains, ReleasingKeepsOnlyTheTerrainToKeepAndNeverTheCurrentOne) {
    PlayerTerrainHost terrainPlayers;
    ScopedHost<TerrainPlayerHost> installed{terrainPlayers};
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 12;
    player->loginState = ELoginState::InWorld;
    SharedPointer<Terrain> current(new FlatTerrain(true, 0, "current/", {{0, 0, 0}, 1}));
    std::vector<SharedPointer<Terrain>> cached;
    for (int64_t i = 0; i < 3; ++i)
        cached.emplace_back(new FlatTerrain(true, 0, "cached/", {{i + 1, 0, 0}, 2}));
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = current;
        player->movement.terrainCache[current->ownerLocation] = current;
    }
    for (const SharedPointer<Terrain>& terrain : cached) {
        Terrain::MarkPlayerLeaving(terrain, player);
        LOCK lock(player->GetMutex());
        player->movement.terrainCache[terrain->ownerLocation] = terrain;
    }
    for (const SharedPointer<Terrain>& terrain : cached)
        ASSERT_TRUE(terrain->HasPlayers());

    auto cache = [&] {
        LOCK lock(player->GetMutex());
        return player->movement.terrainCache;
    };
    Player_t::ReleaseTerrains(player, cached[1]);
    EXPECT_EQ(cache(), (std::map<SpaceLocationKey, SharedPointer<Terrain>>{{cached[1]->ownerLocation, cached[1]}}));
    EXPECT_FALSE(cached[0]->HasPlayers());
    EXPECT_TRUE(cached[1]->HasPlayers());
    EXPECT_FALSE(cached[2]->HasPlayers());

    // Keeping the current terrain keeps nothing in the cache and lets every other go.
    Player_t::ReleaseTerrains(player, current);
    EXPECT_TRUE(cache().empty());
    EXPECT_FALSE(cached[1]->HasPlayers());
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->positionRecord->terrain, current);
}

TEST(PlayerServerLink, APlayerWithoutALiveLinkIsFree) {
    SharedPointer<Player_t> player(new Player_t({}));
    player->characterId = 31;
    EXPECT_TRUE(Player_t::CheckOtherServerLink(player)) << "not handed over";
    {
        LOCK lock(player->GetMutex());
        player->links.linkedId = 4;
    }
    EXPECT_TRUE(Player_t::CheckOtherServerLink(player)) << "no address for its server";
    {
        LOCK lock(player->GetMutex());
        player->links.otherServers[4] = {"127.0.0.1", 1};
    }
    EXPECT_TRUE(Player_t::CheckOtherServerLink(player)) << "no link open to it";
}

} // namespace
