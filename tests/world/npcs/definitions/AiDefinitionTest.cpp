/*
 * Writes small ai.xml texts, loads them through AI_Base::Initialize and checks the definitions and
 * role map that result, then runs the movement classes on hand-built inputs. The loader tests
 * share a fixture that loads abilities and a loot table first, because the AI definitions refer to
 * them by name; the results are then looked up by id or role. The movement tests need no files:
 * MovementInput describes a position, a home and perhaps a target, UpdateMovement fills in a
 * decision, and its speed, step and next decision time are compared with worked values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/world/npcs/definitions/DefinitionTestSupport.h"

namespace {

// Each test gets a new fixture object, and with it a new DefinitionData_f, which clears the
// definition registries when it is built and when it is destroyed.
class AiDefinitions_f : public testing::Test {
protected:
    void SetUp() override {
        // Only Claw (11) and Howl (12) exist, so any other ability name in an ai.xml is unknown to
        // the loader.
        ASSERT_TRUE(data.LoadAbilities(kDefinitionTestAbilities));
        ASSERT_TRUE(data.LoadLootTables(R"(<table ID="Scraps"><item ID="41"/></table>)"));
    }
    bool Load(const std::string& body) {
        data.Put("ai.xml", "<ai>" + body + "</ai>");
        return AI_Base::Initialize(data.Folder());
    }
    DefinitionData_f data;
};

TEST_F(AiDefinitions_f, BuiltInDefinitionsAnswerEveryId) {
    // Nothing has written ai.xml yet. The load reports failure, but the built-in default and
    // stand-still definitions can be looked up afterwards.
    EXPECT_FALSE(AI_Base::Initialize(data.Folder())) << "no ai.xml";
    ASSERT_TRUE(AI_Base::GetAI(0));
    EXPECT_EQ(AI_Base::GetAI(0)->id, 0u);
    EXPECT_TRUE(dynamic_cast<AI_Movement_Default*>(AI_Base::GetAI(0)->movement.get()));
    EXPECT_EQ(AI_Base::GetAI(12345), AI_Base::GetAI(0)) << "an unknown id gets the default AI";
    EXPECT_TRUE(dynamic_cast<AI_Movement_StandStill*>(AI_Base::GetAI(4294967295u)->movement.get()));
    // The stand-still id is the 32-bit -1, 4294967295. Widened to 64 bits, -1 is a different key
    // and falls back to the default like any unknown id.
    EXPECT_EQ(AI_Base::GetAI(~uint64_t(0)), AI_Base::GetAI(0)) << "the 64-bit -1 is not the stand-still id";

    AI_Base::ClearAll();
    // One element claims the stand-still id, one has no ID and one claims 0. None of them may
    // leave a role behind, so the role map stays empty.
    ASSERT_TRUE(Load(R"(<def ID="4294967295"><role>Guard</role></def><def><role>Guard</role></def>
                        <def ID="0"><role>Guard</role></def>)"));
    EXPECT_TRUE(AI_Base::GetAI(4294967295u)->role.empty()) << "the file cannot replace the stand-still AI";
    EXPECT_TRUE(AI_Base::GetAI(0)->role.empty());
    EXPECT_TRUE(AI_Base::GetRoles().empty());
}

TEST_F(AiDefinitions_f, LoaderReadsEveryElement) {
    // Must exist before the load to catch its warnings. The last check compares the whole text, so
    // one extra warning fails the test too.
    LogWatch log(LOGFILE_INITIALIZATION);
    // An attribute repeated within one element is read each time: both ProfessionID values are
    // taken, and so are both questRumors types. The tag name of a definition does not matter;
    // `merchant` here, `def` and `a` elsewhere all define an AI.
    ASSERT_TRUE(Load(R"(
      <merchant ID="0x20">
        <movement Type="Corpse" Type="Sideways"/>
        <soldItems>
          <item ID="40"><requires ItemID="41" Count="3"/><requires ItemID="41" Count="0"/><requires Count="2"/>
                        <requires ItemID="40"/><requires ItemID="40" Count="65537"/></item>
          <anything ID="999"/>
        </soldItems>
        <teaches ProfessionID="3" ProfessionID="1"/>
        <repairs Type="Metal"/><repairs Type="Wood"/>
        <npcAbilities GetPhase="Camp::Phase">
          <ability Name="Claw"/><ability Name="Bite"/>
          <sequence><ability Name="Howl"/><ability Name="Claw" Priority="2"/></sequence>
        </npcAbilities>
        <buff ID="7"/><buff ID="7" ID="8"/>
        <role Ranged="y">Healer</role>
        <disableSpeciesAbilities/><disableSpeciesBuffs/>
        <questRumors Type="Hunt" Type="Gather"/>
        <followerLimit Name="Wolf" Count="2"/><followerLimit Name="Wolf" Count="4"/><followerLimit Name="Hawk"/>
        <immunity Stun="1"/><immunity Fear="1"/>
        <dialog Start="hello"><option TextID="hello" Lua="Camp::Greet"/><option TextID="hello" StartEncounter="1"/>
                <option Lua="Camp::Bye"/></dialog>
        <loot><lootTable ID="Scraps"><n Num="1" Probability="1"/></lootTable></loot>
      </merchant>)"));
    const AI_Base& ai = *AI_Base::GetAI(0x20);
    EXPECT_EQ(ai.id, 0x20u);
    EXPECT_TRUE(dynamic_cast<AI_Movement_Corpse*>(ai.movement.get())) << "an unknown Type keeps the earlier choice";
    // The `anything` element counts as a sold item just as `item` does.
    ASSERT_EQ(ai.soldItems.size(), 2u);
    EXPECT_EQ(ai.soldItems[0].stack.id, 40u);
    EXPECT_EQ(ai.soldItems[0].stack.count, 1);
    EXPECT_EQ(ai.soldItems[0].stack.flags, 0);
    EXPECT_TRUE(ai.soldItems[0].stack.item);
    // Five `requires` elements leave three: the one with Count 0 and the one without an ItemID are
    // dropped.
    ASSERT_EQ(ai.soldItems[0].requirements.size(), 3u);
    EXPECT_EQ(ai.soldItems[0].requirements[0].itemID, 41u);
    EXPECT_EQ(ai.soldItems[0].requirements[0].count, 3);
    EXPECT_EQ(ai.soldItems[0].requirements[1].count, 1) << "no Count requires 1";
    EXPECT_EQ(ai.soldItems[0].requirements[2].count, 1) << "65537 keeps 16 bits";
    EXPECT_FALSE(ai.soldItems[1].stack.item) << "an unknown item is kept without its definition";
    EXPECT_EQ(ai.teaches, (std::set<uint64_t>{1, 3}));
    EXPECT_EQ(ai.repairs, (std::set<std::string>{"Metal", "Wood"}));
    EXPECT_EQ(ai.getPhase, "Camp::Phase");
    // Claw on its own comes first, then Howl and Claw from the sequence. A sequenceID of -1 marks
    // an ability outside any sequence, and sequenceIndex counts from 0, so the second Claw has 1.
    ASSERT_EQ(ai.npcAbilities.size(), 3u) << "the unknown ability is dropped";
    EXPECT_EQ(ai.npcAbilities[0].sequenceID, -1);
    EXPECT_EQ(ai.npcAbilities[1].ability->id, 12u);
    EXPECT_EQ(ai.npcAbilities[2].sequenceIndex, 1u);
    EXPECT_EQ(ai.npcAbilities[2].priority, 2u);
    // Buffs keep file order and duplicates, unlike the sets of professions and repairs.
    EXPECT_EQ(ai.buffs, (std::vector<uint64_t>{7, 7, 8}));
    EXPECT_EQ(ai.role, "Healer");
    EXPECT_TRUE(ai.ranged && ai.disableSpeciesAbilities && ai.disableSpeciesBuffs);
    EXPECT_EQ(ai.questRumors, (std::unordered_set<std::string>{"Hunt", "Gather"}));
    // The two Wolf limits, 2 and 4, are not added up to 6, and a missing Count gives 1.
    EXPECT_EQ(ai.followerLimits, (std::map<std::string, uint64_t>{{"Hawk", 1}, {"Wolf", 4}}));
    // The two immunity elements combine as bits, 1 | 4 = 5; the second does not replace the first.
    EXPECT_EQ(ai.immunity, 5u);
    EXPECT_EQ(ai.dialogStart, "hello");
    ASSERT_EQ(ai.dialog.at("hello").size(), 2u);
    EXPECT_EQ(ai.dialog.at("hello")[0].lua, "Camp::Greet");
    EXPECT_TRUE(ai.dialog.at("hello")[1].startEncounter);
    EXPECT_EQ(ai.dialog.at("")[0].lua, "Camp::Bye");
    ASSERT_TRUE(ai.loot);
    ASSERT_EQ(ai.loot->size(), 1u);
    EXPECT_EQ((*ai.loot)[0].first, LootTable::GetLootTable("Scraps"));
    EXPECT_EQ(log.Lines(), "[WARNING]: AI ID=32: Cannot find ability \"Bite\".\n");
}

TEST_F(AiDefinitions_f, HealthLootAndDuplicates) {
    ASSERT_TRUE(Load(R"(
      <a ID="1"><defaultHealth HealToEndCombatAt="0.3">0.5</defaultHealth><loot/></a>
      <a ID="2"><defaultHealth HealToEndCombatAt="0.7">0.5</defaultHealth></a>
      <a ID="3"><defaultHealth>2</defaultHealth></a>
      <a ID="4"><defaultHealth>-1</defaultHealth></a>
      <a ID="5"><defaultHealth/></a>
      <a ID="6"/>
      <a ID="1"><role>Late</role></a>)"));
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        uint64_t id;
        double health;
        double endAt;
    };
    // Health is clamped to 0..1, so 2 becomes 1.0 and -1 becomes 0.0. An empty element gives 0.0,
    // a missing one 1.0. An end-of-combat threshold of 0.3 lies below the starting 0.5 and becomes
    // 1.0, while 0.7 is kept. Without the attribute it is infinity, which no health fraction
    // reaches.
    const Case cases[] = {{1, 0.5, 1.0}, {2, 0.5, 0.7}, {3, 1.0, inf}, {4, 0.0, inf}, {5, 0.0, inf}, {6, 1.0, inf}};
    for (const Case& c : cases) {
        EXPECT_EQ(AI_Base::GetAI(c.id)->defaultHealth, c.health) << c.id;
        EXPECT_EQ(AI_Base::GetAI(c.id)->healToEndCombatAt, c.endAt) << c.id;
    }
    ASSERT_TRUE(AI_Base::GetAI(1)->loot) << "an empty loot element is a present, empty list";
    EXPECT_TRUE(AI_Base::GetAI(1)->loot->empty());
    EXPECT_FALSE(AI_Base::GetAI(2)->loot) << "no loot element: the species' loot applies";
    EXPECT_TRUE(AI_Base::GetAI(1)->role.empty()) << "the first definition of an id wins";
}

TEST_F(AiDefinitions_f, RoleMapPutsMeleeFirst) {
    ASSERT_TRUE(Load(R"(<a ID="1"><role>Tank</role></a><a ID="2"><role Ranged="1">Tank</role></a>
                        <a ID="3"><role>Tank</role></a><a ID="4"><role Ranged="1">Archer</role></a><a ID="5"/>)"));
    const AI_Base::RoleMap_t& roles = AI_Base::GetRoles();
    ASSERT_EQ(roles.size(), 2u);
    // The second value is the number of melee entries at the front: from that index on, the list
    // holds the ranged ones. Tanks 1 and 3 come before ranged tank 2, giving 2; the lone ranged
    // Archer gives 0. Definition 5 has no role and adds no entry.
    const auto& [tanks, tankMelee] = roles.at("Tank");
    ASSERT_EQ(tanks.size(), 3u);
    EXPECT_EQ(tankMelee, 2u);
    EXPECT_FALSE(tanks[0]->ranged);
    EXPECT_FALSE(tanks[1]->ranged);
    EXPECT_EQ(tanks[2]->id, 2u);
    EXPECT_EQ(roles.at("Archer").second, 0u);
}

// Puts home at the origin with a fixed random seed. The input keeps the target as a pointer, so
// the target must outlive it; null means there is none.
AI_Movement_Base::Input_t MovementInput(VECTOR3<double> position, const VECTOR3<double>* target, double leash = 5.0) {
    AI_Movement_Base::Input_t in;
    in.position = position;
    in.home = {0.0, 0.0, 0.0};
    in.target = target;
    in.leashRadius = leash;
    in.randomSeed = 0x1234567;
    return in;
}

TEST(AiMovement, FollowingATarget) {
    const AI_Movement_Default defaultMovement;
    const AI_Movement_StandStill standStill;
    struct Case {
        double distance;
        double speed;
        bool wantsPath;
        int32_t nextMs;
    };
    // A distance of exactly 5.0 still needs no path. The speed is the float 0.8f widened to
    // double, which is not equal to 0.8, so the exact comparison needs the same cast.
    const Case cases[] = {{4.0, double(0.8f), false, 1000}, {5.0, double(0.8f), false, 1000},
                          {8.0, 3.5, true, 1000000}, {11.0, 6.0, true, 1000000}};
    // With a target, both classes must decide alike. The casts give the list one element type,
    // without which it would not compile.
    for (const AI_Movement_Base* movement : {static_cast<const AI_Movement_Base*>(&defaultMovement),
                                             static_cast<const AI_Movement_Base*>(&standStill)})
        for (const Case& c : cases) {
            const VECTOR3<double> target{0.0, 2.0, c.distance};
            AI_Movement_Base::Decision_t d;
            movement->UpdateMovement(d, MovementInput({0.0, 2.0, 0.0}, &target));
            EXPECT_EQ(d.speed, c.speed) << c.distance;
            EXPECT_EQ(d.wantsPath, c.wantsPath) << c.distance;
            EXPECT_EQ(d.nextDecisionMs, c.nextMs) << c.distance;
            EXPECT_TRUE(d.useClaims);
            if (c.wantsPath) {
                // The step is the speed divided by 20: 3.5 gives 0.175 along z. Position and
                // target share the height 2.0, so y stays 0.
                EXPECT_EQ(d.moveVector, (VECTOR3<double>{0.0, 0.0, c.speed / 20.0})) << c.distance;
                EXPECT_EQ(d.destination, target);
                EXPECT_EQ(d.goalRadius, 3.0);
            } else {
                EXPECT_EQ(d.moveVector, (VECTOR3<double>{0.0, 0.0, 0.0}));
            }
        }
}

TEST(AiMovement, DefaultWandersInsideItsLeashAndWalksHomeFromFar) {
    const AI_Movement_Default movement;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        AI_Movement_Base::Input_t home = MovementInput({0.0, 0.0, 0.0}, nullptr, 1000.0);
        // The product wraps modulo 2^64, and since the factor is odd, all forty seeds differ.
        home.randomSeed = seed * 0x9E3779B97F4A7C15;
        AI_Movement_Base::Decision_t d;
        movement.UpdateMovement(d, home);
        EXPECT_FALSE(d.wantsPath);
        EXPECT_EQ(d.speed, double(0.8f));
        EXPECT_TRUE(d.nextDecisionMs >= 3000 && d.nextDecisionMs <= 10000 && d.nextDecisionMs % 50 == 0)
            << d.nextDecisionMs;
        const double step = d.moveVector.GetLength();
        // The NPC either pauses or takes a step of 0.04. The tolerance absorbs rounding in the
        // direction and its length.
        EXPECT_TRUE(step == 0.0 || std::abs(step - double(0.8f) / 20.0) < 1e-12) << step;
        EXPECT_EQ(d.moveVector.y, 0.0) << "no tilt off a ladder";

        // 100 units out with a leash of 5: every wander step ends outside, so it turns home fast.
        AI_Movement_Base::Input_t far = MovementInput({100.0, 0.0, 0.0}, nullptr, 5.0);
        // The same seed as above, so only the position and the leash differ between the two
        // decisions.
        far.randomSeed = home.randomSeed;
        AI_Movement_Base::Decision_t back;
        movement.UpdateMovement(back, far);
        EXPECT_TRUE(back.wantsPath);
        EXPECT_EQ(back.speed, 8.0);
        EXPECT_EQ(back.nextDecisionMs, 1000000);
        EXPECT_EQ(back.destination, (VECTOR3<double>{0.0, 0.0, 0.0}));
        EXPECT_EQ(back.goalRadius, 5.0);
        // Home lies toward negative x, and 8.0 / 20 = 0.4.
        EXPECT_DOUBLE_EQ(back.moveVector.x, -0.4);
        EXPECT_DOUBLE_EQ(back.moveVector.z, 0.0);
    }
}

TEST(AiMovement, StandStillReturnsToItsExactHome) {
    const AI_Movement_StandStill movement;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        AI_Movement_Base::Decision_t d;
        d.moveVector = {0.0, -0.5, 0.0};
        // At 0.2 from home it creeps without a path, 0.04 at a time, and decides again after 50
        // ms, so it needs about five such steps.
        movement.UpdateMovement(d, MovementInput({0.2, 0.0, 0.0}, nullptr));
        EXPECT_EQ(d.nextDecisionMs, 50);
        EXPECT_FALSE(d.wantsPath);
        EXPECT_FALSE(d.useClaims);
        EXPECT_DOUBLE_EQ(d.moveVector.x, -double(0.04f)) << "a creeping step toward home";
        EXPECT_EQ(d.moveVector.y, -0.5) << "the caller's y stays";
        EXPECT_EQ(d.moveVector.z, 0.0);
    }
    {
        AI_Movement_Base::Decision_t d;
        movement.UpdateMovement(d, MovementInput({0.0, 0.0, 0.03}, nullptr));
        // Only 0.03 is left, less than the usual 0.04, so the step is cut to the remaining
        // distance.
        EXPECT_DOUBLE_EQ(d.moveVector.z, -0.03) << "never past the home point";
    }
    {
        AI_Movement_Base::Decision_t d;
        d.speedOverride = 2.5;
        movement.UpdateMovement(d, MovementInput({0.0, 0.0, 0.005}, nullptr));
        // NaN stands for no override. It never equals itself, so isnan is needed here. A distance
        // of 0.005 already counts as being home.
        EXPECT_TRUE(std::isnan(d.speedOverride)) << "at home the override ends";
        EXPECT_EQ(d.nextDecisionMs, 1000);
        EXPECT_EQ(d.moveVector, (VECTOR3<double>{0.0, 0.0, 0.0}));
    }
    struct Case {
        double distance;
        double speedOverride;
        double speed;
    };
    // Without an override the speed depends on the distance, 0.8 at 3 units and 8.0 at 16; an
    // override of 2.5 replaces it.
    const Case cases[] = {{3.0, nan, double(0.8f)}, {16.0, nan, 8.0}, {16.0, 2.5, 2.5}};
    for (const Case& c : cases) {
        AI_Movement_Base::Decision_t d;
        d.speedOverride = c.speedOverride;
        movement.UpdateMovement(d, MovementInput({0.0, 0.0, c.distance}, nullptr));
        EXPECT_TRUE(d.wantsPath) << c.distance;
        EXPECT_EQ(d.speed, c.speed) << c.distance;
        EXPECT_EQ(d.goalRadius, 0.36);
        EXPECT_EQ(d.nextDecisionMs, 1000000);
        EXPECT_DOUBLE_EQ(d.moveVector.z, -c.speed / 20.0);
    }
}

TEST(AiMovement, CorpseAndFacing) {
    const AI_Movement_Default defaultMovement;
    const AI_Movement_StandStill standStill;
    const AI_Movement_Corpse corpse;
    AI_Movement_Base::Decision_t d;
    const VECTOR3<double> target{0.0, 0.0, 50.0};
    // The target is 20 units away and home 30, yet the corpse neither follows nor returns.
    corpse.UpdateMovement(d, MovementInput({0.0, 0.0, 30.0}, &target));
    EXPECT_FALSE(d.wantsPath);
    EXPECT_EQ(d.nextDecisionMs, 1000000);
    EXPECT_EQ(d.moveVector, (VECTOR3<double>{0.0, 0.0, 0.0}));

    // `zero` has a height but no horizontal part. Facing looks only at x and z, so it counts as no
    // direction.
    const VECTOR3<double> zero{0.0, 5.0, 0.0}, east{1.0, 0.0, 0.0}, north{0.0, 0.0, 1.0};
    const VECTOR3<float> current{0.0f, 1.0f, 0.0f}, idle{0.0f, 2.0f, 0.0f};
    // The turn about y is atan2(x, z): east gives a quarter turn, about 1.5708, and north gives 0.
    const float quarter = float(std::atan2(1.0, 0.0));
    // The first vector decides when it has a direction, then the second; with neither, the default
    // movement keeps its current facing.
    EXPECT_EQ(defaultMovement.GetFacing(east, north, current, idle, false), (VECTOR3<float>{0.0f, quarter, 0.0f}));
    EXPECT_EQ(defaultMovement.GetFacing(zero, east, current, idle, false), (VECTOR3<float>{0.0f, quarter, 0.0f}));
    EXPECT_EQ(defaultMovement.GetFacing(zero, zero, current, idle, false), current);
    // With no direction to follow, the last argument decides for the stand-still AI: true keeps
    // the current facing, false returns to the idle one.
    EXPECT_EQ(standStill.GetFacing(zero, zero, current, idle, true), current);
    EXPECT_EQ(standStill.GetFacing(zero, zero, current, idle, false), idle);
    EXPECT_EQ(standStill.GetFacing(north, east, current, idle, false), (VECTOR3<float>{0.0f, 0.0f, 0.0f}));
    // The corpse ignores both directions and the flag, and takes the idle facing.
    EXPECT_EQ(corpse.GetFacing(east, north, current, idle, true), idle);
}

} // namespace
