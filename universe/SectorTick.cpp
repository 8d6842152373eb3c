// The sector tick: the ships and item stacks filed in a sector's cells are ticked, NPC convoys
// spawn where players are and no NPC ship is, and ships that are done are unloaded.
#include <map>
#include <unordered_set>

#include "core/Host.h"
#include "core/Random.h"
#include "net/NetworkPeer.h"
#include "net/packets/UniversePackets.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"

namespace {

// From this value up an id has its top bit set. IsNpcShip asks for such an id as well as the NPC
// owner type, so either one alone is not enough.
constexpr uint64_t kFirstNpcShipId = uint64_t(1) << 63;
constexpr uint64_t kConvoyBaseRange = uint64_t(1) << kCoarseCellShift; // anywhere in the coarse cell
constexpr uint64_t kConvoySpreadSteps = 51201;                         // -100 to 100 units in 1/256 steps
// Taking this from a draw of 0 to 51200 centres the spread: 0 gives -25600 and 51200 gives 25600,
// which at 256 steps to the unit is 100 units either way.
constexpr int64_t kConvoySpreadHalf = 25600;

bool IsNpcShip(const SpaceShip& ship) {
    return uint64_t(ship.id) >= kFirstNpcShipId && ship.ownerType == SpaceShip::EOwnerType::Npc;
}

// Scales a 64-bit draw to the range 0 to 1. The largest draws round up to 2^64 as doubles and give
// exactly 1.0, so the upper end can occur.
double UniformOf(uint64_t value) { return double(value) * 0x1p-64; }

/// Spawns one convoy drawn from the convoy table around a point of the coarse cell at `origin`.
template <class Draws> void SpawnConvoy(Draws& draws, const UniversePosition_t& origin, double universeTime) {
    // Weighted choice: the draw is reduced by each weight it exceeds. With weights 0.25 and 0.75,
    // a draw of 0.6 passes the first, becomes 0.35 and takes the second. If the weights sum to
    // less than 1, the remainder is the chance that no convoy comes.
    double d = UniformOf(draws.Next());
    const SpaceShipConvoy* convoy = nullptr;
    for (const auto& [candidate, weight] : GetSpaceShipConvoys()) {
        if (d <= weight) {
            convoy = candidate.get();
            break;
        }
        d -= weight;
    }
    if (!convoy || convoy->alternatives.empty())
        return;
    // The order of the draws is part of the result for a given seed: the first goes to z and the
    // third to x, here and in the spread of the single ships.
    const uint64_t i1 = UniformIntInRange(draws, 0, kConvoyBaseRange - 1);
    const uint64_t i2 = UniformIntInRange(draws, 0, kConvoyBaseRange - 1);
    const uint64_t i3 = UniformIntInRange(draws, 0, kConvoyBaseRange - 1);
    const UniversePosition_t base = UniversePosition_t::Add(origin, {__int128(i3), __int128(i2), __int128(i1)});
    // The table names groups, each a weighted list of alternatives of (type, count) entries.
    for (const std::vector<SpaceShipConvoy::Group_t>& group : convoy->alternatives) {
        // Each group draws anew and walks its alternatives as the convoy table was walked.
        // Probabilities that sum to less than 1 can leave the group out, while the groups after it
        // still get their turn.
        double e = UniformOf(draws.Next());
        const SpaceShipConvoy::Group_t* taken = nullptr;
        for (const SpaceShipConvoy::Group_t& alternative : group) {
            if (alternative.probability >= e) {
                taken = &alternative;
                break;
            }
            e -= alternative.probability;
        }
        if (!taken)
            continue;
        for (const auto& [typeId, count] : taken->entries)
            for (uint64_t n = 0; n < count; ++n) {
                const int64_t j1 = int64_t(UniformIntInRange(draws, 0, kConvoySpreadSteps - 1)) - kConvoySpreadHalf;
                const int64_t j2 = int64_t(UniformIntInRange(draws, 0, kConvoySpreadSteps - 1)) - kConvoySpreadHalf;
                const int64_t j3 = int64_t(UniformIntInRange(draws, 0, kConvoySpreadSteps - 1)) - kConvoySpreadHalf;
                const UniversePosition_t at = UniversePosition_t::Add(base, {__int128(j3), __int128(j2), __int128(j1)});
                // Checked after the position is drawn, so an unknown type uses up three draws like
                // a known one and the ships after it keep their places for the same seed.
                if (!SpaceShipType::GetSpaceShipType(typeId))
                    continue;
                SharedPointer<SpaceShip> ship = SpaceShip::CreateNpcSpaceShip(typeId, at);
                if (!ship)
                    continue;
                SharedPointer<NetworkPacket> packet;
                SpaceLocationKey key;
                UniversePositionHighPrecision_t position;
                {
                    // Packet, key and position are read under one lock so that they describe the
                    // same state of the ship. The lock is released before the ship is filed in the
                    // sector.
                    LOCK hold(ship->GetMutex());
                    packet = SharedPointer<NetworkPacket>(ship->CreateNetworkPacket(true));
                    key = ship->GetSpaceObjectAddressAt(universeTime);
                    position = ship->position;
                }
                Universe::AddSpaceShipToSector(key, position, ship, packet);
            }
    }
}

} // namespace

