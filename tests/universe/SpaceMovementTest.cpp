// The check of a player's space reports against the vehicle it flies or the ship it pilots:
// what is taken, what is corrected, and what is dropped before it touches anything.
#include "universe/SpaceMovement.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/JobManager.h"
#include "net/packets/MovementPackets.h"
#include "terrain/TerrainGeometry.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/universe/VehicleUniverseTest.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/SpaceZones.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehicleHosts.h"
#include "universe/VehicleType.h"
#include "world/players/Player.h"
#include "world/players/PlayerSpaceMovement.h"

namespace {

using H = UniversePositionHighPrecision_t;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kVehicleId = 11;
// 64 steps of 156250 ticks make 10,000,000, one second. That is why speeds are divided by 64 in
// these tests to get the distance of one step.
constexpr TIME kStep{156250}; // 1/64 s

/// The middle of a sector far from the tests' others, in free space.
H Start() { return H::FromSectorAndOffset({3, 1, 2}, {uint64_t(1) << 62, uint64_t(1) << 62, uint64_t(1) << 62}); }
H Offset(const H& from, const VECTOR3<double>& by) { return H::Add(from, H::FromVECTOR3(by)); }
// The subtraction is done on the high-precision positions and only its result goes into the root,
// so small distances survive far from the origin.
double Distance(const H& a, const H& b) { return std::sqrt(H::Difference(a, b).GetLengthSquared()); }

/// A player flying a shuttle (normal speed 50 in space) that stands still in free space.
/// No workers run: the cells' notices stay queued and are dropped with the test.
class SpaceMovement : public VehicleUniverseTest {
protected:
    SpaceMovement()
        : VehicleUniverseTest("tessaroth-space-movement-", R"(<vehicles><vehicle ID="2" Type="Shuttle"/></vehicles>)") {
        // The vehicle is registered before the player's record gets its id, so the id already
        // leads to a vehicle when the first report arrives.
        vehicle = Vehicle::RegisterVehicle(SharedPointer<Vehicle>(
            new Vehicle(kVehicleId, VehicleType::GetVehicleType(2), 7, Start(), {}, {}, kFreeSpaceLocationKey.x,
                        kFreeSpaceLocationKey.y, Vehicle::FreeSpace, {}, {}, {})));
        LOCK lock(player->GetMutex());
        player->positionRecord->vehicleId = kVehicleId;
        player->vitals->health = 100; // a dead driver only brakes
    }

    /// A report asking to go to `requested`, claiming `reported`, with the player's sequence.
    using Report_t = std::unique_ptr<NetworkPacketPlayerUniversePositionReceive>;
    // The sequence is read when the report is built, not when it is sent. A report built before a
    // correction and sent after it would carry the old number.
    Report_t Report(const H& requested, const H& reported) {
        Report_t report(new NetworkPacketPlayerUniversePositionReceive(PacketIds_t{}, {}, 82));
        report->movement = requested;
        report->position = reported;
        LOCK lock(player->GetMutex());
        report->positionCounter = player->movement.movementSequence;
        report->reportTime = 0; // far behind: the update runs at the server's universe time
        return report;
    }
    // The clock moves one step before the report is stamped, so successive reports arrive 1/64 s
    // apart. A test that wants another spacing adjusts `clock` before calling this.
    void Send(const Report_t& report) {
        clock = clock + kStep;
        report->receiveTime = clock;
        Player_t::SetPlayerUniversePosition(player, *report);
    }
    H VehiclePosition() {
        LOCK lock(vehicle->GetMutex());
        return vehicle->position;
    }
    uint32_t Sequence() {
        LOCK lock(player->GetMutex());
        return player->movement.movementSequence;
    }
    // Takes everything sent to the player so far and leaves the queues empty, so a second call
    // sees only newer packets. The returned pointers refer to packets owned by `sent` and are
    // valid only until the next call.
    std::vector<NetworkPacketPlayerUniversePositionSend*> Corrections() {
        sent = InventoryTest::TakeSent(*player);
        return SentOf<NetworkPacketPlayerUniversePositionSend>(sent[SpaceMovementCheck::kCorrectionQueue]);
    }

