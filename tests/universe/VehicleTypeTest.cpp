/*
 * Checks how vehicle definitions are read from a vehicles.xml into VehicleType's static registry,
 * and what the resulting types answer about movement, seats, take-off heat and models. Most tests
 * pass a few elements to the fixture's Load, which writes them to a temporary folder and runs
 * Initialize, and then look the definitions up by id through Get. The last test reads the sample
 * data folder instead. The registry is shared by the whole program, so the fixture empties it
 * around each test, and a lookup makes sense only after a load.
 */
#include "universe/VehicleType.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "terrain/VoxelModel.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

namespace {

class VehicleTypes : public ::testing::Test {
protected:
    // Cleared here as well as in the destructor, since another suite in the same program may have
    // filled the registry before this one starts.
    VehicleTypes() {
        TestLogFolder();
        VehicleType::ClearForTests();
    }
    ~VehicleTypes() override { VehicleType::ClearForTests(); }

    // Adds the root element itself, so a test that needs a broken document or another root has to
    // write the file and call Initialize on its own.
    bool Load(const std::string& body) {
        data.Put("vehicles.xml", "<vehicles>" + body + "</vehicles>");
        return VehicleType::Initialize(data.Dir().string() + "/");
    }
    // A missing id fails the test but still yields an empty definition, so the remaining checks
    // run; ASSERT_TRUE can't be used in a function that returns a value. The reference outlives
    // the local pointer and relies on the registry to keep the definition, so don't hold one
    // across another load.
    static const VehicleType& Get(uint64_t id) {
        static VehicleType none;
        SharedPointer<VehicleType> type = VehicleType::GetVehicleType(id);
        EXPECT_TRUE(type) << "no definition " << id;
        return type ? *type : none;
    }

