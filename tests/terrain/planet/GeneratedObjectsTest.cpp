// What a client is sent of a planet chunk's generated content: the caves of each slice (type 7)
// and the terrain objects of its phase variant (type 6), byte for byte, built once and shared by
// every later receiver, and bounded however long a damaged list is.
#include <gtest/gtest.h>

#include "net/packets/TerrainPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/planet/GeneratedObjects.h"
#include "terrain/planet/PlanetTerrain.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

using SliceObject = ChunkContainerPlanet_t::SliceObject_t;

SliceObject Object(VECTOR3<int64_t> cell, VECTOR3<int64_t> size, uint64_t templateId, uint64_t seed, uint32_t flags,
                   std::vector<uint8_t> data = {}) {
    SliceObject object;
    object.record.position = cell;
    object.record.size = size;
    object.record.objectId = templateId;
    object.record.instanceWord = seed;
    object.record.flags = flags;
    object.record.extraData = std::move(data);
    object.phaseName = "ignored";
    return object;
}

ChunkCave_t Cave(uint8_t kind, uint32_t packed, uint8_t r) { return {0, 0, 0, kind, packed, r, uint8_t(r + 1), uint8_t(r + 2)}; }

/// A planet of 8192 units (16384 cells round x) at sector (1, 2, 3), object 4, and its chunk at the
/// seam (8128, 64) with a planet content and phase copies 0 and 1.
struct GeneratedChunkDataTest : ::testing::Test {
    TempFolder folder;
    RecordingTerrainPlayers host;
    Biome_t biome;
    PlanetTypeDefinition type;
    SharedPointer<PlanetTerrain> planet;
    SharedMutex entityStripe, blockStripe;
    Terrain::ChunkContainer_t chunk{entityStripe, blockStripe};
    SharedPointer<ChunkContainerPlanet_t> content{new ChunkContainerPlanet_t};
    Terrain::PhaseChunkContainer_t copies[2];
    SharedPointer<Player_t> first = MakePlayer(5), second = MakePlayer(6);

    GeneratedChunkDataTest() {
        PlanetTypeBiome entry;
        entry.Biome = &biome;
        entry.Weight = 1;
        type.Generation.Biomes.push_back(entry);
        type.Generation.SelectableBiomeCount = 1;
        PlanetTerrainParams_t params;
        params.seeds = {1, 2, 3, 4};
        params.terrainSize = 8192;
        params.temperature = 230;
        params.folder = folder.Path("");
        params.location = {{1, 2, 3}, 4};
        params.index = 4;
        params.type = &type;
        planet = SharedPointer<PlanetTerrain>(PlanetTerrain::Create(params));
        chunk.key = {8128, 64};
        chunk.content = content;
        for (uint64_t index = 0; index < 2; ++index) {
            copies[index].key = chunk.key;
            copies[index].copyIndex = index;
            for (int64_t i = 0; i < 32; ++i) {
                copies[index].sections[size_t(i)].origin = {chunk.key.x, 64 * i, chunk.key.y};
                copies[index].sections[size_t(i)].chunk = &chunk;
            }
        }
    }
    static SharedPointer<Player_t> MakePlayer(uint64_t id) { return MakeTestPlayer(id); }
    /// What the chunk answer sends `player` for copy `index`: the packets in order.
    std::vector<SharedPointer<NetworkPacket>> SendTo(const SharedPointer<Player_t>& player, uint64_t index = 0) {
        host.packets.clear();
        planet->SendGeneratedChunkData(copies[index], player);
        std::vector<SharedPointer<NetworkPacket>> sent;
        for (const auto& p : host.packets) {
            EXPECT_EQ(p.player, player.get());
            EXPECT_EQ(p.queue, Terrain::kChunkAnswerQueue);
            sent.push_back(p.kept);
        }
        return sent;
    }
    static Wire Location(Wire w) { return w.I64(1).I64(2).I64(3).U64(4); }
};