    UniverseTestHosts hosts;
    SpaceVehicles vehicles;
    // Members are built in the order of declaration and destroyed in reverse, so a host object has
    // to stand before the ScopedHost that installs it; the installation then ends before the
    // object does.
    ScopedHost<SpaceVehicleHost> vehicleHost{vehicles};
    SpaceMovementCheck check;
    ScopedHost<PlayerSpaceMovementHost> installed{check};
    SharedPointer<Vehicle> vehicle;
    TIME clock = TIME::FromMilliseconds(1000000);
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
};

TEST_F(SpaceMovement, AReportWithinOneUnitIsTakenAndOnePastItIsCorrected) {
    // From rest the shuttle gains 2 × (25 / 64) per second toward the request in its first step.
    const H start = Start();
    const H target = Offset(start, {0, 0, 1000});
    // At 0.78125 units per second one step covers at most about 0.012 units, so the claim of 0.9
    // lies some 0.89 from the server's result, inside the limit of one unit.
    Send(Report(target, Offset(start, {0, 0, 0.9})));
    EXPECT_EQ(VehiclePosition(), Offset(start, {0, 0, 0.9})) << "0.9 from the server's result: taken";
    EXPECT_TRUE(Corrections().empty());
    {
        LOCK lock(vehicle->GetMutex());
        EXPECT_NEAR(vehicle->velocity.z, 2 * 25.0 / 64, 1e-6);
        EXPECT_EQ(vehicle->positionSequence, 1u) << "one broadcast";
    }

    // Position and sequence are noted before sending, because the correction changes both.
    const H before = VehiclePosition();
    const uint32_t sequence = Sequence();
    // Even at twice the first step's speed, 1.5625, the shuttle covers only 0.024 units, so a
    // claim of 1.2 misses the server's result by more than one.
    Send(Report(target, Offset(before, {0, 0, 1.2})));
    const auto corrections = Corrections();
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]->counter, sequence + 1);
    EXPECT_EQ(Sequence(), sequence + 1);
    EXPECT_EQ(corrections[0]->position, VehiclePosition());
    EXPECT_LT(Distance(VehiclePosition(), before), 0.05) << "the server's own step, not the claim";

    // Reports still carrying the old number are the client's before it took the correction.
    Report_t stale = Report(target, Offset(before, {0, 0, 0.5}));
    // Report has already filled in the new number, so the old one is put back. The claim of 0.5
    // would be close enough to be taken; the number alone makes the report drop out.
    stale->positionCounter = sequence;
    const H corrected = VehiclePosition();
    Send(stale);
    EXPECT_EQ(VehiclePosition(), corrected);
    EXPECT_TRUE(Corrections().empty());
}

// Apart from its one non-finite value each report is acceptable, with a claim of only 0.5 units,
// so a change of position or a broadcast would mean that the value got through.
TEST_F(SpaceMovement, BadReportsChangeNothing) {
    const H start = Start();
    struct Case { const char* what; VECTOR3<double> rotation; double time; };
    for (const Case& c : {Case{"NaN pitch", {kNaN, 0, 0}, 0}, Case{"infinite yaw", {0, kInf, 0}, 0},
                          Case{"-inf roll", {0, 0, -kInf}, 0}, Case{"NaN time", {}, kNaN},
                          Case{"infinite time", {}, kInf}}) {
        Report_t report = Report(Offset(start, {0, 0, 100}), Offset(start, {0, 0, 0.5}));
        report->orientation = c.rotation;
        report->reportTime = c.time;
        Send(report);
        EXPECT_EQ(VehiclePosition(), start) << c.what;
        EXPECT_TRUE(Corrections().empty()) << c.what;
        // The lock lasts until the end of the loop body and is gone before the next report is
        // sent.
        LOCK lock(vehicle->GetMutex());
        EXPECT_EQ(vehicle->positionSequence, 0u) << c.what;
    }
    // A report 100 units off is never taken: the server's result stands and the client hears it.
    Send(Report(Offset(start, {0, 0, 100}), Offset(start, {0, 0, 100})));
    // Unlike the rows above, this report is processed: the shuttle makes its own small step and a
    // correction goes out, where a dropped report gives neither.
    EXPECT_LT(Distance(VehiclePosition(), start), 0.05);
    EXPECT_EQ(Corrections().size(), 1u);
}

