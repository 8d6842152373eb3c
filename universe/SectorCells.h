#pragma once
// The cells of a sector that tell players in space about the ships, vehicles and item stacks
// near them: observers are registered in the 27 cells around them, objects are filed in the one
// cell that holds them, and news goes to a cell's observers only.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "universe/Vehicle.h" // the cells hold and release vehicles
#include "world/items/DroppedItemHandle.h" // and item stacks
#include "world/players/PlayerTerrainCache.h"

class NetworkPeer;
class SpaceShip;

/// Cell edges in 1/256 steps as shifts: fine cells are 1024 units, coarse cells 2^40 units.
inline constexpr int kFineCellShift = 18;
inline constexpr int kCoarseCellShift = 48;

/// What one cell holds, each by the object's identity.
struct SectorCell_t {
    std::unordered_map<const NetworkPeer*, SharedPointer<NetworkPeer>> players;
    std::unordered_map<const Vehicle*, SharedPointer<Vehicle>> vehicles; ///< fine cells only
    std::unordered_map<const SpaceShip*, SharedPointer<SpaceShip>> ships;
    std::unordered_map<const DroppedItem_t*, SharedPointer<DroppedItem_t>> droppedItems;

    bool IsEmpty() const { return players.empty() && vehicles.empty() && ships.empty() && droppedItems.empty(); }
};

struct CellOriginLess {
    bool operator()(const UniversePosition_t& a, const UniversePosition_t& b) const {
        return UniversePosition_t::Less(a, b);
    }
};
using CellMap = std::map<UniversePosition_t, SectorCell_t, CellOriginLess>;

/// The spatial fields of a sector, all guarded by the sector's stripe lock
/// (Universe::GetSectorStripeLock).
struct SectorCellMaps_t {
    /// Every observer that may be registered in a cell here; only RemovePlayer shrinks it.
    std::unordered_set<const NetworkPeer*> players;
    /// The fine grid per location-key index (free space: all ones).
    std::unordered_map<uint64_t, CellMap> fine;
    CellMap coarse;
};

/// The cell of `position` on the grid of `shift`: each axis rounded down to a multiple of the edge.
inline UniversePosition_t CellOrigin(const UniversePosition_t& position, int shift) {
    const __int128 mask = ~((__int128(1) << shift) - 1);
    return {position.x & mask, position.y & mask, position.z & mask};
}

/// The neighbour (i, j, k) of the cell at `origin` on the grid of `shift`.
inline UniversePosition_t NeighbourCell(const UniversePosition_t& origin, int i, int j, int k, int shift) {
    const __int128 edge = __int128(1) << shift;
    return UniversePosition_t::Add(origin, {edge * i, edge * j, edge * k});
}

/// What the cells need of a vehicle in space. Implemented by the vehicles; installed by the
/// composition root. Safe for concurrent use.
class SpaceVehicleHost {
public:
    virtual ~SpaceVehicleHost() = default;
    /// The vehicle's stripe lock (taken before any sector stripe lock).
    virtual SharedMutex& GetMutex(const Vehicle& vehicle) = 0;
    /// Where the vehicle itself says it is; read under its stripe lock.
    virtual VehiclePlacement_t GetPlacement(const Vehicle& vehicle) = 0;
    /// Sends the vehicle's information to `player` (request id -1); called from a job, without
    /// sector locks.
    virtual void SendVehicleInfo(const SharedPointer<NetworkPeer>& player, const Vehicle& vehicle) = 0;
};

/// A ship as the sector tick hands it to the ticks of ships and item stacks: the ship, its
/// position at the tick's universe time and its hull fraction.
struct TickedShip_t {
    SharedPointer<SpaceShip> ship;
    UniversePosition_t position;
    double health = 1.0;
};

/// The ships' own tick and unloading, which the sector tick drives. Installed by the composition
/// root; called without sector locks.
class SectorShipTickHost {
public:
    virtual ~SectorShipTickHost() = default;
    /// The ship's tick; false when the ship is done in this sector and is to be unloaded.
    virtual bool DoShipTick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& playerShips,
                            const std::vector<TickedShip_t>& npcShips, TIME now, double universeTime,
                            uint64_t runCount) = 0;
    /// Unloads a ship whose tick reported it done.
    virtual void UnloadShip(const SharedPointer<SpaceShip>& ship) = 0;
};

/// The item stacks lying in space, as the cells and the sector tick reach them. Installed by the
/// composition root; called without sector locks.
class SpaceDroppedItemHost {
public:
    virtual ~SpaceDroppedItemHost() = default;
    /// The space tick of an item stack lying in space.
    virtual void DroppedItemTick(const SharedPointer<DroppedItem_t>& item, const std::vector<TickedShip_t>& playerShips,
                                 double universeTime) = 0;
    /// Sends `player` the position packet of an item stack it starts to observe.
    virtual void SendDroppedItemPosition(const SharedPointer<NetworkPeer>& player, const DroppedItem_t& item) = 0;
};
