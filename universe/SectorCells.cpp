// The sectors' cells: who observes which cell and what is filed there, and the news that goes to
// a cell's observers when something arrives, moves or leaves.
#include "universe/SectorCells.h"

#include <algorithm>
#include <tuple>

#include "core/Host.h"
#include "core/JobManager.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/UniversePackets.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "world/players/PlayerHandle.h"

namespace {

// Queue numbers handed to NetworkPacket::Send: notices about a cell use 1, the ship descriptions
// built by the jobs use 3.
constexpr int kCellNoticeQueue = 1;
constexpr int kCellItemQueue = 2;
constexpr int kCellShipQueue = 3;
constexpr uint8_t kShipGoneEvent = 35;

// A location key holds a sector in x and the index of an object of that sector in y. Free space
// has one fixed key, so there the sector has to come from the position.
bool IsFreeSpace(const SpaceLocationKey& key) { return key == kFreeSpaceLocationKey; }

/// The sector a location lies in: the key's, or in free space the position's.
VECTOR3<int64_t> SectorOfLocation(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position) {
    return IsFreeSpace(key) ? position.GetSectorCoordinates() : key.x;
}

/// The sector of a fine cell around a location: the key's, or in free space the cell's own.
VECTOR3<int64_t> SectorOfFineCell(const SpaceLocationKey& key, const UniversePosition_t& cell) {
    // Near a sector's face the 27 free-space cells around a position can lie in several sectors,
    // so each cell is asked for its own. Around an object they are all filed in the key's sector,
    // even where a cell's origin lies across the face.
    return IsFreeSpace(key) ? cell.GetSectorCoordinates() : key.x;
}

/// Whether `cell` is one of the 27 cells around `centre` on the grid of `shift`.
bool IsAroundCell(const UniversePosition_t& cell, const UniversePosition_t& centre, int shift) {
    // Both arguments are cell origins of the same grid, so the difference on an axis is a multiple
    // of the edge and just -edge, 0 and edge pass. With an edge of 16, a difference of 16 is a
    // neighbour and 32 is not.
    const __int128 edge = __int128(1) << shift;
    const UniversePosition_t d = UniversePosition_t::Subtract(cell, centre);
    auto near = [edge](__int128 v) { return v >= -edge && v <= edge; };
    return near(d.x) && near(d.y) && near(d.z);
}

// The centre is among the 27, at i = j = k = 0, so callers need not handle it apart.
std::vector<UniversePosition_t> CellsAround(const UniversePosition_t& centre, int shift) {
    std::vector<UniversePosition_t> cells;
    cells.reserve(27);
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k)
                cells.push_back(NeighbourCell(centre, i, j, k, shift));
    return cells;
}

// Fine cells are grouped by the key's index, so two locations at one position but with different
// indices do not share a cell. With create false a missing group or cell gives null. With create
// true the cell may be new and empty: the caller has to fill or prune it, or
// HasFiledPlayersOrShips would go on answering true. The sector's stripe must be held, and for as
// long as the pointer is used.
SectorCell_t* FindFine(Sector& sector, uint64_t index, const UniversePosition_t& cell, bool create) {
    auto entry = sector.cells.fine.find(index);
    if (entry == sector.cells.fine.end()) {
        if (!create)
            return nullptr;
        entry = sector.cells.fine.emplace(index, CellMap{}).first;
    }
    if (create)
        return &entry->second[cell];
    auto found = entry->second.find(cell);
    return found == entry->second.end() ? nullptr : &found->second;
}

// Coarse cells have no index level: whatever has its anchor in a cell shares it, whichever key it
// has.
SectorCell_t* FindCoarse(Sector& sector, const UniversePosition_t& cell, bool create) {
    if (create)
        return &sector.cells.coarse[cell];
    auto found = sector.cells.coarse.find(cell);
    return found == sector.cells.coarse.end() ? nullptr : &found->second;
}

// Drops the cell when it is empty, then the index's map when that was its last cell. A missing
// cell or one in use is left as it is. Pointers to an erased cell are dead, so callers take what
// they need from it first.
void PruneFineAt(Sector& sector, uint64_t index, const UniversePosition_t& cell) {
    auto entry = sector.cells.fine.find(index);
    if (entry == sector.cells.fine.end())
        return;
    auto found = entry->second.find(cell);
    if (found != entry->second.end() && found->second.IsEmpty())
        entry->second.erase(found);
    if (entry->second.empty())
        sector.cells.fine.erase(entry);
}

