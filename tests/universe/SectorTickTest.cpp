#include <gtest/gtest.h>

#include <mutex>

#include "core/Random.h"
#include "net/NetworkPeer.h"
#include "tests/universe/CellObserver.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"

namespace {

constexpr __int128 kTickMiddle = __int128(1) << 62;

// Records the ship ticks and unloads; the ships named in `done` report that they are done.
class RecordedShipTicks final : public SectorShipTickHost {
public:
    std::mutex lock;
    std::vector<const SpaceShip*> ticked, unloaded, done;
    size_t lastPlayerShips = 0;
    bool DoShipTick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& playerShips,
                    const std::vector<TickedShip_t>&, TIME, double, uint64_t) override {
        std::lock_guard hold(lock);
        ticked.push_back(ship.get());
        lastPlayerShips = playerShips.size();
        return std::find(done.begin(), done.end(), ship.get()) == done.end();
    }
    void UnloadShip(const SharedPointer<SpaceShip>& ship) override {
        std::lock_guard hold(lock);
        unloaded.push_back(ship.get());
    }
};

/// Ship types 1 and 2 and one convoy of two ships of type 2; a player at the middle of sector
/// (0, 0, 0) in free space.
struct SectorTick : ::testing::Test {
    UniverseTestHosts hosts;
    TempFolder data;
    RecordedShipTicks ticks;
    ScopedHost<SectorShipTickHost> tickHost{ticks};
    SharedPointer<CellObserver> observer{new CellObserver};
    const UniversePositionHighPrecision_t middle = UniversePosition_t{kTickMiddle, kTickMiddle, kTickMiddle}.ToHighPrecision();

    SectorTick() {
        SpaceShip::ResetRegistryForTests();
        data.Put("small.shipterr", SmallShipTerrain());
        data.Put("spaceships.xml", R"(<spaceships>
            <spaceship ID="1" FileName="small.shipterr"/><spaceship ID="2" FileName="small.shipterr"/>
            <convoy Probability="1"><alternatives>
              <group Probability="0.5"><spaceship ID="1" Count="3"/></group>
              <group Probability="0.5"><spaceship ID="2" Count="2"/><spaceship ID="99"/></group>
            </alternatives></convoy>
          </spaceships>)");
        SpaceShipType::Initialize(data.Dir().string() + "/");
        Universe::AddPlayer(kFreeSpaceLocationKey, middle, SharedPointer<NetworkPeer>(observer));
    }
    ~SectorTick() override {
        Universe::ResetForTests();
        observer->ClearReceived();
        SpaceShip::ResetRegistryForTests();
        SpaceShipType::ClearForTests();
    }

    SharedPointer<SpaceShip> PlayerShip() {
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId + 1);
        init.typeId = 1;
        init.position = middle;
        SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, middle, ship, {});
        return ship;
    }
    SharedPointer<Sector> Home() { return Universe::GetSector({0, 0, 0}); }
    std::vector<SharedPointer<SpaceShip>> NpcShipsNear() {
        std::vector<SharedPointer<SpaceShip>> npcs;
        for (const auto& [identity, ship] : Universe::GetNearbySpaceShips(kFreeSpaceLocationKey, middle, 1))
            if (ship->ownerType == SpaceShip::EOwnerType::Npc)
                npcs.push_back(ship);
        return npcs;
    }
};

