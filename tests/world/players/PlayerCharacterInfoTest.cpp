// What other code reads of a player: the packets its character information carries along, the
// character context, the terrains it keeps and its link to another server.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/ServerState.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "tests/support/Eventually.h"
#include "world/characters/CharacterBuff.h"

#include "net/PlayerNetworkData.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainViewers.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerCharacterInfo.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

// The same player is asked twice: first while this thread holds his lock, so the attached packet
// cannot be delivered yet, and again once it has been. The first answer is info, buffs, attached,
// in that order. The second lacks just the attached packet, because the buff itself is still on
// the player.
TEST(PlayerCharacterInfo, ExtrasCarryThePacketsStillOnTheirWayAfterTheBuffList) {
    ServerState::usableProcessors.store(1);
    ASSERT_TRUE(JobManager::Start(1));
    // Without a connection: a packet queued to the player's own connection would hold him.
    SharedPointer<Player_t> player(new Player_t({}));
    player->characterId = 52;
    player->loginState.store(ELoginState::InWorld);
    // GetCharacterInfo is given just an id, so the player is registered under 52 for the lookup.
    // The registration lives outside this test and is therefore undone in its last line.
    OnlinePlayers::AddOnlinePlayer(player);
    SharedPointer<Buff> definition(new StackableBuff);
    definition->id = 9;
    SharedPointer<NetworkPacket> attached(new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 0));
    // Turns a packet list into names so that content and order compare in one step. The attached
    // packet is recognised by pointer identity; whatever is neither that pointer nor a player info
    // counts as buffs, so an unexpected packet of another type shows up as one buffs too many.
    auto kinds = [&](const std::vector<SharedPointer<NetworkPacket>>& packets) {
        std::vector<std::string> out;
        for (const SharedPointer<NetworkPacket>& p : packets)
            out.push_back(dynamic_cast<NetworkPacketPlayerInfo*>(p.get()) ? "info" : p == attached ? "attached" : "buffs");
        return out;
    };
    {
        // Its delivery waits for the player's lock: until then the packet is on its way.
        LOCK lock(player->GetMutex());
        Entity::AddBuff(SharedPointer<Entity>(player), kSharedBuffCauser,
                        SharedPointer<CharacterBuff>(new CharacterBuffWithEvent(definition, {}, false)));
        Entity::AttachNetworkPacket(attached, SharedPointer<Entity>(player));
        EXPECT_EQ(kinds(GetCharacterInfo(52, true)), (std::vector<std::string>{"info", "buffs", "attached"}));
        // Nothing has changed since the call above, so the missing extras come from the flag
        // alone.
        EXPECT_EQ(kinds(GetCharacterInfo(52, false)), (std::vector<std::string>{"info"}));
    }
    // Each attempt holds the lock just for its own check, which leaves the delivery gaps in which
    // to take it.
    EXPECT_TRUE(Eventually([&] {
        LOCK lock(player->GetMutex());
        return player->GetAttachedPackets().empty();
    }));
    EXPECT_EQ(kinds(GetCharacterInfo(52, true)), (std::vector<std::string>{"info", "buffs"})) << "delivered";
    JobManager::Stop();
    OnlinePlayers::RemoveOnlinePlayer(*player);
}

// Modes 2, 4 and 5 show more bits than their own number: mode 4, for instance, gives 4 + 16 + 32 =
// 52, while mode 1 gives plain 1. A hidden context shows no flags in any of these modes but keeps
// the faction.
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
        // Filled with ones beforehand, so the 0 expected below proves that MakeCharacterContext
        // writes the flags and does not merely leave them alone.
        hidden.flags = 0xFFFF;
        player->MakeCharacterContext(hidden, true);
        EXPECT_EQ(hidden.flags, 0u) << c.gameMode;
        EXPECT_EQ(hidden.factionId, 0x77u);
    }
}

