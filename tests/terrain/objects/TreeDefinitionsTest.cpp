/*
 * Loads terrain object definitions from inline XML and checks which of them become trees or
 * mushrooms and what values they end up with. Each test calls Load once and then looks the objects
 * up by ID: Get returns the object as the expected type, while generator.Find returns null for a
 * definition that was refused. Two of the tests create a LogWatch before Load, so the warnings
 * raised during loading can be compared afterwards. Doubles are compared exactly, so even a small
 * change in parsing or conversion shows up here.
 */
#include <gtest/gtest.h>

#include "items/ItemHandle.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

class TreeDefinitions : public ::testing::Test, public ObjectLoader_f {};

using Branch = TerrainObjectTree::BranchLevel_t;

// Definitions 1, 3 and 4 must load. The others each break one rule: 2 has crowns but no leaves
// material, 5 has no trunk material, 6 spells its type with a capital letter, and 7 asks for at
// least 4 but at most 2 branches.
TEST_F(TreeDefinitions, TreesWithTheirMaterialsCrownsTrunkAndBranches) {
    LogWatch log(LOGFILE_INITIALIZATION);
    Load(R"(
        <o ID="1" Type="tree"><material Trunk="1"/></o>
        <o ID="2" Type="tree"><material Trunk="1"/><crowns><crown Type="sprucelike"/></crowns></o>
        <o ID="3" Type="treeV2"><material Trunk="1" Leaves="3"/>
            <crowns><crown Type="palm" RadiusFactor="2" Probability="0.5"/><crown Type="oak"/>
                    <crown Type="savannalike" RadiusFactor="9"/><crown Type="rainforestlike" Probability="-4"/></crowns>
            <trunk MinTilt="90" MaxTilt="180" MinHeight="abc" MaxHeight="7" MinRadius="1" MaxRadius="2" EndRadiusFactor="0.5"/>
            <branches><branch/><branch MaxNumBranches="70000" MinNumBranches="3" Attachment="edge"/>
                      <branch Attachment="Edge" MinTilt="45" MinRadius="3"/></branches></o>
        <o ID="4" Type="tree"><material Trunk="1" Leaves="3"/><material Leaves="99"/></o>
        <o ID="5" Type="tree"><material Leaves="3"/></o>
        <o ID="6" Type="Tree"><material Trunk="1"/></o>
        <o ID="7" Type="tree"><material Trunk="1"/><branches><branch MinNumBranches="4" MaxNumBranches="2"/></branches></o>
    )");
    const auto* bare = Get<TerrainObjectTreeV1>(1);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->materials.size(), 1u);
    EXPECT_EQ(bare->GetTypeID(), 2u);
    EXPECT_EQ(bare->version, TerrainObjectTree::Version1);
    EXPECT_EQ(bare->trunk.MinHeight, 1.0);
    EXPECT_EQ(bare->trunk.EndRadiusFactor, 1.0);
    EXPECT_EQ(generator.Find(2), nullptr) << "crowns need leaves";
    const auto* tree = Get<TerrainObjectTreeV2>(3);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->version, TerrainObjectTree::Version2);
    EXPECT_EQ(tree->materials.size(), 2u);
    // Four crowns are listed, but "oak" is skipped without leaving a gap, so savannalike moves up
    // to index 1 and rainforestlike to index 2.
    ASSERT_EQ(tree->shapes.size(), 3u) << "an unknown shape adds nothing";
    EXPECT_EQ(tree->shapes[0].crown->GetShape(), TerrainObjectTree::Crown::Palm);
    EXPECT_EQ(static_cast<const TreeCrownPalm&>(*tree->shapes[0].crown).radiusFactor, 2.0);
    EXPECT_EQ(tree->shapes[0].weight, 0.5);
    EXPECT_EQ(tree->shapes[1].crown->GetShape(), TerrainObjectTree::Crown::SavannaLike);
    EXPECT_EQ(tree->shapes[2].weight, -4.0) << "weights are kept as read";
    // Tilts are written in degrees and kept in radians: 90 * 0.017453292519943295 =
    // 1.5707963267948966.
    EXPECT_EQ(tree->trunk.MinTilt, 1.5707963267948966);
    EXPECT_EQ(tree->trunk.MaxTilt, 180 * 0.017453292519943295);
    EXPECT_EQ(tree->trunk.MinHeight, 0.0) << "a value that is not a number reads as 0";
    EXPECT_EQ(tree->trunk.MaxHeight, 7.0);
    EXPECT_EQ(tree->trunk.EndRadiusFactor, 0.5);
    ASSERT_EQ(tree->branches.size(), 3u);
    // An empty branch element still adds a level, filled with these defaults.
    EXPECT_EQ(tree->branches[0], (Branch{1, 1, true, 1.0, 1.0, 0, 0, 1.0, 1.0, 1.0}));
    // The count is kept in 16 bits, so 70000 wraps to 70000 - 65536 = 4464. That is still above
    // the minimum of 3, so the level is accepted.
    EXPECT_EQ(tree->branches[1].MaxNumBranches, 4464);
    EXPECT_TRUE(tree->branches[1].Attachment) << "only \"Edge\" attaches at the edge";
    EXPECT_FALSE(tree->branches[2].Attachment);
    EXPECT_EQ(tree->branches[2].MinTilt, 45 * 0.017453292519943295);
    EXPECT_EQ(tree->branches[2].MinRadius, 3.0);
    // The second material element names leaves 99, which replaces the leaves 3 set by the first
    // one, so only the trunk material is left. The tree still loads because it has no crowns that
    // would need leaves.
    ASSERT_NE(Get<TerrainObjectTree>(4), nullptr);
    EXPECT_EQ(Get<TerrainObjectTree>(4)->materials.size(), 1u) << "a leaves id naming no item clears the leaves";
    EXPECT_EQ(generator.Find(5), nullptr);
    EXPECT_EQ(generator.Find(6), nullptr);
    EXPECT_EQ(generator.Find(7), nullptr);
    // The whole log text is compared, so this also proves that refusing 2, 5 and 6 writes nothing
    // to this log; only the branch count conflict in 7 is reported.
    EXPECT_EQ(log.Lines(), "[WARNING]: Terrain object ID=7: A branch level has fewer MaxNumBranches than MinNumBranches.\n");
}