TEST_F(SpaceMovement, HugeAnglesAreStoredWithinOneTurn) {
    Report_t report = Report(Start(), Start());
    // All three angles are finite, so the report is not dropped. By whole turns, -7 becomes about
    // -0.717 and 3π becomes π, the very edge of the range, which is why the upper bound allows a
    // little rounding.
    report->orientation = {1e300, -7.0, 3 * std::numbers::pi};
    Send(report);
    LOCK lock(vehicle->GetMutex());
    for (double a : {vehicle->rotation.x, vehicle->rotation.y, vehicle->rotation.z})
        EXPECT_TRUE(a > -std::numbers::pi && a <= std::numbers::pi + 1e-6) << a;
}

// Taken at their word, 640 claims of 0.99 would carry the shuttle 633.6 units in this second.
TEST_F(SpaceMovement, SixHundredFortyLyingReportsInOneSecondGainNoMoreThanTheLimitsAllow) {
    // Each report claims just under a unit beyond where the shuttle is, ten times as often as
    // the client may report.
    const H start = Start();
    for (int i = 0; i < 640; ++i) {
        const H at = VehiclePosition();
        Report_t report = Report(Offset(at, {0, 0, 1000}), Offset(at, {0, 0, 0.99}));
        // Together with the step Send adds, the clock advances 15625 ticks per report, and 640 of
        // those make exactly one second.
        clock = clock + TIME(kStep.ticks / 10) - kStep; // Send adds a whole step
        Send(report);
    }
    // The loop never looks at the corrections it causes, so they are dropped here unread.
    ClearSendQueues(*player);
    // At most a second and a burst of steps at the normal speed, plus the allowance of claims.
    const double steps = MovementStepBudget_t::kStepsPerSecond + MovementStepBudget_t::kBurstSteps;
    // One step at the normal speed covers 50 / 64 = 0.78125 units. The final 1.0 is slack on top
    // of the step budget and the allowance.
    EXPECT_LE(Distance(VehiclePosition(), start), steps * 50.0 / 64 + SpaceGainWindow_t::kAllowance + 1.0);
    // The lower bound rules out passing merely because every report was dropped.
    EXPECT_GT(Distance(VehiclePosition(), start), 0.0);
}

TEST_F(SpaceMovement, ClaimsJustWithinAUnitGainOnlyTheAllowanceInASecond) {
    int taken = 0;
    // Twenty reports span 20/64 s, about 0.31 s, so all of them fall within a single second.
    for (int i = 0; i < 20; ++i) {
        const H at = VehiclePosition();
        Send(Report(at, Offset(at, {0.95, 0, 0}))); // no displacement asked: the server stays
        // Corrections empties the queue each time, so an empty result means that this very report
        // was taken.
        taken += Corrections().empty() ? 1 : 0;
    }
    // The cast rounds down: a claim that no longer fits whole into what is left of the allowance
    // is corrected, not taken in part.
    EXPECT_EQ(taken, int(SpaceGainWindow_t::kAllowance / 0.95));
}

// The same report is sent in three situations. Its claim of 0.5 units would be taken from a driver
// in free space, so the situation alone stops it.
TEST_F(SpaceMovement, NothingMovesWithoutAVehicleInSpaceOrWhileASpawnIsPending) {
    {
        LOCK lock(player->GetMutex());
        player->movement.loadingCount = 1;
    }
    Send(Report(Offset(Start(), {0, 0, 100}), Offset(Start(), {0, 0, 0.5})));
    EXPECT_EQ(VehiclePosition(), Start());
    {
        LOCK lock(player->GetMutex());
        player->movement.loadingCount = 0;
    }
    {
        LOCK lock(vehicle->GetMutex());
        // Only the state changes here; the location is still the free-space key, unlike in
        // AVehicleHeldOnATerrainIsResynchronised, where the vehicle also gets a planet's key.
        vehicle->state = Vehicle::OnTerrain;
    }
    Send(Report(Offset(Start(), {0, 0, 100}), Offset(Start(), {0, 0, 0.5})));
    EXPECT_EQ(VehiclePosition(), Start());
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->vehicleId = Player_t::kNone;
    }
    Send(Report(Offset(Start(), {0, 0, 100}), Offset(Start(), {0, 0, 0.5})));
    EXPECT_EQ(VehiclePosition(), Start());
    // The queue was not read in between, so this covers all three reports.
    EXPECT_TRUE(Corrections().empty());
}