TEST_F(GeneratedChunkDataTest, ObjectRecordsOnTheWire) {
    ASSERT_TRUE(planet);
    // Section 3 starts at cell (16256, 384, 128); the second object lies across the seam, below
    // and before the section, and carries data.
    content->variantObjects[0][3] = {
        Object({16266, 400, 140}, {4, 5, 6}, 0x1122334455667788, 9, 0x2000018),
        Object({2, 380, 120}, {300, 2, 3}, 7, ~uint64_t(0), 0x10, {0xAA, 0xBB}),
    };
    const auto sent = SendTo(first);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->header.type, 6);
    Wire want = Location(Wire()).I64(8128).I64(192).I64(64);
    want.U16(10).U16(16).U16(12).U64(0x1122334455667788).U64(9).U16(4).U16(5).U16(6).U32(0x18);
    want.U16(130).U16(uint16_t(-4)).U16(uint16_t(-8)).U64(7).U64(~uint64_t(0)).U16(300).U16(2).U16(3).U32(0x2000010);
    want.U64(2).U8(0xAA).U8(0xBB);
    EXPECT_EQ(Payload(*sent[0]), want.bytes);
}

TEST_F(GeneratedChunkDataTest, OneCavePacketPerKindOnTheWire) {
    ASSERT_TRUE(planet);
    content->tunnelGroups[5][3] = {Cave(3, 0x4010'0802, 8)};
    content->tunnelGroups[5][1] = {Cave(1, 0x0000'0001, 4), Cave(1, 0xFFFF'FFFF, 255)};
    const auto sent = SendTo(first);
    ASSERT_EQ(sent.size(), 2u);
    const Wire header = Location(Wire()).I64(8128).I64(320).I64(64);
    EXPECT_EQ(sent[0]->header.type, 7);
    EXPECT_EQ(Payload(*sent[0]), Wire(header).U8(1).U32(1).U8(4).U8(5).U8(6).U32(0xFFFFFFFF).U8(255).U8(0).U8(1).bytes);
    EXPECT_EQ(Payload(*sent[1]), Wire(header).U8(3).U32(0x40100802).U8(8).U8(9).U8(10).bytes);
}

TEST_F(GeneratedChunkDataTest, LaterReceiversGetTheSamePacketsInOrder) {
    ASSERT_TRUE(planet);
    content->tunnelGroups[0][2] = {Cave(2, 1, 1)};
    content->tunnelGroups[9][0] = {Cave(0, 2, 2)};
    content->variantObjects[1][31] = {Object({16256, 3968, 128}, {1, 1, 1}, 1, 1, 0)};
    content->variantObjects[1][2] = {Object({16256, 256, 128}, {1, 1, 1}, 2, 2, 0)};
    content->variantObjects[0][4] = {Object({16256, 512, 128}, {1, 1, 1}, 3, 3, 0)};

    const auto firstSent = SendTo(first, 1);
    ASSERT_EQ(firstSent.size(), 4u);
    const std::vector<int32_t> types{firstSent[0]->header.type, firstSent[1]->header.type, firstSent[2]->header.type,
                                     firstSent[3]->header.type};
    EXPECT_EQ(types, (std::vector<int32_t>{7, 7, 6, 6})) << "caves first, then objects by slice";
    EXPECT_EQ(dynamic_cast<NetworkPacketGenerateObject&>(*firstSent[2]).sectionPosition.y, 128);
    EXPECT_EQ(dynamic_cast<NetworkPacketGenerateObject&>(*firstSent[3]).sectionPosition.y, 64 * 31);
    const std::vector<uint8_t> bytes = Payload(*firstSent[3]);

    EXPECT_EQ(SendTo(second, 1), firstSent) << "the same packet objects";
    EXPECT_EQ(Payload(*firstSent[3]), bytes);

    // The other phase copy shares the caves and has its own objects.
    const auto otherVariant = SendTo(second, 0);
    ASSERT_EQ(otherVariant.size(), 3u);
    EXPECT_EQ(otherVariant[0], firstSent[0]);
    EXPECT_EQ(otherVariant[1], firstSent[1]);
    EXPECT_EQ(dynamic_cast<NetworkPacketGenerateObject&>(*otherVariant[2]).sectionPosition.y, 256);
    EXPECT_EQ(SendTo(first, 0), otherVariant);
}

TEST_F(GeneratedChunkDataTest, ChunksWithoutObjectsSendOnlyTheirCaves) {
    ASSERT_TRUE(planet);
    // A variant with empty slices, and one the content does not list: caves only, and no entry
    // made for the unlisted variant.
    content->tunnelGroups[7][4] = {Cave(4, 9, 9)};
    content->variantObjects[0];
    for (uint64_t index : {0, 1}) {
        const auto sent = SendTo(first, index);
        ASSERT_EQ(sent.size(), 1u) << index;
        EXPECT_EQ(sent[0]->header.type, 7) << index;
    }
    EXPECT_EQ(content->variantObjects.count(1), 0u);
    EXPECT_TRUE(content->sentPackets.objects.empty());

    // Without caves nothing at all; nor for a chunk whose content is not a planet's.
    content->tunnelGroups = {};
    content->sentPackets.caves = {};
    EXPECT_TRUE(SendTo(first).empty());
    content->tunnelGroups[7][4] = {Cave(4, 9, 9)};
    chunk.content = {};
    EXPECT_TRUE(SendTo(first).empty());
}

TEST_F(GeneratedChunkDataTest, DamagedListsStayWithinTheirBound) {
    ASSERT_TRUE(planet);
    const Terrain::Cell_t origin{8128, 192, 64};
    const SliceObject small = Object({16256, 384, 128}, {1, 1, 1}, 1, 1, 0);
    // Records that cannot be written (a size or place beyond 16 bits, data past the bound) are left
    // out; those behind them are still written.
    const std::vector<SliceObject> objects{
        Object({16256, 384, 128}, {40000, 1, 1}, 2, 2, 0),
        Object({16256, 384, 128 + 40000}, {1, 1, 1}, 3, 3, 0),
        Object({16256, 384 + 40000, 128}, {1, 1, 1}, 4, 4, 0),
        Object({16256, 384, 128}, {1, 1, 1}, 5, 5, 0, std::vector<uint8_t>(100)),
        small,
    };
    struct Case {
        uint64_t maxBytes;
        size_t leftOut;
        size_t bytes;
    };
    for (const Case& c : std::initializer_list<Case>{{31, 5, 0}, {139, 4, 32}, {171, 4, 140}, {172, 3, 172}}) {
        std::vector<uint8_t> out{0xEE}; // what the caller wrote before does not count
        EXPECT_EQ(GeneratedChunkData::EncodeObjects(*planet, origin, objects, out, c.maxBytes), c.leftOut) << c.maxBytes;
        EXPECT_EQ(out.size(), 1 + c.bytes) << c.maxBytes;
    }

    // A cave list longer than the bound is cut at it.
    const std::vector<ChunkCave_t> caves(5, Cave(1, 1, 1));
    auto cut = GeneratedChunkData::MakeCavePacket(*planet, origin, 1, caves, 57 + 2 * 7 + 6);
    EXPECT_EQ(Payload(*cut).size(), 57u + 2 * 7);

    // A slice whose every object is left out sends nothing, and is built once.
    content->variantObjects[0][3] = {objects[0]};
    EXPECT_TRUE(SendTo(first).empty());
    const SharedPointer<NetworkPacket> kept = content->sentPackets.objects.at(0)[3];
    ASSERT_TRUE(kept);
    EXPECT_TRUE(SendTo(second).empty());
    EXPECT_EQ(content->sentPackets.objects.at(0)[3], kept);
}

} // namespace
