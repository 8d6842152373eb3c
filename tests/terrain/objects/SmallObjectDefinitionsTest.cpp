/*
 * Feeds short XML snippets with road, field, cave and connection objects to the generator and
 * checks which objects exist afterwards and with which values. Each test calls Load once and then
 * reads the outcome through generator.Find, which gives null for a refused object, or through Get,
 * which gives the object as its concrete type. Where a snippet mixes valid and refused objects,
 * the valid ones must survive their refused neighbours. The expected blocks rest on the items of
 * the loader fixture: item 1 is a solid block, item 2 a liquid and item 3 no block at all.
 */
#include <gtest/gtest.h>

#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/Biome.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

class SmallObjectDefinitions : public ::testing::Test, public ObjectLoader_f {};

// The biome a test registers as if an object of the file provided it.
class SmallObjectTestBiome final : public ObjectBiomeIdentifier {
public:
    using ObjectBiomeIdentifier::ObjectBiomeIdentifier;
    // Points into this object, so the result is valid only while the identifier itself lives.
    BiomeBase_t* GetBiome() override { return &biome; }
    BiomeBase_t biome;
};

TEST_F(SmallObjectDefinitions, RoadsRefuseMissingOrNonSolidMaterialsAndAZeroWidth) {
    Load(R"(
        <o ID="1" Type="road"/>
        <o ID="2" Type="road"><properties DefaultMaterial="1" Width="0"/></o>
        <o ID="3" Type="road"><properties DefaultMaterial="1" Width="256"/></o>
        <o ID="4" Type="road"><properties DefaultMaterial="2"/></o>
        <o ID="5" Type="road"><properties DefaultMaterial="3"/></o>
        <o ID="6" Type="road"><properties DefaultMaterial="1"/>
            <materialInBiome ItemID="1" Biome="SmallObjectTest.Later"/>
            <materialInBiome ItemID="1" Biome="SmallObjectTest.Nowhere"/>
            <materialInBiome ItemID="2" Biome="SmallObjectTest.Other"/></o>
        <o ID="7" Type="road"><properties Width="5"/><properties DefaultMaterial="1"/></o>
    )");
    EXPECT_EQ(generator.Find(1), nullptr);
    EXPECT_EQ(generator.Find(2), nullptr);
    ASSERT_NE(Get<TerrainObjectRoad>(3), nullptr) << "256 passes the width test";
    // The zero test sees the full number, and only afterwards is the width cut to 8 bits: 256 is
    // not 0, so the road is made, and 256 - 256 = 0 is stored.
    EXPECT_EQ(Get<TerrainObjectRoad>(3)->width, 0);
    EXPECT_EQ(generator.Find(4), nullptr) << "a liquid block";
    EXPECT_EQ(generator.Find(5), nullptr) << "not a block";
    ASSERT_NE(Get<TerrainObjectRoad>(6), nullptr);
    EXPECT_EQ(Get<TerrainObjectRoad>(6)->width, 2);
    EXPECT_EQ(Get<TerrainObjectRoad>(6)->defaultBlock, 0x20000011u);
    // The first two entries name biomes that this test does not register, and the third uses the
    // liquid. A bad entry costs only itself, not the whole road.
    EXPECT_TRUE(Get<TerrainObjectRoad>(6)->materialsByBiome.empty());
    // Attributes are gathered over several properties elements: the width comes from the first one
    // and the material from the second.
    EXPECT_EQ(Get<TerrainObjectRoad>(7)->width, 5);

}

// A road must look up its biomes only after the deferred actions have registered theirs. A lookup
// made while the road is being read would miss First2 and leave one entry instead of two.
TEST_F(SmallObjectDefinitions, RoadBiomesRegisteredLaterInTheFileAreFound) {
    RegisterTerrainObjectBiome(std::make_shared<SmallObjectTestBiome>("SmallObjectTest.First"));
    // Registered only after the road was read, as an object further on in the file would.
    generator.AddDeferredAction(
        [] { RegisterTerrainObjectBiome(std::make_shared<SmallObjectTestBiome>("SmallObjectTest.First2")); });
    Load(R"(<o ID="1" Type="road"><properties DefaultMaterial="1"/>
            <materialInBiome ItemID="1" Biome="SmallObjectTest.First"/>
            <materialInBiome ItemID="1" Biome="SmallObjectTest.First"/>
            <materialInBiome ItemID="1" Biome="SmallObjectTest.First2"/>
            <materialInBiome ItemID="9" Biome="SmallObjectTest.First2"/>
            <materialInBiome ItemID="1" Biome="SmallObjectTest.Nowhere"/></o>)");
    const auto* road = Get<TerrainObjectRoad>(1);
    ASSERT_NE(road, nullptr);
    // Five entries give two biomes: the repeated First counts once, Nowhere is unknown, and the
    // entry with item 9 neither adds a biome nor changes the block of First2.
    ASSERT_EQ(road->materialsByBiome.size(), 2u);
    for (const auto& [biome, block] : road->materialsByBiome) EXPECT_EQ(block, 0x20000011u) << biome->GetName();
}

