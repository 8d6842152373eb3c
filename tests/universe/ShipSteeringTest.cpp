/*
 * Tests the steering of NPC ships, from single calculations up to a stored and broadcast update.
 * Turning, steering and acceleration are called with plain vectors, one tick of 0.05 seconds at a
 * time; UpdateNpcPosition then runs on a real ship in a sector where an observer collects the
 * packets. An orientation of (0, 0, 0) faces +z, and aims are relative to the ship. The last test
 * uses the global Universe and ship registry, so it resets both at its end.
 */
#include "universe/ShipSteering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/Matrix.h"
#include "net/NetworkPeer.h"
#include "tests/universe/CellObserver.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"

namespace ship_steering_tests {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The absence of a dodge is passed as NaN; the cases using it steer by their aim.
const VECTOR3<double> kNoDodge{kNaN, kNaN, kNaN};

double AngleTo(const VECTOR3<double>& orientation, const VECTOR3<double>& aim) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN,
    // hence the clamp. The aim must not be the zero vector, which has no direction.
    return std::acos(std::clamp(ShipSteering::ForwardOf(orientation).Dot(aim.Normalized()), -1.0, 1.0));
}

TEST(ShipSteering, TurnsAtMostPiOverHundredPerTick) {
    // At rest facing +z with the target along +x: 50 ticks of 1.8° bring the nose round.
    VECTOR3<double> orientation{0, 0, 0};
    const VECTOR3<double> aim{100, 0, 0};
    int ticks = 0;
    // A quarter turn of pi/2 at pi/100 per tick takes 50 ticks. The cap of 100 ends the loop if
    // the nose never arrives.
    while (AngleTo(orientation, aim) > 1e-9 && ticks < 100) {
        const double before = AngleTo(orientation, aim);
        orientation = ShipSteering::TurnTowards(orientation, aim, ShipSteering::kMaxTurnPerTick);
        EXPECT_NEAR(before - AngleTo(orientation, aim), std::min(before, ShipSteering::kMaxTurnPerTick), 1e-9);
        ++ticks;
    }
    EXPECT_EQ(ticks, 50);
    // Straight behind: the turn picks some axis and still turns by the limit.
    const VECTOR3<double> behind{0, 0, -100};
    // Opposite directions have a zero cross product and so define no axis; the check looks at the
    // remaining angle, not at the path taken.
    EXPECT_NEAR(AngleTo(ShipSteering::TurnTowards({0, 0, 0}, behind, ShipSteering::kMaxTurnPerTick), behind),
                std::numbers::pi - ShipSteering::kMaxTurnPerTick, 1e-9);
}

