// A new player aboard its ship asks the real server over TLS to fly to another planet of its
// start sector: the client sees its ship on the course at once and, once the course has ended,
// parked at the planet it asked for. The client finds that planet as a real client does, by
// generating the sector from the world's seed.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "tests/support/RunningServerTest.h"
#include "tests/support/ShipPackets.h"
#include "tests/support/SpaceRoutes.h"

namespace flight_black_box {

constexpr uint64_t kSeed = 4242;

using ShipPackets::FlyTo;
using ShipPackets::ReadShip;
using ShipPackets::ShipSeen_t;

class FlightBlackBox : public RunningServerTest {
protected:
    FlightBlackBox() : RunningServerTest("tessaroth-flight-") {}

    void StartWithSeed() { Start({"--seed", std::to_string(kSeed)}); }
    /// The next announcement (type 45) of the ship `shipId`; nothing when none came in time.
    static std::optional<ShipSeen_t> AwaitShip(TestClient& client, uint64_t shipId) {
        ReceivedPacket_t packet;
        while (client.ReceiveType(45, packet, kServerWaitMs) == EReceive::Packet)
            if (std::optional<ShipSeen_t> ship = ReadShip(packet.payload); ship && ship->shipId == shipId)
                return ship;
        return std::nullopt;
    }
};

TEST_F(FlightBlackBox, AShipFliesToAnotherPlanetAndArrives) {
    ASSERT_NO_FATAL_FAILURE(StartWithSeed());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Pilot", "Pia");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement, packet;
    const std::optional<ShipSeen_t> own = ShipPackets::EnterSeeingOwnShip(client, id, movement, kServerWaitMs);
    ASSERT_TRUE(own) << "the entry shows the character its ship";
    ASSERT_EQ(own->state, 0) << "a new character's ship is parked at its start planet";
    // Spawned aboard: the chunk it stands in, then the spawn event.
    const std::optional<tools::PlayerMovement_t> placed = ShipPackets::SpawnAboard(client, movement, kServerWaitMs);
    ASSERT_TRUE(placed) << "spawned aboard: its chunk and the spawn event answered";

    const std::optional<uint64_t> target = SpaceRoutes::NearestOtherPlanet(own->location, kSeed);
    ASSERT_TRUE(target) << "the start sector holds a second planet";
    const SpaceLocationKey destination{own->location.x, *target};
    ASSERT_TRUE(client.SendPacket(38, FlyTo(destination)));
    const std::optional<ShipSeen_t> flying = AwaitShip(client, own->shipId);
    ASSERT_TRUE(flying) << "the ship's course";
    EXPECT_EQ(flying->state, 1);
    EXPECT_EQ(flying->location, destination) << "the course ends at the planet asked for";

    // The client keeps reporting where it stands (taking the place and sequence of each
    // correction); the report after the course's end brings the ship in, and the client, back
    // in space at the planet, sees its ship parked there. A flight to the nearest planet takes
    // well under two minutes of universe time.
    std::optional<ShipSeen_t> arrived;
    uint32_t sequence = placed->sequence;
    ClientMovement::Place_t at = placed->position;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!arrived && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_TRUE(ClientMovement::ReportAt(client, at, sequence));
        while (!arrived && client.Receive(packet, 1000) == EReceive::Packet) {
            if (packet.type == 80)
                if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                    sequence = m->sequence;
                    at = m->position;
                }
            if (packet.type == 45)
                if (std::optional<ShipSeen_t> ship = ReadShip(packet.payload);
                    ship && ship->shipId == own->shipId && ship->state == 0)
                    arrived = ship;
        }
    }
    ASSERT_TRUE(arrived) << "the ship's arrival";
    EXPECT_EQ(arrived->location, destination);
}

// A flight leads to a sector in memory or next to the ship's; one to a far sector nobody is near
// is refused without a word and without generating it, and the ship stays free for the next
// request, here to a planet of the neighbouring sector.
TEST_F(FlightBlackBox, AFarSectorIsRefusedAndANeighbouringOneFlownTo) {
    ASSERT_NO_FATAL_FAILURE(StartWithSeed());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Pilot", "Pia");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement, packet;
    const std::optional<ShipSeen_t> own = ShipPackets::EnterSeeingOwnShip(client, id, movement, kServerWaitMs);
    ASSERT_TRUE(own) << "the entry shows the character its ship";
    ASSERT_EQ(own->state, 0);

    const VECTOR3<int64_t> home = own->location.x;
    const VECTOR3<int64_t> farSector{home.x + 40, home.y, home.z}, nextSector{home.x + 1, home.y, home.z};
    const std::optional<uint64_t> farPlanet = SpaceRoutes::FirstPlanet(farSector, kSeed);
    const std::optional<uint64_t> nextPlanet = SpaceRoutes::FirstPlanet(nextSector, kSeed);
    ASSERT_TRUE(farPlanet && nextPlanet);
    ASSERT_TRUE(client.SendPacket(38, FlyTo({farSector, *farPlanet})));
    const SpaceLocationKey destination{nextSector, *nextPlanet};
    ASSERT_TRUE(client.SendPacket(38, FlyTo(destination)));

    const std::optional<ShipSeen_t> flying = AwaitShip(client, own->shipId);
    ASSERT_TRUE(flying) << "the ship's course";
    EXPECT_EQ(flying->state, 1);
    EXPECT_EQ(flying->location, destination) << "the course to the neighbouring sector, not to the far one";
}

} // namespace flight_black_box