TEST_F(TreeDefinitions, MushroomsNeedAllThreeMaterials) {
    Load(R"(
        <o ID="1" Type="mushroom"><material Stem="1" Cap="2"/></o>
        <o ID="2" Type="mushroom"><material Stem="1" Cap="2" Gill="3"/><stem MaxHeight="9"/></o>
        <o ID="3" Type="mushroomV2"><material Stem="1" Cap="2" Gill="3"/>
            <caps><cap/><cap HeightToWidthRatio="0.5" HeightVariationToWidthRatio="0.25" GillThicknessToWidthRatio="1"
                         RadiusFactor="3" Probability="2"/></caps><branches><branch MinNumBranches="2" MaxNumBranches="2"/></branches></o>
    )");
    // Stem and Cap alone are not enough; the missing Gill refuses the whole definition.
    EXPECT_EQ(generator.Find(1), nullptr);
    const auto* plain = Get<TerrainObjectMushroomV1>(2);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetTypeID(), 3u);
    EXPECT_EQ(plain->materials.size(), 3u);
    EXPECT_TRUE(plain->shapes.empty());
    // The stem element fills the same trunk fields that a tree's trunk element does.
    EXPECT_EQ(plain->trunk.MaxHeight, 9.0);
    const auto* capped = Get<TerrainObjectMushroomV2>(3);
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(capped->GetTypeID(), 4u);
    ASSERT_EQ(capped->shapes.size(), 2u);
    const auto& first = static_cast<const MushroomCapDefault&>(*capped->shapes[0].crown);
    // The first cap has no attributes, so 0.125 and 5.0 are the defaults.
    EXPECT_EQ(first.HeightToWidthRatio, 0.125);
    EXPECT_EQ(first.RadiusFactor, 5.0);
    const auto& second = static_cast<const MushroomCapDefault&>(*capped->shapes[1].crown);
    EXPECT_EQ(second.HeightVariationToWidthRatio, 0.25);
    EXPECT_EQ(second.GillThicknessToWidthRatio, 1.0);
    EXPECT_EQ(capped->shapes[1].weight, 2.0);
    EXPECT_EQ(capped->branches.size(), 1u);
}

// Sizes that would make one tree unbounded (not finite, negative, huge, or a branch count that
// multiplies past 65,536 segments) refuse the definition with a WARNING; large sane trees load.
TEST_F(TreeDefinitions, SizesOutOfRangeAreRefused) {
    LogWatch log(LOGFILE_INITIALIZATION);
    // Definitions 1 to 7 each break a single limit. In 5 neither level is too large alone, but the
    // counts multiply along the levels: 300 * 300 = 90,000 is above 65,536. Definition 8 is the
    // counterexample, with 200 * 300 = 60,000 segments and a trunk radius and height of 1000, all
    // still accepted.
    Load(R"(
        <o ID="1" Type="tree"><material Trunk="1"/><trunk MaxRadius="inf"/></o>
        <o ID="2" Type="tree"><material Trunk="1"/><trunk MinHeight="-3"/></o>
        <o ID="3" Type="treeV2"><material Trunk="1"/><trunk MaxHeight="1e9"/></o>
        <o ID="4" Type="tree"><material Trunk="1"/><branches><branch MaxBranchLength="nan"/></branches></o>
        <o ID="5" Type="tree"><material Trunk="1"/><branches><branch MinNumBranches="300" MaxNumBranches="300"/>
            <branch MinNumBranches="300" MaxNumBranches="300"/></branches></o>
        <o ID="6" Type="tree"><material Trunk="1" Leaves="3"/><crowns><crown Type="palm" RadiusFactor="1e6"/></crowns></o>
        <o ID="7" Type="mushroom"><material Stem="1" Cap="2" Gill="3"/><caps><cap RadiusFactor="-1"/></caps></o>
        <o ID="8" Type="treeV2"><material Trunk="1"/><trunk MaxRadius="1000" MaxHeight="1000"/>
            <branches><branch MinNumBranches="200" MaxNumBranches="200"/><branch MaxNumBranches="300"/></branches></o>
    )");
    for (uint64_t id = 1; id <= 7; ++id)
        EXPECT_EQ(generator.Find(id), nullptr) << id;
    EXPECT_NE(Get<TerrainObjectTreeV2>(8), nullptr);
    size_t warnings = 0;
    // The loop steps one character past each hit, otherwise find would return the same warning
    // forever. Seven hits mean one warning per refused definition and none for 8.
    for (size_t at = 0; (at = log.Lines().find("A size of the tree is out of range", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, 7u) << log.Lines();
}

} // namespace