bool Sector::DoNpcTick(uint64_t runCount) {
    XOrShift_RNG_64 draws; // seeded from the clock
    return RunNpcTick(runCount, draws);
}

bool Sector::DoNpcTick(uint64_t runCount, uint64_t seed) {
    XOrShift_RNG_64 draws(seed);
    return RunNpcTick(runCount, draws);
}

// Copies the ships, stacks and spawn cells under the stripe lock and does the rest without it. The
// result tells whether the cells held ships when they were copied; convoys spawned in this run do
// not count.
template <class Draws> bool Sector::RunNpcTick(uint64_t runCount, Draws& draws) {
    const TIME now = TIME::Now();
    const double universeTime = Universe::GetUniverseTimeAt(now);
    std::vector<SharedPointer<SpaceShip>> ships;
    std::vector<SharedPointer<DroppedItem_t>> items;
    std::map<UniversePosition_t, uint32_t, CellOriginLess> spawnCells;
    {
        // Held for the copying only, because the tick hosts are called without sector locks. The
        // shared pointers keep the objects alive once the lock is gone.
        LOCK hold(Universe::GetSectorStripeLock(coordinates));
        // An item found in more than one cell is still ticked once per run.
        std::unordered_set<const DroppedItem_t*> seenItems;
        for (const auto& [index, fineCells] : cells.fine)
            for (const auto& [origin, cell] : fineCells)
                for (const auto& [identity, item] : cell.droppedItems)
                    if (seenItems.insert(identity).second)
                        items.push_back(item);
        std::unordered_set<const SpaceShip*> seenShips;
        for (const auto& [origin, cell] : cells.coarse) {
            bool npcPresent = false;
            for (const auto& [identity, ship] : cell.ships) {
                // Tested before the duplicate check, so that an NPC ship filed in several coarse
                // cells blocks a spawn in each of them and not just in the first.
                npcPresent = npcPresent || IsNpcShip(*ship);
                if (seenShips.insert(identity).second)
                    ships.push_back(ship);
            }
            if (!cell.players.empty() && !npcPresent)
                spawnCells.emplace(origin, 1);
        }
    }

    std::vector<TickedShip_t> playerShips, npcShips;
    for (const SharedPointer<SpaceShip>& ship : ships) {
        LOCK hold(ship->GetMutex());
        // A ship in transit (its course ends at or after now) is in neither list.
        if (ship->course && ship->course->endTime >= universeTime)
            continue;
        // The position is taken at the tick's universe time, so that the ships in both lists can
        // be compared at one moment. Ships left out above stay in `ships` and still get their own
        // tick below.
        TickedShip_t ticked{ship, ship->GetPositionAt(universeTime).ToUniversePosition(), ship->health};
        if (ship->ownerType == SpaceShip::EOwnerType::Npc)
            npcShips.push_back(std::move(ticked));
        else
            playerShips.push_back(std::move(ticked));
    }

    // At least one ship not owned by an NPC and not in transit is needed anywhere in the sector,
    // besides the observers in the cell itself. The new ships are not in the lists copied above,
    // so they get no tick in this run.
    if (!playerShips.empty())
        for (const auto& [origin, count] : spawnCells)
            for (uint32_t n = 0; n < count; ++n)
                SpawnConvoy(draws, origin, universeTime);

    // Ships that are done are only collected here and unloaded after the item stacks have had
    // their tick, since both loops use the lists that still name them.
    std::vector<SharedPointer<SpaceShip>> finished;
    if (!ships.empty()) {
        SectorShipTickHost& ticks = Host<SectorShipTickHost>::Get();
        for (const SharedPointer<SpaceShip>& ship : ships)
            if (!ticks.DoShipTick(ship, playerShips, npcShips, now, universeTime, runCount))
                finished.push_back(ship);
    }
    if (!items.empty()) {
        SpaceDroppedItemHost& stacks = Host<SpaceDroppedItemHost>::Get();
        for (const SharedPointer<DroppedItem_t>& item : items)
            stacks.DroppedItemTick(item, playerShips, universeTime);
    }
    // Read before the lists are cleared. Clearing them drops this function's other references, so
    // that during unloading only `finished` holds ships here.
    const bool hadShips = !ships.empty();
    playerShips.clear();
    npcShips.clear();
    ships.clear();
    items.clear();
    if (!finished.empty()) {
        SectorShipTickHost& ticks = Host<SectorShipTickHost>::Get();
        for (const SharedPointer<SpaceShip>& ship : finished)
            ticks.UnloadShip(ship);
    }
    return hadShips;
}
