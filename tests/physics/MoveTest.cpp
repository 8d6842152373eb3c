#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "items/BlockTables.h"
#include "net/PlayerNetworkData.h"
#include "physics/Physics.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/PlayerHandle.h"

namespace {

using Vec = VECTOR3<double>;
using Cell = TerrainRecords::Cell_t;

constexpr double kPlayerStep = 1.0 / 64;
// The collision tests run on a body this much smaller on every side but the bottom, so a box
// resting against a wall reaches into it by this much.
constexpr double kSkin = 1.0 / 2048;
constexpr uint32_t kStone = TestGround::kStone;
constexpr uint32_t kLiquid = 0x40000000 | (15u << 5) | 1; // liquid block 1, level 16
// A cell value the tests' own shape rule turns into a ladder volume (a special block that
// produces no shape of its own).
constexpr uint32_t kLadderMarker = 0xC0000005;
constexpr uint64_t kLadderMedium = 42;
// A body 0.5 wide and 1.75 high, standing on the floor at x = 0.75 (cell 1), z = 0.75.
const Vec kHalf{0.25, 0.875, 0.25};
constexpr double kStandingY = TestGround::kFloorTop + 0.875;

void ShapesWithLadders(const Terrain* terrain, const Cell& cell, const TerrainRecords::BlockDataType& block,
                       const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& player, TIME time,
                       std::vector<CollisionEntry>& out) {
    Physics::CollectBlockShapes(terrain, cell, block, model, player, time, out);
    if (block == kLadderMarker) {
        CollisionEntry& e = out.emplace_back();
        e.box = Physics::CellBox(cell);
        e.medium = kLadderMedium;
        e.name = "Ladder";
        e.modelPosition = Physics::CellPosition(cell);
        e.block = block;
    }
}

/// One moving box with everything its owner keeps between steps.
struct Mover : Physics::Carried_t {
    Mover(TestGround& t, Vec c) : terrain(t), centre(c) {}

    TestGround& terrain;
    Vec centre;
    Physics::Options_t options;
    double terminalSpeed = -1.0;
    double gravity = -10.0;
    /// (acceleration, target speed) of every medium but ladders (which climb at 2 units per second).
    std::pair<double, double> walk{40.0, 5.0};
    std::pair<double, double> Rule(uint64_t m) const { return m == kLadderMedium ? std::pair{15.0, 2.0} : walk; }

