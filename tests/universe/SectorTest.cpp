/*
 * Pins down that the objects of a generated sector depend only on its seed, its coordinates and
 * the picks the test hosts supply. Each test builds sectors that are never filed in the universe
 * and reads their object list, whose order is the order of generation. Two tests compare with
 * constants worked out by hand, so one extra, missing or reordered random draw in the generator
 * shifts the later values and fails them. The others compare two generated sectors, or the cell
 * lookup with a plain scan of the whole list.
 */
#include "universe/Sector.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "tests/universe/UniverseTestHosts.h"
#include "universe/SpaceObject.h"

namespace {

// The hosts are a member because generation asks them for its picks; a test that wants other picks
// sets them before it calls Generated. gtest builds a new fixture for each test.
struct SectorGeneration : ::testing::Test {
    UniverseTestHosts hosts;

    // The caller owns the sector, and the tests take references and raw pointers into it, so it
    // has to outlive them.
    static std::unique_ptr<Sector> Generated(uint64_t seed, VECTOR3<int64_t> coordinates) {
        auto sector = std::make_unique<Sector>(coordinates);
        sector->Generate(0, seed);
        return sector;
    }
};

// The first star of a sector, worked out by hand from the seed sequence and the 64-bit Mersenne
// Twister: its offset clamped into the sector's range and its radius.
TEST_F(SectorGeneration, FirstStarsFollowFromSeedAndCoordinates) {
    struct Case {
        uint64_t seed;
        VECTOR3<int64_t> coordinates;
        VECTOR3<uint64_t> offset;
        double radius;
    };
    // Hexadecimal floating-point literals name a double exactly, so the radii can be compared with
    // plain equality instead of a tolerance.
    const Case cases[] = {
        {0, {0, 0, 0}, {0x650609fc0feec00, 0x7015997e46ba1d00, 0x4cd93eeee3a2f300}, 0x1.8fb30b12c4312p+38},
        {0xDEADBEEF12345678, {-1, 2, -3}, {0x193f3abed3b3c900, 0x70b89b72f6f5000, 0x1b633fd57da24500},
         0x1.c5c93b5a15a08p+36},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Sector> sector = Generated(c.seed, c.coordinates);
        // A cast to a reference throws when the first object is no star, so a wrong order of
        // objects ends the test here.
        const auto& star = dynamic_cast<const Star&>(*sector->GetObjects().at(0));
        EXPECT_EQ(star.GetBaseOffset(), c.offset) << c.seed;
        EXPECT_EQ(star.GetRadius(), c.radius) << c.seed;
        EXPECT_EQ(star.GetLocationKey(), (SpaceLocationKey{c.coordinates, 0}));
        EXPECT_EQ(star.GetPosition(123456).GetSectorCoordinates(), c.coordinates);
        // Volume of a sphere (4.18879... is 4/3 pi) times a density of 1500. The factors stand in
        // this order because floating-point products are rounded at each step, and another order
        // could differ in the last bit.
        EXPECT_EQ(star.GetMass(), c.radius * 4.1887902047863905 * c.radius * c.radius * 1500);
    }
}

// The whole draw sequence of one sector, worked out by hand: how many planets and moons its 64-bit
// Mersenne Twister stream gives, and the first planet's index, radius, orbit and parameters.
TEST_F(SectorGeneration, PlanetSystemsFollowTheDrawSequence) {
    std::unique_ptr<Sector> sector = Generated(0, {0, 0, 0});
    size_t stars = 0, planets = 0, moons = 0;
    // Sorts by parent: what hangs on a star counts as a planet, the rest as moons. A station would
    // count as a planet too, but the three totals (4096 + 184 + 1600 = 5880) leave no room for
    // one.
    for (const auto& object : sector->GetObjects()) {
        if (object->GetSpaceObjectType() == SPACEOBJECT_STAR)
            ++stars;
        else if (object->GetParent()->GetSpaceObjectType() == SPACEOBJECT_STAR)
            ++planets;
        else
            ++moons;
    }
    EXPECT_EQ(sector->GetObjects().size(), 5880u);
    EXPECT_EQ(stars, 4096u);
    EXPECT_EQ(planets, 184u);
    EXPECT_EQ(moons, 1600u);
    const auto* first = dynamic_cast<const Planet*>(sector->GetObject(62));
    ASSERT_NE(first, nullptr);
    // Together with the parent check below, this shows that the planet follows its star directly
    // in the list: star at 61, planet at 62.
    EXPECT_EQ(dynamic_cast<const Planet*>(sector->GetObject(61)), nullptr);
    EXPECT_EQ(first->GetRadius(), 0x1.dd7d2792a47c1p+25);
    EXPECT_EQ(first->GetOrbitRadius(), 0x1.12a88e17ebd19p+35);
    EXPECT_EQ(first->GetPlanetData().terrainSeeds.at(0), 3726704686u);
    EXPECT_EQ(first->GetPlanetData().minLevel, 45u);
    EXPECT_EQ(first->GetPlanetData().temperature, 243u);
    EXPECT_EQ(first->GetParent(), sector->GetObject(61));
}

TEST_F(SectorGeneration, RegeneratesTheSameObjectsBitForBit) {
    hosts.picks.stations = true;
    std::unique_ptr<Sector> a = Generated(42, {5, -6, 7});
    std::unique_ptr<Sector> b = Generated(42, {5, -6, 7});
    // Fatal on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(a->GetObjects().size(), b->GetObjects().size());
    size_t stars = 0, planets = 0, stations = 0;
    for (size_t i = 0; i < a->GetObjects().size(); ++i) {
        const SpaceObject& x = *a->GetObjects()[i];
        const SpaceObject& y = *b->GetObjects()[i];
        // Also fatal: the cases below cast the object of b by the type found in a.
        ASSERT_EQ(x.GetSpaceObjectType(), y.GetSpaceObjectType()) << i;
        EXPECT_EQ(x.GetPositionHighPrecision(0), y.GetPositionHighPrecision(0)) << i;
        EXPECT_EQ(x.GetMass(), y.GetMass()) << i;
        // An object's id is its index in the list.
        EXPECT_EQ(x.GetID(), i);
        switch (x.GetSpaceObjectType()) {
        case SPACEOBJECT_STAR: ++stars; break;
        case SPACEOBJECT_PLANET: {
            ++planets;
            const PlanetInit_t& p = static_cast<const Planet&>(x).GetPlanetData();
            const PlanetInit_t& q = static_cast<const Planet&>(y).GetPlanetData();
            EXPECT_EQ(p.terrainSeeds, q.terrainSeeds);
            EXPECT_EQ(p.radius, q.radius);
            EXPECT_EQ(p.terrainSeeds.size(), 20u);
            // Seven sizes pass: 2 to 8 times 8192.
            EXPECT_TRUE(p.terrainSize % 8192 == 0 && p.terrainSize >= 16384 && p.terrainSize <= 65536) << p.terrainSize;
            EXPECT_TRUE(p.minLevel == 1 || (p.minLevel >= 10 && p.minLevel <= 50)) << p.minLevel;
            // The top level is five above the lowest, capped at 50, and 10 for a planet starting
            // at 1: 1 gives 10, 20 gives 25, 48 gives 50.
            EXPECT_EQ(p.maxLevel, std::min(p.minLevel == 1 ? 10 : p.minLevel + 5, 50));
            // A moon is never more than half as large as its planet.
            if (x.GetParent()->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
                EXPECT_LE(p.radius, static_cast<const Planet&>(*x.GetParent()).GetRadius() * 0.5);
            }
            break;
        }
        case SPACEOBJECT_SPACESTATION: {
            ++stations;
            const VECTOR3<uint64_t> offset = x.GetBaseOffset();
            for (uint64_t axis : {offset.x, offset.y, offset.z})
                EXPECT_TRUE(axis >= Sector::kMinOffset && axis <= Sector::kMaxOffset);
            EXPECT_EQ(x.GetParent()->GetSpaceObjectType(), SPACEOBJECT_STAR);
            EXPECT_NE(static_cast<const SpaceStation&>(x).GetStationData().spawns, nullptr);
            EXPECT_EQ(static_cast<const SpaceStation&>(x).GetStationData().typeId, 77u);
            break;
        }
        }
    }
    EXPECT_EQ(stars, 4096u);
    EXPECT_GT(planets, 0u);
    EXPECT_EQ(stations, 4u) << "four attempts, each on a star without planets";
    // Another seed has to move the first star; otherwise a generator that ignored its seed would
    // pass everything above.
    std::unique_ptr<Sector> other = Generated(43, {5, -6, 7});
    EXPECT_NE(other->GetObjects()[0]->GetBaseOffset(), a->GetObjects()[0]->GetBaseOffset());
}

// A type whose maximum temperature lies one below its minimum has a range of width 0: its draw
// is still taken (the rest of the sector comes out as with any other type) and never divides.
TEST_F(SectorGeneration, AWrappedTemperatureRangeConsumesItsDrawWithoutDividing) {
    // The tables are shared by the whole process, so the entry added here is erased again. That
    // happens only after the first sector is generated, and the pick is reset with it, so that the
    // second sector does not ask for the erased type.
    PlanetTypeTables& tables = PlanetTypeTables::Get();
    const PlanetTypeFileKey file{9001, 1};
    PlanetTypeDefinition wrapped;
    wrapped.MinTemperature = 300;
    wrapped.MaxTemperature = 299;
    tables.PlanetTypeTable[file][5] = wrapped;
    hosts.picks.planetType = {file, 5};
    std::unique_ptr<Sector> withWrap = Generated(7, {0, 0, 0});
    tables.PlanetTypeTable.erase(file);
    hosts.picks.planetType = {};
    std::unique_ptr<Sector> plain = Generated(7, {0, 0, 0});
    ASSERT_EQ(withWrap->GetObjects().size(), plain->GetObjects().size());
    bool sawPlanet = false;
    for (size_t i = 0; i < plain->GetObjects().size(); ++i) {
        EXPECT_EQ(withWrap->GetObjects()[i]->GetPositionHighPrecision(0), plain->GetObjects()[i]->GetPositionHighPrecision(0));
        if (auto* planet = dynamic_cast<const Planet*>(withWrap->GetObjects()[i].get())) {
            // The width is 299 - 300 + 1 = 0, which leaves the minimum itself as the temperature.
            EXPECT_EQ(planet->GetPlanetData().temperature, 300u);
            EXPECT_EQ(static_cast<const Planet&>(*plain->GetObjects()[i]).GetPlanetData().temperature, 243u);
            sawPlanet = true;
        }
    }
    // Without a planet in the sector the temperature checks would never have run.
    EXPECT_TRUE(sawPlanet);
}

// Every stationary object lies in exactly the cells GetObjectsNear covers: the offset's own cell
// and its neighbours inside 0..127 on every axis.
TEST_F(SectorGeneration, ObjectsNearACellAreThoseOfTheCellsAroundIt) {
    std::unique_ptr<Sector> sector = Generated(1, {0, 0, 0});
    const SpaceObject& first = *sector->GetObjects()[0];
    const VECTOR3<uint8_t> cell = GetSectorCell(first.GetBaseOffset());
    // The cell number is the top byte of an offset, so this gives a point a little inside cell c.
    auto offsetIn = [](uint64_t c) { return (c << 56) + 12345; };
    // The star's own cell, the low edge in x, the high edge in x and y, and a neighbour in x at
    // the low edge in z. The neighbour is the next cell up, or 126 when the star lies in cell 127.
    const VECTOR3<uint64_t> probes[] = {
        {offsetIn(cell.x), offsetIn(cell.y), offsetIn(cell.z)},
        {offsetIn(0), offsetIn(cell.y), offsetIn(cell.z)},
        {offsetIn(127), offsetIn(127), offsetIn(cell.z)},
        {offsetIn(cell.x + 1u <= 127 ? cell.x + 1u : cell.x - 1u), offsetIn(cell.y), offsetIn(0)},
    };
    for (const VECTOR3<uint64_t>& probe : probes) {
        const VECTOR3<uint8_t> c = GetSectorCell(probe);
        // Takes int so that cell 0 gives the range -1 to 1; in an unsigned type the lower bound
        // would wrap round and match nothing.
        auto covers = [](int of, int at) { return at >= of - 1 && at <= of + 1; };
        std::set<const SpaceObject*> want;
        for (const auto& object : sector->GetObjects()) {
            const VECTOR3<uint8_t> at = GetSectorCell(object->GetPosition(0).GetSectorOffset());
            if (covers(c.x, at.x) && covers(c.y, at.y) && covers(c.z, at.z))
                want.insert(object.get());
        }
        const std::vector<SpaceObject*> near = sector->GetObjectsNear(probe);
        EXPECT_EQ(std::set<const SpaceObject*>(near.begin(), near.end()), want) << int(c.x) << " " << int(c.z);
        // The set comparison hides duplicates; the length of the list shows them.
        EXPECT_EQ(near.size(), want.size()) << "each object once";
    }
    // The star itself lies in this cell, so an empty answer is wrong even if the scan came out
    // empty too.
    EXPECT_TRUE(sector->GetObjectsNear({offsetIn(cell.x), offsetIn(cell.y), offsetIn(cell.z)}).size() >= 1);
}

} // namespace
