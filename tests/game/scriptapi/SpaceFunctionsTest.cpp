/*
 * Calls the space script functions from Lua and compares their printed results, or the objects
 * they leave in globals, with fixed expectations. The fixture files terrains, planets and
 * positions as named globals before each test; Eval then checks a call's result as text, while Run
 * leaves objects in globals that KeyOf or ObjectOf fetch back for checks in C++. The first three
 * tests need just the fixture's hand-built star and planets. The last one sets up a whole universe
 * and looks for a planet in it, because the anchoring of a spawn point depends on what lies around
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/SpaceObjects.h"
#include "tests/game/scriptapi/ScriptCallFixture.h"
#include "tests/terrain/support/TestTerrains.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/Universe.h"
#include "universe/SpaceObject.h"

namespace {

// The script objects for the planets are built from raw pointers, so the planets are members and
// stay alive for the whole test.
class SpaceFunctions : public ScriptCallFixture {
protected:
    // Three terrain kinds are filed: 0 answers as a planet, 1 as a ship's interior and 3 as
    // neither. The character "nobody" wraps no character and stands in for an argument of the
    // wrong type.
    void SetUp() override {
        GiveTerrain("planetLand", 0, planetKey, false);
        GiveTerrain("shipInside", 1, SpaceLocationKey{{0, 0, 0}, kShipId}, true);
        GiveTerrain("station", 3, SpaceLocationKey{{1, -2, 3}, 7}, true);
        Give("planet", SharedPointer<LuaContext::Object_t>(new Lua::SpaceObjectObject({}, wide.get())));
        Give("narrow", SharedPointer<LuaContext::Object_t>(new Lua::SpaceObjectObject({}, zeroWidth.get())));
        GiveCharacter("nobody", {});
    }
    void GiveTerrain(const std::string& name, int32_t kind, const SpaceLocationKey& owner, bool shuttle) {
        SharedPointer<Terrain> terrain = MakeKindTestTerrain(kind, owner, shuttle);
        Give(name, SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<Terrain>(terrain)));
    }
    // Giving the same name again replaces the position later calls see, which the loop over places
    // relies on.
    void GivePosition(const std::string& name, const SpaceLocationKey& key, VECTOR3<double> at) {
        Give(name, SharedPointer<LuaContext::Object_t>(new LuaContext::UniversePositionObject(
                       key, UniversePositionHighPrecision_t::FromVECTOR3(at))));
    }
    // The planet shares the star's sector and takes its base offset and a pointer to it, so the
    // star must already be built. The width is the number of terrain cells around the planet.
    std::unique_ptr<Planet> MakePlanet(uint64_t index, uint32_t width) {
        SpaceObjectInit_t init{{{1, -2, 3}, index}, star.GetBaseOffset(), &star, {0, 1, 0}, 1e11, 0, 1e24};
        PlanetInit_t data;
        data.radius = 4e6;
        data.terrainSize = width;
        return std::make_unique<Planet>(init, std::move(data));
    }
    // Gives the free-space key when the global is no space object ID, so a failed lookup shows up
    // as an unequal key instead of a null access.
    SpaceLocationKey KeyOf(const std::string& global) {
        SharedPointer<Lua::SpaceObjectIDObject> id{ObjectOf(global)};
        return id ? id->key : kFreeSpaceKey;
    }

    // 2^32 + 5 does not fit in 32 bits, so an id cut to its low half would come back as 5 and fail
    // the key comparison.
    static constexpr uint64_t kShipId = (uint64_t(1) << 32) + 5;
    // Must stay above the two planets: members are built in order of declaration, and MakePlanet
    // reads the star's offset and keeps its address.
    Star star{SpaceObjectInit_t{{{1, -2, 3}, 0}, {1ull << 60, 1ull << 61, 1ull << 59}, nullptr, {0, 1, 0}, 0, 0, 1e30},
              1e9};
    std::unique_ptr<Planet> wide = MakePlanet(1, 4096);
    std::unique_ptr<Planet> zeroWidth = MakePlanet(2, 0);
    SpaceLocationKey planetKey{{1, -2, 3}, 1};
};

TEST_F(SpaceFunctions, TerrainKindsAndShuttles) {
    // Besides the plain answers, the rows pin that a wrong object type, a missing argument and a
    // surplus argument all give nil rather than an error or false.
    struct Case { const char* call; const char* want; };
    for (const Case& c : std::initializer_list<Case>{
             {"IsPlanet(planetLand)", "true"}, {"IsSpaceship(planetLand)", "false"},
             {"IsPlanet(shipInside)", "false"}, {"IsSpaceship(shipInside)", "true"},
             {"IsPlanet(station)", "false"}, {"IsSpaceship(station)", "false"},
             {"AllowShuttle(planetLand)", "false"}, {"AllowShuttle(shipInside)", "true"},
             {"IsPlanet(nobody)", "nil"}, {"IsSpaceship(planet)", "nil"}, {"AllowShuttle()", "nil"},
             {"IsPlanet(planetLand, planetLand)", "nil"}, {"GetSpaceship(planetLand)", "nil"},
             {"GetSpaceship(station)", "nil"}, {"GetOrbittedObject(planetLand)", "nil"},
             {"GetSpaceObjectID(nobody)", "nil"}})
        EXPECT_EQ(Eval(c.call), c.want) << c.call;
}

// Longitude along x, latitude along z of a planet 4096 cells around; the poles are 2048 apart.
TEST_F(SpaceFunctions, PlanetTerrainPositionFromAPositionAroundThePlanet) {
    // A quarter turn is 4096 / 4 = 1024 cells, so +z gives x = 1024, -x gives 2048 and -z gives
    // 3072. Latitude runs from z = 0 at -y to 2048 at +y, with the equator at 1024. The middle
    // number stays 2048 whatever the distance, and the centre, which has no direction, answers
    // like +x.
    struct Case { VECTOR3<double> at; const char* want; };
    for (const Case& c : std::initializer_list<Case>{{{5e6, 0, 0}, "{0,2048,1024}"},
                                                     {{0, 0, 5e6}, "{1024,2048,1024}"},
                                                     {{0, 0, -5e6}, "{3072,2048,1024}"},
                                                     {{0, 5e6, 0}, "{0,2048,2048}"},
                                                     {{0, -5e6, 0}, "{0,2048,0}"},
                                                     {{0, 0, 0}, "{0,2048,1024}"},
                                                     {{-5e6, 0, 0}, "{2048,2048,1024}"}}) {
        GivePosition("p", planetKey, c.at);
        EXPECT_EQ(Eval("GetPlanetTerrainPosition(planet, p)"), c.want) << c.at.x << " " << c.at.y << " " << c.at.z;
    }
    // This key is the narrow planet's own, so the second nil below comes from the width of 0 and
    // not from a position relative to another object.
    GivePosition("elsewhere", SpaceLocationKey{{1, -2, 3}, 2}, {5e6, 0, 0});
    EXPECT_EQ(Eval("GetPlanetTerrainPosition(planet, elsewhere)"), "nil") << "relative to another object";
    EXPECT_EQ(Eval("GetPlanetTerrainPosition(narrow, elsewhere)"), "nil") << "a width of 0 names no cell";
    EXPECT_EQ(Eval("GetPlanetTerrainPosition(planetLand, p)"), "nil");
    EXPECT_EQ(Eval("GetPlanetTerrainPosition(planet)"), "nil");
}

TEST_F(SpaceFunctions, SpaceObjectIdsOfTerrainsAndObjectsAgree) {
    // One chunk sets three globals, since the IDs are objects and have to be compared by key in
    // C++.
    EXPECT_EQ(Run("a = GetSpaceObjectID(planetLand) b = GetSpaceObjectID(planet) c = GetSpaceObjectID(shipInside)"),
              "");
    EXPECT_EQ(KeyOf("a"), planetKey);
    EXPECT_EQ(KeyOf("b"), planetKey) << "the planet and its terrain";
    EXPECT_EQ(KeyOf("c"), (SpaceLocationKey{{0, 0, 0}, kShipId})) << "a ship's interior has the ship's key";
}

// A ship's spawn point lies 1000 units from the given place, in the frame it falls into: near a
// planet it is the planet's, far from it free space.
TEST_F(SpaceFunctions, ASpaceshipSpawnpointIsAnchoredWhereItFalls) {
    // Declared first so that it outlives the ship, sector and position objects made below.
    UniverseTestHosts universe;
    SpaceShip::Init_t init;
    init.id = int64_t(SpaceShip::kFirstShipId + 1);
    Give("ship", SharedPointer<LuaContext::Object_t>(new LuaContext::SpaceShipObject(
                     SharedPointer<SpaceShip>(new SpaceShip(std::move(init))))));
    SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    const SpaceObject* planet = nullptr;
    for (const auto& object : sector->GetObjects())
        if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET && !planet)
            planet = object.get();
    ASSERT_NE(planet, nullptr);
    const double r = static_cast<const Planet&>(*planet).GetRadius();
    // The centre is taken for the current time and in universe coordinates, which lets the next
    // position be given in free space and still lie close to the planet.
    const UniversePositionHighPrecision_t centre =
        planet->GetPositionHighPrecision(Universe::GetUniverseTimeAt(TIME::Now()));

    // In free space, half a radius above the planet's ground: the planet takes it.
    Give("near", SharedPointer<LuaContext::Object_t>(new LuaContext::UniversePositionObject(
                     kFreeSpaceKey, UniversePositionHighPrecision_t::Add(
                                        centre, UniversePositionHighPrecision_t::FromVECTOR3({0, r * 1.5, 0})))));
    EXPECT_EQ(Run("p, turn = GetSpaceshipSpawnpoint(ship, near)"), "");
    SharedPointer<LuaContext::UniversePositionObject> at{ObjectOf("p")};
    ASSERT_TRUE(at);
    EXPECT_EQ(at->key, planet->GetLocationKey());
    // The second result is a table of three numbers, the same shape as the {0,0,0} of the failure
    // result.
    EXPECT_EQ(Eval("#turn"), "3");

    // Relative to the planet but far beyond its reach: set free.
    const VECTOR3<double> far{0, r * 100, 0};
    // 100 radii from the centre, but keyed to the planet: the expected change of key shows that
    // the frame is chosen by distance and not copied from the argument.
    GivePosition("away", planet->GetLocationKey(), far);
    EXPECT_EQ(Run("p = GetSpaceshipSpawnpoint(ship, away)"), "");
    at = SharedPointer<LuaContext::UniversePositionObject>{ObjectOf("p")};
    ASSERT_TRUE(at);
    EXPECT_EQ(at->key, kFreeSpaceKey);
    EXPECT_EQ(Eval("GetSpaceshipSpawnpoint(away, away)"), "nil {0,0,0}") << "no ship: the failure result";
}

} // namespace