    TempFolder data;
};

// FlyingSpeed="0" also clears canFly, so the order of the two attributes decides: id 3 sets CanFly
// afterwards and can fly, id 4 sets it before and can't. An empty speed is read as 0 and not as
// the default of 10 or 8, and a number ends at the first character that doesn't fit, so "3.5abc"
// gives 3.5.
TEST_F(VehicleTypes, AttributesAreReadInDocumentOrder) {
    ASSERT_TRUE(Load(R"(
        <vehicle ID="1"/>
        <vehicle ID="2" FlyingSpeed="0"/>
        <vehicle ID="3" FlyingSpeed="0" CanFly="true"/>
        <vehicle ID="4" CanFly="true" FlyingSpeed="0"/>
        <vehicle ID="5" FlyingSpeed="7.5" CanFly="no"/>
        <vehicle ID="6" FlyingSpeed="" GroundSpeed=""/>
        <vehicle ID="0x1F" GroundSpeed="3.5abc" CanJump="Yes" CanMoveOnGround="0" CanLeaveInAir="t" CanLeaveInLiquid="false"/>
        <anything ID="" TypeName="zero"/>
        <vehicle TypeName="no id" FlyingSpeed="3"/>)"));

    struct Case { uint64_t id; bool canFly; float flying; float ground; };
    // The list type is spelled out because a range-for can't deduce an element type from nested
    // braces.
    for (const Case& c : std::initializer_list<Case>{{1, false, 10, 8}, {2, false, 0, 8}, {3, true, 0, 8},
                                                     {4, false, 0, 8}, {5, false, 7.5f, 8}, {6, false, 0, 0},
                                                     {31, false, 10, 3.5f}}) {
        const VehicleType& t = Get(c.id);
        EXPECT_EQ(t.canFly, c.canFly) << c.id;
        EXPECT_EQ(t.flyingSpeed, c.flying) << c.id;
        EXPECT_EQ(t.groundSpeed, c.ground) << c.id;
        EXPECT_EQ(t.GetFlyingSpeed(nullptr), c.flying) << c.id;
    }
    const VehicleType& plain = Get(1);
    EXPECT_TRUE(plain.canMoveOnGround);
    EXPECT_FALSE(plain.canJump);
    EXPECT_FALSE(plain.canLeaveInAir);
    EXPECT_TRUE(plain.canLeaveInLiquid);
    EXPECT_EQ(plain.GetKind(), 0u);
    EXPECT_FALSE(plain.RequiresTakeOff(true));
    EXPECT_FALSE(plain.CanFlyToSpace());
    EXPECT_EQ(plain.GetSpaceSpeedLimit(nullptr), 0.0f);
    // A refused take-off must leave the caller's heat as it was, so it starts at a value other
    // than 0.
    uint32_t heat = 5;
    EXPECT_FALSE(plain.AddTakeOffHeat(heat));
    EXPECT_EQ(heat, 5u);

    const VehicleType& flags = Get(31);
    EXPECT_TRUE(flags.canJump);
    EXPECT_FALSE(flags.canMoveOnGround);
    EXPECT_TRUE(flags.canLeaveInAir);
    EXPECT_FALSE(flags.canLeaveInLiquid);

    EXPECT_EQ(Get(0).typeName, "zero") << "any element name counts; an empty id reads as 0";
    // The seventh and eighth elements carry the ids 31 and 0: an element's place in the file gives
    // it no id.
    for (uint64_t id : {7u, 8u})
        EXPECT_FALSE(VehicleType::GetVehicleType(id));
}

// The value is compared with its case, so "swim" falls back to floating, and LiquidMovement2 isn't
// taken for LiquidMovement.
TEST_F(VehicleTypes, LiquidMovementAndSpeeds) {
    ASSERT_TRUE(Load(R"(
        <vehicle ID="1" LiquidMovement="Sink" FloatingSpeed="5" UnderwaterSpeed="1.25"/>
        <vehicle ID="2" LiquidMovement="Swim"/>
        <vehicle ID="3" LiquidMovement="Sink" LiquidMovement2="Swim"/>
        <vehicle ID="4" LiquidMovement="Swim" TypeName="x"/>
        <vehicle ID="5" LiquidMovement="swim"/>)"));
    // Both speeds in liquid come out at 1.6 times the attribute, 5 as 8 and 1.25 as 2, whereas
    // ground and flying speeds are kept as written.
    EXPECT_EQ(Get(1).floatingSpeed, 8.0f);
    EXPECT_EQ(Get(1).underwaterSpeed, 2.0f);
    struct Case { uint64_t id; uint32_t mode; };
    for (const Case& c : std::initializer_list<Case>{{1, VEHICLE_LIQUID_SINK}, {2, VEHICLE_LIQUID_SWIM},
                                                     {3, VEHICLE_LIQUID_SINK}, {4, VEHICLE_LIQUID_SWIM},
                                                     {5, VEHICLE_LIQUID_FLOAT}})
        EXPECT_EQ(Get(c.id).liquidMovement, c.mode) << c.id;
}

// Of id 1's attributes only the type, the names and the id take effect; the speeds, the flags and
// LiquidMovement give way to the shuttle's fixed values.
TEST_F(VehicleTypes, ShuttlesKeepTheirOwnMovementAndReadTakeOffChildren) {
    ASSERT_TRUE(Load(R"(
        <vehicle ID="1" Type="Shuttle" GroundSpeed="20" CanMoveOnGround="1" FlyingSpeed="99" CanLeaveInAir="y"
                 LiquidMovement="Sink" FileName="a" TypeName="S"/>
        <vehicle ID="2" Type="Shuttle"><takeoff Heat="10"/><takeoff Threshold="0x20"/></vehicle>
        <vehicle ID="3" Type="Shuttle" Type="Other"><takeoff Heat="" Threshold=""/></vehicle>
        <vehicle ID="4" Type="Other"/>)"));
    const VehicleType& s = Get(1);
    EXPECT_EQ(s.GetKind(), 1u);
    EXPECT_EQ(s.typeName, "S");
    EXPECT_EQ(s.fileName, "a");
    EXPECT_TRUE(s.canFly);
    EXPECT_FALSE(s.canMoveOnGround);
    EXPECT_FALSE(s.canLeaveInAir);
    EXPECT_TRUE(s.canLeaveInLiquid);
    EXPECT_EQ(s.liquidMovement, VEHICLE_LIQUID_SWIM);
    EXPECT_EQ(s.groundSpeed, 0.0f);
    EXPECT_EQ(s.flyingSpeed, 0.0f);
    EXPECT_EQ(s.floatingSpeed, 10.0f);
    EXPECT_EQ(s.underwaterSpeed, 10.0f);
    EXPECT_TRUE(s.RequiresTakeOff(false));
    EXPECT_TRUE(s.CanFlyToSpace());
    EXPECT_FALSE(s.IsTargetable());
    // The flyingSpeed field is 0 for a shuttle, so callers need the method; for a plain vehicle
    // the two agree.
    EXPECT_EQ(s.GetFlyingSpeed(nullptr), 50.0f);
    EXPECT_EQ(s.GetSpaceSpeedLimit(nullptr), 40000000.0f);

    // The cast is unchecked, so pass only definitions whose GetKind is 1.
    auto heatOf = [](const VehicleType& t) {
        auto& shuttle = static_cast<const VehicleTypeShuttle&>(t);
        return std::pair(shuttle.heatPerTakeOff, shuttle.heatThreshold);
    };
    EXPECT_EQ(heatOf(s), std::pair(300u, 300u));
    EXPECT_EQ(heatOf(Get(2)), std::pair(10u, 32u)) << "each takeoff child overwrites what it names";
    EXPECT_EQ(Get(3).GetKind(), 1u) << "an unknown Type changes nothing";
    // An empty value replaces the default of 300 with 0; leaving the attribute out keeps the
    // default.
    EXPECT_EQ(heatOf(Get(3)), std::pair(0u, 0u));
    EXPECT_EQ(Get(4).GetKind(), 0u);
}

// The heat is compared before the take-off's share is added, so the sum may pass the threshold:
// 299 is below 300 and becomes 599, while 300 is refused and stays 300.
TEST_F(VehicleTypes, TakeOffHeatStopsAtTheThreshold) {
    ASSERT_TRUE(Load(R"(<vehicle ID="1" Type="Shuttle"/>
                        <vehicle ID="2" Type="Shuttle"><takeoff Heat="300" Threshold="300"/></vehicle>)"));
    struct Case { uint32_t heat; bool ok; uint32_t after; };
    for (const Case& c : std::initializer_list<Case>{{0, true, 300}, {290, true, 590}, {299, true, 599},
                                                     {300, false, 300}, {590, false, 590}}) {
        uint32_t heat = c.heat;
        EXPECT_EQ(Get(1).AddTakeOffHeat(heat), c.ok) << c.heat;
        EXPECT_EQ(heat, c.after) << c.heat;
    }
}

TEST_F(VehicleTypes, SeatsAndDuplicateIds) {
    ASSERT_TRUE(Load(R"(
        <vehicle ID="1"><seat/><seat Name="x">text</seat><seat/></vehicle>
        <vehicle ID="2"><seats/></vehicle>
        <vehicle ID="1" TypeName="second"/>)"));
    EXPECT_EQ(Get(1).GetSeatCount(), 3u);
    EXPECT_EQ(Get(1).typeName, "") << "the first definition of an id wins";
    // Without a seat child the count is 1, not 0, and "seats" isn't counted as one.
    EXPECT_EQ(Get(2).GetSeatCount(), 1u);
}

TEST_F(VehicleTypes, MissingOrBrokenFilesLeaveNoDefinitions) {
    ASSERT_TRUE(Load(R"(<vehicle ID="1"/>)"));
    EXPECT_FALSE(VehicleType::Initialize(data.Dir().string() + "/nowhere/"));
    EXPECT_FALSE(VehicleType::GetVehicleType(1)) << "a failed load forgets the old definitions";
    data.Put("vehicles.xml", "<vehicles><vehicle ID=\"1\"></vehicles>");
    EXPECT_FALSE(VehicleType::Initialize(data.Dir().string() + "/"));
    data.Put("vehicles.xml", "<other><vehicle ID=\"1\"/></other>");
    // A well-formed file with another root loads successfully but defines nothing, so a true
    // result doesn't promise definitions.
    EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
    EXPECT_FALSE(VehicleType::GetVehicleType(1));
}

TEST_F(VehicleTypes, ModelsResolveUnderTheDataFolderOnly) {
    // Created before the load so that the message about the rejected path is caught whenever it is
    // written.
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(Load(R"(<vehicle ID="1" FileName="../outside.3dmodexp"/><vehicle ID="2"/>)"));
    EXPECT_FALSE(Get(1).GetModel());
    EXPECT_TRUE(Get(1).modelPath.empty());
    EXPECT_NE(log.Lines().find("leaves the game data folder"), std::string::npos);
    EXPECT_FALSE(Get(2).GetModel());
}

TEST_F(VehicleTypes, SampleDataLoadsWithModels) {
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(VehicleType::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/"));
    const VehicleType& shuttle = Get(1);
    EXPECT_EQ(shuttle.GetKind(), 1u);
    EXPECT_EQ(shuttle.GetSeatCount(), 2u);
    SharedPointer<VoxelModel_t> model = shuttle.GetModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->Extents.x, 1.5);
    EXPECT_EQ(model->NamedParts.size(), 3u);
    const VehicleType& rover = Get(2);
    EXPECT_EQ(rover.GetKind(), 0u);
    EXPECT_FALSE(rover.canFly);
    EXPECT_EQ(rover.floatingSpeed, 4.0f);
    ASSERT_TRUE(rover.GetModel());
    // Read after both models were asked for, so a complaint about either of them fails the test
    // too.
    EXPECT_EQ(log.Lines(), "");
}

} // namespace