// Every space report first brings the player's ships along their courses to the universe's time,
// also one that then drops out (here: a spawn is pending).
TEST_F(SpaceMovement, AReportFirstFliesThePlayersShips) {
    SpaceShip::Init_t init;
    init.id = int64_t(SpaceShip::kFirstShipId + 40);
    init.ownerId = 7;
    init.position = Start();
    const SharedPointer<SpaceShip> ship = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
    auto course = std::make_unique<ShipCourse>();
    course->startTime = 0;
    // With an end this far off the course cannot finish during the test, so it is still there to
    // be inspected afterwards. It also ends where the ship already is, which leaves `underWay` as
    // the sign that the ship was flown.
    course->endTime = 1e12;
    course->endPosition = Start().ToUniversePosition();
    {
        LOCK hold(ship->GetMutex());
        ship->SetCourse(std::move(course));
    }
    {
        LOCK lock(player->GetMutex());
        // The pending spawn makes the report itself drop out, so the vehicle stays put while the
        // ships are still brought along.
        player->movement.loadingCount = 1;
    }
    Send(Report(Offset(Start(), {0, 0, 100}), Offset(Start(), {0, 0, 0.5})));
    EXPECT_EQ(VehiclePosition(), Start());
    {
        LOCK hold(ship->GetMutex());
        ASSERT_TRUE(ship->course);
        EXPECT_TRUE(ship->course->underWay);
    }
    // The registry is shared by the tests, so the ship is removed for those that follow.
    SpaceShip::ResetRegistryForTests();
}

// A client that flies a vehicle the server holds on a terrain is put back there: it hears the
// vehicle's place on that terrain with its contact state and exit points under the next
// sequence, and waits as after a spawn; nothing moves.
TEST_F(SpaceMovement, AVehicleHeldOnATerrainIsResynchronised) {
    Universe::GetSector({0, 0, 0});
    SpaceLocationKey key = kFreeSpaceLocationKey;
    for (const auto& object : Universe::GetSector({0, 0, 0})->GetObjects())
        if (object && object->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
            key = object->GetLocationKey();
            break;
        }
    SpaceObjectWithTerrain* planet = Universe::FindSpaceObjectWithTerrain(key);
    ASSERT_NE(planet, nullptr);
    // Holding the terrain for the whole test allows the last check to compare it with the one in
    // the player's record.
    const SharedPointer<Terrain> terrain = planet->LoadTerrain();
    ASSERT_TRUE(terrain);
    // On a terrain the vehicle's position counts in the terrain's own frame, so the packet must
    // carry these same small numbers.
    const H onTerrain = H::FromVECTOR3({1, 2, 3});
    {
        LOCK lock(vehicle->GetMutex());
        vehicle->state = Vehicle::OnTerrain;
        vehicle->locationSector = key.x;
        vehicle->locationIndex = key.y;
        vehicle->position = onTerrain;
        vehicle->physicsState.onGround = true;
        vehicle->exitPoints.resize(2);
    }
    const uint32_t before = Sequence();
    Send(Report(Offset(Start(), {0, 0, 1}), Offset(Start(), {0, 0, 1})));
    // Called only to move the sent packets into `sent`; the resynchronisation is another packet
    // type and is picked out in the next step.
    Corrections();
    const auto resyncs = SentOf<NetworkPacketPlayerMovement>(sent[SpaceMovementCheck::kCorrectionQueue]);
    ASSERT_EQ(resyncs.size(), 1u);
    EXPECT_EQ(resyncs[0]->value32, before + 1);
    EXPECT_EQ(resyncs[0]->flags, 8 | 1) << "waiting for chunks, on ground";
    EXPECT_EQ(resyncs[0]->position, (VECTOR3<double>{1, 2, 3}));
    // The two halves of the terrain's location travel in the packet's `sector` and `characterId`
    // fields.
    EXPECT_EQ(resyncs[0]->sector, TerrainGeometry::LocationOf(*terrain).x);
    EXPECT_EQ(resyncs[0]->characterId, TerrainGeometry::LocationOf(*terrain).y);
    EXPECT_EQ(resyncs[0]->elementCount, 2u) << "the exit points";
    EXPECT_EQ(VehiclePosition(), onTerrain);
    LOCK lock(player->GetMutex());
    // A count of 1 is the pending-spawn state in which, as tested above, further reports move
    // nothing.
    EXPECT_EQ(player->movement.loadingCount, 1u);
    EXPECT_EQ(player->positionRecord->terrain, terrain);
}