TEST(ShipSteering, TheAimPointSetsFlagsVelocityAndOrientation) {
    struct Case {
        const char* what;
        VECTOR3<double> aim;
        double engageRange;
        bool canMove, needsFacing;
        VECTOR3<double> dodge;
        bool inRange, aligned, breakOff;
        VECTOR3<double> wantVelocity;
    };
    // In these rows breakOff is set when the ship may move and is either out of range or not
    // aligned. Range has some slack: 100.5 against 100 counts as in range, yet the ship still
    // closes in, at 20 instead of the full 37.5. A false canMove wins over a dodge.
    const Case cases[] = {
        {"in front, 10 beyond range: full speed at it", {0, 0, 110}, 100, true, true, kNoDodge, false, true, true,
         {0, 0, 37.5}},
        {"in front and in range: no closer", {0, 0, 100}, 100, true, true, kNoDodge, true, true, false, {0, 0, 0}},
        {"in front, a little beyond range: closes to the range", {0, 0, 100.5}, 100, true, true, kNoDodge, true, true,
         false, {0, 0, 20}},
        {"behind in range: breaks off and only turns", {0, 0, -50}, 100, true, true, kNoDodge, true, false, true,
         {0, 0, 0}},
        {"out of range while casting still: no movement", {0, 0, 500}, 100, false, false, kNoDodge, false, true, false,
         {0, 0, 0}},
        {"dodging: along the dodge at top speed", {0, 0, 500}, 100, true, true, {1, 0, 0}, false, true, true,
         {37.5, 0, 0}},
        {"casting without movement: no dodge", {0, 0, 50}, 100, false, true, {1, 0, 0}, true, true, false, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        ShipSteering::Input_t in;
        in.aim = c.aim;
        in.engageRange = c.engageRange;
        in.canMove = c.canMove;
        in.needsFacing = c.needsFacing;
        in.needsRange = true;
        in.dodge = c.dodge;
        const ShipSteering::Result_t r = ShipSteering::Steer(in);
        EXPECT_EQ(r.inRange, c.inRange) << c.what;
        EXPECT_EQ(r.aligned, c.aligned) << c.what;
        EXPECT_EQ(r.breakOff, c.breakOff) << c.what;
        EXPECT_NEAR(r.velocityPerSecond.x, c.wantVelocity.x, 1e-9) << c.what;
        EXPECT_NEAR(r.velocityPerSecond.y, c.wantVelocity.y, 1e-9) << c.what;
        EXPECT_NEAR(r.velocityPerSecond.z, c.wantVelocity.z, 1e-9) << c.what;
        // The nose goes to the aim even while the ship dodges sideways or stands still. The
        // tolerance is wider here because acos near 1 turns a cosine error of 1e-16 into an angle
        // of about 1e-8.
        EXPECT_NEAR(AngleTo(r.desiredOrientation, c.aim), 0.0, 1e-7) << c.what << ": the wanted nose is on the aim";
    }
}

TEST(ShipSteering, AccelerationIsLimitedPerTick) {
    // From rest to 37.5: 2.5 in the first tick, 1.25 in each further one, 29 ticks in all.
    VECTOR3<double> v{};
    const VECTOR3<double> want{0, 0, 37.5};
    // The limit is per second and is scaled to one tick, giving 1.25. The first tick from rest
    // gets twice that, which leaves 35, and 35 / 1.25 = 28 further ticks.
    const double a = ShipSteering::AccelerationLimit(1e11, 0, 37.5) * ShipSteering::kTickSeconds;
    v = ShipSteering::Accelerate(v, want, a);
    EXPECT_DOUBLE_EQ(v.z, 2.5);
    int ticks = 1;
    while (v.z < 37.5 && ticks < 100) {
        v = ShipSteering::Accelerate(v, want, a);
        ++ticks;
    }
    EXPECT_EQ(ticks, 29);

    // Off a course at 300 near a planet of radius 1000 (base 500): 12.5 per tick while flying on,
    // 25 while stopping.
    struct Case {
        VECTOR3<double> desired;
        double wantSpeed;
    };
    // Stopping uses the full base, 500 · 0.05 = 25, so 300 drops to 275. Flying on uses half of
    // it, so 300 drops to 287.5.
    for (const Case& c : {Case{{0, 0, 37.5}, 287.5}, Case{{0, 0, 0}, 275.0}}) {
        const double limit = ShipSteering::AccelerationLimit(500, 300, c.desired.GetLength()) * 0.05;
        EXPECT_DOUBLE_EQ(ShipSteering::Accelerate({0, 0, 300}, c.desired, limit).GetLength(), c.wantSpeed);
    }
    // In free space the wanted velocity is reached in one tick.
    const double freeLimit = ShipSteering::AccelerationLimit(ShipSteering::AccelerationBase(kFreeSpaceKey), 300, 37.5);
    const VECTOR3<double> after = ShipSteering::Accelerate({0, 0, 300}, want, freeLimit * 0.05);
    EXPECT_NEAR(after.z, 37.5, 1e-9);
    // Within a degree of the wanted direction the velocity is snapped onto it.
    const VECTOR3<double> snapped = ShipSteering::Accelerate({0.3, 0, 37.5}, want, 1.25);
    EXPECT_EQ(snapped.x, 0.0);
}

TEST(ShipSteering, APositionUpdateIsBroadcastOnlyWhileTheShipMovesOrTurns) {
    UniverseTestHosts hosts;
    SpaceShip::ResetRegistryForTests();
    const UniversePositionHighPrecision_t at =
        UniversePosition_t{__int128(1) << 62, __int128(1) << 62, __int128(1) << 62}.ToHighPrecision();
    SharedPointer<CellObserver> observer(new CellObserver);
    Universe::AddPlayer(kFreeSpaceKey, at, SharedPointer<NetworkPeer>(observer));
    SpaceShip::Init_t init;
    init.id = -5;
    init.ownerType = SpaceShip::EOwnerType::Npc;
    init.position = at;
    SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
    Universe::AddSpaceShipToSector(kFreeSpaceKey, at, ship, {});
    // Packets sent while the ship was being added are dropped, so the counts below cover the
    // updates alone.
    observer->ClearReceived();

    struct Case {
        const char* what;
        VECTOR3<double> desired, aim;
        size_t packets;
    };
    const Case cases[] = {
        {"standing and facing its aim: nothing sent", {0, 0, 0}, {0, 0, 10}, 0},
        {"turning: sent", {0, 0, 0}, {10, 0, 0}, 1},
        {"moving: sent", {0, 0, 20}, {0, 0, 10}, 1},
    };
    // The rows share one ship and start from what the previous update left in it, so their order
    // matters: the first needs it at rest facing +z, and the last leaves the velocity checked
    // after the loop.
    for (const Case& c : cases) {
        ShipSteering::PositionUpdate_t update;
        update.ship = ship;
        update.universeTime = 100;
        update.desiredVelocity = c.desired;
        update.aim = c.aim;
        update.position = ship->position;
        update.orientation = ship->rotation;
        update.velocity = ship->velocity;
        ShipSteering::UpdateNpcPosition(update);
        EXPECT_EQ(observer->Received(0).size() + observer->Received(1).size() + observer->Received(2).size(),
                  c.packets)
            << c.what;
        observer->ClearReceived();
    }
    EXPECT_GT(ship->velocity.z, 0.0) << "the moving update was stored";
    Universe::ResetForTests();
    SpaceShip::ResetRegistryForTests();
}

} // namespace ship_steering_tests
