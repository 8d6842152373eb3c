#include "universe/UniverseInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "universe/ShipAbilityEffects.h"
#include "universe/ShipAbilityUse.h"
#include "universe/ShipArrival.h"
#include "universe/ShipModuleHost.h"
#include "universe/ShipQueryHost.h"
#include "universe/ShipTickHost.h"
#include "universe/SpaceDroppedItems.h"
#include "universe/SpaceMovement.h"
#include "universe/ShipsFromItems.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/SpaceShipRegistry.h"
#include "universe/SpaceTerrainEvents.h"
#include "universe/SpaceTypePicks.h"
#include "universe/StartVehicles.h"
#include "universe/UniversePlayerHost.h"
#include "universe/UniverseStandIns.h"
#include "universe/VehicleHosts.h"
#include "universe/VehiclesFromItems.h"
#include "universe/VehiclePassage.h"

void InstallUniverse(HostSet& hosts) {
    // What players, parties and character creation need of ships.
    hosts.Install<PlayerShipsHost, Database::StarterShipHost>(std::make_shared<SpaceShipPlayers>());
    hosts.Install<PartyShipsHost>(std::make_shared<SpaceShipParties>());
    hosts.Install<OwnShipPresenceHost>(std::make_shared<SpaceShipPresence>());
    hosts.Install<SpaceshipItemHost>(std::make_shared<ShipsFromItems>());
    hosts.Install<VehicleItemHost>(std::make_shared<VehiclesFromItems>());
    hosts.Install<PlayerShipAbilityHost>(std::make_shared<SpaceShipAbilityUse>());
    hosts.Install<ShipModuleHost>(std::make_shared<SpaceShipModules>());
    // The builders the store hands the stored ship and vehicle records to.
    hosts.Install<Database::SpaceShipBuilderHost>(std::make_shared<SpaceShipBuilder>());
    hosts.Install<Database::VehicleBuilderHost>(std::make_shared<StoredVehicleBuilder>());
    // The damage evaluation's and the ship combat events' questions of ships.
    hosts.Install<ShipQueryHost>(std::make_shared<SpaceShipQueries>());
    hosts.Install<ShipAbilityHost>(std::make_shared<SpaceShipAbilityRules>());
    // The players' flight in space and their passage with vehicles.
    hosts.Install<PlayerSpaceMovementHost>(std::make_shared<SpaceMovementCheck>());
    hosts.Install<PlayerVehiclePassageHost>(std::make_shared<VehiclePassage>());
    // Sector generation's type picks and the tick events that keep a space object's terrain running.
    hosts.Install<SpaceTypePickHost>(std::make_shared<SpaceTypeTablePicks>(PlanetTypeTables::Get()));
    hosts.Install<SpaceTerrainEventHost>(std::make_shared<SpaceTerrainEvents>());
    // The players' terrain cache and placement: terrains of locations, vehicles, sectors' players.
    hosts.Install<PlayerUniverseHost>(std::make_shared<UniverseForPlayers>());
    hosts.Install<PlayerVehicleHost>(std::make_shared<PlayerVehicles>());
    hosts.Install<AchievementVisitHost>(std::make_shared<UniverseVisitedObjects>());
    // Vehicles in chunks and in space (they settle in a pass of the terrains' NPC tick).
    hosts.Install<ChunkVehicleHost>(std::make_shared<TerrainVehicles>());
    hosts.Install<SpaceVehicleHost>(std::make_shared<SpaceVehicles>());
    // The sectors' tick: the ships' own tick, their arrival, item stacks in space.
    hosts.Install<SectorShipTickHost>(std::make_shared<SpaceShipTicks>());
    hosts.Install<ShipRenameHost>(std::make_shared<SpaceShipRenames>());
    hosts.Install<ShipArrivalHost>(std::make_shared<ShipArrival>());
    hosts.Install<SpaceDroppedItemHost>(std::make_shared<SpaceDroppedItems>());
    // Visitors' start planets and new characters' start vehicles.
    hosts.Install<StartPlanetHost>(std::make_shared<UniverseStartPlanets>());
    hosts.Install<StartVehiclesHost>(std::make_shared<StartVehicles>());
}