    Vec Step(Vec intent, double timeStep = kPlayerStep) {
        auto rule = [this](uint64_t m) { return Rule(m); };
        centre = Physics::Move<CollisionEntry>({.terrain = &terrain.Get(),
                                                .shapes = ShapesWithLadders,
                                                .player = {},
                                                .time = TIME(),
                                                .phases = {},
                                                .instanceId = TerrainRecords::kOpenWorld},
                                               {.box = {centre, kHalf}, .probeHalfExtents = {0.25, 0.25, 0.25},
                                                .probeOffset = {0, 0.5, 0}},
                                               {.intent = intent,
                                                .timeStep = timeStep,
                                                .mediumRule = rule,
                                                .gravity = gravity,
                                                .terminalSpeed = terminalSpeed},
                                               *this, options);
        return centre;
    }
    /// Walks for `steps` player steps toward `direction` at 5 units per second.
    void Walk(Vec direction, int steps) {
        for (int i = 0; i < steps; ++i)
            Step(direction * (5 * kPlayerStep));
    }
};

Mover StandingAt(TestGround& terrain, double x, double z) {
    Mover m{terrain, {x, kStandingY, z}};
    m.contact.onGround = true;
    return m;
}

TEST(Move, RestingBoxFinishesInTheTrialSubStep) {
    TestGround terrain;
    Mover m = StandingAt(terrain, 0.75, 0.75);
    m.contact.onGround = false;
    EXPECT_EQ(m.Step({0, 0, 0}, 0.05), (Vec{0.75, kStandingY, 0.75}));
    EXPECT_TRUE(m.contact.onGround);
    EXPECT_EQ(m.verticalSpeed, 0.0);
    EXPECT_EQ(m.velocity, (Vec{0, 0, 0}));
    EXPECT_EQ(m.medium, FindGroundType("stone"));
    EXPECT_FALSE(m.contact.blocked);
    EXPECT_FALSE(m.contact.headInBreathableAir) << "no cell around holds breathable air";
}

TEST(Move, FallLandsWithItsImpactSpeed) {
    TestGround terrain;
    Mover m{terrain, {0.75, kStandingY + 0.25, 0.75}};
    m.verticalSpeed = -12;
    m.Step({0, 0, 0}, 0.05);
    EXPECT_TRUE(m.contact.onGround);
    EXPECT_EQ(m.verticalSpeed, 0.0);
    EXPECT_GE(m.impactSpeed, 12.0);
    EXPECT_LT(m.impactSpeed, 12.5);
    // It stops within one sub-step of the floor, never inside it.
    EXPECT_GE(m.centre.y, kStandingY);
    EXPECT_LT(m.centre.y, kStandingY + 0.002);

    // A long fall is split into pieces and still lands on the floor.
    Mover far{terrain, {0.75, kStandingY + 2.5, 0.75}};
    far.verticalSpeed = -60;
    far.Step({0, 0, 0}, 0.05);
    EXPECT_TRUE(far.contact.onGround);
    EXPECT_GE(far.impactSpeed, 60.0);
    EXPECT_GE(far.centre.y, kStandingY);
    EXPECT_LT(far.centre.y, kStandingY + 0.01);

    // Hitting a ceiling while rising counts too.
    TestGround roofed;
    roofed.Fill({5, 12, 5}, {6, 13, 6}, kStone); // a ceiling cell 2 units above the floor's top
    Mover rising = StandingAt(roofed, 2.75, 2.75);
    rising.contact.onGround = false;
    rising.centre.y = 6.0 - 0.875 - 0.01;
    rising.verticalSpeed = 3;
    rising.Step({0, 0, 0}, 0.05);
    EXPECT_GE(rising.impactSpeed, 2.9);
    EXPECT_LE(rising.centre.y + 0.875, 6.0 + 2 * kSkin) << "its top reaches 2 skins further";
}

TEST(Move, WalkerStepsOntoLedgesItsStepAllows) {
    struct Case {
        const char* what;
        uint32_t top;   // the value of the cell above the one-cell ledge, 0 for none
        double height;  // the ledge's height above the floor
        bool climbs;
    };
    const uint32_t cover3 = 0xA0000000 | (2u << 5);
    const uint32_t cover4 = 0xA0000000 | (3u << 5);
    const Case cases[] = {
        {"a ledge of one cell (0.5)", 0, 0.5, true},
        {"0.59375, the most a step climbs", cover3, 0.59375, true},
        {"0.625 is too high", cover4, 0.625, false},
    };
    for (const Case& c : cases) {
        TestGround terrain;
        terrain.Fill({4, 8, 0}, {16, 9, 4}, kStone);
        if (c.top)
            terrain.Fill({4, 9, 0}, {16, 10, 4}, c.top);
        Mover m = StandingAt(terrain, 0.75, 0.75);
        m.Walk({1, 0, 0}, 64);
        if (c.climbs) {
            EXPECT_GT(m.centre.x, 2.5) << c.what;
            EXPECT_NEAR(m.centre.y, kStandingY + c.height, 1e-4) << c.what;
            EXPECT_TRUE(m.contact.onGround) << c.what;
        } else {
            EXPECT_LE(m.centre.x, 2.0 - 0.25 + kSkin) << c.what;
            EXPECT_EQ(m.centre.y, kStandingY) << c.what;
        }
    }
}

TEST(Move, WalkIntoAWallStaysOutOfItOverManySteps) {
    TestGround terrain;
    // Stairs of one cell up to a wall three cells high.
    terrain.Fill({4, 8, 0}, {5, 9, 8}, kStone);
    terrain.Fill({5, 8, 0}, {6, 10, 8}, kStone);
    terrain.Fill({6, 8, 0}, {7, 14, 8}, kStone);
    Mover m = StandingAt(terrain, 0.75, 1.25);
    double highest = 0;
    for (int i = 0; i < 400; ++i) {
        m.Step({5 * kPlayerStep, 0, 0});
        // The body never enters the wall (its face at x = 3) nor any stair.
        ASSERT_LE(m.centre.x + 0.25, 3.0 + kSkin) << "step " << i;
        ASSERT_GE(m.centre.y - 0.875, TestGround::kFloorTop) << "step " << i;
        highest = std::max(highest, m.centre.y);
        EXPECT_FALSE(m.contact.blocked) << "step " << i;
    }
    // It climbed both stairs and stands on the second one against the wall.
    EXPECT_NEAR(m.centre.y, kStandingY + 1.0, 1e-4);
    EXPECT_NEAR(m.centre.x + 0.25, 3.0, 0.01);
    EXPECT_NEAR(highest, m.centre.y, 1e-3) << "no bounce above the top stair";
    EXPECT_EQ(m.velocity.x, 0.0);
}

TEST(Move, DiagonalWalkSlidesAlongAFlatWall) {
    TestGround terrain;
    terrain.Fill({4, 8, 0}, {5, 14, 16}, kStone); // a wall across x = 2
    Mover m = StandingAt(terrain, 1.25, 0.75);
    const Vec diagonal{std::sqrt(0.5), 0, std::sqrt(0.5)};
    m.Walk(diagonal, 64);
    EXPECT_LE(m.centre.x + 0.25, 2.0 + kSkin);
    EXPECT_GT(m.centre.x + 0.25, 1.99);
    EXPECT_GT(m.centre.z, 2.5); // it kept moving along the wall
    EXPECT_EQ(m.centre.y, kStandingY);
}

TEST(Move, SlowDiagonalAgainstAnEdgeBlocksX) {
    TestGround terrain;
    terrain.Fill({4, 8, 4}, {5, 14, 5}, kStone); // a pillar cell x 2..2.5, z 2..2.5
    // Flying, without intent and slow enough not to try a step: only the contact decides.
    Mover m{terrain, {1.75 - 0.001, 5.0, 1.75 - 0.001}};
    m.options.flying = true;
    m.gravity = 0;
    m.walk = {0.0, 5.0}; // no acceleration: the velocity stays as it is
    m.velocity = {0.3, 0, 0.3};
    m.Step({0, 0, 0}, 0.05);
    EXPECT_EQ(m.velocity.x, 0.0);
    EXPECT_GT(m.velocity.z, 0.0);
    EXPECT_LE(m.centre.x, 1.75 + kSkin);
    EXPECT_GT(m.centre.z, 1.76); // it passes the pillar's face along z
}

TEST(Move, KeepOnLedgesHoldsTheWalkerOnItsSupport) {
    TestGround terrain;
    terrain.Fill({4, 0, 0}, {16, 8, 16}, 0); // a pit from x = 2 on
    for (bool keep : {true, false}) {
        Mover m = StandingAt(terrain, 0.75, 0.75);
        m.options.keepOnLedges = keep;
        m.Walk({1, 0, 0}, 64);
        if (keep) {
            // Some part of the body still lies over the edge at x = 2.
            EXPECT_LT(m.centre.x - 0.25, 2.0);
            EXPECT_GT(m.centre.x, 1.9);
            EXPECT_EQ(m.centre.y, kStandingY);
            EXPECT_TRUE(m.contact.onGround);
            EXPECT_EQ(m.velocity.x, 0.0);
        } else {
            EXPECT_LT(m.centre.y, kStandingY - 0.1) << "it walked off and fell";
        }
    }
}

TEST(Move, LiquidsTurnFallsIntoSwimmingAndBack) {
    TestGround terrain;
    terrain.Fill({0, 0, 0}, {16, 8, 16}, kLiquid); // a pool 4 units deep down to the terrain's bottom
    Mover m{terrain, {2.25, 4.0 + 0.875 + 0.05, 2.25}};
    m.verticalSpeed = -2;
    m.Step({0, 0, 0}, 0.05);
    // The probe (0.5 above the centre) is still above the surface: falling on.
    EXPECT_FALSE(m.contact.inLiquid);
    for (int i = 0; i < 10 && !m.contact.inLiquid; ++i)
        m.Step({0, 0, 0}, 0.05);
    ASSERT_TRUE(m.contact.inLiquid);
    EXPECT_EQ(m.verticalSpeed, 0.0);
    EXPECT_LT(m.velocity.y, -1.0); // the fall goes on in the velocity
    EXPECT_EQ(m.medium, FindGroundType("liquid"));
    EXPECT_EQ(m.contact.liquidContacts.at(1), false) << "the head is still above the surface";
    EXPECT_TRUE(m.contact.probeInLiquid);

    // Deep down the liquid covers the top eighth of the body too.
    Mover diver{terrain, {2.25, 2.0, 2.25}};
    diver.contact.inLiquid = true;
    diver.Step({0, 0, 0}, 0.05);
    EXPECT_TRUE(diver.contact.inLiquid);
    EXPECT_EQ(diver.contact.liquidContacts, (std::map<uint8_t, bool>{{1, true}}));

    // Rising out: the velocity's upward part becomes the vertical speed again.
    Mover swimmer{terrain, {2.25, 4.0 - 0.5 + 0.001, 2.25}};
    swimmer.contact.inLiquid = true;
    swimmer.walk = {0.0, 5.0};
    swimmer.velocity = {0, 3, 0};
    for (int i = 0; i < 10 && swimmer.contact.inLiquid; ++i)
        swimmer.Step({0, 0, 0}, 0.05);
    ASSERT_FALSE(swimmer.contact.inLiquid);
    EXPECT_GT(swimmer.verticalSpeed, 2.0);
    EXPECT_EQ(swimmer.velocity.y, 0.0);
    EXPECT_FALSE(swimmer.contact.liquidContacts.empty()) << "the body still touches the surface";
    EXPECT_EQ(swimmer.contact.liquidContacts.at(1), false) << "but not with its top eighth";
}

TEST(Move, LaddersClimbWhilePressingAndSlideOtherwise) {
    TestGround terrain;
    terrain.Fill({4, 8, 0}, {5, 20, 8}, kStone);       // a wall at x = 2
    terrain.Fill({3, 8, 0}, {4, 20, 8}, kLadderMarker); // a ladder volume in front of it
    Mover m = StandingAt(terrain, 1.5, 1.25);
    m.Walk({1, 0, 0}, 64); // press into the wall through the ladder
    EXPECT_GT(m.centre.y, kStandingY + 0.5);
    EXPECT_NEAR(m.verticalSpeed, 2.0, 1e-9) << "climbing at the ladder's speed";
    EXPECT_EQ(m.medium, kLadderMedium);
    const double top = m.centre.y;
    // Letting go: a controlled slide, never faster than the ladder's speed.
    for (int i = 0; i < 48; ++i) {
        m.Step({0, 0, 0});
        EXPECT_GE(m.verticalSpeed, -2.0 - 1e-9);
    }
    EXPECT_LT(m.centre.y, top);
    EXPECT_NEAR(m.verticalSpeed, -2.0, 1e-9);
}

TEST(Move, StartingInsideABlockMovesOut) {
    TestGround terrain;
    terrain.Fill({2, 8, 2}, {3, 9, 3}, kStone);
    Mover m = StandingAt(terrain, 1.25, 1.25); // overlaps that cell
    m.Walk({-1, 0, 0}, 32);
    EXPECT_TRUE(m.contact.blocked);
    EXPECT_LT(m.centre.x, 0.75);
    EXPECT_EQ(m.centre.y, kStandingY);
}

TEST(Move, UnloadedChunksAreWallsUnlessLoaded) {
    TestGround terrain;
    terrain.Load(0, 0);
    Mover m = StandingAt(terrain, 63.0, 1.25);
    m.options.loadChunks = false;
    m.Walk({1, 0, 0}, 64);
    EXPECT_LE(m.centre.x + 0.25, 64.0 + kSkin);
    EXPECT_GT(m.centre.x + 0.25, 63.99);
    EXPECT_EQ(m.centre.y, kStandingY);
    m.options.loadChunks = true;
    m.Walk({1, 0, 0}, 32);
    EXPECT_GT(m.centre.x, 64.5);
}

TEST(Move, AirDamageAndFlyingReports) {
    TestGround terrain;
    terrain.Fill({0, 8, 0}, {4, 10, 4}, 0x400);        // breathable air up to 1 unit above the floor
    terrain.Fill({0, 8, 8}, {4, 14, 12}, 0x400);       // and up to 3 units further along z
    terrain.Set(2, 8, 14, 0xC0000001);                 // a damaging cell
    Mover feet = StandingAt(terrain, 0.75, 0.75);
    feet.Step({0, 0, 0});
    EXPECT_FALSE(feet.contact.headInBreathableAir) << "only the feet are in the air volume";
    Mover head = StandingAt(terrain, 0.75, 4.75);
    head.Step({0, 0, 0});
    EXPECT_TRUE(head.contact.headInBreathableAir);
    head.options.flying = true;
    head.Step({0, 0, 0});
    EXPECT_FALSE(head.contact.headInBreathableAir) << "flyers ignore air volumes";
    Mover burnt = StandingAt(terrain, 1.25, 6.75);
    burnt.Step({0, 0, 0});
    EXPECT_FALSE(burnt.contact.touchedDamagingCell);
    burnt.Walk({0, 0, 1}, 8);
    EXPECT_TRUE(burnt.contact.touchedDamagingCell);
}

TEST(Move, TerminalSpeedPullsTheFallBack) {
    TestGround terrain;
    Mover free{terrain, {0.75, 40, 0.75}};
    free.verticalSpeed = -10;
    free.Step({0, 0, 0}, 0.05);
    EXPECT_NEAR(free.verticalSpeed, -10.5, 1e-9);
    Mover capped{terrain, {0.75, 40, 0.75}};
    capped.verticalSpeed = -10;
    capped.terminalSpeed = 2;
    capped.Step({0, 0, 0}, 0.05);
    // Each sub-step gains 5·|w|·T/n toward -2 before gravity adds its share.
    EXPECT_GT(capped.verticalSpeed, -9.0);
    EXPECT_LT(capped.verticalSpeed, -7.0);
}

TEST(Move, IgnoringTerrainLeavesOnlyCellsBelowHeightZero) {
    TestGround terrain;
    Mover m = StandingAt(terrain, 0.75, 0.75);
    m.options.ignoreTerrain = true;
    m.Step({0, 0, 0}, 0.05);
    EXPECT_LT(m.centre.y, kStandingY) << "the floor above height 0 is not there for it";
    EXPECT_FALSE(m.contact.onGround);
}

TEST(Move, UnsafeInputIsRefusedBeforeTheStep) {
    TestGround terrain;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Vec centre, intent, velocity;
        double verticalSpeed, timeStep;
    };
    const Vec c{0.75, kStandingY + 1, 0.75};
    const Case cases[] = {
        {"NaN position", {nan, 5, 0.75}, {}, {}, 0, kPlayerStep},
        {"infinite position", {0.75, inf, 0.75}, {}, {}, 0, kPlayerStep},
        {"position beyond the cell range", {1e300, 5, 0.75}, {}, {}, 0, kPlayerStep},
        {"NaN intent", c, {0, nan, 0}, {}, 0, kPlayerStep},
        {"infinite velocity", c, {}, {inf, 0, 0}, 0, kPlayerStep},
        {"NaN vertical speed", c, {}, {}, nan, kPlayerStep},
        {"NaN time step", c, {}, {}, 0, nan},
        {"negative time step", c, {}, {}, 0, -1},
        {"a step far longer than any mover makes", c, {1e9, 0, 0}, {}, 0, kPlayerStep},
    };
    for (const Case& k : cases) {
        Mover m{terrain, k.centre};
        m.velocity = k.velocity;
        m.verticalSpeed = k.verticalSpeed;
        m.medium = 77;
        const Vec result = m.Step(k.intent, k.timeStep);
        EXPECT_TRUE(result == k.centre || (std::isnan(k.centre.x) && std::isnan(result.x))) << k.what;
        EXPECT_EQ(m.medium, 77u) << k.what;
        EXPECT_FALSE(m.contact.onGround) << k.what;
        EXPECT_EQ(m.impactSpeed, 0.0) << k.what;
    }
}

