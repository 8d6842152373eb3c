/*
 * Checks which shapes a terrain cell reports for collision, given its packed block value and, in
 * some cases, a model over the cell and a player looking at it. Collect passes the same arguments
 * to five Physics functions, so a test can compare what one cell gives as solid boxes, shapes,
 * player shapes, liquids and damage. The first test uses block values alone; the ModelShapes tests
 * start from the fixture's model and vary its flags, cell reference or viewer. The last one feeds
 * a player entry into the quest contact map.
 */
#include <gtest/gtest.h>

#include "core/Host.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "physics/BlockShapes.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "net/NetworkPeer.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

using Cell = TerrainRecords::Cell_t;

// Exact comparison of doubles works because the expected coordinates are binary fractions, for
// example 1/64 = 0.015625, which doubles hold without rounding.
bool SameBox(const CollisionAABB& a, const CollisionAABB& b) {
    return a.centre == b.centre && a.halfExtents == b.halfExtents;
}

CollisionAABB Box(VECTOR3<double> centre, VECTOR3<double> half) { return {centre, half}; }

/// Every callback's answer for one cell without a model.
struct Answers {
    std::vector<CollisionAABB> boxes;
    std::vector<CollisionEntry> shapes;
    std::vector<PlayerCollisionEntry> playerShapes;
    std::vector<LiquidVolume_t> liquids;
    std::vector<CollisionAABB> damaging;
};

// Each function fills a list of its own, so an entry in the wrong category shows up as a wrong
// count. With a null model the block value alone decides.
Answers Collect(const Terrain& terrain, const Cell& cell, uint32_t block, const TerrainRecords::ModelInfo_t* model = nullptr,
                const SharedPointer<Player_t>& player = {}) {
    Answers a;
    Physics::CollectBlockBoxes(&terrain, cell, block, model, player, TIME(), a.boxes);
    Physics::CollectBlockShapes(&terrain, cell, block, model, player, TIME(), a.shapes);
    Physics::CollectPlayerBlockShapes(&terrain, cell, block, model, player, TIME(), a.playerShapes);
    Physics::CollectLiquidVolumes(&terrain, cell, block, model, player, TIME(), a.liquids);
    Physics::CollectDamagingBlockBoxes(&terrain, cell, block, model, player, TIME(), a.damaging);
    return a;
}

TEST(BlockShapes, BlockValuesGiveTheirBoxesAndMedia) {
    TestGround terrain;
    const Cell cell{2, 10, -3};
    const CollisionAABB full = Box({1.25, 5.25, -1.25}, {0.25, 0.25, 0.25});
    const uint64_t stone = FindGroundType("stone");
    const uint64_t liquid = FindGroundType("liquid");
    const uint64_t snow = FindGroundType("snow"); // the sample frost, cover block 1
    // Zero stands for "no ground type" in the table below, so a failed name lookup has to stop the
    // test before it could pass for a match.
    ASSERT_NE(stone, 0u);
    ASSERT_NE(liquid, 0u);
    ASSERT_NE(snow, 0u);
    // The lists a case should fill: Solid goes to boxes, shapes and playerShapes, Air to the last
    // two, Liquid and Damaging to their own list alone, None to nowhere.
    enum Where { None, Solid, Liquid, Damaging, Air };
    struct Case {
        const char* what;
        uint32_t block;
        Where where;
        CollisionAABB box;
        uint64_t medium;
    };
    // The top three bits select the kind of block; for covers and liquids, bits 5 to 8 hold the
    // level minus one, in sixteenths of the 0.5 cell height. Level 8 is stored as 7 and gives 8/16
    // · 0.5 = 0.25, hence a half height of 0.125 and a centre at 5 + 0.125.
    const Case cases[] = {
        {"solid block 1", 0x20000001, Solid, full, stone},
        {"transparent", 0x60000001, Solid, full, 0},
        {"semi-transparent", 0x80000003, Solid, full, 0},
        {"special, low bits 0", 0xC0000000, Solid, full, 0},
        {"special, low bits 1: damaging", 0xC0000001, Damaging, full, 0},
        {"special, other low bits", 0xC0000002, None, {}, 0},
        {"cover of level 8", 0xA0000000 | (7u << 5) | 1, Solid, Box({1.25, 5.125, -1.25}, {0.25, 0.125, 0.25}), snow},
        {"liquid of level 16 fills the cell", 0x40000000 | (15u << 5) | 1, Liquid, full, liquid},
        {"liquid of level 1", 0x40000000 | 1, Liquid, Box({1.25, 5.015625, -1.25}, {0.25, 0.015625, 0.25}), liquid},
        {"liquid with one flow bit stays liquid", 0x40000200 | (3u << 5) | 1, Liquid,
         Box({1.25, 5.0625, -1.25}, {0.25, 0.0625, 0.25}), liquid},
        {"liquid with both flow bits is solid", 0x40001200 | (15u << 5) | 1, Solid, full, liquid},
        {"empty", 0, None, {}, 0},
        {"empty with breathable air", 0x400, Air, full, 0},
    };
    for (const Case& c : cases) {
        const Answers a = Collect(terrain, cell, c.block);
        const bool solid = c.where == Solid;
        // The counts are asserted, not just expected, because the checks below index element 0.
        ASSERT_EQ(a.boxes.size(), solid ? 1u : 0u) << c.what;
        ASSERT_EQ(a.shapes.size(), solid || c.where == Air ? 1u : 0u) << c.what;
        ASSERT_EQ(a.playerShapes.size(), a.shapes.size()) << c.what;
        ASSERT_EQ(a.liquids.size(), c.where == Liquid ? 1u : 0u) << c.what;
        ASSERT_EQ(a.damaging.size(), c.where == Damaging ? 1u : 0u) << c.what;
        if (solid) {
            EXPECT_TRUE(SameBox(a.boxes[0], c.box)) << c.what;
        }
        if (!a.shapes.empty()) {
            const CollisionEntry& e = a.shapes[0];
            EXPECT_TRUE(SameBox(e.box, c.box)) << c.what;
            EXPECT_EQ(e.medium, c.medium) << c.what;
            EXPECT_EQ(e.name, c.where == Air ? "BreathableAir" : "") << c.what;
            // The order here is x, z, y, index, unlike the x, y, z of the cell. Index -1 marks an
            // entry that comes from the block and not from a model.
            EXPECT_EQ(e.modelPosition, (TerrainModelPosition_t{2, -3, 10, -1})) << c.what;
            EXPECT_EQ(e.block, c.block) << c.what;
            EXPECT_EQ(e.distance, 0.0);
            EXPECT_TRUE(a.playerShapes[0].questInfo.empty());
        }
        if (c.where == Liquid) {
            EXPECT_TRUE(SameBox(a.liquids[0].box, c.box)) << c.what;
            EXPECT_EQ(a.liquids[0].medium, c.medium) << c.what;
            EXPECT_EQ(a.liquids[0].block, c.block) << c.what;
        }
        if (c.where == Damaging) {
            EXPECT_TRUE(SameBox(a.damaging[0], c.box)) << c.what;
        }
    }
}