void PruneCoarseAt(Sector& sector, const UniversePosition_t& cell) {
    auto found = sector.cells.coarse.find(cell);
    if (found != sector.cells.coarse.end() && found->second.IsEmpty())
        sector.cells.coarse.erase(found);
}

/// Takes `object` out of the old fine and coarse cells that are not also its new ones, and lets
/// go of an old cell that this left empty.
template <class Map, class T>
void LeaveOldCells(Sector& from, uint64_t index, const UniversePosition_t& oldFineCell,
                   const UniversePosition_t& oldCoarseCell, SectorCell_t* f0, SectorCell_t* c0, const SectorCell_t* f1,
                   const SectorCell_t* c1, Map SectorCell_t::*member, const T* object) {
    // Cells are compared by address: equal pointers mean the same cell, where the object stays
    // filed. f0 and c0 are used without a null test, so callers look them up with create true. The
    // object is erased before the prune, which lets go of empty cells only. A new cell survives
    // even while it is still empty, since the prune works on the old cell's origin.
    if (f0 != f1) {
        (f0->*member).erase(object);
        PruneFineAt(from, index, oldFineCell);
    }
    if (c0 != c1) {
        (c0->*member).erase(object);
        PruneCoarseAt(from, oldCoarseCell);
    }
}

/// What the cells have to tell, gathered under the sector locks and sent after they are released.
class CellNotices {
public:
    // Reads the cell's players, so the stripe must be held. The shared pointers copied here keep
    // the packet and the players alive until Flush. With a null excluded nobody is left out.
    void Packet(const SharedPointer<NetworkPacket>& packet, const SectorCell_t& cell, int queue,
                const NetworkPeer* excluded) {
        if (!packet)
            return;
        for (const auto& [identity, player] : cell.players)
            if (identity != excluded)
                packets.emplace_back(packet, player, queue);
    }
    // Notes the ship and not a finished packet, so the observers get its state at the time the
    // worker builds the description.
    void ShipToObservers(const SharedPointer<SpaceShip>& ship, const SectorCell_t& cell, const NetworkPeer* excluded) {
        for (const auto& [identity, player] : cell.players)
            if (identity != excluded)
                ships.emplace_back(player, ship);
    }
    /// What a player who starts to observe a fine cell learns of it, its own ship and vehicle aside.
    void FineCellContents(const SharedPointer<NetworkPeer>& player, const SectorCell_t& cell, const SpaceShip* ownShip,
                          const Vehicle* ownVehicle, bool withShips) {
        for (const auto& [identity, vehicle] : cell.vehicles)
            if (identity != ownVehicle)
                vehicles.emplace_back(player, vehicle);
        // AddPlayer passes false because its coarse cells report the ships. The list does not drop
        // duplicates, so a ship noted twice for a player is described twice.
        if (withShips)
            for (const auto& [identity, ship] : cell.ships)
                if (identity != ownShip)
                    ships.emplace_back(player, ship);
        for (const auto& [identity, item] : cell.droppedItems)
            items.emplace_back(player, item);
    }
    void CoarseCellShips(const SharedPointer<NetworkPeer>& player, const SectorCell_t& cell, const SpaceShip* ownShip) {
        for (const auto& [identity, ship] : cell.ships)
            if (identity != ownShip)
                ships.emplace_back(player, ship);
    }

    /// Sends and queues everything; the caller holds no sector lock.
    void Flush() {
        // Packets and items are handed over on the calling thread, ships and vehicles as jobs. A
        // packet about a ship is thus handed over before that ship's description is even queued.
        for (const auto& [packet, player, queue] : packets)
            NetworkPacket::Send(packet, player, queue);
        for (const auto& [player, item] : items)
            Host<SpaceDroppedItemHost>::Get().SendDroppedItemPosition(player, *item);
        for (const auto& [player, ship] : ships) {
            // The description is built on a worker under the ship's own lock only.
            JobManager::AddNewJob(EQueuePriority::TimeCritical,
                                  SharedPointer<QueueJob>(new QueueJobLambda([player = player, ship = ship] {
                                      // The job owns copies of both pointers, since the lists it
                                      // was made from are cleared before it may run.
                                      SharedPointer<NetworkPacket> description;
                                      {
                                          LOCK hold(ship->GetMutex());
                                          description = ship->CreateNetworkPacket(uint8_t(1));
                                      }
                                      // Sent after the block above has released the ship's lock,
                                      // which covers the building alone.
                                      NetworkPacket::Send(description, player, kCellShipQueue);
                                  })));
        }
        for (const auto& [player, vehicle] : vehicles)
            JobManager::AddNewJob(EQueuePriority::TimeCritical,
                                  SharedPointer<QueueJob>(new QueueJobLambda([player = player, vehicle = vehicle] {
                                      Host<SpaceVehicleHost>::Get().SendVehicleInfo(player, *vehicle);
                                  })));
        // The destructor calls Flush again; with the lists emptied, nothing is sent twice.
        packets.clear();
        items.clear();
        ships.clear();
        vehicles.clear();
    }

