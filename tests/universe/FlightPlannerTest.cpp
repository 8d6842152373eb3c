#include "universe/FlightPlanner.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/universe/UniverseTestHosts.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"

namespace {

constexpr __int128 kPlanMiddle = __int128(1) << 62;

struct FlightPlanner : ::testing::Test {
    UniverseTestHosts hosts;
    const UniversePosition_t start{kPlanMiddle, kPlanMiddle, kPlanMiddle};

    static std::unique_ptr<SpaceShip> ShipAt(const UniversePosition_t& at, double cruiseSpeed = SpaceShip::kCruiseSpeed) {
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId + 1);
        init.position = at.ToHighPrecision();
        init.cruiseSpeed = cruiseSpeed;
        return std::make_unique<SpaceShip>(std::move(init));
    }
    std::unique_ptr<ShipCourse> ToPoint(const SpaceShip& ship, const VECTOR3<double>& offset,
                                        const VECTOR3<double>& angles = {0, 0, 0}) {
        const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
        const UniversePosition_t target = UniversePosition_t::Add(start, UniversePosition_t::FromVECTOR3(offset));
        return PlanFlight(50, sector, nullptr, sector, nullptr, ship, ArrivalPoint_t{target, angles}, {}, &iterations);
    }
    static double UnitsApart(const UniversePosition_t& a, const UniversePosition_t& b) {
        return std::sqrt(UniversePosition_t::Subtract(a, b).GetLengthSquared());
    }
    /// Every piece starts when and where the one before ends.
    static void ExpectJoined(const ShipCourse& course) {
        for (size_t i = 1; i < course.elements.size(); ++i) {
            const CourseElement& before = *course.elements[i - 1];
            const CourseElement& after = *course.elements[i];
            const double joint = before.startTime + before.duration;
            EXPECT_DOUBLE_EQ(after.startTime, joint) << i;
            const double gap = UnitsApart(before.GetState(joint).position, after.GetState(joint).position);
            EXPECT_LT(gap, 1e-6 * std::max(1.0, before.speed * before.duration + after.speed)) << i;
        }
    }

    int iterations = 0;
};

// From free space the departure only turns the nose; a short flight's middle piece takes 7 s; the
// course ends at the arrival point, its pieces joined, and the iteration settles.
TEST_F(FlightPlanner, NearFlightFromFreeSpace) {
    std::unique_ptr<SpaceShip> ship = ShipAt(start);
    std::unique_ptr<ShipCourse> course = ToPoint(*ship, {1e6, 0, 0});
    ASSERT_TRUE(course);
    ASSERT_EQ(course->elements.size(), 3u);
    const CourseElement& departure = *course->elements[0];
    EXPECT_EQ(departure.duration, 0);
    EXPECT_EQ(departure.startTime, 50);
    EXPECT_EQ(course->elements[1]->duration, FlightPlannerLimits::kMinBezierDuration);
    EXPECT_NE(dynamic_cast<const CourseBezier_t*>(course->elements[1].get()), nullptr);
    EXPECT_DOUBLE_EQ(course->endTime, 50 + 7 + 10);
    const CourseElement& approach = *course->elements[2];
    EXPECT_LT(UnitsApart(approach.GetState(course->endTime).position, course->endPosition), 1e-3);
    ExpectJoined(*course);
    EXPECT_GT(iterations, 1);
    EXPECT_LT(iterations, FlightPlannerLimits::kMaxIterations);
}

// The same inputs give the same course, bit for bit.
TEST_F(FlightPlanner, PlanningTwiceGivesTheSameCourse) {
    std::unique_ptr<SpaceShip> ship = ShipAt(start);
    for (const VECTOR3<double>& offset : {VECTOR3<double>{3e8, -2e7, 5e6}, VECTOR3<double>{2e14, 1e13, 0}}) {
        std::unique_ptr<ShipCourse> first = ToPoint(*ship, offset, {0.3, 1.2, -0.4});
        std::unique_ptr<ShipCourse> second = ToPoint(*ship, offset, {0.3, 1.2, -0.4});
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->elements.size(), second->elements.size());
        EXPECT_EQ(first->endTime, second->endTime);
        for (size_t i = 0; i < first->elements.size(); ++i) {
            const CourseElement::State_t a = first->elements[i]->GetState(first->elements[i]->startTime + 0.5);
            const CourseElement::State_t b = second->elements[i]->GetState(second->elements[i]->startTime + 0.5);
            EXPECT_EQ(a.position, b.position) << i;
            EXPECT_EQ(a.forward, b.forward) << i;
        }
    }
}

