#include "universe/SectorCells.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "core/JobManager.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "tests/support/Eventually.h"
#include "tests/universe/SuiteWorkers.h"
#include "tests/universe/CellObserver.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/items/DroppedItem.h"

namespace {

constexpr __int128 kFine = __int128(1) << kFineCellShift;
constexpr __int128 kCoarse = __int128(1) << kCoarseCellShift;
constexpr __int128 kMiddle = __int128(1) << 62; // the middle of sector (0, 0, 0) on every axis

// Records the item stacks shown to observers.
class RecordedItems final : public SpaceDroppedItemHost {
public:
    std::mutex lock;
    std::vector<std::pair<const NetworkPeer*, const DroppedItem_t*>> shown;
    void DroppedItemTick(const SharedPointer<DroppedItem_t>&, const std::vector<TickedShip_t>&, double) override {}
    void SendDroppedItemPosition(const SharedPointer<NetworkPeer>& player, const DroppedItem_t& item) override {
        std::lock_guard hold(lock);
        shown.emplace_back(player.get(), &item);
    }
};

UniversePositionHighPrecision_t At(__int128 x, __int128 y = kMiddle, __int128 z = kMiddle) {
    return UniversePosition_t{x, y, z}.ToHighPrecision();
}

struct SectorCells : ::testing::Test {
    UniverseTestHosts hosts;
    RecordedItems items;
    ScopedHost<SpaceDroppedItemHost> itemHost{items};
    std::vector<SharedPointer<SpaceShip>> ships;

    static void SetUpTestSuite() { SuiteWorkers::Start(); }
    static void TearDownTestSuite() { SuiteWorkers::Stop(); }
    std::vector<SharedPointer<CellObserver>> observers;

    ~SectorCells() override {
        // The cells hold their observers and ships strongly: empty them before the next test.
        Universe::ResetForTests();
        // A queued packet holds its recipient, whose record holds the queue.
        for (const SharedPointer<CellObserver>& observer : observers)
            observer->ClearReceived();
    }

