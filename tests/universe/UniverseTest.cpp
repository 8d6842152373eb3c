#include "universe/Universe.h"

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "net/packets/UniversePackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/UniversePlayerHost.h"

namespace {

struct UniverseMap : ::testing::Test {
    UniverseTestHosts hosts;
    TempFolder world{"tessaroth-universe-world-"};

    static PlanetTypeSets ThreeVersions() { return {{{0, 4}}, {{0, 5}, {1, 1}}, {{0, 6}, {1, 2}}}; }

    void SectorFolder(const std::string& name, std::vector<uint8_t> info) {
        std::filesystem::create_directories(world.Dir() / name);
        if (!info.empty())
            world.Put(name + "/info.dat", std::string(info.begin(), info.end()));
    }
    static std::vector<uint8_t> Info(uint64_t version) { return Wire().U32(1).U64(version).bytes; }
    static SpaceObjectWithTerrain* FirstWithTerrain(const Sector& sector) {
        for (const auto& object : sector.GetObjects())
            if (auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(object.get()))
                return withTerrain;
        return nullptr;
    }
    void Load(PlanetTypeSets sets) { Universe::LoadSectorVersions(5000, 99, std::move(sets), world.Dir().string() + "/"); }
};

// The folders' "info.dat" files name the versions of stored sectors; packet 66 lists those not
// under the current version and the packets 67 the pairs of every version.
TEST_F(UniverseMap, SectorFoldersGiveTheVersionsThePacketsSend) {
    SectorFolder("Sector_3_-4_5", Info(0));
    SectorFolder("Sector_1_2_", Info(1));      // z reads as 0
    SectorFolder("Sector__1_2", Info(0));      // skipped: no x
    SectorFolder("Sector_1__2", Info(0));      // skipped: no y
    SectorFolder("Sector_7_7_7", Info(3));     // no such version
    SectorFolder("Sector_8_8_8", {0, 0, 0, 1, 0, 0, 0}); // short
    SectorFolder("Sector_9_9_9", Info(2));     // current: known, but not sent
    SectorFolder("Sector_6_6_6", {});          // no info.dat
    SectorFolder("Sector_ +12_-0x5_9z", Info(0)); // blanks and sign, digits up to the first other character
    Load(ThreeVersions());

    EXPECT_EQ(Payload(*Universe::GetSectorVersionPacket()),
              Wire().I64(1).I64(2).I64(0).U64(1).I64(3).I64(-4).I64(5).U64(0).I64(12).I64(0).I64(9).U64(0).bytes);
    const auto infos = Universe::GetSectorVersionInfoPackets();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(Payload(*infos[0]), Wire().U64(0).U32(0).U32(4).bytes);
    EXPECT_EQ(Payload(*infos[2]), Wire().U64(2).U32(0).U32(6).U32(1).U32(2).bytes);

    EXPECT_EQ(Universe::GetSectorVersion({3, -4, 5}), 0u);
    EXPECT_EQ(Universe::GetSectorVersion({7, 7, 7}), 2u);
    EXPECT_EQ(Universe::GetSectorVersion({1, 1, 2}), 2u);
    // The stored sector generates under its own version.
    Universe::GetSector({3, -4, 5});
    EXPECT_EQ(hosts.picks.lastVersion.load(), 0u);
    Universe::GetSector({6, 6, 6});
    EXPECT_EQ(hosts.picks.lastVersion.load(), 2u);

    Universe::ResetForTests();
    Load({{{0, 6}}});
    EXPECT_EQ(Payload(*Universe::GetSectorVersionPacket()), std::vector<uint8_t>{}) << "one version: nothing older";
}

TEST_F(UniverseMap, SectorsAreGeneratedOnceAndUnloadWhenIdle) {
    Load(ThreeVersions());
    EXPECT_FALSE(Universe::FindSector({4, 4, 4}));
    SharedPointer<Sector> a = Universe::GetSector({4, 4, 4});
    EXPECT_EQ(Universe::GetSector({4, 4, 4}), a);
    EXPECT_EQ(Universe::FindSector({4, 4, 4}), a);
    EXPECT_EQ(Universe::FindSpaceObjectWithTerrain({{4, 4, 4}, 0}), nullptr) << "a star has no terrain";

    SharedPointer<Sector> extra = a;
    EXPECT_FALSE(Universe::TryUnloadSector(a)) << "held by the map, the caller and one more";
    extra.Release();
    EXPECT_TRUE(Universe::TryUnloadSector(a));
    EXPECT_FALSE(Universe::FindSector({4, 4, 4}));
    SharedPointer<Sector> again = Universe::GetSector({4, 4, 4});
    EXPECT_NE(again, a);
    EXPECT_EQ(again->GetObjects().size(), a->GetObjects().size());
    EXPECT_EQ(again->GetObjects()[100]->GetPositionHighPrecision(0), a->GetObjects()[100]->GetPositionHighPrecision(0));
}

// A sector's planet terrain keeps it loaded until the terrain is empty and can be let go.
TEST_F(UniverseMap, ASectorUnloadsOnlyAfterItsTerrains) {
    Load(ThreeVersions());
    SharedPointer<Sector> sector = Universe::GetSector({0, 1, 0});
    SpaceObjectWithTerrain* planet = FirstWithTerrain(*sector);
    ASSERT_NE(planet, nullptr);
    EXPECT_EQ(Universe::FindSpaceObjectWithTerrain(planet->GetLocationKey()), planet);
    {
        guaranteed_execution inUse;
        ASSERT_TRUE(planet->LoadTerrain(&inUse));
        hosts.events.events.clear();
        EXPECT_FALSE(Universe::TryUnloadSector(sector)) << "its terrain is in use";
    }
    EXPECT_TRUE(Universe::TryUnloadSector(sector));
    EXPECT_FALSE(planet->GetLoadedTerrain());
}

// A sector stays while one of its terrains is being loaded: unloaded then, the load would hand
// a terrain whose chunks no sector saves or releases to whoever asked for it.
TEST_F(UniverseMap, ASectorStaysWhileOneOfItsTerrainsLoads) {
    Load(ThreeVersions());
    SharedPointer<Sector> sector = Universe::GetSector({0, 1, 0});
    SpaceObjectWithTerrain* planet = FirstWithTerrain(*sector);
    ASSERT_NE(planet, nullptr);
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    hosts.terrains.whileCreating = [&inside, released] {
        inside.set_value();
        released.wait();
    };
    std::thread loader([planet] {
        guaranteed_execution inUse;
        planet->LoadTerrain(&inUse);
    });
    inside.get_future().wait();
    EXPECT_FALSE(Universe::TryUnloadSector(sector)) << "a load of its terrain is under way";
    release.set_value();
    loader.join();
    hosts.events.events.clear();
    EXPECT_TRUE(Universe::TryUnloadSector(sector)) << "the load is over and its use ended";
}

// What the players' terrain cache loads through: a sector object's terrain, loading the sector;
// nothing for a star, an index past the sector's objects or a ship's location.
TEST_F(UniverseMap, PlayersLoadTheTerrainsOfSectorObjects) {
    Load(ThreeVersions());
    UniverseForPlayers universe;
    const VECTOR3<int64_t> coordinates{0, 1, 0};
    EXPECT_FALSE(universe.LoadTerrainAt({coordinates, 0})) << "a star";
    SharedPointer<Sector> sector = Universe::FindSector(coordinates);
    ASSERT_TRUE(sector) << "the lookup loaded the sector";
    uint64_t planetIndex = 0;
    while (planetIndex < sector->GetObjects().size() &&
           dynamic_cast<SpaceObjectWithTerrain*>(sector->GetObjects()[planetIndex].get()) == nullptr)
        ++planetIndex;
    ASSERT_LT(planetIndex, sector->GetObjects().size());
    SharedPointer<Terrain> terrain = universe.LoadTerrainAt({coordinates, planetIndex});
    ASSERT_TRUE(terrain);
    EXPECT_EQ(universe.LoadTerrainAt({coordinates, planetIndex}), terrain) << "loaded once";
    EXPECT_EQ(hosts.terrains.created.load(), 1);
    EXPECT_FALSE(universe.LoadTerrainAt({coordinates, sector->GetObjects().size()}));
    EXPECT_FALSE(universe.LoadTerrainAt({coordinates, uint64_t(1) << 32})) << "a ship's location";
}

TEST_F(UniverseMap, StripeLocksFollowTheLowTwoBitsOfEachCoordinate) {
    EXPECT_EQ(&Universe::GetSectorStripeLock({-1, 0, 0}), &Universe::GetSectorStripeLock({3, 0, 0}));
    EXPECT_EQ(&Universe::GetSectorStripeLock({-4, -3, -2}), &Universe::GetSectorStripeLock({0, 1, 2}));
    EXPECT_EQ(&Universe::GetSectorStripeLock({INT64_MIN, 0, 0}), &Universe::GetSectorStripeLock({0, 0, 0}));
    EXPECT_NE(&Universe::GetSectorStripeLock({-1, 0, 0}), &Universe::GetSectorStripeLock({2, 0, 0}));
    EXPECT_NE(&Universe::GetSectorStripeLock({0, 0, -1}), &Universe::GetSectorStripeLock({0, -1, 0}));
}

struct UniverseTime : ::testing::Test {
    UniverseTestHosts hosts;
    const TIME base = TIME::FromMilliseconds(1000000);
    TIME At(int64_t ms) const { return base + TIME::FromMilliseconds(ms); }
};

// Added time is blended in over its duration and then folded into the clock for good.
TEST_F(UniverseTime, AddedTimeBlendsInOverItsDuration) {
    Universe::SetClockForTests(base, 0);
    Universe::AddUniverseTime(10000, 10000, 5000);
    struct Case {
        int64_t ms;
        double seconds;
    };
    for (const Case& c : {Case{0, 0.0}, Case{5000, 5.0}, Case{10000, 10.0}, Case{12500, 17.5}, Case{15000, 25.0},
                          Case{15001, 25.001}, Case{5000, 15.0} /* once folded, before the start too */})
        EXPECT_DOUBLE_EQ(Universe::GetUniverseTimeAt(At(c.ms)), c.seconds) << c.ms;

    // Duration 0 jumps at the first reading after the start.
    Universe::SetClockForTests(base, 0);
    Universe::AddUniverseTime(10000, 3000, 0);
    EXPECT_DOUBLE_EQ(Universe::GetUniverseTimeAt(At(10000)), 10.0);
    EXPECT_DOUBLE_EQ(Universe::GetUniverseTimeAt(At(10001)), 13.001);

    // A second addition counts the first in full at once.
    Universe::SetClockForTests(base, 0);
    Universe::AddUniverseTime(10000, 10000, 5000);
    Universe::AddUniverseTime(20000, 1000, 1000);
    EXPECT_DOUBLE_EQ(Universe::GetUniverseTimeAt(At(5000)), 15.0);
    // 10.5 s plus the first 10 s: the clock reads 20.5 s, half-way through the second blend.
    EXPECT_DOUBLE_EQ(Universe::GetUniverseTimeAt(At(10500)), 20.5 + 0.5);

    // The millisecond reading runs from the stored time at start-up.
    Universe::SetClockForTests(TIME::Now(), 7000000);
    const uint64_t now = Universe::GetUniverseTimeMs();
    EXPECT_GE(now, 7000000u);
    EXPECT_LT(now, 7000000u + 60000u);
}

TEST_F(UniverseTime, AddedSecondsAreCheckedAndCapped) {
    Universe::SetClockForTests(TIME::Now(), 1000);
    uint64_t start = 1, amount = 2, duration = 3;
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), inf, -inf, -1.0})
        EXPECT_FALSE(Universe::MakeAddedTime(bad, 500, 5000, start, amount, duration)) << bad;
    EXPECT_EQ(start + amount + duration, 6u) << "a refusal writes nothing";
    ASSERT_TRUE(Universe::MakeAddedTime(2.5, 500, 5000, start, amount, duration));
    EXPECT_EQ(amount, 2500u);
    EXPECT_EQ(duration, 5000u);
    EXPECT_GE(start, 1500u);
    ASSERT_TRUE(Universe::MakeAddedTime(1e300, 500, 5000, start, amount, duration));
    EXPECT_EQ(amount, uint64_t(Universe::kMaxAddedSeconds * 1000));
    // A blend whose end would wrap ends at the largest time.
    Universe::SetClockForTests(TIME::Now(), UINT64_MAX - 100);
    ASSERT_TRUE(Universe::MakeAddedTime(1, 500, 5000, start, amount, duration));
    EXPECT_EQ(start, UINT64_MAX);
    EXPECT_EQ(duration, 0u);
}

