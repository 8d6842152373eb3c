#include "universe/VehicleHosts.h"

#include <gtest/gtest.h>

#include "core/JobManager.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "tests/support/Eventually.h"
#include "tests/universe/SuiteWorkers.h"
#include "tests/universe/CellObserver.h"
#include "tests/universe/MemoryVehicleTable.h"
#include "tests/universe/UniverseTestHosts.h"
#include "universe/Sector.h"
#include "universe/Universe.h"
#include "universe/VehicleType.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr __int128 kSectorMiddle = __int128(1) << 62; // the middle of sector (0, 0, 0) on every axis

/// The sectors' cells with the vehicles' own host installed, a job worker for the cells' notices
/// and an empty vehicle registry.
struct SpaceVehicleCells : ::testing::Test {
    UniverseTestHosts hosts;
    SpaceVehicles vehicles;
    ScopedHost<SpaceVehicleHost> vehicleHost{vehicles};
    std::vector<SharedPointer<PlayerNetworkData_t>> records;

    static void SetUpTestSuite() { SuiteWorkers::Start(); }
    static void TearDownTestSuite() { SuiteWorkers::Stop(); }

    SpaceVehicleCells() { Vehicle::ResetRegistryForTests(); }
    ~SpaceVehicleCells() override {
        Universe::ResetForTests();
        Vehicle::ResetRegistryForTests();
        // A queued packet holds its recipient, whose record holds the queue.
        for (const SharedPointer<PlayerNetworkData_t>& record : records)
            ClearQueuedPackets(*record);
    }