    // Sends at the end of the scope. A CellNotices has to be declared before the LOCK: locals are
    // destroyed in reverse order, so the lock is released first, on an early return too.
    ~CellNotices() { Flush(); }

private:
    std::vector<std::tuple<SharedPointer<NetworkPacket>, SharedPointer<NetworkPeer>, int>> packets;
    std::vector<std::pair<SharedPointer<NetworkPeer>, SharedPointer<SpaceShip>>> ships;
    std::vector<std::pair<SharedPointer<NetworkPeer>, SharedPointer<Vehicle>>> vehicles;
    std::vector<std::pair<SharedPointer<NetworkPeer>, SharedPointer<DroppedItem_t>>> items;
};

// The lock is found from the coordinates and not from the sector object, so it can be taken before
// the sector is looked up, as SendPacketToNearbyPlayers does for one cell.
SharedMutex& StripeOf(const Sector& sector) { return Universe::GetSectorStripeLock(sector.GetCoordinates()); }

/// Whether a vehicle's own record places it in the sector at `coordinates`.
bool IsVehicleInSector(const VehiclePlacement_t& placement, const VECTOR3<int64_t>& coordinates) {
    // State 0 places the vehicle by its key, state 2 by its position. In other states it counts as
    // being in no sector, so AddVehicle does not file it.
    if (placement.state == 0)
        return placement.location.x == coordinates;
    if (placement.state == 2)
        return placement.position.GetSectorCoordinates() == coordinates;
    return false;
}

/// The anchor of a location, read from the key's sector (generated when needed) unless it is
/// free space, whose anchor is the position itself.
UniversePosition_t AnchorOfLocation(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position) {
    // Takes no stripe lock: GetAnchor reads the sector's objects, which do not change once the
    // sector is generated.
    if (IsFreeSpace(key))
        return position.ToUniversePosition();
    return Universe::GetSector(key.x)->GetAnchor(key, position);
}

} // namespace

// --- the sector's side --------------------------------------------------------------------------

bool Sector::HasFiledPlayersOrShips() const { return !cells.fine.empty() || !cells.coarse.empty(); }

// Using the object's position at time 0 gives all locations at one object the same anchor, however
// far apart they are and wherever the object has moved since. Ships around one planet thus share a
// coarse cell, while their fine cells follow their own positions. An index without an object falls
// back to the position.
UniversePosition_t Sector::GetAnchor(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position) const {
    if (const SpaceObject* object = IsFreeSpace(key) ? nullptr : GetObject(key.y))
        return object->GetPosition(0);
    return position.ToUniversePosition();
}

void Sector::PruneFineCell(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position) {
    PruneFineAt(*this, key.y, CellOrigin(position.ToUniversePosition(), kFineCellShift));
}

void Sector::PruneCoarseCell(const UniversePosition_t& anchor) { PruneCoarseAt(*this, CellOrigin(anchor, kCoarseCellShift)); }

// cells.players spares the sweep for a player who was never entered here. AddPlayer and MovePlayer
// insert into it along with each cell they fill, and MovePlayer does not take the player out again
// when it leaves a cell. The set may therefore name a player who observes nothing here any more,
// but it must not miss one who does.
void Sector::RemovePlayerFromCells(const NetworkPeer* player) {
    if (cells.players.erase(player) == 0)
        return;
    // Sweeps the whole map, so no position is needed. erase returns the next iterator, and that
    // one has to be used, as an erased iterator cannot be advanced.
    for (auto entry = cells.fine.begin(); entry != cells.fine.end();) {
        for (auto cell = entry->second.begin(); cell != entry->second.end();) {
            cell->second.players.erase(player);
            cell = cell->second.IsEmpty() ? entry->second.erase(cell) : std::next(cell);
        }
        entry = entry->second.empty() ? cells.fine.erase(entry) : std::next(entry);
    }
    for (auto cell = cells.coarse.begin(); cell != cells.coarse.end();) {
        cell->second.players.erase(player);
        cell = cell->second.IsEmpty() ? cells.coarse.erase(cell) : std::next(cell);
    }
}

// --- players ------------------------------------------------------------------------------------

