#pragma once
// A sector with a few ship types and a player observing its middle, for the tests of the ships'
// tick, damage and upkeep: ships are made at offsets along x from the middle, in free space.
#include <vector>

#include "net/NetworkPeer.h"
#include "tests/universe/CellObserver.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/SectorCells.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"

namespace ship_sector_fixture {

constexpr __int128 kMiddle = __int128(1) << 62;
constexpr double kTime = 1000.0; // universe seconds of every tick here

/// Ship types: 1 a settler's (faction 1), 2 a faction-less raider, 3 a faction-less trader,
/// 4 a raider of faction 1, 5 a raider
/// whose weapon always drops and whose cargo never does. A player observes the middle of sector (0, 0, 0).
struct ShipSector : ::testing::Test {
    UniverseTestHosts hosts;
    TempFolder data;
    SharedPointer<CellObserver> observer{new CellObserver};
    int64_t nextNpcId = -1000;
    std::vector<SharedPointer<SpaceShip>> made;

    ShipSector() {
        SpaceShip::ResetRegistryForTests();
        data.Put("small.shipterr", SmallShipTerrain());
        data.Put("spaceships.xml", R"(<spaceships>
            <spaceship ID="1" FileName="small.shipterr" Faction="1" Attitude="Friendly"/>
            <spaceship ID="2" FileName="small.shipterr" Attitude="Hostile"/>
            <spaceship ID="3" FileName="small.shipterr" Attitude="Friendly"/>
            <spaceship ID="4" FileName="small.shipterr" Faction="1" Attitude="Hostile"/>
            <spaceship ID="5" FileName="small.shipterr" Attitude="Hostile" Health="500">
              <moduleSlot Name="Weapon" DefaultItemID="871"/>
              <moduleSlot Name="Cargo" DefaultItemID="872" DropChance="0"/>
            </spaceship>
          </spaceships>)");
        SpaceShipType::Initialize(data.Dir().string() + "/");
        Universe::AddPlayer(kFreeSpaceLocationKey, At(0), SharedPointer<NetworkPeer>(observer));
    }
    ~ShipSector() override {
        // Partners hold each other: the cycles are cut before the ships go.
        for (const auto& ship : made)
            ship->combat.opponents.clear();
        Universe::ResetForTests();
        observer->ClearReceived();
        SpaceShip::ResetRegistryForTests();
        SpaceShipType::ClearForTests();
    }

    static UniversePositionHighPrecision_t At(double dx) {
        return UniversePosition_t{kMiddle + __int128(dx * 256), kMiddle, kMiddle}.ToHighPrecision();
    }
    SharedPointer<SpaceShip> Ship(int64_t id, uint64_t typeId, SpaceShip::EOwnerType owner, double dx) {
        SpaceShip::Init_t init;
        init.id = id;
        init.typeId = typeId;
        init.ownerType = owner;
        init.position = At(dx);
        SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, At(dx), ship, {});
        made.push_back(ship);
        return ship;
    }
    SharedPointer<SpaceShip> Npc(uint64_t typeId, double dx) {
        return Ship(nextNpcId--, typeId, SpaceShip::EOwnerType::Npc, dx);
    }
    SharedPointer<SpaceShip> Player(uint64_t number, double dx) {
        return Ship(int64_t(SpaceShip::kFirstShipId + number), 1, SpaceShip::EOwnerType::Player, dx);
    }
    static TickedShip_t Listed(const SharedPointer<SpaceShip>& ship) {
        return {ship, ship->GetPositionAt(kTime).ToUniversePosition(), ship->health};
    }
    static bool Tick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& players,
                     const std::vector<TickedShip_t>& npcs = {}, uint64_t tickNumber = 1) {
        return SpaceShip::DoTick(ship, players, npcs, TIME::FromMilliseconds(5000), kTime, tickNumber);
    }
    static void Fight(const SharedPointer<SpaceShip>& a, const SharedPointer<SpaceShip>& b, uint64_t tallyOfB) {
        a->combat.opponents[b->GetId()] = {b, tallyOfB};
        b->combat.opponents[a->GetId()] = {a, 0};
    }
};

} // namespace ship_sector_fixture