    static UniversePositionHighPrecision_t At(__int128 x) {
        return UniversePosition_t{x, kSectorMiddle, kSectorMiddle}.ToHighPrecision();
    }
    /// A registered vehicle without type at `position`, in free space or standing on a terrain.
    static SharedPointer<Vehicle> MakeVehicle(uint64_t id, const UniversePositionHighPrecision_t& position,
                                              uint32_t state) {
        const SpaceLocationKey key = state == Vehicle::FreeSpace ? kFreeSpaceLocationKey : SpaceLocationKey{{0, 0, 0}, 3};
        SharedPointer<Vehicle> vehicle(new Vehicle(id, {}, 5, position, {}, {}, key.x, key.y, state, {}, {}, {}));
        return Vehicle::RegisterVehicle(vehicle);
    }
    SharedPointer<Player_t> Player() {
        records.push_back(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
        SharedPointer<Player_t> player = MakeTestPlayer(~uint64_t(0), records.back());
        PlayerAsPeer(player)->loginState = ELoginState::InWorld;
        return player;
    }
    /// Whether the free-space cell of `at` in sector (0, 0, 0) holds `vehicle`.
    static bool FiledInCell(const SharedPointer<Vehicle>& vehicle, const UniversePositionHighPrecision_t& at) {
        const SharedPointer<Sector> sector = Universe::FindSector({0, 0, 0});
        LOCK hold(Universe::GetSectorStripeLock({0, 0, 0}));
        const SectorCell_t* cell =
            sector ? Universe::GetCellsOfLocation(*sector, kFreeSpaceLocationKey, at, false, false).first : nullptr;
        return cell && cell->vehicles.count(vehicle.get());
    }
};

TEST_F(SpaceVehicleCells, TheHostAnswersFromTheVehicleItself) {
    const UniversePositionHighPrecision_t at = At(kSectorMiddle + 77);
    SharedPointer<Vehicle> vehicle = MakeVehicle(300, at, Vehicle::FreeSpace);
    EXPECT_EQ(&vehicles.GetMutex(*vehicle), &Vehicle::GetMutex(300)) << "the vehicle's stripe, shared with its entity lock";
    LOCK hold(vehicles.GetMutex(*vehicle));
    const VehiclePlacement_t placement = vehicles.GetPlacement(*vehicle);
    EXPECT_EQ(placement.state, uint32_t(Vehicle::FreeSpace));
    EXPECT_EQ(placement.location, kFreeSpaceLocationKey);
    EXPECT_EQ(placement.position.ToUniversePosition().x, at.ToUniversePosition().x);
}

// A vehicle in free space is filed in its cell and shown to a player who arrives there; one that
// stands on a terrain is not filed in space at all.
TEST_F(SpaceVehicleCells, VehiclesInSpaceAreShownToPlayersWhoArrive) {
    const UniversePositionHighPrecision_t at = At(kSectorMiddle);
    SharedPointer<Vehicle> flying = MakeVehicle(301, at, Vehicle::FreeSpace);
    SharedPointer<Vehicle> standing = MakeVehicle(302, at, Vehicle::OnTerrain);
    Universe::AddVehicle(kFreeSpaceLocationKey, at, flying, {});
    Universe::AddVehicle(kFreeSpaceLocationKey, at, standing, {});
    EXPECT_TRUE(FiledInCell(flying, at));
    EXPECT_FALSE(FiledInCell(standing, at));

    SharedPointer<Player_t> player = Player();
    Universe::AddPlayer(kFreeSpaceLocationKey, At(kSectorMiddle + 5), PlayerAsPeer(player));
    PlayerNetworkData_t& record = *records.back();
    ASSERT_TRUE(Eventually([&] { return !QueuedPacketTypes(record, Vehicle::kVehicleInfoQueue).empty(); }));
    EXPECT_EQ(QueuedPacketTypes(record, Vehicle::kVehicleInfoQueue), std::vector<int32_t>{NetworkPacketVehicleInfo::kType});
    LOCK hold(record.sendLock);
    const NetworkPacket& sent = *record.sendQueues[Vehicle::kVehicleInfoQueue].front()->packet;
    EXPECT_EQ(sent.header.packetId, -1) << "an announcement answers no request";
    EXPECT_EQ(static_cast<const NetworkPacketVehicleInfo&>(sent).vehicleId, 301u);

    // A peer that is no player is told nothing (and nothing breaks).
    SharedPointer<CellObserver> observer(new CellObserver);
    vehicles.SendVehicleInfo(SharedPointer<NetworkPeer>(observer), *flying);
    EXPECT_TRUE(observer->Received(Vehicle::kVehicleInfoQueue).empty());
}

// A player's vehicle stored in free space enters the cell of its position when its owner logs
// in, and is filed at no terrain's location.
TEST_F(SpaceVehicleCells, StoredVehicleInFreeSpaceEntersItsCell) {
    MemoryVehicleTable table;
    ScopedHost<VehicleStoreHost> installed{table};
    const UniversePositionHighPrecision_t at = At(kSectorMiddle + 11);
    table.Row(40, 5, 0, EVehicleState::FreeSpace, kFreeSpaceLocationKey).position = at.ToUniversePosition();
    const std::vector<SharedPointer<QueueJob>> jobs = Vehicle::LoadVehiclesOfPlayer(5);
    ASSERT_EQ(jobs.size(), 1u);
    JobManager::WaitForJobAndHelp(jobs.front());
    const SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(40);
    ASSERT_TRUE(vehicle);
    EXPECT_TRUE(Vehicle::GetVehiclesAt(kFreeSpaceLocationKey).empty());
    EXPECT_TRUE(FiledInCell(vehicle, at));
}

// A vehicle driven off a terrain that is not loaded enters the cell of its place in space, and
// the players who observe that cell get its universe position; driven on, its job moves it to
// the cell of its new place.
TEST_F(SpaceVehicleCells, DrivenIntoAndThroughSpace) {
    SharedPointer<Vehicle> vehicle = MakeVehicle(310, At(kSectorMiddle), Vehicle::OnTerrain);
    SharedPointer<CellObserver> observer(new CellObserver);
    const UniversePositionHighPrecision_t first = At(kSectorMiddle + 5);
    const UniversePositionHighPrecision_t second = At(kSectorMiddle + 10 * (__int128(1) << kFineCellShift));
    Universe::AddPlayer(kFreeSpaceLocationKey, first, SharedPointer<NetworkPeer>(observer));

    SharedPointer<QueueJob> job;
    {
        LOCK hold(vehicle->GetMutex());
        ASSERT_TRUE(Vehicle::SetPositionInSpace(vehicle, first, &job));
    }
    JobManager::WaitForJobAndHelp(job);
    EXPECT_TRUE(FiledInCell(vehicle, first));
    ASSERT_TRUE(Eventually([&] { return !observer->Received(1).empty(); }));
    EXPECT_EQ(observer->Received(1).back(), NetworkPacketCharacterUniversePositionEx::kType);

    {
        LOCK hold(vehicle->GetMutex());
        ASSERT_TRUE(Vehicle::SetPositionInSpace(vehicle, second, &job));
    }
    JobManager::WaitForJobAndHelp(job);
    EXPECT_FALSE(FiledInCell(vehicle, first));
    EXPECT_TRUE(FiledInCell(vehicle, second));
    Universe::RemovePlayer(*observer);
    observer->ClearReceived();
}

// A player who leaves the server for good is taken off its seat on a worker (the caller may hold
// the player's lock); an unknown vehicle asks nothing.
TEST_F(SpaceVehicleCells, LeavingPlayersFreeTheirSeats) {
    SharedPointer<Vehicle> vehicle = MakeVehicle(320, At(kSectorMiddle), Vehicle::FreeSpace);
    SharedPointer<Player_t> rider = Player();
    {
        LOCK hold(vehicle->GetMutex());
        vehicle->riders.emplace(0, PlayerAsCharacter(rider));
    }
    PlayerVehicles players;
    {
        LOCK lock(PlayerAsPeer(*rider).GetMutex());
        players.RemoveRider(320, rider);
        players.RemoveRider(321, rider);
    }
    ASSERT_TRUE(Eventually([&] {
        LOCK hold(vehicle->GetMutex());
        return vehicle->riders.empty();
    }));
}

} // namespace
