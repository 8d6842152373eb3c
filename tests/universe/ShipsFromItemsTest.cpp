// The ships spaceship items make, on the real ship registry, universe and ship table: where a
// ship starts for a player on a planet and for one aboard its ship, the places that give none,
// and the stored row that brings the ship back after a restart.
#include "universe/ShipsFromItems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/Host.h"
#include "core/Mutex.h"
#include "database/schema/CharacterList.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipRegistry.h"
#include "universe/SpaceShipType.h"
#include "universe/store/TableSpaceShipStore.h"

namespace {

constexpr uint64_t kOwner = 7;
constexpr uint64_t kNoGroup = ~uint64_t{0};

class ShipsFromItemsTest : public FreshWorld {
protected:
    void SetUp() override {
        FreshWorld::SetUp();
        hosts.picks.stations = true;
        SpaceShip::ResetRegistryForTests();
        data.Put("small.shipterr", SmallShipTerrain());
        data.Put("spaceships.xml", R"(<spaceships>
            <spaceship ID="1" FileName="small.shipterr" Health="5000"/>
          </spaceships>)");
        SpaceShipType::Initialize(data.Dir().string() + "/");
        store.AttachTables(&tables);
    }
    void TearDown() override {
        store.AttachTables(nullptr);
        SpaceShip::ResetRegistryForTests();
        SpaceShipType::ClearForTests();
        FreshWorld::TearDown();
    }

    SpaceLocationKey FirstObject(int32_t kind) {
        for (const auto& object : Universe::GetSector({0, 0, 0})->GetObjects())
            if (object->GetSpaceObjectType() == kind)
                return object->GetLocationKey();
        ADD_FAILURE() << "no object of kind " << kind;
        return kFreeSpaceLocationKey;
    }
    SharedPointer<Terrain> GroundAt(const std::string& name, const SpaceLocationKey& key) {
        return TestGround(data.Path(name) + "/", key).Handle();
    }

    UniverseTestHosts hosts;
    TempFolder data;
    Database::TableSpaceShipStore store;
    SpaceShipBuilder builder;
    ScopedHost<SpaceShipStoreHost> storeHost{store};
    ScopedHost<Database::SpaceShipBuilderHost> builderHost{builder};
    ShipsFromItems ships;
};

// On a planet the ship starts in the planet's orbit; it is stored as the owner's, joins the
// registry at once, and is read back from its row after a restart.
TEST_F(ShipsFromItemsTest, AShipMadeOnAPlanetOrbitsItAndIsStored) {
    const SpaceLocationKey planet = FirstObject(SPACEOBJECT_PLANET);
    const std::optional<SpaceshipItemHost::Start_t> start = ships.FindStart({}, GroundAt("surface", planet));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->key, planet);
    ASSERT_TRUE(ships.CreateShip(kOwner, 1, "Spaceship - Ann", *start));

    auto owned = SpaceShip::GetSpaceShipsOfPlayer(kOwner);
    ASSERT_EQ(owned.size(), 1u);
    {
        LOCK hold(owned[0]->GetMutex());
        EXPECT_EQ(owned[0]->name, "Spaceship - Ann");
        EXPECT_EQ(owned[0]->typeId, 1u);
        EXPECT_EQ(owned[0]->GetLocationKey(), planet);
    }
    EXPECT_TRUE(SpaceShip::GetSpaceShipsOfPlayer(kOwner + 1).empty());

    store.AttachTables(nullptr);
    Restart();
    store.AttachTables(&tables);
    SpaceShip::ResetRegistryForTests();
    SpaceShip::LoadSpaceShipsOfPlayer(kOwner, kNoGroup);
    owned = SpaceShip::GetSpaceShipsOfPlayer(kOwner);
    ASSERT_EQ(owned.size(), 1u) << "the row outlives the restart";
    LOCK hold(owned[0]->GetMutex());
    EXPECT_EQ(owned[0]->name, "Spaceship - Ann");
    EXPECT_EQ(owned[0]->GetLocationKey(), planet);
}