std::pair<SectorCell_t*, SectorCell_t*> Universe::GetCellsOfLocation(Sector& sector, const SpaceLocationKey& key,
                                                                     const UniversePositionHighPrecision_t& position,
                                                                     bool createFine, bool createCoarse) {
    // The fine cell follows the position and the coarse one the anchor, so a ship that moves
    // around a planet changes fine cells but keeps its coarse cell. A pointer is null when its
    // cell is missing and was not to be created. The caller holds the stripe of the sector, and
    // the pointers are good only under it.
    const UniversePosition_t fine = CellOrigin(position.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t coarse = CellOrigin(sector.GetAnchor(key, position), kCoarseCellShift);
    return {FindFine(sector, key.y, fine, createFine), FindCoarse(sector, coarse, createCoarse)};
}

// Enters the player as observer of the 27 fine and 27 coarse cells around it, making cells and
// sectors where needed. Because the observer is listed in the neighbouring cells as well, news
// about a thing can go to just the cell it is filed in and still reach players one cell away.
void Universe::AddPlayer(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                         const SharedPointer<NetworkPeer>& player) {
    if (!player)
        return;
    CellNotices notices;
    const UniversePosition_t fineCentre = CellOrigin(position.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t coarseCentre = CellOrigin(AnchorOfLocation(key, position), kCoarseCellShift);
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
                const UniversePosition_t fine = NeighbourCell(fineCentre, i, j, k, kFineCellShift);
                SharedPointer<Sector> sector = GetSector(SectorOfFineCell(key, fine));
                {
                    // This lock has a block of its own: the coarse cell below can lie in the same
                    // sector, and its stripe is locked only after this one is released.
                    LOCK hold(StripeOf(*sector));
                    sector->cells.players.insert(player.get());
                    SectorCell_t& cell = *FindFine(*sector, key.y, fine, true);
                    // A cell is described only when the player is new to it, so adding a player
                    // again at the same place tells it nothing twice.
                    if (cell.players.emplace(player.get(), player).second)
                        notices.FineCellContents(player, cell, nullptr, nullptr, false);
                }
                const UniversePosition_t coarse = NeighbourCell(coarseCentre, i, j, k, kCoarseCellShift);
                SharedPointer<Sector> coarseSector = GetSector(coarse.GetSectorCoordinates());
                LOCK hold(StripeOf(*coarseSector));
                coarseSector->cells.players.insert(player.get());
                SectorCell_t& cell = *FindCoarse(*coarseSector, coarse, true);
                if (cell.players.emplace(player.get(), player).second)
                    notices.CoarseCellShips(player, cell, nullptr);
            }
}

// Compares the 27 old cells with the 27 new ones and touches the difference. With the same key,
// one step along one axis leaves 9 fine cells and enters 9, while 18 stay and send nothing. Each
// cell is handled under its own lock, so the move is not atomic: meanwhile another thread can find
// the player in some of the cells only.
void Universe::MovePlayer(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                          const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                          const SharedPointer<NetworkPeer>& player, const SharedPointer<SpaceShip>& ownShip,
                          const SharedPointer<Vehicle>& ownVehicle) {
    if (!player || (oldKey == newKey && oldPosition == newPosition))
        return;
    CellNotices notices;
    // Fine cells are kept per index, so under a new key even the same position means other cells,
    // and all 27 are left and 27 entered. The coarse cells have no index, so their tests below
    // compare the grid alone.
    const bool sameKey = oldKey == newKey;
    const UniversePosition_t oldFine = CellOrigin(oldPosition.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t newFine = CellOrigin(newPosition.ToUniversePosition(), kFineCellShift);
    for (const UniversePosition_t& cell : CellsAround(oldFine, kFineCellShift)) {
        if (sameKey && IsAroundCell(cell, newFine, kFineCellShift))
            continue;
        // A sector that is not in memory holds no observers, so leaving uses FindSector and passes
        // it over. Entering uses GetSector, as the new cell has to exist.
        SharedPointer<Sector> sector = FindSector(SectorOfFineCell(oldKey, cell));
        if (!sector)
            continue;
        LOCK hold(StripeOf(*sector));
        if (SectorCell_t* found = FindFine(*sector, oldKey.y, cell, false)) {
            found->players.erase(player.get());
            PruneFineAt(*sector, oldKey.y, cell);
        }
    }
    for (const UniversePosition_t& cell : CellsAround(newFine, kFineCellShift)) {
        if (sameKey && IsAroundCell(cell, oldFine, kFineCellShift))
            continue;
        SharedPointer<Sector> sector = GetSector(SectorOfFineCell(newKey, cell));
        LOCK hold(StripeOf(*sector));
        sector->cells.players.insert(player.get());
        SectorCell_t& entered = *FindFine(*sector, newKey.y, cell, true);
        if (entered.players.emplace(player.get(), player).second)
            notices.FineCellContents(player, entered, ownShip.get(), ownVehicle.get(), true);
    }

    // Worked out while no stripe is held, since finding an anchor can generate a sector.
    const UniversePosition_t oldCoarse = CellOrigin(AnchorOfLocation(oldKey, oldPosition), kCoarseCellShift);
    const UniversePosition_t newCoarse = CellOrigin(AnchorOfLocation(newKey, newPosition), kCoarseCellShift);
    for (const UniversePosition_t& cell : CellsAround(oldCoarse, kCoarseCellShift)) {
        if (IsAroundCell(cell, newCoarse, kCoarseCellShift))
            continue;
        SharedPointer<Sector> sector = FindSector(cell.GetSectorCoordinates());
        if (!sector)
            continue;
        LOCK hold(StripeOf(*sector));
        if (SectorCell_t* found = FindCoarse(*sector, cell, false)) {
            found->players.erase(player.get());
            PruneCoarseAt(*sector, cell);
        }
    }
    for (const UniversePosition_t& cell : CellsAround(newCoarse, kCoarseCellShift)) {
        if (IsAroundCell(cell, oldCoarse, kCoarseCellShift))
            continue;
        SharedPointer<Sector> sector = GetSector(cell.GetSectorCoordinates());
        LOCK hold(StripeOf(*sector));
        sector->cells.players.insert(player.get());
        SectorCell_t& entered = *FindCoarse(*sector, cell, true);
        // The player's own ship is left out, as it was for the fine cells above.
        if (entered.players.emplace(player.get(), player).second)
            notices.CoarseCellShips(player, entered, ownShip.get());
    }
}

// --- ships --------------------------------------------------------------------------------------

void Universe::AddSpaceShipToSector(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                    const SharedPointer<SpaceShip>& ship, const SharedPointer<NetworkPacket>& packet) {
    // A ship with away set is not filed, and nobody is told of it.
    if (!ship || ship->away.load() != 0)
        return;
    CellNotices notices;
    SharedPointer<Sector> sector = GetSector(SectorOfLocation(key, position));
    LOCK hold(StripeOf(*sector));
    auto [fine, coarse] = GetCellsOfLocation(*sector, key, position, true, true);
    // Filed in both cells, but the packet goes to the observers of the coarse cell alone, and only
    // when the ship was not there yet. Adding it again is silent.
    fine->ships.emplace(ship.get(), ship);
    if (coarse->ships.emplace(ship.get(), ship).second)
        notices.Packet(packet, *coarse, kCellNoticeQueue, nullptr);
    hold.Unlock();
}

void Universe::MoveSpaceShip(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                             const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                             const SharedPointer<SpaceShip>& ship, const SharedPointer<NetworkPacket>& packet,
                             const NetworkPeer* excluded, bool force) {
    if (!ship)
        return;
    CellNotices notices;
    SharedPointer<Sector> from = GetSector(SectorOfLocation(oldKey, oldPosition));
    SharedPointer<Sector> to = GetSector(SectorOfLocation(newKey, newPosition));
    // Both stripes are held for the whole move, so no other holder of them finds the ship halfway
    // between its cells. from and to are often one sector; the same mutex is then passed twice,
    // which MULTILOCK has to allow.
    MULTILOCK hold(StripeOf(*from), StripeOf(*to));
    const UniversePosition_t oldFineCell = CellOrigin(oldPosition.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t oldCoarseCell = CellOrigin(from->GetAnchor(oldKey, oldPosition), kCoarseCellShift);
    const UniversePosition_t newFineCell = CellOrigin(newPosition.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t newCoarseCell = CellOrigin(to->GetAnchor(newKey, newPosition), kCoarseCellShift);
    // The old cells are created too, so that LeaveOldCells gets no null when the ship was not
    // filed there; it prunes an old cell that stays empty. f0 and c0 are still in use while f1 and
    // c1 are inserted, so the maps must keep the addresses of their elements on insertion.
    auto [f0, c0] = GetCellsOfLocation(*from, oldKey, oldPosition, true, true);
    auto [f1, c1] = GetCellsOfLocation(*to, newKey, newPosition, true, true);
    LeaveOldCells(*from, oldKey.y, oldFineCell, oldCoarseCell, f0, c0, f1, c1, &SectorCell_t::ships, ship.get());
    if (ship->away.load() != 0) {
        // Taken out, filed nowhere new: the cells made for the lookup go again when empty.
        PruneFineAt(*to, newKey.y, newFineCell);
        PruneCoarseAt(*to, newCoarseCell);
        hold.Unlock();
        return;
    }
    // Observers of a fine cell the ship has just entered get a description built by a job;
    // observers of the coarse cell get the caller's packet.
    if (f1->ships.emplace(ship.get(), ship).second)
        notices.ShipToObservers(ship, *f1, excluded);
    // The packet goes out when the ship is new to the coarse cell, has changed its fine cell, or
    // force is set; a move inside one fine cell is otherwise silent. f0 may be erased by now, so
    // it is compared and not read.
    if (c1->ships.emplace(ship.get(), ship).second || force || f1 != f0)
        notices.Packet(packet, *c1, kCellNoticeQueue, excluded);
    hold.Unlock();
}

void Universe::RemoveSpaceShipFromSector(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                         const SharedPointer<SpaceShip>& ship) {
    if (!ship)
        return;
    // A sector not in memory files no ship.
    SharedPointer<Sector> sector = FindSector(SectorOfLocation(key, position));
    if (!sector)
        return;
    // Built before the stripe is locked, as nothing in it depends on the cells. It names the ship
    // by its id.
    SharedPointer<NetworkPacketCharacterEvent> gone(
        new NetworkPacketCharacterEvent(PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketCharacterEvent::kType, 1));
    gone->eventCode = kShipGoneEvent;
    gone->value = uint64_t(ship->id);
    gone->AddElement();
    const SharedPointer<NetworkPacket> event(gone);
    CellNotices notices;
    LOCK hold(StripeOf(*sector));
    auto [fine, coarse] = GetCellsOfLocation(*sector, key, position, false, false);
    // Each cell is checked by itself and tells its own observers. They are copied into notices
    // before the prune, because the prune may erase the cell and leave the pointer dead.
    if (fine && fine->ships.erase(ship.get()) != 0) {
        notices.Packet(event, *fine, kCellNoticeQueue, nullptr);
        sector->PruneFineCell(key, position);
    }
    if (coarse && coarse->ships.erase(ship.get()) != 0) {
        notices.Packet(event, *coarse, kCellNoticeQueue, nullptr);
        sector->PruneCoarseCell(sector->GetAnchor(key, position));
    }
    hold.Unlock();
}

// Mode 0 gathers the fine cells around the position, under the key's index; mode 1 the coarse
// cells around the anchor; other modes find nothing. The sectors are locked one after another, so
// the result is no snapshot: a ship that moves meanwhile can be missed, though the map keeps it
// from appearing twice. GetSector is used throughout, so a query can generate neighbouring
// sectors.
std::unordered_map<const SpaceShip*, SharedPointer<SpaceShip>>
Universe::GetNearbySpaceShips(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position, int mode) {
    std::unordered_map<const SpaceShip*, SharedPointer<SpaceShip>> found;
    auto collect = [&found](const SectorCell_t* cell) {
        if (cell)
            found.insert(cell->ships.begin(), cell->ships.end());
    };
    if (mode == 0) {
        const UniversePosition_t centre = CellOrigin(position.ToUniversePosition(), kFineCellShift);
        for (const UniversePosition_t& cell : CellsAround(centre, kFineCellShift)) {
            SharedPointer<Sector> sector = GetSector(SectorOfFineCell(key, cell));
            LOCK hold(StripeOf(*sector));
            collect(FindFine(*sector, key.y, cell, false));
        }
    } else if (mode == 1) {
        SharedPointer<Sector> home = GetSector(SectorOfLocation(key, position));
        UniversePosition_t centre;
        {
            // Released before the loop, which locks the home sector's stripe again for the cells
            // that lie in it.
            LOCK hold(StripeOf(*home));
            centre = CellOrigin(home->GetAnchor(key, position), kCoarseCellShift);
        }
        for (const UniversePosition_t& cell : CellsAround(centre, kCoarseCellShift)) {
            SharedPointer<Sector> sector = GetSector(cell.GetSectorCoordinates());
            LOCK hold(StripeOf(*sector));
            collect(FindCoarse(*sector, cell, false));
        }
    }
    return found;
}

void Universe::SendPacketToNearbyPlayers(const SharedPointer<NetworkPacket>& packet, int queue,
                                         const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                         int mode, const NetworkPeer* excluded) {
    if (!packet)
        return;
    const VECTOR3<int64_t> coordinates = SectorOfLocation(key, position);
    CellNotices notices;
    if (mode == 0) {
        // One fine cell is enough: a player is listed in the 27 cells around its own, so one who
        // is a cell away is found here as well.
        LOCK hold(GetSectorStripeLock(coordinates));
        SharedPointer<Sector> sector = FindSector(coordinates); // the map lock under the stripe: allowed
        if (sector)
            if (SectorCell_t* cell = FindFine(*sector, key.y, CellOrigin(position.ToUniversePosition(), kFineCellShift), false))
                notices.Packet(packet, *cell, queue, excluded);
        hold.Unlock();
        return;
    }
    if (mode != 1)
        return;
    // The observers of the 27 coarse cells around the anchor, as the coarse ship lookup finds
    // them; a player who observes several of them gets the packet once.
    SharedPointer<Sector> home = FindSector(coordinates);
    if (!home)
        return;
    const UniversePosition_t centre = CellOrigin(home->GetAnchor(key, position), kCoarseCellShift);
    // Reading 27 cells, each of which lists players from one cell further out, reaches two cells
    // along an axis. A player in cell 0 observes -1 to 1; a packet centred on cell 2 reads 1 to 3
    // and finds that player in cell 1.
    std::unordered_map<const NetworkPeer*, SharedPointer<NetworkPeer>> observers;
    for (const UniversePosition_t& cell : CellsAround(centre, kCoarseCellShift)) {
        SharedPointer<Sector> sector = FindSector(cell.GetSectorCoordinates());
        if (!sector)
            continue;
        LOCK hold(StripeOf(*sector));
        if (const SectorCell_t* found = FindCoarse(*sector, cell, false))
            observers.insert(found->players.begin(), found->players.end());
    }
    // Sent after the loop, when no stripe is held any more.
    for (const auto& [identity, player] : observers)
        if (identity != excluded)
            NetworkPacket::Send(packet, player, queue);
}

// --- vehicles -----------------------------------------------------------------------------------

void Universe::AddVehicle(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                          const SharedPointer<Vehicle>& vehicle, const SharedPointer<NetworkPacket>& packet) {
    if (!vehicle)
        return;
    SpaceVehicleHost& vehicles = Host<SpaceVehicleHost>::Get();
    SharedPointer<Sector> sector = GetSector(SectorOfLocation(key, position));
    CellNotices notices;
    // The vehicle's mutex comes first and the stripe second, here and in MoveVehicle; the reverse
    // order in one place could deadlock with these. The placement is read and the vehicle filed
    // while both are held.
    LOCK own(vehicles.GetMutex(*vehicle));
    LOCK hold(StripeOf(*sector));
    if (!IsVehicleInSector(vehicles.GetPlacement(*vehicle), sector->GetCoordinates()))
        return;
    // Vehicles are filed in fine cells only, so no coarse cell is created and the second pointer
    // of the pair is dropped.
    SectorCell_t& cell = *GetCellsOfLocation(*sector, key, position, true, false).first;
    if (cell.vehicles.emplace(vehicle.get(), vehicle).second)
        notices.Packet(packet, cell, kCellNoticeQueue, nullptr);
    hold.Unlock();
    own.Unlock();
}

void Universe::MoveVehicle(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                           const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                           const SharedPointer<Vehicle>& vehicle, const SharedPointer<NetworkPacket>& packet,
                           const Player_t* excluded) {
    if (!vehicle)
        return;
    SpaceVehicleHost& vehicles = Host<SpaceVehicleHost>::Get();
    SharedPointer<Sector> from = GetSector(SectorOfLocation(oldKey, oldPosition));
    SharedPointer<Sector> to = GetSector(SectorOfLocation(newKey, newPosition));
    // The cells list observers by their NetworkPeer address, so the player has to be turned into
    // its peer before it can be compared with them.
    const NetworkPeer* excludedPeer = excluded ? &PlayerAsPeer(*excluded) : nullptr;
    CellNotices notices;
    LOCK own(vehicles.GetMutex(*vehicle));
    MULTILOCK hold(StripeOf(*from), StripeOf(*to));
    const UniversePosition_t oldCell = CellOrigin(oldPosition.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t newCell = CellOrigin(newPosition.ToUniversePosition(), kFineCellShift);
    SectorCell_t* f0 = FindFine(*from, oldKey.y, oldCell, true);
    SectorCell_t* f1 = FindFine(*to, newKey.y, newCell, true);
    // Pruning the old cell cannot take f1 with it: the index's map is erased only when it has no
    // cell left, and the new cell is already in it, even if empty.
    if (f0 != f1) {
        f0->vehicles.erase(vehicle.get());
        PruneFineAt(*from, oldKey.y, oldCell);
    }
    // The vehicle's own record decides, not the position passed in. When it places the vehicle
    // outside this sector, nobody is told, and the new cell is pruned if it is empty.
    if (IsVehicleInSector(vehicles.GetPlacement(*vehicle), to->GetCoordinates())) {
        if (f1->vehicles.emplace(vehicle.get(), vehicle).second)
            notices.Packet(packet, *f1, kCellNoticeQueue, excludedPeer);
    } else {
        PruneFineAt(*to, newKey.y, newCell);
    }
    hold.Unlock();
    own.Unlock();
}

void Universe::RemoveVehicle(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                             const SharedPointer<Vehicle>& vehicle) {
    SharedPointer<Sector> sector = FindSector(SectorOfLocation(key, position));
    if (!vehicle || !sector)
        return;
    // The placement is not read here, so the vehicle's mutex is not needed. Observers get no
    // packet from this call.
    LOCK hold(StripeOf(*sector));
    SectorCell_t* cell = GetCellsOfLocation(*sector, key, position, false, false).first;
    if (cell && cell->vehicles.erase(vehicle.get()) != 0)
        sector->PruneFineCell(key, position);
}

// --- item stacks --------------------------------------------------------------------------------

void Universe::AddDroppedItem(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                              const SharedPointer<DroppedItem_t>& item, const SharedPointer<NetworkPacket>& packet) {
    if (!item)
        return;
    SharedPointer<Sector> sector = GetSector(SectorOfLocation(key, position));
    CellNotices notices;
    LOCK hold(StripeOf(*sector));
    // Adding files the stack in its fine cell only and tells that cell's observers;
    // MoveDroppedItem is what files it in a coarse cell.
    SectorCell_t& cell = *GetCellsOfLocation(*sector, key, position, true, false).first;
    if (cell.droppedItems.emplace(item.get(), item).second)
        notices.Packet(packet, cell, kCellNoticeQueue, nullptr);
    hold.Unlock();
}

void Universe::MoveDroppedItem(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                               const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                               const SharedPointer<DroppedItem_t>& item, const SharedPointer<NetworkPacket>& packet,
                               bool force) {
    if (!item)
        return;
    SharedPointer<Sector> from = GetSector(SectorOfLocation(oldKey, oldPosition));
    SharedPointer<Sector> to = GetSector(SectorOfLocation(newKey, newPosition));
    CellNotices notices;
    MULTILOCK hold(StripeOf(*from), StripeOf(*to));
    const UniversePosition_t oldFineCell = CellOrigin(oldPosition.ToUniversePosition(), kFineCellShift);
    const UniversePosition_t oldCoarseCell = CellOrigin(from->GetAnchor(oldKey, oldPosition), kCoarseCellShift);
    auto [f0, c0] = GetCellsOfLocation(*from, oldKey, oldPosition, true, true);
    auto [f1, c1] = GetCellsOfLocation(*to, newKey, newPosition, true, true);
    LeaveOldCells(*from, oldKey.y, oldFineCell, oldCoarseCell, f0, c0, f1, c1, &SectorCell_t::droppedItems,
                  item.get());
    // Entering a new fine cell is silent for item stacks; the packet goes to the observers of the
    // coarse cell.
    f1->droppedItems.emplace(item.get(), item);
    // The first move after AddDroppedItem is also the first filing in a coarse cell, so its packet
    // goes out without force. Later moves inside that coarse cell need force to be told.
    if (c1->droppedItems.emplace(item.get(), item).second || force)
        notices.Packet(packet, *c1, kCellNoticeQueue, nullptr);
    hold.Unlock();
}

void Universe::RemoveDroppedItem(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                 const SharedPointer<DroppedItem_t>& item) {
    SharedPointer<Sector> sector = FindSector(SectorOfLocation(key, position));
    if (!item || !sector)
        return;
    LOCK hold(StripeOf(*sector));
    auto [fine, coarse] = GetCellsOfLocation(*sector, key, position, false, false);
    // The two cells are checked separately, since a stack that was added but has not moved is in
    // no coarse cell. Each prune works out its cell again from the same key and position, so it
    // reaches the cell that was looked up.
    if (fine && fine->droppedItems.erase(item.get()) != 0)
        sector->PruneFineCell(key, position);
    if (coarse && coarse->droppedItems.erase(item.get()) != 0)
        sector->PruneCoarseCell(sector->GetAnchor(key, position));
}
