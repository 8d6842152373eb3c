#include "universe/SpaceObject.h"

#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "core/TickEvent.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/Eventually.h"
#include "tests/universe/UniverseTestHosts.h"

namespace {


struct SpaceObjects : ::testing::Test {
    UniverseTestHosts hosts;
    Star star{SpaceObjectInit_t{{{1, -2, 3}, 0}, {1ull << 60, 1ull << 61, 1ull << 59}, nullptr, {0, 1, 0}, 0, 0, 1e30},
              1e9};

    std::unique_ptr<Planet> MakePlanet(VECTOR3<double> spinAxis, VECTOR3<double> orbitAxis = {0, 1, 0},
                                       double orbitAngle = 0) {
        SpaceObjectInit_t init{{{1, -2, 3}, 1}, star.GetBaseOffset(), &star, orbitAxis, 1e11, orbitAngle, 1e24};
        PlanetInit_t planet;
        planet.spinAxis = spinAxis;
        planet.spinRate = std::numbers::pi / 600;
        planet.radius = 4e6;
        return std::make_unique<Planet>(init, std::move(planet));
    }
};

void ExpectNear(const VECTOR3<double>& a, const VECTOR3<double>& b, double tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST_F(SpaceObjects, APlanetStaysOnItsOrbitPointAtTimeZeroAndTurnsOnceIn1200Seconds) {
    std::unique_ptr<Planet> planet = MakePlanet({0.25, 1, -0.5}, {0, 1, 0}, 2 * std::numbers::pi + 0.5);
    const UniversePositionHighPrecision_t at0 = planet->GetPositionHighPrecision(0);
    EXPECT_EQ(planet->GetPositionHighPrecision(987654321), at0);
    EXPECT_EQ(planet->GetPosition(5), at0.ToUniversePosition());
    // The orbit radius away from the star, in the plane perpendicular to the orbit axis.
    const VECTOR3<double> fromStar =
        UniversePositionHighPrecision_t::Subtract(at0, star.GetPositionHighPrecision(0)).ToVECTOR3();
    EXPECT_NEAR(fromStar.GetLength(), 1e11, 1e-3);
    EXPECT_NEAR(fromStar.y, 0, 1e-3);

    const MATRIX3 now = planet->GetRotationMatrix(1.0), turned = planet->GetRotationMatrix(1201.0);
    const MATRIX3 half = planet->GetRotationMatrix(601.0);
    for (const VECTOR3<double>& v : {VECTOR3<double>{1, 0, 0}, VECTOR3<double>{0, 0, 1}}) {
        ExpectNear(now.Transform(v), turned.Transform(v), 1e-9, "a full turn");
        EXPECT_GT((now.Transform(v) - half.Transform(v)).GetLength(), 1.0) << "half a turn differs";
        ExpectNear(planet->GetInverseRotationMatrix(1.0).Transform(now.Transform(v)), v, 1e-12, "inverse");
    }
    // The spin axis is where the planet's own y axis points.
    const VECTOR3<double> axis = VECTOR3<double>{0.25, 1, -0.5}.GetNormalized();
    ExpectNear(now.Transform({0, 1, 0}), axis, 1e-12, "spin axis");
}

TEST_F(SpaceObjects, ASpinAxisAlongYIsNotTilted) {
    for (double y : {1.0, -1.0}) {
        std::unique_ptr<Planet> planet = MakePlanet({0, y, 0});
        const MATRIX3 spinOnly = MATRIX3::FromAxisAngle({0, 1, 0}, std::fmod(300.0 * (std::numbers::pi / 600), 2 * std::numbers::pi));
        EXPECT_EQ(planet->GetRotationMatrix(300.0), spinOnly) << y;
    }
}

TEST_F(SpaceObjects, SurfacePointsLieOnTheRadiusWithThePoleOnMinusY) {
    std::unique_ptr<Planet> planet = MakePlanet({0, 1, 0});
    UniversePosition_t position;
    VECTOR3<double> tangent, normal;
    planet->GetSurfacePosition(0, 0.3, 0, position, tangent, normal);
    ExpectNear(normal, {0, -1, 0}, 1e-12, "pole");
    const UniversePosition_t centre = planet->GetPosition(0);
    EXPECT_NEAR(std::sqrt(UniversePosition_t::Subtract(position, centre).GetLengthSquared()), 4e6, 0.01);
    planet->GetSurfacePosition(0, 0, std::numbers::pi / 2, position, tangent, normal);
    ExpectNear(normal, {1, 0, 0}, 1e-12, "equator");
    ExpectNear(tangent, {0, 1, 0}, 1e-12, "tangent");
    // In a station's frame nothing turns: the local point is added as it is.
    VECTOR3<double> forward, up;
    UniversePosition_t local;
    planet->FromLocalFrame(0, {0, 10, 0}, {0, 0, 0}, forward, up, local);
    EXPECT_EQ(UniversePosition_t::Subtract(local, centre), UniversePosition_t::FromVECTOR3({0, 10, 0}));
    ExpectNear(forward, {0, 0, 1}, 1e-12, "forward");
}

// Two threads asking for one planet's terrain at once: it is made once and its three events
// are started once; both get the same terrain.
TEST_F(SpaceObjects, TwoThreadsLoadingOneTerrainCreateItOnce) {
    std::unique_ptr<Planet> planet = MakePlanet({0, 1, 0});
    SharedPointer<Terrain> got[2];
    std::thread first([&] { got[0] = planet->LoadTerrain(); });
    std::thread second([&] { got[1] = planet->LoadTerrain(); });
    first.join();
    second.join();
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(hosts.terrains.created.load(), 1);
    ASSERT_EQ(hosts.events.events.size(), 3u);
    EXPECT_EQ(hosts.events.events[0]->GetType(), TICKEVENT_SAVE_TERRAIN);
    EXPECT_EQ(hosts.events.events[1]->GetType(), TICKEVENT_UPDATE_TERRAIN_BLOCKS);
    EXPECT_EQ(hosts.events.events[2]->GetType(), TICKEVENT_NPC_TICK);
    EXPECT_EQ(planet->GetLoadedTerrain(), got[0]);
}

// The terrain stays while a caller's use is armed or anyone beyond the object and the caller
// holds it; it goes once neither is true, and the next load makes a new one.
TEST_F(SpaceObjects, UnloadIsRefusedWhileTheTerrainIsHeldOrInUse) {
    std::unique_ptr<Planet> planet = MakePlanet({0, 1, 0});
    EXPECT_TRUE(planet->UnloadTerrainIfUnused(1)) << "nothing loaded";
    SharedPointer<Terrain> terrain;
    {
        guaranteed_execution inUse;
        terrain = planet->LoadTerrain(&inUse);
        ASSERT_TRUE(terrain);
        EXPECT_EQ(TerrainUseCount(*terrain), 1u);
        EXPECT_FALSE(planet->UnloadTerrainIfUnused(2)) << "in use";
    }
    EXPECT_EQ(TerrainUseCount(*terrain), 0u);
    hosts.events.events.clear(); // the save event's hold
    SharedPointer<Terrain> extra = terrain;
    EXPECT_FALSE(planet->UnloadTerrainIfUnused(1)) << "held by the object, the caller and one more";
    extra.Release();
    EXPECT_TRUE(planet->UnloadTerrainIfUnused(1));
    EXPECT_TRUE(IsTerrainReleased(*terrain));
    EXPECT_FALSE(planet->GetLoadedTerrain());
    EXPECT_NE(planet->LoadTerrain(), terrain);
    EXPECT_EQ(hosts.terrains.created.load(), 2);
}

// The terrain's events end once it is gone; the save event ends once it could unload it.
TEST_F(SpaceObjects, TerrainEventsEndWithTheirTerrain) {
    std::unique_ptr<Planet> planet = MakePlanet({0, 1, 0});
    ASSERT_TRUE(planet->LoadTerrain());
    std::vector<SharedPointer<TickEvent>> events = hosts.events.events;
    hosts.events.events.clear();
    events[1]->DoTickAction();
    events[2]->DoTickAction();
    EXPECT_FALSE(events[1]->IsFinished());
    EXPECT_FALSE(events[2]->IsFinished());
    // The planet is in no loaded sector here: the save event lets the terrain go.
    events[0]->DoTickAction();
    EXPECT_TRUE(events[0]->IsFinished());
    ASSERT_TRUE(planet->UnloadTerrainIfUnused(0));
    events[1]->DoTickAction();
    events[2]->DoTickAction();
    EXPECT_TRUE(events[1]->IsFinished());
    EXPECT_TRUE(events[2]->IsFinished());
}

// Test terrains whose world tick can be counted: the tick reads the terrain's clock once a run.
class CountedWorldTicks final : public PlanetTerrainFactoryHost {
public:
    TempFolder folder{"tessaroth-world-ticks-"};
    std::atomic<int> worldTicks{0};
    SharedPointer<Terrain> CreatePlanetTerrain(const PlanetTerrainParams_t&) override {
        SharedPointer<Terrain> terrain = MakeTestPlanetTerrain(folder.Path("planet") + "/", true);
        SetTerrainClock(*terrain, [this] {
            ++worldTicks;
            return TIME::Now();
        });
        return terrain;
    }
};

// Loading a planet's terrain with the server's own event filing puts it on the running
// schedulers: its world tick and its NPC tick run, and the save event holds it once.
TEST_F(SpaceObjects, ALoadedTerrainRunsItsWorldAndNpcTicksOnTheSchedulers) {
    CountedWorldTicks counted;
    SpaceTerrainEvents filing;
    ScopedHost<PlanetTerrainFactoryHost> factory(counted);
    ScopedHost<SpaceTerrainEventHost> production(filing);
    struct Schedulers {
        Schedulers() { TickEventScheduler::CreateSchedulers({}); }
        ~Schedulers() { TickEventScheduler::DestroySchedulers(); }
    };
    auto running = std::make_unique<Schedulers>();
    std::unique_ptr<Planet> planet = MakePlanet({0, 1, 0});
    SharedPointer<Terrain> terrain = planet->LoadTerrain();
    ASSERT_TRUE(terrain);
    EXPECT_TRUE(Eventually([&] { return counted.worldTicks.load() >= 2 && TerrainNpcTickCount(*terrain) >= 2; }))
        << "world ticks " << counted.worldTicks.load() << ", NPC ticks " << TerrainNpcTickCount(*terrain);

    // The save event holds the terrain beside the object and this caller; with the schedulers
    // gone it no longer does.
    EXPECT_FALSE(planet->UnloadTerrainIfUnused(1));
    running.reset();
    EXPECT_TRUE(planet->UnloadTerrainIfUnused(1));
}

} // namespace