/// A bare ship in free space that the player pilots.
SharedPointer<SpaceShip> PilotedShip(const SharedPointer<Player_t>& player, int64_t id) {
    // The ship is neither registered nor filed in a sector; the returned pointer and the player's
    // record hold it.
    SpaceObjectInit_t init;
    init.location = {{0, 0, 0}, uint64_t(id)};
    SharedPointer<SpaceShip> ship(new SpaceShip(init));
    ship->position = Start();
    // Ship, interaction block and piloting flag are set under one lock, so no report can see the
    // player half way into piloting.
    LOCK lock(player->GetMutex());
    player->positionRecord->ship = SharedPointer<PlayerShip>(ship);
    player->positionRecord->interactionBlock = {1, 2, 3, -1};
    player->movement.piloting = true;
    return ship;
}

TEST_F(SpaceMovement, APilotIsCorrectedWithTheShipsOwnSequence) {
    {
        LOCK lock(player->GetMutex());
        // The fixture put the player in the shuttle. That has to be undone first, since reports
        // from a rider who also pilots are dropped.
        player->positionRecord->vehicleId = Player_t::kNone;
    }
    const SharedPointer<SpaceShip> ship = PilotedShip(player, 5);
    const uint32_t playerSequence = Sequence();
    Report_t report = Report(Offset(Start(), {0, 0, 100}), Offset(Start(), {0, 0, 3}));
    // Report filled in the player's sequence, but a pilot's report is checked against the ship's,
    // so it is replaced here.
    report->positionCounter = ship->movementSequence;
    Send(report);
    const auto corrections = Corrections();
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]->counter, 1u);
    EXPECT_EQ(corrections[0]->flags, 128);
    EXPECT_EQ(ship->movementSequence, 1u);
    EXPECT_EQ(Sequence(), playerSequence) << "the player's own sequence is the vehicles'";
    EXPECT_EQ(ship->positionBroadcastCounter, 1u);
    EXPECT_LT(Distance(ship->position, Start()), 0.05);
}

// The shuttle stays in the player's record, so the report could belong to either craft. Neither
// moves, and no correction is sent.
TEST_F(SpaceMovement, ARiderWhoAlsoPilotsIsDropped) {
    const SharedPointer<SpaceShip> ship = PilotedShip(player, 6);
    Send(Report(Offset(Start(), {0, 0, 100}), Offset(Start(), {0, 0, 0.5})));
    EXPECT_EQ(VehiclePosition(), Start());
    EXPECT_EQ(ship->position, Start());
    EXPECT_TRUE(Corrections().empty());
}

} // namespace