    SharedPointer<CellObserver> Observer() {
        observers.push_back(SharedPointer<CellObserver>(new CellObserver));
        return observers.back();
    }
    static SharedPointer<NetworkPeer> Peer(const SharedPointer<CellObserver>& o) { return SharedPointer<NetworkPeer>(o); }
    // A pile of one plank in free space, out of the registry again (the cells only hold it).
    static SharedPointer<DroppedItem_t> Pile() {
        SharedPointer<DroppedItem_t> pile = DroppedItem_t::CreateInSpace(
            kFreeSpaceLocationKey, {}, {InventoryItem_t(41, {}, 0, 1, nullptr)});
        DroppedItem_t::Unregister(*pile);
        return pile;
    }
    SharedPointer<SpaceShip> Ship(uint64_t index) {
        SpaceObjectInit_t init;
        init.location = {{0, 0, 0}, SpaceShip::kFirstShipId + index};
        SharedPointer<SpaceShip> ship(new SpaceShip(init));
        ships.push_back(ship);
        return ship;
    }
    static SharedPointer<NetworkPacket> Notice() {
        SharedPointer<NetworkPacketCharacterEvent> p(new NetworkPacketCharacterEvent(
            PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketCharacterEvent::kType, 1));
        p->AddElement();
        return SharedPointer<NetworkPacket>(p);
    }
    static size_t Count(const std::vector<int32_t>& types, int32_t type) {
        return size_t(std::count(types.begin(), types.end(), type));
    }
    /// Waits until `observer` got `n` ship descriptions (type 45) on queue 3.
    static bool GetsShipDescriptions(const CellObserver& observer, size_t n) {
        return Eventually([&] { return observer.Received(3).size() >= n; }) && observer.Received(3).size() == n;
    }
    static size_t FineCellsObservedBy(const Sector& sector, const NetworkPeer* player) {
        size_t n = 0;
        for (const auto& [index, cells] : sector.cells.fine)
            for (const auto& [origin, cell] : cells)
                n += cell.players.count(player);
        return n;
    }
};

// A new observer learns the ships within one coarse cell of its anchor and the item stacks within
// one fine cell, each once; farther ones stay unknown.
TEST_F(SectorCells, AddPlayerIsShownWhatItsCellsHold) {
    const SpaceLocationKey free = kFreeSpaceLocationKey;
    SharedPointer<SpaceShip> near = Ship(1), far = Ship(2), same = Ship(3);
    Universe::AddSpaceShipToSector(free, At(kMiddle + kCoarse), near, {});
    Universe::AddSpaceShipToSector(free, At(kMiddle + 2 * kCoarse), far, {});
    Universe::AddSpaceShipToSector(free, At(kMiddle + 5), same, {});
    SharedPointer<DroppedItem_t> nearItem = Pile(), farItem = Pile();
    Universe::AddDroppedItem(free, At(kMiddle - kFine), nearItem, {});
    Universe::AddDroppedItem(free, At(kMiddle + 2 * kFine), farItem, {});

    SharedPointer<CellObserver> observer = Observer();
    Universe::AddPlayer(free, At(kMiddle), Peer(observer));
    EXPECT_TRUE(GetsShipDescriptions(*observer, 2));
    EXPECT_EQ(Count(observer->Received(3), 45), 2u);
    std::lock_guard hold(items.lock);
    ASSERT_EQ(items.shown.size(), 1u);
    EXPECT_EQ(items.shown[0].second, nearItem.get());

    const SharedPointer<Sector> sector = Universe::FindSector({0, 0, 0});
    EXPECT_EQ(FineCellsObservedBy(*sector, observer.get()), 27u);
    const auto nearby = Universe::GetNearbySpaceShips(free, At(kMiddle), 1);
    EXPECT_EQ(nearby.size(), 2u);
    EXPECT_TRUE(nearby.count(near.get()) && nearby.count(same.get()));
    EXPECT_EQ(Universe::GetNearbySpaceShips(free, At(kMiddle), 0).size(), 1u);
    EXPECT_TRUE(Universe::GetNearbySpaceShips(free, At(kMiddle), 2).empty());
}

// Moves: an unchanged place changes nothing; one fine cell along one axis leaves and enters nine
// cells; a change of key leaves all 27 and enters all 27 even where they overlap in space; the
// player's own ship is never sent to it.
TEST_F(SectorCells, MovePlayerTouchesOnlyTheCellsThatChange) {
    const SpaceLocationKey free = kFreeSpaceLocationKey;
    const SpaceLocationKey shipKey{{0, 0, 0}, SpaceShip::kFirstShipId + 9};
    SharedPointer<SpaceShip> own = Ship(1), other = Ship(2);
    Universe::AddSpaceShipToSector(free, At(kMiddle + 2 * kFine), own, {});
    Universe::AddSpaceShipToSector(free, At(kMiddle + 2 * kFine + 1), other, {});

    SharedPointer<CellObserver> observer = Observer();
    Universe::AddPlayer(free, At(kMiddle), Peer(observer));
    ASSERT_TRUE(GetsShipDescriptions(*observer, 2)); // both share the player's coarse cell
    const SharedPointer<Sector> sector = Universe::FindSector({0, 0, 0});
    auto fineCellsOf = [&](uint64_t index) {
        LOCK hold(Universe::GetSectorStripeLock({0, 0, 0}));
        auto entry = sector->cells.fine.find(index);
        size_t n = 0;
        if (entry != sector->cells.fine.end())
            for (const auto& [origin, cell] : entry->second)
                n += cell.players.count(observer.get());
        return n;
    };

    Universe::MovePlayer(free, At(kMiddle), free, At(kMiddle), Peer(observer), own, {});
    EXPECT_EQ(fineCellsOf(free.y), 27u);

    // One fine cell along x: the fine cells of x + 2 come in, those holding the ships among them;
    // only the other ship is described again (the own one never).
    Universe::MovePlayer(free, At(kMiddle), free, At(kMiddle + kFine), Peer(observer), own, {});
    EXPECT_EQ(fineCellsOf(free.y), 27u);
    EXPECT_TRUE(GetsShipDescriptions(*observer, 3));
    {
        LOCK hold(Universe::GetSectorStripeLock({0, 0, 0}));
        const UniversePosition_t left = CellOrigin(At(kMiddle - kFine).ToUniversePosition(), kFineCellShift);
        EXPECT_EQ(sector->cells.fine.at(free.y).count(left), 0u) << "the left column was pruned";
    }

    Universe::MovePlayer(free, At(kMiddle + kFine), shipKey, At(kMiddle + kFine), Peer(observer), own, {});
    EXPECT_EQ(fineCellsOf(free.y), 0u);
    EXPECT_EQ(fineCellsOf(shipKey.y), 27u);
}

// A player near a sector's face in free space observes cells of the neighbouring sector, which is
// created for it.
TEST_F(SectorCells, ObserversReachIntoTheNeighbouringSector) {
    SharedPointer<CellObserver> observer = Observer();
    const __int128 face = __int128(1) << 63;
    Universe::AddPlayer(kFreeSpaceLocationKey, At(face - 1), Peer(observer));
    const SharedPointer<Sector> next = Universe::FindSector({1, 0, 0});
    ASSERT_TRUE(next);
    LOCK hold(Universe::GetSectorStripeLock({1, 0, 0}));
    EXPECT_EQ(FineCellsObservedBy(*next, observer.get()), 9u);
    EXPECT_EQ(FineCellsObservedBy(*Universe::FindSector({0, 0, 0}), observer.get()), 18u);
}

// Ships: a packet reaches the coarse cell's observers when the ship comes, and on a move only
// when it changed cells or is forced; an away ship is taken out and filed nowhere; a removal tells
// the observers of both cells (once each), and of a ship never filed tells nobody.
TEST_F(SectorCells, ShipsNotifyTheObserversOfTheirCells) {
    const SpaceLocationKey free = kFreeSpaceLocationKey;
    SharedPointer<CellObserver> observer = Observer(), excluded = Observer();
    Universe::AddPlayer(free, At(kMiddle), Peer(observer));
    Universe::AddPlayer(free, At(kMiddle), Peer(excluded));
    SharedPointer<SpaceShip> ship = Ship(1);

    Universe::AddSpaceShipToSector(free, At(kMiddle), ship, Notice());
    Universe::AddSpaceShipToSector(free, At(kMiddle), ship, Notice());
    EXPECT_EQ(observer->Received(1).size(), 1u);

    Universe::MoveSpaceShip(free, At(kMiddle), free, At(kMiddle + 1), ship, Notice(), nullptr, false);
    EXPECT_EQ(observer->Received(1).size(), 1u) << "same cells, not forced";
    Universe::MoveSpaceShip(free, At(kMiddle + 1), free, At(kMiddle + 2), ship, Notice(), excluded.get(), true);
    EXPECT_EQ(observer->Received(1).size(), 2u);
    Universe::MoveSpaceShip(free, At(kMiddle + 2), free, At(kMiddle + kFine), ship, Notice(), excluded.get(), false);
    EXPECT_EQ(observer->Received(1).size(), 3u) << "another fine cell";
    EXPECT_EQ(excluded->Received(1).size(), 1u) << "only the first filing reached it";
    // Entering a fine cell describes the ship to its observers (the first filing did not).
    EXPECT_TRUE(GetsShipDescriptions(*observer, 1));

    SharedPointer<SpaceShip> stranger = Ship(2);
    Universe::RemoveSpaceShipFromSector(free, At(kMiddle), stranger);
    EXPECT_EQ(observer->Received(1).size(), 3u);
    Universe::RemoveSpaceShipFromSector(free, At(kMiddle + kFine), ship);
    EXPECT_EQ(observer->Received(1).size(), 5u) << "the event from the fine and from the coarse cell";

    Universe::AddSpaceShipToSector(free, At(kMiddle), ship, {});
    ship->away = 1;
    Universe::MoveSpaceShip(free, At(kMiddle), free, At(kMiddle + kCoarse), ship, Notice(), nullptr, false);
    EXPECT_TRUE(Universe::GetNearbySpaceShips(free, At(kMiddle + kCoarse), 0).empty());
    EXPECT_TRUE(Universe::GetNearbySpaceShips(free, At(kMiddle), 1).empty());
    Universe::AddSpaceShipToSector(free, At(kMiddle), ship, {});
    EXPECT_TRUE(Universe::GetNearbySpaceShips(free, At(kMiddle), 1).empty()) << "an away ship is never filed";
}

// Mode 0 reaches the observers of the location's fine cell, mode 1 those of the coarse cells
// around its anchor; a sector not in memory and other modes reach nobody.
TEST_F(SectorCells, PacketsToNearbyPlayersPerMode) {
    const SpaceLocationKey free = kFreeSpaceLocationKey;
    SharedPointer<CellObserver> close = Observer(), distant = Observer();
    Universe::AddPlayer(free, At(kMiddle), Peer(close));
    Universe::AddPlayer(free, At(kMiddle + 5 * kFine), Peer(distant));
    struct Case {
        int mode;
        UniversePositionHighPrecision_t at;
        size_t close, distant;
    };
    const Case cases[] = {
        {0, At(kMiddle + kFine), 1, 0},
        {1, At(kMiddle + kFine), 1, 1},
        {2, At(kMiddle), 0, 0},
        {0, At(-kMiddle), 0, 0}, // sector (-1, 0, 0) is not in memory
    };
    for (const Case& c : cases) {
        const size_t before = close->Received(2).size(), distantBefore = distant->Received(2).size();
        Universe::SendPacketToNearbyPlayers(Notice(), 2, free, c.at, c.mode, nullptr);
        EXPECT_EQ(close->Received(2).size() - before, c.close) << c.mode;
        EXPECT_EQ(distant->Received(2).size() - distantBefore, c.distant) << c.mode;
    }
    EXPECT_FALSE(Universe::FindSector({-1, 0, 0}));
    Universe::SendPacketToNearbyPlayers(Notice(), 2, free, At(kMiddle), 1, close.get());
    EXPECT_EQ(close->Received(2).size(), 2u) << "the excluded player";
}

// Item stacks: only in their fine cell until they move, then in their coarse cell too; a forced
// move reaches the coarse observers even in place; a removal leaves no cell behind.
TEST_F(SectorCells, DroppedItemsJoinTheirCoarseCellWhenTheyMove) {
    const SpaceLocationKey free = kFreeSpaceLocationKey;
    SharedPointer<DroppedItem_t> item = Pile();
    Universe::AddDroppedItem(free, At(kMiddle), item, {});
    const SharedPointer<Sector> sector = Universe::FindSector({0, 0, 0});
    auto cellsHolding = [&] {
        LOCK hold(Universe::GetSectorStripeLock({0, 0, 0}));
        auto [fine, coarse] = Universe::GetCellsOfLocation(*sector, free, At(kMiddle), false, false);
        return std::pair<bool, bool>{fine && fine->droppedItems.count(item.get()),
                                     coarse && coarse->droppedItems.count(item.get())};
    };
    EXPECT_EQ(cellsHolding(), (std::pair<bool, bool>{true, false}));

    SharedPointer<CellObserver> observer = Observer();
    Universe::AddPlayer(free, At(kMiddle + 3 * kFine), Peer(observer));
    Universe::MoveDroppedItem(free, At(kMiddle), free, At(kMiddle + 1), item, Notice(), false);
    EXPECT_EQ(cellsHolding(), (std::pair<bool, bool>{true, true}));
    EXPECT_EQ(observer->Received(1).size(), 1u);
    Universe::MoveDroppedItem(free, At(kMiddle + 1), free, At(kMiddle + 1), item, Notice(), false);
    EXPECT_EQ(observer->Received(1).size(), 1u);
    Universe::MoveDroppedItem(free, At(kMiddle + 1), free, At(kMiddle + 1), item, Notice(), true);
    EXPECT_EQ(observer->Received(1).size(), 2u);

    Universe::RemovePlayer(*observer);
    Universe::RemoveDroppedItem(free, At(kMiddle + 1), item);
    LOCK hold(Universe::GetSectorStripeLock({0, 0, 0}));
    EXPECT_FALSE(sector->HasFiledPlayersOrShips());
}

// RemovePlayer finishes while another thread holds the stripe of one of the sectors: that sector
// is done once the stripe is free, after the sector-map lock was released.
TEST_F(SectorCells, RemovePlayerWaitsOnlyOutsideTheMapLock) {
    SharedPointer<CellObserver> observer = Observer();
    const __int128 face = __int128(1) << 63;
    Universe::AddPlayer(kFreeSpaceLocationKey, At(face - 1), Peer(observer));
    const SharedPointer<Sector> first = Universe::FindSector({0, 0, 0}), second = Universe::FindSector({1, 0, 0});
    std::atomic<bool> held{false}, removed{false};
    std::thread holder([&] {
        LOCK hold(Universe::GetSectorStripeLock({1, 0, 0}));
        held = true;
        // The remover does sector (0, 0, 0) and then waits for this stripe without the map lock.
        EXPECT_TRUE(Eventually([&] {
            LOCK firstStripe(Universe::GetSectorStripeLock({0, 0, 0}));
            return first->cells.players.count(observer.get()) == 0;
        }));
        EXPECT_TRUE(Universe::FindSector({0, 0, 0})) << "the sector map is free";
        EXPECT_FALSE(removed.load());
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    Universe::RemovePlayer(*observer);
    removed = true;
    holder.join();
    for (const SharedPointer<Sector>& sector : {first, second}) {
        LOCK hold(Universe::GetSectorStripeLock(sector->GetCoordinates()));
        EXPECT_FALSE(sector->HasFiledPlayersOrShips());
        EXPECT_EQ(sector->cells.players.count(observer.get()), 0u);
    }
}

} // namespace
