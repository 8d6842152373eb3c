#pragma once
// What a black-box pilot reads of ships and asks of its own: the ship packet (type 45), the
// flight request (type 38) and the entry that shows the player its parked ship.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Vector.h"
#include "tests/support/ClientRequests.h"
#include "tests/support/WireBytes.h"
#include "tools/TestClient.h"

namespace ShipPackets {

/// What a ship packet (type 45) says of the ship.
struct ShipSeen_t {
    uint64_t shipId = 0, ownerId = 0, typeId = 0;
    uint8_t state = 0; // 0 at a space object, 1 on a course, 2 in free space
    SpaceLocationKey location{};
    VECTOR3<int64_t> sector{}; // of its position; zero in a packet too short to carry it
};
inline std::optional<ShipSeen_t> ReadShip(const std::vector<uint8_t>& p) {
    using ClientRequests::U64At;
    if (p.size() < 69)
        return std::nullopt;
    ShipSeen_t ship;
    ship.shipId = U64At(p, 0);
    ship.ownerId = U64At(p, 8);
    ship.state = p[16] & 7;
    ship.typeId = U64At(p, 17);
    ship.location.y = U64At(p, 29);
    ship.location.x = {int64_t(U64At(p, 45)), int64_t(U64At(p, 53)), int64_t(U64At(p, 61))};
    if (p.size() >= 117)
        ship.sector = {int64_t(U64At(p, 93)), int64_t(U64At(p, 101)), int64_t(U64At(p, 109))};
    return ship;
}

/// Type 38: fly to the object at `destination` (its index `y` may name a ship to fly at).
inline std::vector<uint8_t> FlyTo(const SpaceLocationKey& destination) {
    return Wire().I64(destination.x.x).I64(destination.x.y).I64(destination.x.z).U64(destination.y).U64(0).bytes;
}

/// Enters the world with `characterId` up to code 23 and the placing (type 80, into `movement`),
/// each awaited for up to `waitMs`: the character's own ship as the entry showed it.
inline std::optional<ShipSeen_t> EnterSeeingOwnShip(tools::TestClient& client, uint64_t characterId,
                                                    tools::ReceivedPacket_t& movement, int waitMs) {
    using tools::EReceive;
    if (!client.SendPacket(16, ClientRequests::EnterWorld(characterId)))
        return std::nullopt;
    std::optional<ShipSeen_t> own;
    tools::ReceivedPacket_t packet;
    while (client.Receive(packet, waitMs) == EReceive::Packet) {
        if (packet.type == 45)
            if (std::optional<ShipSeen_t> ship = ReadShip(packet.payload); ship && ship->ownerId == characterId)
                own = ship;
        if (packet.type == 13 && ClientRequests::ErrorCodeOf(packet) == 23u)
            break;
    }
    if (client.ReceiveType(80, movement, waitMs) != EReceive::Packet)
        return std::nullopt;
    return own;
}

/// Spawns aboard from the entry's placing `movement` (type 80 as sent), as a client does: asks
/// for the chunk it stands in (type 8) and reports the spawn (type 25), each answer awaited for
/// up to `waitMs` (types 8 and 30). The placing as decoded; nothing when an answer did not come.
inline std::optional<tools::PlayerMovement_t> SpawnAboard(tools::TestClient& client,
                                                          const tools::ReceivedPacket_t& movement, int waitMs) {
    using tools::EReceive;
    tools::ReceivedPacket_t packet;
    if (!client.SendPacket(8, ClientRequests::ChunkRequestAt(movement.payload)) ||
        client.ReceiveType(8, packet, waitMs) != EReceive::Packet || !client.SendPacket(25, Wire().U32(2).bytes) ||
        client.ReceiveType(30, packet, waitMs) != EReceive::Packet)
        return std::nullopt;
    return tools::DecodePlayerMovement(movement.payload);
}

} // namespace ShipPackets