/// A pilot flying a bare ship near the first planet of sector (0, 0, 0).
class SpaceZones : public SpaceMovement {
protected:
    SpaceZones() {
        {
            LOCK lock(player->GetMutex());
            player->positionRecord->vehicleId = Player_t::kNone;
        }
        // The sector is kept as a member because `planet` is a bare pointer to one of its objects.
        sector = Universe::GetSector({0, 0, 0});
        for (const auto& object : sector->GetObjects())
            if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
                planet = static_cast<const Planet*>(object.get());
                break;
            }
        // A constructor cannot use gtest's ASSERT macros, so it records the failure and returns.
        // Each test of this class therefore checks `planet` before using it.
        if (!planet) {
            ADD_FAILURE() << "no planet";
            return;
        }
        radius = planet->GetRadius();
        // The atmosphere is a fifteenth of the radius: a radius of 6000 gives 400.
        atmosphere = radius / 6000 * 400;
        centre = planet->GetPositionHighPrecision(0);
        ship = PilotedShip(player, 9);
    }
    /// One report of the pilot asking for `requested`, claiming where the ship is.
    void Fly(const H& requested, uint8_t flags = 0, const VECTOR3<double>& rotation = {}) {
        // Claiming the ship's present position means that a correction follows only when the
        // server itself moves the ship by more than a unit.
        Report_t report = Report(requested, ship->position);
        report->positionCounter = ship->movementSequence;
        report->movementFlags = flags;
        report->orientation = rotation;
        Send(report);
        ClearSendQueues(*player);
    }

    SharedPointer<Sector> sector;
    const Planet* planet = nullptr;
    double radius = 0, atmosphere = 0;
    H centre;
    SharedPointer<SpaceShip> ship;
};

TEST_F(SpaceZones, AShipEntersOrbitInsideTheZoneAndLeavesBeyondIt) {
    if (!planet)
        return;
    // For a radius of 6000 and an atmosphere of 400 the zone reaches 14000 from the centre.
    const double zone = radius + 20 * atmosphere;
    ship->position = Offset(centre, {zone - 1, 0, 0});
    // The ship asks to stay where it is, so what changes here is the frame its position is given
    // in.
    Fly(ship->position);
    EXPECT_EQ(ship->locationKey, planet->GetLocationKey()) << "in orbit, in the planet's turning frame";
    EXPECT_NEAR(ship->position.ToVECTOR3().GetLength(), zone - 1, 1e-3);

    // Out past the zone radius in the planet's frame: back to free space, absolute again.
    const H local = H::FromVECTOR3(ship->position.ToVECTOR3() * ((zone + 1) / (zone - 1)));
    // The scaling keeps the direction and turns the distance zone - 1 into zone + 1, one unit
    // beyond the limit.
    ship->position = local;
    Fly(ship->position);
    EXPECT_EQ(ship->locationKey, kFreeSpaceLocationKey);
    EXPECT_NEAR(Distance(ship->position, centre), zone + 1, 1e-3);
}

TEST_F(SpaceZones, AShipInOrbitKeepsItsMinimumDistance) {
    if (!planet)
        return;
    // The ship starts at 0.7 atmospheres, below the minimum of 0.75. For a radius of 6000 it has
    // to rise from 6280 to 6300 along its own direction, here +y.
    SpaceShip::SetInOrbit(ship, Universe::GetUniverseTime(), H::FromVECTOR3({0, radius + 0.7 * atmosphere, 0}), {},
                          planet->GetLocationKey());
    ASSERT_EQ(ship->locationKey, planet->GetLocationKey());
    Fly(ship->position);
    EXPECT_NEAR(ship->position.ToVECTOR3().y, radius + 0.75 * atmosphere, 1e-6);
    EXPECT_EQ(ship->movementSequence, 1u) << "pushed out by more than a unit: the client is corrected";
}

TEST_F(SpaceZones, TravelStopsAMarginBeforeAZoneAtThePlanetsSpeed) {
    if (!planet)
        return;
    const double zone = radius + 20 * atmosphere;
    // Far enough that the step at the planet's own speed (R / 2 / 64) still ends before the zone.
    ship->position = Offset(centre, {zone + 2e6, 0, 0});
    // At this speed alone a step covers only 15625 units of the 2,000,000 to the zone; the zone
    // comes within reach of one step only through the speed gained by travelling.
    ship->velocity = {-1e6, 0, 0};
    // Facing -x (a quarter turn about y), travelling toward the planet.
    Fly(Offset(centre, {0, 0, 0}), SpaceFlight::kFlagTravel, {0, -std::numbers::pi / 2, 0});
    EXPECT_NEAR(Distance(ship->position, centre), zone + SpaceFlight::kShipMargin, 1e-3);
    EXPECT_NEAR(VECTOR3<double>(ship->velocity).GetLength(), radius * 0.5, radius * 1e-6);
    // The ship was halted outside the zone, so it must not have gone into orbit in the same step.
    EXPECT_EQ(ship->locationKey, kFreeSpaceLocationKey);
}