// GoogleTest builds a new fixture for each test, so a test may change the model without affecting
// the others.
class ModelShapes : public ::testing::Test {
protected:
    ModelShapes() {
        auto* item = new ItemModel;
        item->groundType = FindGroundType("ice");
        model.desc.item = SharedPointer<const Item>(item);
        model.position = {4, 6, 10, 0};
        // A stool: a solid seat box and a named volume beside it, in world units from the origin.
        model.desc.customCollision = {true, false, true};
        // A box lists its name, upper corner and lower corner; the array index is the model's
        // state. The origin cell starts at world (2, 5, 3), so the seat spans x 2.5 to 3, y 5 to 6
        // and z 3 to 3.5, which gives the centre (2.75, 5.5, 3.25).
        model.desc.collisionBoxes[0] = {{"", {1.0f, 1.0f, 0.5f}, {0.5f, 0.0f, 0.0f}},
                                        {"Ladder", {1.5f, 2.0f, 0.5f}, {1.0f, 0.0f, 0.0f}}};
        model.desc.collisionBoxes[2] = {{"", {0.5f, 0.25f, 0.5f}, {0.0f, 0.0f, 0.0f}}};
        model.desc.questInfo = TerrainRecords::QuestInfo_t{{77, {{3, {5, 3, {}, "seat"}}}}};
    }

    TestGround terrain;
    TerrainRecords::ModelInfo_t model;
    // The visited cell lies one column east of the model's origin cell.
    const Cell cell{5, 10, 6};
    const CollisionAABB seat = Box({2.75, 5.5, 3.25}, {0.25, 0.5, 0.25});
    const CollisionAABB ladder = Box({3.25, 6.0, 3.25}, {0.25, 1.0, 0.25});
    const CollisionAABB full = Box({2.75, 5.25, 3.25}, {0.25, 0.25, 0.25});
};

// A named box is reported as a shape but is not solid, so the ladder is missing from boxes. It is
// reported although it spans x 3 to 3.5 and the visited cell only 2.5 to 3: model boxes are not
// cut to the cell.
TEST_F(ModelShapes, ModelBoxesAreSolidOnlyWhenUnnamed) {
    const Answers a = Collect(terrain, cell, TerrainBlock::kModelFlag, &model);
    ASSERT_EQ(a.boxes.size(), 1u);
    EXPECT_TRUE(SameBox(a.boxes[0], seat));
    ASSERT_EQ(a.shapes.size(), 2u);
    EXPECT_TRUE(SameBox(a.shapes[0].box, seat));
    EXPECT_EQ(a.shapes[1].name, "Ladder");
    EXPECT_TRUE(SameBox(a.shapes[1].box, ladder));
    for (const CollisionEntry& e : a.shapes) {
        EXPECT_EQ(e.medium, FindGroundType("ice"));
        EXPECT_EQ(e.modelPosition, model.position);
        EXPECT_EQ(e.block, TerrainBlock::kModelFlag);
    }
    ASSERT_EQ(a.playerShapes.size(), 2u);
    EXPECT_EQ(a.playerShapes[1].questInfo.at(77).at(3).text, "seat");
    EXPECT_TRUE(a.shapes[0].name.empty());
}