// A block the players' shape rule turns into a quest model's solid box.
constexpr uint32_t kQuestBlockMarker = 0xC0000006;

void PlayerShapesWithQuestBlocks(const Terrain* terrain, const Cell& cell, const TerrainRecords::BlockDataType& block,
                                 const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& player, TIME time,
                                 std::vector<PlayerCollisionEntry>& out) {
    Physics::CollectPlayerBlockShapes(terrain, cell, block, model, player, time, out);
    if (block == kQuestBlockMarker) {
        PlayerCollisionEntry& e = out.emplace_back();
        e.box = Physics::CellBox(cell);
        e.medium = 9;
        e.modelPosition = {cell.x, cell.z, int32_t(cell.y), 0};
        e.block = block;
        e.questInfo[500][2].text = "stand here";
    }
}

TEST(Move, PlayersGatherTheQuestModelsTheyStandOn) {
    TestGround terrain;
    terrain.Fill({4, 7, 0}, {6, 8, 2}, kQuestBlockMarker); // two floor cells of a quest model at x 2..3
    Vec centre{0.75, kStandingY, 0.75};
    Physics::QuestContacts_t contacts;
    Physics::Carried_t carried;
    carried.contact.onGround = true;
    carried.questContacts = &contacts;
    auto rule = [](uint64_t) { return std::pair{40.0, 5.0}; };
    for (int i = 0; i < 48; ++i)
        centre = Physics::Move<PlayerCollisionEntry>(
            {.terrain = &terrain.Get(),
             .shapes = PlayerShapesWithQuestBlocks,
             .player = {},
             .time = TIME(),
             .phases = {},
             .instanceId = TerrainRecords::kOpenWorld},
            {.box = {centre, kHalf}, .probeHalfExtents = {0.25, 0.25, 0.25}, .probeOffset = {0, 0.5, 0}},
            {.intent = {5 * kPlayerStep, 0, 0}, .timeStep = kPlayerStep, .mediumRule = rule, .gravity = -10.0},
            carried);
    EXPECT_GT(centre.x, 3.5);
    EXPECT_EQ(centre.y, kStandingY);
    // Both cells were stood on, each recorded once with its objectives.
    ASSERT_EQ(contacts.size(), 1u);
    ASSERT_EQ(contacts[500].size(), 2u);
    EXPECT_EQ(contacts[500].at({4, 7, 1}).at(2).text, "stand here");
    EXPECT_EQ(contacts[500].count({5, 7, 1}), 1u);
}

TEST(Move, MediumRuleAnswersAreClampedToTheirRange) {
    TestGround terrain;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::pair<double, double> rule;
        double speed; // the speed after one second, accelerating from rest
    };
    const Case cases[] = {
        {"NaN target speed", {40, nan}, 0},
        {"NaN acceleration", {nan, 5}, 0},
        {"negative target speed", {40, -5}, 0},
        {"infinite target speed", {40, inf}, 40},
        {"infinite acceleration", {inf, 5}, 5},
    };
    for (const Case& c : cases) {
        Mover m = StandingAt(terrain, 0.75, 0.75);
        m.options.flying = true;
        m.gravity = 0;
        m.walk = c.rule;
        for (int i = 0; i < 64; ++i)
            m.Step({0, 0, 1.0 / 64});
        EXPECT_TRUE(std::isfinite(m.centre.z)) << c.what;
        EXPECT_NEAR(m.velocity.z, c.speed, 0.05) << c.what;
        EXPECT_GE(m.velocity.z, 0.0) << c.what;
    }
}

} // namespace
