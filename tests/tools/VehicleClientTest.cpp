// The test client's vehicle requests as the server reads them, and the server's vehicle and space
// packets as the client reads them: each built by one side's own code and read by the other's.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Matrix.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/MovementPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tools/VehicleClient.h"

namespace {

// Requests go from client to server here: each encoder's bytes are parsed by the server's own
// packet class, so a field moved or resized on one side only shows up as a wrong value.
TEST(VehicleClient, TheServerReadsTheBoardingAndTheFlightReport) {
    const SharedPointer<NetworkPacketInteract> boarding = Receive<NetworkPacketInteract>(37, tools::EncodeBoarding(77));
    ASSERT_TRUE(boarding);
    EXPECT_EQ(boarding->objectId, 77u);
    EXPECT_EQ(boarding->code, 0x86) << "the interaction that boards a vehicle";

    // Positions of a planet's frame: a few million units out, with fractions, and negative.
    const tools::UniversePositionReport_t sent{.reported = {-2873197.8046875, 5.25, 7257525.827969},
                                               .requested = {1.0e6, -519036.40625, -0.5},
                                               .rotation = {-0.25, 1.5, 0},
                                               .sequence = 41,
                                               .flags = tools::kTravelFlag,
                                               .clientTime = 12.5};
    const SharedPointer<NetworkPacketPlayerUniversePositionReceive> report =
        Receive<NetworkPacketPlayerUniversePositionReceive>(82, tools::EncodeUniversePositionReport(sent));
    ASSERT_TRUE(report);
    // No tolerance is given: 7257525.827969 has no exact binary form, so the nearest double itself
    // has to come back from the packet's position type.
    EXPECT_EQ(report->position.ToVECTOR3(), (VECTOR3<double>{sent.reported[0], sent.reported[1], sent.reported[2]}));
    // The two sides name the fields differently: the client's requested point arrives as movement,
    // its rotation as orientation and its sequence as positionCounter.
    EXPECT_EQ(report->movement.ToVECTOR3(),
              (VECTOR3<double>{sent.requested[0], sent.requested[1], sent.requested[2]}));
    EXPECT_EQ(report->orientation, (VECTOR3<double>{-0.25, 1.5, 0}));
    EXPECT_EQ(report->positionCounter, 41u);
    // Compared with the literal 4 rather than kTravelFlag, so that changing the client's constant
    // alone fails here.
    EXPECT_EQ(report->movementFlags, 4);
    EXPECT_EQ(report->reportTime, 12.5);
}

// The opposite direction: the server's packets are filled in, written out as payloads and decoded
// by the client's code.
TEST(VehicleClient, TheClientReadsTheVehiclesInfoAndTheSpaceCorrection) {
    NetworkPacketVehicleInfo info(PacketIds_t{}, {}, NetworkPacketVehicleInfo::kType);
    info.locationSector = {1, -2, 3};
    // This is 2^32 + 3, so an index cut to 32 bits would read back as 3.
    info.locationIndex = 4294967299u;
    info.vehicleId = 3;
    info.typeId = 1;
    info.positionSector = {7, 8, 9};
    info.positionInSector = {10, 11, 12};
    info.ownerId = 13;
    // State and lifted flag share this one value; the client has to separate them again, giving
    // State() 1 and Lifted() true.
    info.flags = 1 | NetworkPacketVehicleInfo::kFlagLifted;
    info.heat = 300;
    info.instanceId = ~uint64_t(0);
    // Two riders: the owner at the controls and a passenger on seat 1.
    info.riders = {{13, NetworkPacketVehicleInfo::kRiderIsPlayer}, {21, 1 | NetworkPacketVehicleInfo::kRiderIsPlayer}};
    const std::optional<tools::VehicleInfo_t> read = tools::DecodeVehicleInfo(Payload(info));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sector, (std::array<int64_t, 3>{1, -2, 3}));
    EXPECT_EQ(read->locationIndex, 4294967299u);
    EXPECT_EQ(read->vehicleId, 3u);
    EXPECT_EQ(read->typeId, 1u);
    EXPECT_EQ(read->ownerId, 13u);
    EXPECT_EQ(read->State(), 1) << "on a terrain";
    EXPECT_TRUE(read->Lifted());
    EXPECT_EQ(read->heat, 300u);
    EXPECT_EQ(read->instanceId, ~uint64_t(0));
    // A rider's second value is the seat combined with kRiderIsPlayer, which has to be masked off:
    // the flag alone means seat 0, and 1 with the flag means seat 1.
    EXPECT_EQ(read->SeatOf(13), std::optional<uint8_t>(0));
    EXPECT_EQ(read->SeatOf(21), std::optional<uint8_t>(1));
    // Someone not aboard gives no value, since 0 would be the seat at the controls.
    EXPECT_EQ(read->SeatOf(22), std::nullopt);
    // A payload cut inside its riders is not read.
    std::vector<uint8_t> cut = Payload(info);
    cut.pop_back();
    // One missing byte refuses the whole packet; the riders read before the cut are not returned.
    EXPECT_FALSE(tools::DecodeVehicleInfo(cut));