TEST_F(ModelShapes, ModelWithoutCollisionBoxesFillsItsCell) {
    // The box list stays filled, so this flag alone makes the boxes be ignored and the visited
    // cell count as full.
    model.desc.customCollision[0] = false;
    const Answers a = Collect(terrain, cell, 0x400, &model);
    ASSERT_EQ(a.boxes.size(), 1u);
    EXPECT_TRUE(SameBox(a.boxes[0], full));
    // The model's full cell, then the breathable air of the empty cell.
    ASSERT_EQ(a.shapes.size(), 2u);
    EXPECT_TRUE(SameBox(a.shapes[0].box, full));
    EXPECT_EQ(a.shapes[0].modelPosition, model.position);
    EXPECT_EQ(a.shapes[0].medium, FindGroundType("ice"));
    EXPECT_EQ(a.shapes[1].name, "BreathableAir");
    EXPECT_TRUE(a.playerShapes[1].questInfo.empty());
}

TEST_F(ModelShapes, NegativeCellReferenceFallsBackToTheBlock) {
    model.cellReference = -1;
    // The stored 3 means level 4, a height of 4/16 · 0.5 = 0.125 and so a half height of 0.0625.
    const uint32_t cover = 0xA0000000 | (3u << 5);
    const Answers a = Collect(terrain, cell, cover, &model);
    ASSERT_EQ(a.boxes.size(), 1u);
    EXPECT_TRUE(SameBox(a.boxes[0], Box({2.75, 5.0625, 3.25}, {0.25, 0.0625, 0.25})));
    ASSERT_EQ(a.shapes.size(), 1u);
    EXPECT_EQ(a.shapes[0].modelPosition, (TerrainModelPosition_t{5, 6, 10, -1}));
    EXPECT_TRUE(Collect(terrain, cell, 0, &model).shapes.empty());
    // A solid block wins over any model.
    const Answers solid = Collect(terrain, cell, 0x20000001, &model);
    ASSERT_EQ(solid.shapes.size(), 1u);
    EXPECT_EQ(solid.shapes[0].modelPosition.index, -1);
}

TEST_F(ModelShapes, PlayersSeeTheQuestStateWhenTheirAnswerSaysSo) {
    SharedPointer<Player_t> player = MakeTestPlayer(5);
    // The stand-in shows every player state 0.
    EXPECT_EQ(Collect(terrain, cell, 0, &model, player).playerShapes.size(), 2u);
    // Says yes only for player 5 and a model with quest 77, so the result also shows that the
    // right player and quest data reach the host.
    struct QuestView final : Physics::QuestModelViewHost {
        bool SeesQuestView(const Player_t& p, const Terrain&, const TerrainRecords::ModelInfo_t&,
                           const TerrainRecords::QuestInfo_t& quests, TIME, bool) const override {
            return PlayerAsPeer(p).GetPlayerId() == 5 && quests.count(77) == 1;
        }
    } questView;
    ScopedHost<Physics::QuestModelViewHost> installed(questView);
    const Answers a = Collect(terrain, cell, 0, &model, player);
    ASSERT_EQ(a.boxes.size(), 1u);
    EXPECT_TRUE(SameBox(a.boxes[0], Box({2.25, 5.125, 3.25}, {0.25, 0.125, 0.25})));
    ASSERT_EQ(a.playerShapes.size(), 1u);
    EXPECT_TRUE(SameBox(a.playerShapes[0].box, a.boxes[0]));
    // Dropped items, NPCs and vehicles always see state 0.
    EXPECT_EQ(a.shapes.size(), 2u);
    // Without a player nobody asks.
    EXPECT_EQ(Collect(terrain, cell, 0, &model).boxes.size(), 1u);
    EXPECT_TRUE(SameBox(Collect(terrain, cell, 0, &model).boxes[0], seat));
}

// The map is keyed by quest, then by the model's cell in x, y, z order, then by objective. The
// second call brings a changed text for quest 77, which is dropped because that cell already has
// an entry, while quest 78 is new and is recorded.
TEST_F(ModelShapes, QuestContactKeepsTheFirstObjectivesPerCell) {
    Physics::QuestContacts_t contacts;
    PlayerCollisionEntry entry;
    entry.modelPosition = model.position;
    entry.questInfo = *model.desc.questInfo;
    Physics::AddQuestModelContact(terrain, entry, contacts);
    entry.questInfo[77][3].text = "changed";
    entry.questInfo[78][1] = {};
    Physics::AddQuestModelContact(terrain, entry, contacts);
    ASSERT_EQ(contacts.size(), 2u);
    ASSERT_EQ(contacts[77].size(), 1u);
    EXPECT_EQ(contacts[77].at({4, 10, 6}).at(3).text, "seat");
    EXPECT_EQ(contacts[78].count({4, 10, 6}), 1u);
}

} // namespace