TEST_F(SmallObjectDefinitions, FieldsKeepModelPlantsAndNormaliseTheirShares) {
    const std::string plants = R"(<plant ItemID="4" Probability="0.2" SpawnName="Crop"/><plant ItemID="4" Probability="0.6"/>
        <plant ItemID="4" Probability="1.5"/><plant ItemID="4" Probability="0"/><plant ItemID="3"/>
        <plant ItemID="4" RowWidth="65536"/>)";
    Load(R"(<o ID="1" Type="field"><ground Material="1"/>)" + plants + R"(</o>
        <o ID="2" Type="field"><ground Material="1"/><width Min="16" Max="16"/>)" + plants + R"(</o>
        <o ID="3" Type="field"><ground Material="1"/><depth Max="256"/>)" + plants + R"(</o>
        <o ID="4" Type="field"><ground Material="1"/><width Min="0"/>)" + plants + R"(</o>
        <o ID="5" Type="field"><ground Material="2"/>)" + plants + R"(</o>
        <o ID="6" Type="field"><ground Material="1"/><plant ItemID="3"/></o>
        <o ID="7" Type="field"><ground Material="1"/><width Min="3" Max="65540"/>)" + plants + R"(</o>)");
    const auto* field = Get<TerrainObjectField>(1);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->widthMin, 16);
    EXPECT_EQ(field->depthMax, 32);
    EXPECT_EQ(field->groundBlock, 0x20000011u);
    // Of the six plants only the first two stay. Probabilities of 1.5 and 0 are out of range, item
    // 3 is no plant, and a RowWidth of 65536 is refused too.
    ASSERT_EQ(field->plants.size(), 2u);
    // Shares are divided by the sum of the kept plants only: 0.2 + 0.6 = 0.8, so 0.2 / 0.8 = 0.25
    // and 0.6 / 0.8 = 0.75.
    EXPECT_DOUBLE_EQ(field->plants[0].probability, 0.25);
    EXPECT_DOUBLE_EQ(field->plants[1].probability, 0.75);
    EXPECT_EQ(field->plants[0].SpawnName, "Crop");
    EXPECT_EQ(field->plants[1].SpawnName, "Field.Plant");
    EXPECT_EQ(field->plants[1].RowWidth, 1);
    // In order: a width range whose ends are equal, a depth maximum of 256, a width minimum of 0,
    // liquid ground, and a field left without a single usable plant.
    for (uint64_t refused : {2, 3, 4, 5, 6}) EXPECT_EQ(generator.Find(refused), nullptr) << refused;
    ASSERT_NE(Get<TerrainObjectField>(7), nullptr) << "the width maximum is kept in 16 bits: 4";
    // Unlike the road's width, this range is tested after the cut: 65540 - 65536 = 4, which is
    // still above the minimum of 3.
    EXPECT_EQ(Get<TerrainObjectField>(7)->widthMax, 4);
}

TEST_F(SmallObjectDefinitions, CavesCheckTheirSizeRangeOnTheFullValues) {
    Load(R"(
        <o ID="1" Type="cave"/>
        <o ID="2" Type="cave"><size Min="100" Max="200,300" Frequency="0.5,2"/></o>
        <o ID="3" Type="cave"><size Min="9,20,20"/></o>
        <o ID="4" Type="cave"><size Max="150,2000,150"/></o>
        <o ID="5" Type="cave"><size Min="160,10,10"/></o>
        <o ID="6" Type="cave"><size Min="10" Max="4294967306"/></o>
    )");
    const auto* plain = Get<TerrainObjectCave>(1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->min, (VECTOR3<int32_t>{90, 90, 90}));
    EXPECT_EQ(plain->max, (VECTOR3<int32_t>{150, 150, 150}));
    EXPECT_EQ(plain->frequency, (VECTOR3<double>{1, 1, 1}));
    const auto* sized = Get<TerrainObjectCave>(2);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->min, (VECTOR3<int32_t>{100, 100, 100}));
    // A list that is too short repeats its last number for the remaining axes, so "200,300" reads
    // as 200, 300, 300 and a lone "100" fills all three.
    EXPECT_EQ(sized->max, (VECTOR3<int32_t>{200, 300, 300}));
    EXPECT_EQ(sized->frequency, (VECTOR3<double>{0.5, 2, 2}));
    // The extent reported for generation is the largest axis of the maximum, here 300 and not the
    // 200 of x.
    EXPECT_EQ(sized->GetGenerationInfo(), (TerrainObject::GenerationInfo_t{300, true}));
    // One bad axis is enough to refuse a cave: 9 is too small, 2000 too large, and 160 lies above
    // the default maximum of 150. The last maximum is 2^32 + 10, which 32 bits would turn into a
    // harmless looking 10, so the test has to come before the narrowing.
    for (uint64_t refused : {3, 4, 5, 6}) EXPECT_EQ(generator.Find(refused), nullptr) << refused;
}

