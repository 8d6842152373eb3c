// A player's vehicle requests as the session hands them over: a take-off or exit that is refused
// is answered, a request never reaches a vehicle out of reach, and a rider dropped from its seat can
// get free of the vehicle it still names. (Riding itself: tests/universe/VehicleRidingTest.cpp.)
#include "handlers/VehicleRequests.h"

#include <gtest/gtest.h>

#include "net/NetworkPeer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

constexpr uint64_t kNoObject = ~uint64_t(0);

/// A vehicle without type, registered, standing on no loaded terrain; the player names it as the
/// vehicle it interacts with.
class VehicleRequests : public InventoryTest::InventoryFixture {
protected:
    VehicleRequests() {
        Vehicle::ResetRegistryForTests();
        vehicle = Vehicle::RegisterVehicle(SharedPointer<Vehicle>(
            new Vehicle(12, {}, 7, {}, {}, {}, {3, 3, 3}, 1, Vehicle::OnTerrain, {}, {}, {})));
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        SetTestInteractionObject(*player, vehicle->id, 0);
        SetTestVehicle(*player, vehicle->id);
    }
    ~VehicleRequests() override { Vehicle::ResetRegistryForTests(); }
    SharedPointer<Vehicle> vehicle;
};

TEST_F(VehicleRequests, RefusedTakeOffIsAnsweredWithTheLandedEvent) {
    TakeOffRiddenVehicle(player);
    const auto sent = Drain(0);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent.front()->header.type, NetworkPacketCharacterEvent::kType);
    const auto& event = static_cast<const NetworkPacketCharacterEvent&>(*sent.front());
    EXPECT_EQ(event.eventCode, Vehicle::kEventLanded);
    EXPECT_EQ(event.value, 12u);
}

// Without a terrain the vehicle is out of every player's reach: nobody boards it or picks it up.
TEST_F(VehicleRequests, NothingOutOfReach) {
    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        SetTestInteractionObject(*player, kNoObject, 0);
    }
    VehicleBoarding().Enter(player, vehicle->id);
    PickUpVehicle(player, vehicle->id);
    LOCK hold(vehicle->GetMutex());
    EXPECT_TRUE(vehicle->riders.empty());
    EXPECT_FALSE(vehicle->removed);
}

// Getting out of a vehicle the player names but no longer sits in frees the player; one it sits
// in keeps it where the vehicle cannot let it out, and says so.
TEST_F(VehicleRequests, LeavingAVehicleNotSatInFreesThePlayer) {
    {
        LOCK hold(vehicle->GetMutex());
        vehicle->riders.emplace(0, PlayerAsCharacter(player));
    }
    LeaveRiddenVehicle(player);
    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        EXPECT_EQ(PlayerAsCharacter(*player).GetInteractionObjectID(), 12u) << "seated, on no terrain to get out onto";
    }
    // The refusal is answered: the vehicle's info, which still shows the rider in its seat.
    const auto refused = Drain(2);
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(refused.front()->header.type, NetworkPacketVehicleInfo::kType);
    const auto& info = static_cast<const NetworkPacketVehicleInfo&>(*refused.front());
    EXPECT_EQ(info.vehicleId, 12u);
    ASSERT_EQ(info.riders.size(), 1u);
    EXPECT_EQ(info.riders[0].id, PlayerAsPeer(*player).GetPlayerId());
    {
        LOCK hold(vehicle->GetMutex());
        vehicle->riders.clear();
    }
    LeaveRiddenVehicle(player);
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    EXPECT_FALSE(PlayerAsCharacter(*player).HasInteractionObject());
    EXPECT_EQ(GetRiddenVehicleId(*player), kNoObject);
}

} // namespace