    NetworkPacketPlayerUniversePositionSend correction(PacketIds_t{}, {},
                                                       NetworkPacketPlayerUniversePositionSend::kType);
    correction.sector = {0, 0, 0};
    correction.value64 = 3743;
    correction.position = UniversePositionHighPrecision_t::FromVECTOR3({-2873197.8046875, -2835227.949219, 0.001});
    correction.velocity = {-0.5f, 2.0f, 0.0f};
    correction.counter = 42;
    correction.flags = 0;
    correction.vector = {25.078125, -1.0, 0.0};
    const std::optional<tools::UniversePlacing_t> placing = tools::DecodeUniversePlacing(Payload(correction));
    ASSERT_TRUE(placing);
    EXPECT_EQ(placing->locationIndex, 3743u);
    // The expected position is read back from the packet, not taken from the literals, because
    // converting to the high precision form may round values such as 0.001.
    const VECTOR3<double> at = correction.position.ToVECTOR3();
    EXPECT_EQ(placing->position, (std::array<double, 3>{at.x, at.y, at.z}));
    // The names cross over here: the packet's velocity is the client's rotation, and the packet's
    // vector is the client's velocity.
    EXPECT_EQ(placing->rotation, (std::array<float, 3>{-0.5f, 2.0f, 0.0f}));
    EXPECT_EQ(placing->sequence, 42u);
    EXPECT_EQ(placing->velocity, (std::array<double, 3>{25.078125, -1.0, 0.0}));
}

TEST(VehicleClient, AFacingAlongADirectionTurnsForwardOntoIt) {
    // The server's own turn of a facing: its matrix applied to (0, 0, 1).
    for (const std::array<double, 3>& direction :
         {std::array<double, 3>{0, 0, 1}, {1, 0, 0}, {0, -1, 0.001}, {-3, 4, -12}, {0.3, -0.9, 0.2}}) {
        // The directions need not have length 1, and {0, -1, 0.001} is nearly vertical, where only
        // a tiny z is left to fix the heading.
        const std::array<double, 3> facing = tools::FacingAlong(direction);
        const VECTOR3<double> forward =
            MATRIX3::FromEulerAngles({facing[0], facing[1], facing[2]}).Transform({0, 0, 1});
        // The turned vector has length 1, so the direction is scaled to match: {-3, 4, -12} has
        // length 13 and expects (-3/13, 4/13, -12/13). A zero direction would divide by zero here.
        const double length = std::hypot(direction[0], direction[1], direction[2]);
        EXPECT_NEAR(forward.x, direction[0] / length, 1e-12);
        EXPECT_NEAR(forward.y, direction[1] / length, 1e-12);
        EXPECT_NEAR(forward.z, direction[2] / length, 1e-12);
    }
}

} // namespace