// The walk offers the eight sectors around the origin first, each once, leaving out those
// stored under an older version.
TEST_F(UniverseMap, StartSectorsComeNearestShellFirstWithoutRepeatsOrOldVersions) {
    SectorFolder("Sector_0_0_0", Info(0));
    SectorFolder("Sector_-1_0_0", Info(2));
    Load(ThreeVersions());
    std::vector<VECTOR3<int64_t>> offered;
    Universe::ForPotentialStartSectors([&](const SharedPointer<Sector>& sector) {
        offered.push_back(sector->GetCoordinates());
        return offered.size() < 8 ? Universe::Continue : Universe::Stop;
    });
    ASSERT_EQ(offered.size(), 8u);
    std::set<VECTOR3<int64_t>> firstShell(offered.begin(), offered.begin() + 7);
    EXPECT_EQ(firstShell.size(), 7u) << "no repeats";
    std::set<VECTOR3<int64_t>> want;
    for (int64_t x : {-1, 0})
        for (int64_t y : {-1, 0})
            for (int64_t z : {-1, 0})
                if (x != 0 || y != 0 || z != 0)
                    want.insert({x, y, z});
    EXPECT_EQ(firstShell, want);
    const VECTOR3<int64_t> eighth = offered[7];
    EXPECT_TRUE(std::max({std::abs(eighth.x + 0.5), std::abs(eighth.y + 0.5), std::abs(eighth.z + 0.5)}) == 1.5)
        << "then the second shell";
}