// A destination 10^14 units away is far: an arc onto the cruise line, a coast, the cruise, an arc
// off it; a cruise too short for 4 s at cruise speed is flown in 4 s at the speed that fits.
TEST_F(FlightPlanner, FarFlightsCruiseAtLeastFourSeconds) {
    std::unique_ptr<SpaceShip> ship = ShipAt(start);
    struct Case {
        double distance;
        size_t pieces;
    };
    for (const Case& c : {Case{1e14, 6}, Case{0.999e14, 3}, Case{5e16, 6}}) {
        std::unique_ptr<ShipCourse> course = ToPoint(*ship, {c.distance, 0, 0});
        ASSERT_TRUE(course) << c.distance;
        ASSERT_EQ(course->elements.size(), c.pieces) << c.distance;
        ExpectJoined(*course);
        if (c.pieces != 6)
            continue;
        const auto& cruise = dynamic_cast<const CourseLine_t&>(*course->elements[3]);
        const auto& coast = dynamic_cast<const CourseLine_t&>(*course->elements[2]);
        const double cruiseSpan = UnitsApart(cruise.GetState(cruise.startTime).position,
                                             course->elements[4]->GetState(cruise.startTime + cruise.duration).position);
        if (c.distance / SpaceShip::kCruiseSpeed < 4) {
            EXPECT_EQ(cruise.duration, 4) << c.distance;
            EXPECT_NEAR(cruise.speed * 4, cruiseSpan, 1.0) << c.distance;
        } else {
            EXPECT_EQ(cruise.speed, SpaceShip::kCruiseSpeed);
            EXPECT_NEAR(cruise.duration * cruise.speed, cruiseSpan, cruiseSpan * 1e-9);
        }
        EXPECT_EQ(coast.duration, 8);
        EXPECT_EQ(cruise.direction, coast.direction);
    }
}

// Arriving at a turning planet, the course ends where the local arrival point lies at the arrival
// time, facing as the local angles say there.
TEST_F(FlightPlanner, ArrivalAtATurningPlanetFollowsItsFrame) {
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    const Planet* planet = nullptr;
    for (const auto& object : sector->GetObjects())
        if (!planet && object->GetSpaceObjectType() == SPACEOBJECT_PLANET)
            planet = static_cast<const Planet*>(object.get());
    ASSERT_TRUE(planet);
    const double r = planet->GetRadius();
    std::unique_ptr<SpaceShip> ship =
        ShipAt(UniversePosition_t::Add(planet->GetPosition(50000), UniversePosition_t::FromVECTOR3({5e8, 0, 0})));
    const ArrivalPoint_t arrival{UniversePosition_t::FromVECTOR3({0, 0, r * 1.2}), {0.2, 0.7, 0}};
    std::unique_ptr<ShipCourse> course = PlanFlight(50, sector, nullptr, sector, planet, *ship, arrival);
    ASSERT_TRUE(course);
    VECTOR3<double> forward, up;
    UniversePosition_t there;
    planet->FromLocalFrame(uint64_t(course->endTime * 1000), {0, 0, r * 1.2}, arrival.angles, forward, up, there);
    const CourseElement::State_t end = course->elements.back()->GetState(course->endTime);
    EXPECT_LT(UnitsApart(end.position, there), 1.0);
    EXPECT_NEAR(end.up.Dot(up), 1.0, 1e-5); // the frame is read at whole milliseconds
    // At the start time the point lay elsewhere: the planet turned while the ship flew.
    planet->FromLocalFrame(50000, {0, 0, r * 1.2}, arrival.angles, forward, up, there);
    EXPECT_GT(UnitsApart(end.position, there), 1.0);
    ExpectJoined(*course);
}

// A plan with a value that is no number is refused: a cruise speed of 0 on a far flight, arrival
// angles a client sent as NaN; free space without an arrival point has nowhere to go.
TEST_F(FlightPlanner, NonFiniteCoursesAreRefused) {
    std::unique_ptr<SpaceShip> still = ShipAt(start, 0.0);
    EXPECT_FALSE(ToPoint(*still, {2e14, 0, 0}));
    EXPECT_TRUE(ToPoint(*still, {2e6, 0, 0})) << "a near flight never cruises";
    std::unique_ptr<SpaceShip> ship = ShipAt(start);
    EXPECT_FALSE(ToPoint(*ship, {2e6, 0, 0}, {std::nan(""), 0, 0}));
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    EXPECT_FALSE(PlanFlight(50, sector, nullptr, sector, nullptr, *ship, std::nullopt));
}

// How far a player may move around an object: half a planet's radius, 50 elsewhere, 1.2e11 in
// open space.
TEST_F(FlightPlanner, TravelSpeedAroundObjects) {
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    EXPECT_EQ(SpaceShip::GetTravelSpeed(nullptr), 1.2e11f);
    for (const auto& object : sector->GetObjects()) {
        const float want = object->GetSpaceObjectType() == SPACEOBJECT_PLANET
                               ? float(static_cast<const Planet&>(*object).GetRadius() * 0.5)
                               : 50.0f;
        ASSERT_EQ(SpaceShip::GetTravelSpeed(object.get()), want) << object->GetID();
    }
}

} // namespace