// A convoy spawns into the observed coarse cell of a player ship, placed by the draws of the
// seed in the order base (z, y, x), the group pick, then each ship's spread (z, y, x); the next
// tick finds an NPC ship there and spawns nothing. The new ships tick from the next run on.
TEST_F(SectorTick, ConvoySpawnsWherePlayersAreAndNoNpcShipIs) {
    SharedPointer<SpaceShip> own = PlayerShip();
    constexpr uint64_t kSeed = 0x5EC7012;
    EXPECT_TRUE(Home()->DoNpcTick(1, kSeed));

    // Every one of the 27 coarse cells the player observes gets a convoy, in the cells' order.
    XOrShift_RNG_64 draws(kSeed);
    std::vector<UniversePosition_t> cells;
    const UniversePosition_t centre = CellOrigin(middle.ToUniversePosition(), kCoarseCellShift);
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k)
                cells.push_back(NeighbourCell(centre, i, j, k, kCoarseCellShift));
    std::sort(cells.begin(), cells.end(), UniversePosition_t::Less);
    std::vector<std::pair<UniversePosition_t, uint64_t>> expected; // position, type
    for (const UniversePosition_t& cell : cells) {
        ASSERT_LE(double(draws.Next()) * 0x1p-64, 1.0) << "the only convoy is taken";
        const uint64_t i1 = UniformIntInRange(draws, 0, (uint64_t(1) << 48) - 1);
        const uint64_t i2 = UniformIntInRange(draws, 0, (uint64_t(1) << 48) - 1);
        const uint64_t i3 = UniformIntInRange(draws, 0, (uint64_t(1) << 48) - 1);
        const UniversePosition_t base = UniversePosition_t::Add(cell, {__int128(i3), __int128(i2), __int128(i1)});
        // One group of two alternatives of weight 0.5: three ships of type 1, else two of type 2
        // and one of an unknown type (drawn for, never made).
        const bool first = double(draws.Next()) * 0x1p-64 <= 0.5;
        for (int n = 0; n < 3; ++n) {
            const __int128 j1 = __int128(UniformIntInRange(draws, 0, 51200)) - 25600;
            const __int128 j2 = __int128(UniformIntInRange(draws, 0, 51200)) - 25600;
            const __int128 j3 = __int128(UniformIntInRange(draws, 0, 51200)) - 25600;
            if (first || n < 2)
                expected.emplace_back(UniversePosition_t::Add(base, {j3, j2, j1}), first ? 1 : 2);
        }
    }

    std::vector<SharedPointer<SpaceShip>> npcs = NpcShipsNear();
    ASSERT_EQ(npcs.size(), expected.size());
    for (const SharedPointer<SpaceShip>& npc : npcs) {
        EXPECT_GE(uint64_t(npc->id), uint64_t(1) << 63);
        const std::pair<UniversePosition_t, uint64_t> made{npc->position.ToUniversePosition(), npc->typeId};
        EXPECT_TRUE(std::find(expected.begin(), expected.end(), made) != expected.end());
    }
    EXPECT_EQ(ticks.ticked, (std::vector<const SpaceShip*>{own.get()}));
    EXPECT_FALSE(observer->Received(1).empty()) << "the new ships were announced to the cell";

    EXPECT_TRUE(Home()->DoNpcTick(2, kSeed));
    EXPECT_EQ(NpcShipsNear().size(), expected.size());
    EXPECT_EQ(ticks.ticked.size(), 1 + 1 + expected.size());
}

// Without ships nothing spawns even where players look on; a ship still in transit ticks but is
// no player-side ship, so nothing spawns for it either; a ship whose tick is done is unloaded.
TEST_F(SectorTick, NothingSpawnsWithoutAPlayerShipOutsideTransit) {
    EXPECT_FALSE(Home()->DoNpcTick(1, 7));
    EXPECT_TRUE(NpcShipsNear().empty());

    SharedPointer<SpaceShip> own = PlayerShip();
    {
        LOCK hold(own->GetMutex());
        own->course = std::make_unique<ShipCourse>();
        own->course->endTime = 1e300;
    }
    EXPECT_TRUE(Home()->DoNpcTick(2, 7));
    EXPECT_TRUE(NpcShipsNear().empty());
    EXPECT_EQ(ticks.lastPlayerShips, 0u);
    EXPECT_TRUE(ticks.unloaded.empty());

    ticks.done.push_back(own.get());
    EXPECT_TRUE(Home()->DoNpcTick(3, 7));
    EXPECT_EQ(ticks.unloaded, (std::vector<const SpaceShip*>{own.get()}));
}

} // namespace