TEST_F(UniverseMap, AStartPlanetIsAPlanetOfLevelOneOfTheSpeciesTypes) {
    Load(ThreeVersions());
    VECTOR3<int64_t> sector{9, 9, 9};
    uint64_t index = 77;
    // A type that generation never picks: refused before any sector is generated.
    EXPECT_FALSE(Universe::GetStartPlanet(sector, index, {PlanetTypeKey_t{{1, 2}, 3}}));
    EXPECT_FALSE(Universe::FindSector({0, 0, 0}));
    EXPECT_FALSE(Universe::FindSector({-1, -1, -1}));
    EXPECT_EQ(index, 77u);

    ASSERT_TRUE(Universe::GetStartPlanet(sector, index, {PlanetTypeKey_t{}}));
    SharedPointer<Sector> found = Universe::FindSector(sector);
    ASSERT_TRUE(found);
    const auto* planet = dynamic_cast<const Planet*>(found->GetObject(index));
    ASSERT_NE(planet, nullptr);
    EXPECT_EQ(planet->GetPlanetData().minLevel, 1u);
    EXPECT_EQ(planet->GetPlanetData().type, PlanetTypeKey_t{});
}

// A type the tables weigh but that no sector holds: the search gives up after its bound of
// sectors (the first two shells) rather than generating all 64 shells.
TEST_F(UniverseMap, AStartPlanetSearchStopsAfterItsBoundOfSectors) {
    Load(ThreeVersions());
    hosts.picks.weighsEveryType = true;
    VECTOR3<int64_t> sector{9, 9, 9};
    uint64_t index = 77;
    EXPECT_FALSE(Universe::GetStartPlanet(sector, index, {PlanetTypeKey_t{{1, 2}, 3}}));
    EXPECT_EQ(sector, (VECTOR3<int64_t>{9, 9, 9}));
    static_assert(Universe::kMaxStartSectors == 64, "the first two shells hold 64 sectors");
    for (VECTOR3<int64_t> offered : {VECTOR3<int64_t>{0, 0, 0}, VECTOR3<int64_t>{-2, -2, -2}, VECTOR3<int64_t>{1, -2, 0}})
        EXPECT_TRUE(Universe::FindSector(offered)) << offered.x << " " << offered.y << " " << offered.z;
    EXPECT_FALSE(Universe::FindSector({2, 0, 0})) << "the third shell is never reached";
}

} // namespace