TEST(PlayerCharacterContext, ModelDataFollowsTheCurrentAppearanceAndStaysAsItWasMade) {
    SharedPointer<Player_t> player(new Player_t({}));
    LOCK lock(player->GetMutex());
    player->speciesRecord->speciesId = 3;
    player->speciesRecord->modelVariation = {0x11, 0x22};
    const CharacterContext_t before = player->GetCharacterContext();
    ASSERT_TRUE(before.modelData);
    EXPECT_EQ(*before.modelData, (CharacterModelData_t{3, {0x11, 0x22}}));
    EXPECT_EQ(before.defaultAttitude, uint32_t(ATTITUDE_FRIENDLY));
    EXPECT_FALSE(before.personalAttitudes);
    // This compares the pointers, not the contents: two contexts made without a change of looks in
    // between refer to the same record.
    EXPECT_EQ(player->GetCharacterContext().modelData, before.modelData) << "unchanged looks share one record";

    // A scenario's appearance record stands in for the player's own: the context shows it, and
    // the record handed out before keeps what it said.
    player->speciesRecord.UseSubstitute().modelVariation[1] = 0x33;
    CharacterContext_t hidden;
    // Hiding clears the flags but not the looks. The substitute record took over species 3 and
    // 0x11 from the player's own, so the one changed value gives {0x11, 0x33}.
    player->MakeCharacterContext(hidden, true);
    ASSERT_TRUE(hidden.modelData);
    EXPECT_EQ(*hidden.modelData, (CharacterModelData_t{3, {0x11, 0x33}}));
    // A context made earlier may still be in use elsewhere, so a change of looks must lead to a
    // new record and not alter the one already handed out.
    EXPECT_EQ(*before.modelData, (CharacterModelData_t{3, {0x11, 0x22}}));
    player->speciesRecord.UsePrimary();
    EXPECT_EQ(*player->GetCharacterContext().modelData, (CharacterModelData_t{3, {0x11, 0x22}}));
}

// Four terrains start in the cache: the current one and three that the player is leaving.
// ReleaseTerrains drops the cache entries except the one to keep and takes the player off the
// terrains he lets go, while the terrain he stands on stays set in his position record.
TEST(PlayerTerrains, ReleasingKeepsOnlyTheTerrainToKeepAndNeverTheCurrentOne) {
    PlayerTerrainHost terrainPlayers;
    // Declared after the host it installs, so it is destroyed first and the installation never
    // outlives the host.
    ScopedHost<TerrainPlayerHost> installed{terrainPlayers};
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 12;
    player->loginState = ELoginState::InWorld;
    SharedPointer<Terrain> current = MakeFlatTerrain(true, 0, "current/", {{0, 0, 0}, 1});
    std::vector<SharedPointer<Terrain>> cached;
    for (int64_t i = 0; i < 3; ++i)
        cached.push_back(MakeFlatTerrain(true, 0, "cached/", {{i + 1, 0, 0}, 2}));
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = current;
        // The current terrain is cached as well, which lets the test see that its cache entry goes
        // while the position record still points to it.
        player->movement.terrainCache[TerrainGeometry::LocationOf(*current)] = current;
    }
    for (const SharedPointer<Terrain>& terrain : cached) {
        // Marking a player as leaving still counts him among the terrain's players, as the check
        // after this loop confirms; the count ends with the release. The call is made before the
        // player's lock is taken.
        TerrainPresence::MarkPlayerLeaving(terrain, player);
        LOCK lock(player->GetMutex());
        player->movement.terrainCache[TerrainGeometry::LocationOf(*terrain)] = terrain;
    }
    for (const SharedPointer<Terrain>& terrain : cached)
        ASSERT_TRUE(TerrainViewers::HasPlayers(*terrain));

    // Returns a copy made under the lock, so the comparisons below run without holding it.
    auto cache = [&] {
        LOCK lock(player->GetMutex());
        return player->movement.terrainCache;
    };
    Player_t::ReleaseTerrains(player, cached[1]);
    EXPECT_EQ(cache(), (std::map<SpaceLocationKey, SharedPointer<Terrain>>{
                           {TerrainGeometry::LocationOf(*cached[1]), cached[1]}}));
    EXPECT_FALSE(TerrainViewers::HasPlayers(*cached[0]));
    EXPECT_TRUE(TerrainViewers::HasPlayers(*cached[1]));
    EXPECT_FALSE(TerrainViewers::HasPlayers(*cached[2]));

    // Keeping the current terrain keeps nothing in the cache and lets every other go.
    Player_t::ReleaseTerrains(player, current);
    // The current terrain was already dropped from the cache by the first release, and naming it
    // as the one to keep does not put it back.
    EXPECT_TRUE(cache().empty());
    EXPECT_FALSE(TerrainViewers::HasPlayers(*cached[1]));
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->positionRecord->terrain, current);
}

// The three steps build on one another: no linked id, then id 4 without a server, then a server to
// which no link is open. Each of them must leave the player free. The lock is held just for the
// changes and released before each check.
TEST(PlayerServerLink, APlayerWithoutALiveLinkIsFree) {
    SharedPointer<Player_t> player(new Player_t({}));
    player->characterId = 31;
    EXPECT_TRUE(Player_t::CheckOtherServerLink(player)) << "not handed over";
    {
        LOCK lock(player->GetMutex());
        player->links.linkedId = 4;
    }
    EXPECT_TRUE(Player_t::CheckOtherServerLink(player)) << "bound to no server";
    {
        LOCK lock(player->GetMutex());
        player->links.boundServer = {"127.0.0.1", 1};
    }
    EXPECT_TRUE(Player_t::CheckOtherServerLink(player)) << "no link open to it";
}

} // namespace