TEST_F(SpaceMovement, AFastShipStopsItsMarginBeforeAnotherShipsHull) {
    data.Put("small.shipterr", SmallShipTerrain());
    data.Put("spaceships.xml", R"(<spaceships><spaceship ID="1" FileName="small.shipterr"/></spaceships>)");
    // The type table is read from the folder, so both files have to be written before this call.
    SpaceShipType::Initialize(data.Dir().string() + "/");
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->vehicleId = Player_t::kNone;
    }
    const SharedPointer<SpaceShip> own = PilotedShip(player, 5);
    // Travelling, the ship would cover millions of units in this step.
    struct Case { double ahead; bool stops; };
    // The far ship comes first and must not hinder the flight; the near one lies well inside the
    // distance a travelling step covers.
    for (const Case& c : {Case{1e9, false}, Case{5000, true}}) {
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId) + 50;
        init.typeId = 1;
        const SharedPointer<SpaceShip> other(new SpaceShip(std::move(init)));
        // The hull comes from the ship's type, so a type that was not found would leave nothing to
        // stop at.
        ASSERT_TRUE(other->type);
        other->position = Offset(Start(), {0, 0, c.ahead});
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, other->position, other, {});
        own->position = Start();
        own->velocity = {0, 0, 640};
        // The claim is far from any possible result and cannot be taken, so the ship's position
        // afterwards is the server's own.
        Report_t report = Report(Offset(Start(), {0, 0, 1e6}), Offset(Start(), {0, 0, 1e12})); // corrected
        report->positionCounter = own->movementSequence;
        report->movementFlags = SpaceFlight::kFlagTravel;
        Send(report);
        const double moved = Distance(own->position, Start());
        if (c.stops) {
            EXPECT_EQ(own->velocity, (VECTOR3<double>{0, 0, 50})) << "its speed falls to the normal speed";
            // The margin is measured from the hull, not from the centre, so the ship halts
            // somewhat earlier than 5000 less the margin. The small type's hull box runs from -8
            // to 8 along z.
            EXPECT_LT(moved, c.ahead - SpaceFlight::kShipMargin);
            EXPECT_GT(moved, c.ahead - SpaceFlight::kShipMargin - 100) << "the hull of the small type is a few units";
        } else {
            EXPECT_GT(own->velocity.z, 1e8);
            // Nothing cut the step short: the distance is the whole new speed over 1/64 s.
            EXPECT_NEAR(moved, own->velocity.z / 64, 1e-3);
        }
        // Both rows use the same ship id and the same sector, so the first ship must be gone
        // before the second is filed.
        Universe::RemoveSpaceShipFromSector(kFreeSpaceLocationKey, other->position, other);
        ClearSendQueues(*player);
    }
    SpaceShipType::ClearForTests();
}

TEST(SpaceZone, APositionTooNearIsPushedOutAlongItsOwnDirection) {
    H centre{};
    // The centre has no direction of its own to be pushed along, so a fixed axis is used instead
    // of dividing by a length of zero.
    EXPECT_TRUE(KeepMinimumDistance(centre, 300));
    EXPECT_EQ(centre.ToVECTOR3(), (VECTOR3<double>{300, 0, 0})) << "the centre itself goes along +x";
    H near = H::FromVECTOR3({0, -200, 0});
    // The position is changed in place and the result tells whether it was: 200 is scaled by 300 /
    // 200 = 1.5, and the sign is kept.
    EXPECT_TRUE(KeepMinimumDistance(near, 300));
    EXPECT_EQ(near.ToVECTOR3(), (VECTOR3<double>{0, -300, 0}));
    H far = H::FromVECTOR3({0, 0, 301});
    // A position already beyond the minimum gives false and is left exactly as it was.
    EXPECT_FALSE(KeepMinimumDistance(far, 300));
    EXPECT_EQ(far.ToVECTOR3(), (VECTOR3<double>{0, 0, 301}));
}