// Aboard its own ship at a station, the new ship starts 1000 units from it, in the station's frame.
TEST_F(ShipsFromItemsTest, AShipMadeAboardStartsBesideTheShip) {
    const SpaceLocationKey station = FirstObject(SPACEOBJECT_SPACESTATION);
    const uint64_t row = Database::CreateSpaceShipRow(tables, {station.x, station.y}, 1, kOwner,
                                                      {{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, "Spaceship - Ann");
    ASSERT_NE(row, 0u);
    SpaceShip::LoadSpaceShipsOfPlayer(kOwner, kNoGroup);
    auto owned = SpaceShip::GetSpaceShipsOfPlayer(kOwner);
    ASSERT_EQ(owned.size(), 1u);
    const SharedPointer<SpaceShip> aboard = owned[0];
    // The test universe's station keeps a ship at its stored place; put it 500 units out.
    {
        LOCK hold(aboard->GetMutex());
        aboard->position = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 500});
    }
    const SharedPointer<Terrain> interior = GroundAt("interior", aboard->SpaceObject::GetLocationKey());

    const std::optional<SpaceshipItemHost::Start_t> start = ships.FindStart(SharedPointer<PlayerShip>(aboard), interior);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->key, station) << "in the station's frame, like the ship aboard";
    const UniversePositionHighPrecision_t apart = UniversePositionHighPrecision_t::Subtract(
        start->position, UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 500}));
    EXPECT_NEAR(std::sqrt(apart.GetLengthSquared()), 1000.0, 1e-3);

    ASSERT_TRUE(ships.CreateShip(kOwner, 1, "Spaceship - Ann", *start));
    owned = SpaceShip::GetSpaceShipsOfPlayer(kOwner);
    ASSERT_EQ(owned.size(), 2u);
    const SharedPointer<SpaceShip> made = owned[0].get() == aboard.get() ? owned[1] : owned[0];
    {
        MULTILOCK hold(made->GetMutex(), aboard->GetMutex());
        EXPECT_EQ(made->name, "Spaceship - Ann");
        // Stored at the station, or set free beside it once past its vicinity: 1000 units from
        // the ship aboard either way.
        const UniversePositionHighPrecision_t between = UniversePositionHighPrecision_t::Subtract(
            made->GetPositionAt(start->universeTime), aboard->GetPositionAt(start->universeTime));
        // The row keeps positions in 1/256 steps.
        EXPECT_NEAR(std::sqrt(between.GetLengthSquared()), 1000.0, 0.01);
    }

    // Away from its place the ship gives no start.
    aboard->away = 1;
    EXPECT_FALSE(ships.FindStart(SharedPointer<PlayerShip>(aboard), interior));
    aboard->away = 0;
    // The ship named but the player standing on a planet: the planet's orbit.
    const SpaceLocationKey planet = FirstObject(SPACEOBJECT_PLANET);
    const auto onPlanet = ships.FindStart(SharedPointer<PlayerShip>(aboard), GroundAt("surface", planet));
    ASSERT_TRUE(onPlanet);
    EXPECT_EQ(onPlanet->key, planet);
}

TEST_F(ShipsFromItemsTest, NoStartOutsideAPlanetStationOrOwnShip) {
    EXPECT_FALSE(ships.FindStart({}, {})) << "no terrain";
    EXPECT_FALSE(ships.FindStart({}, GroundAt("free", kFreeSpaceLocationKey))) << "free space";
    EXPECT_FALSE(ships.FindStart({}, GroundAt("other", {{0, 0, 0}, SpaceShip::kFirstShipId + 3})))
        << "inside a ship not named as the player's";
    EXPECT_FALSE(ships.ShipTypeFaction(99)) << "an unknown ship type";
    EXPECT_EQ(ships.ShipTypeFaction(1), std::optional<uint64_t>(0));
}

} // namespace
