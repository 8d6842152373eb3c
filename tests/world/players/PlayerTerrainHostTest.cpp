// The player host of the terrain world: the packets it makes of what the terrain sends, and the
// terrain lookups of the player.
#include <gtest/gtest.h>

#include "net/PlayerNetworkData.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/TerrainPackets.h"
#include "tests/terrain/FlatTerrain.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

TEST(PlayerTerrainHost, PositionsNeverWrapTheElementCount) {
    SharedPointer<Player_t> player(new Player_t({}));
    const SpaceLocationKey location{{1, 2, 3}, 4};
    struct Case {
        size_t elements;
        std::vector<uint32_t> counts;
    };
    for (const Case& c : std::initializer_list<Case>{{0, {0}}, {3, {3}}, {65535, {65535}}, {65536, {65535, 1}},
                                                     {140000, {65535, 65535, 8930}}}) {
        std::vector<CharacterPositionElement_t> elements(c.elements);
        for (size_t i = 0; i < elements.size(); ++i)
            elements[i].id = i;
        const auto packets = PlayerTerrainHost::MakePositionPackets(player, location, 9, elements);
        std::vector<uint32_t> counts;
        for (const auto& packet : packets) {
            counts.push_back(packet->elementCount);
            EXPECT_EQ(packet->sector, (VECTOR3<int64_t>{1, 2, 3}));
            EXPECT_EQ(packet->instanceId, 9u);
        }
        EXPECT_EQ(counts, c.counts) << c.elements;
    }
}

TEST(PlayerTerrainHost, PacketsOfTerrainPayloads) {
    // The echo's payload becomes the fields of the request class it is sent as.
    TerrainPacket_t echo{ETerrainPacket::ChunkAnswerEnd, {}, 0};
    for (uint64_t v : {uint64_t(64), uint64_t(-128), uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(4)})
        for (int shift = 56; shift >= 0; shift -= 8)
            echo.payload.push_back(uint8_t(v >> shift));
    auto packet = PlayerTerrainHost::MakePacket(std::move(echo));
    auto* got = dynamic_cast<NetworkPacketGetChunk*>(packet.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->chunkX, 64);
    EXPECT_EQ(got->chunkZ, -128);
    EXPECT_EQ(got->sector, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(got->objectIndex, 4u);
    // Cave bytes that are not a header and whole elements make no packet.
    EXPECT_FALSE(PlayerTerrainHost::MakePacket({ETerrainPacket::GenerateCave, std::vector<uint8_t>(57 + 6), 1}));
    auto cave = PlayerTerrainHost::MakePacket({ETerrainPacket::GenerateCave, std::vector<uint8_t>(57 + 14), 2});
    ASSERT_TRUE(cave);
    EXPECT_EQ(dynamic_cast<NetworkPacketGenerateCave&>(*cave).elementCount, 2u);
}

TEST(PlayerTerrainHost, TerrainsOfAPlayer) {
    SharedPointer<Player_t> player(new Player_t({}));
    SharedPointer<Terrain> own(new FlatTerrain(true, 0, "own/", {{1, 2, 3}, 4}));
    SharedPointer<Terrain> cached(new FlatTerrain(true, 0, "cached/", {{5, 6, 7}, 8}));
    LOCK guard(player->GetMutex());
    player->positionRecord->terrain = own;
    player->movement.terrainCache[cached->ownerLocation] = cached;
    EXPECT_EQ(player->FindCachedTerrain({{1, 2, 3}, 4}), own);
    EXPECT_EQ(player->FindCachedTerrain({{5, 6, 7}, 8}), cached);
    EXPECT_FALSE(player->FindCachedTerrain({{1, 2, 3}, 5}));

    player->terrainState.modelInteractions.insert({{10, 20, 30}, own->ownerLocation});
    EXPECT_TRUE(player->HasInteractedWithModel(own->ownerLocation, {10, 20, 30}));
    EXPECT_FALSE(player->HasInteractedWithModel(own->ownerLocation, {10, 20, 31}));
    EXPECT_FALSE(player->HasInteractedWithModel(cached->ownerLocation, {10, 20, 30}));
}

} // namespace