TEST_F(SmallObjectDefinitions, ConnectionPiecesTheirSlicesConnectionsAndEffects) {
    Load(R"(
        <o ID="1" Type="connection"><slice Size="3,4,5"/></o>
        <o ID="2" Type="connection"><slice Size="3,4,5"/><sliceConnection Offset="0,0,1" Direction="+Y"/><connectToGround/></o>
        <o ID="3" Type="connection"><slice Size="3,4,5"/><sliceConnection Offset="0,0,1" Direction="up"/><connectToGround/>
            <sliceConnection Offset="0,0,2"/>
            <connection Name="a" Slice="Start" Direction="+X" Size="1,2,3" Offset="4"/><connection Name="b" Slice="start"/>
            <connection Name="c" Slice="End"/><connection Name="d"/>
            <terrainEffect Position="-4,0,-4"/><terrainEffect ID="7" Position="1,-2,3" SizeOffset="5,6,-1"/></o>
        <o ID="4" Type="connection"><sliceConnection Offset="1"/><connectToGround/></o>
    )");
    EXPECT_EQ(generator.Find(1), nullptr) << "no slice offset";
    EXPECT_EQ(generator.Find(2), nullptr) << "connected to the ground but not facing down";
    const auto* piece = Get<TerrainObjectConnection>(3);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->GetTypeID(), 9u);
    EXPECT_EQ(piece->Size, (VECTOR3<int64_t>{3, 4, 5}));
    // "up" is not a known direction and falls back to down, which is also what connectToGround
    // demands; the properly written +Y of object 2 is refused.
    EXPECT_EQ(piece->Direction, uint32_t(DirNegY));
    EXPECT_EQ(piece->sliceOffsets, (std::vector<VECTOR3<int64_t>>{{0, 0, 1}, {0, 0, 2}}));
    EXPECT_TRUE(piece->connectToGround);
    // The index is the slice a connection belongs to: 0 for "Start", 2 for "End", and 1 for a
    // missing or unrecognised name, which is where both b and d end up.
    ASSERT_EQ(piece->connections[0].size(), 1u);
    EXPECT_EQ(piece->connections[0][0].Direction, uint32_t(DirPosX));
    EXPECT_EQ(piece->connections[0][0].Size, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(piece->connections[0][0].Offset, (VECTOR3<int64_t>{4, 4, 4}));
    ASSERT_EQ(piece->connections[1].size(), 2u) << "\"start\" in lower case goes to the list of any slice";
    EXPECT_EQ(piece->connections[1][0].Name, "b");
    EXPECT_EQ(piece->connections[1][1].Direction, uint32_t(DirNegY));
    EXPECT_EQ(piece->connections[2].size(), 1u);
    ASSERT_EQ(piece->effects.size(), 1u) << "an effect without ID is not kept";
    EXPECT_EQ(piece->effects[0].ID, 7u);
    // The lower corner takes the smallest Position per axis, and the effect without ID still
    // counts although it is not kept: it supplies the -4 of x and z, while the other one supplies
    // the -2 of y.
    EXPECT_EQ(piece->effectMin, (VECTOR3<int64_t>{-4, -2, -4}));
    // The upper corner follows SizeOffset alone and does not fall below 0: 5 and 6 are taken over,
    // -1 gives 0, and the Position of 3 on z has no influence.
    EXPECT_EQ(piece->effectMax, (VECTOR3<int64_t>{5, 6, 0}));
    ASSERT_NE(Get<TerrainObjectConnection>(4), nullptr) << "no Direction reads as down";
}

} // namespace
