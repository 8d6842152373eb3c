// The player host of the terrain world: the packets it makes of what the terrain sends, and the
// terrain lookups of the player.
#include <gtest/gtest.h>

#include "net/PlayerNetworkData.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/TerrainPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "terrain/TerrainGeometry.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

// A packet carries at most 65535 elements, and the rest goes into further packets: 140000 becomes
// 65535 + 65535 + 8930. An empty list still makes one packet, with a count of 0.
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
            // Each packet of a split list repeats the sector and instance, so it can be read
            // without the others.
            EXPECT_EQ(packet->sector, (VECTOR3<int64_t>{1, 2, 3}));
            EXPECT_EQ(packet->instanceId, 9u);
        }
        EXPECT_EQ(counts, c.counts) << c.elements;
    }
}

TEST(PlayerTerrainHost, PacketsOfTerrainPayloads) {
    // The echo's payload becomes the fields of the request class it is sent as.
    TerrainPacket_t echo{ETerrainPacket::ChunkAnswerEnd, {}, 0};
    // Six 64-bit values, highest byte first: chunk x, chunk z, the three sector coordinates and
    // the object index. The -128 travels as its two's complement bits and must come back negative.
    for (uint64_t v : {uint64_t(64), uint64_t(-128), uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(4)})
        for (int shift = 56; shift >= 0; shift -= 8)
            echo.payload.push_back(uint8_t(v >> shift));
    // The payload is moved into the call, so echo is not used again afterwards.
    auto packet = PlayerTerrainHost::MakePacket(std::move(echo));
    auto* got = dynamic_cast<NetworkPacketGetChunk*>(packet.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->chunkX, 64);
    EXPECT_EQ(got->chunkZ, -128);
    EXPECT_EQ(got->sector, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(got->objectIndex, 4u);
}

// What players receive of an edit, built by the terrain and sent as its packet class, byte for
// byte: a model change with quest texts and data (31), a temporary block change (114), a model's
// interaction spots (72).
TEST(PlayerTerrainHost, TerrainEditsOnTheWire) {
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    TerrainModelPosition_t at;
    at.x = -2;
    at.z = 7;
    at.y = 300;
    at.index = 300;
    // Entries are expected in key order, not in the order they are set here: 4/0, then 9/1, then
    // 9/2. The count written before them is 3, the number of inner entries, not the 2 outer keys.
    TerrainRecords::QuestInfo_t quests;
    quests[9][2].value = 0x1A4;
    quests[9][2].text = "Open";
    quests[9][1].value = 1; // an empty text is its zero byte alone
    quests[4][0].value = 2;
    // These bytes follow the last quest entry with no length in front, so the leading zero is part
    // of the data and not the end of the text "Open".
    const std::vector<uint8_t> data{0, 'h', 'i', 0};
    // Every expected payload but the interaction spots begins with this prefix. Wire(location)
    // copies it, so appending to one expectation leaves the next unchanged.
    const Wire location = Wire().I64(1).I64(2).I64(3).U64(4);
    const auto model =
        PlayerTerrainHost::MakePacket(BuildModelUpdate(*terrain, at, 130, 0x800040004ull, true, quests, data));
    ASSERT_TRUE(dynamic_cast<NetworkPacketUpdateModelSend*>(model.get()));
    EXPECT_EQ(model->header.type, 31);
    EXPECT_EQ(Payload(*model), Wire(location)
                                   .I64(-2).U32(300).U32(300).I64(7) // x, index, y, z
                                   .U64(130).U64(0x800040004ull).U8(1)
                                   .U64(3)
                                   .U64(4).U16(0).U16(2).U8(0)
                                   .U64(9).U16(1).U16(1).U8(0)
                                   .U64(9).U16(2).U16(0x1A4).U8('O').U8('p').U8('e').U8('n').U8(0)
                                   .U8(0).U8('h').U8('i').U8(0)
                                   .bytes);
    // A removal without data ends with its last entry.
    const auto removal = PlayerTerrainHost::MakePacket(BuildModelUpdate(*terrain, at, 130, 0, false, {}, {}));
    // With no quests the count of 0 is still written, and nothing comes after it.
    EXPECT_EQ(Payload(*removal), Wire(location).I64(-2).U32(300).U32(300).I64(7).U64(130).U64(0).U8(0).U64(0).bytes);

    // The last argument selects the packet type: true gives 114 and false gives 19.
    const auto block = PlayerTerrainHost::MakePacket(BuildBlockChange(*terrain, {-5, 4000, 9}, 0x20000003, true));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->header.type, 114);
    EXPECT_EQ(Payload(*block), Wire(location).I64(-5).I64(4000).I64(9).U32(0x20000003).bytes);
    EXPECT_EQ(PlayerTerrainHost::MakePacket(BuildBlockChange(*terrain, {-5, 4000, 9}, 1, false))->header.type, 19);

    const Wire spots = Wire().U8(3).U8(1).U64(44).I64(-2).U32(1).U32(50).I64(7);
    const auto interaction = PlayerTerrainHost::MakePacket({ETerrainPacket::CharacterInteractModel, spots.bytes, 0});
    ASSERT_TRUE(interaction);
    EXPECT_EQ(interaction->header.type, 72);
    // The payload passes through unchanged; making the packet must neither drop nor reorder bytes.
    EXPECT_EQ(Payload(*interaction), spots.bytes);
    // A cut-off payload makes no packet.
    EXPECT_FALSE(PlayerTerrainHost::MakePacket(
        {ETerrainPacket::CharacterInteractModel, std::vector<uint8_t>(spots.bytes.begin(), spots.bytes.end() - 1), 0}));
}

TEST(PlayerTerrainHost, TerrainsOfAPlayer) {
    SharedPointer<Player_t> player(new Player_t({}));
    SharedPointer<Terrain> own = MakeFlatTerrain(true, 0, "own/", {{1, 2, 3}, 4});
    SharedPointer<Terrain> cached = MakeFlatTerrain(true, 0, "cached/", {{5, 6, 7}, 8});
    // Held to the end of the test, because the position record, the cache and the interactions are
    // all touched directly.
    LOCK guard(player->GetMutex());
    player->positionRecord->terrain = own;
    // The key has to be the terrain's own location, since lookups go by location.
    player->movement.terrainCache[TerrainGeometry::LocationOf(*cached)] = cached;
    // This terrain is not in the cache, so the lookup must also consider the one the player stands
    // on.
    EXPECT_EQ(player->FindCachedTerrain({{1, 2, 3}, 4}), own);
    EXPECT_EQ(player->FindCachedTerrain({{5, 6, 7}, 8}), cached);
    // The sector matches and only the object index differs, which is enough to find nothing.
    EXPECT_FALSE(player->FindCachedTerrain({{1, 2, 3}, 5}));

    // An interaction is stored as a model position together with a terrain location, and both must
    // match: {10, 20, 31} on the same terrain fails, and so does {10, 20, 30} on the other one.
    player->terrainState.modelInteractions.insert({{10, 20, 30}, TerrainGeometry::LocationOf(*own)});
    EXPECT_TRUE(player->HasInteractedWithModel(TerrainGeometry::LocationOf(*own), {10, 20, 30}));
    EXPECT_FALSE(player->HasInteractedWithModel(TerrainGeometry::LocationOf(*own), {10, 20, 31}));
    EXPECT_FALSE(player->HasInteractedWithModel(TerrainGeometry::LocationOf(*cached), {10, 20, 30}));
}

} // namespace
