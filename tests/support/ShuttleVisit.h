#pragma once
// A new player's way down to its start planet by the shuttle that waits in its ship's hangar, as
// a real client goes: it finds the shuttle among the contents of the ship's chunks it is shown,
// walks up to it and boards it, lifts it off, drives it out of the hangar into space, flies it
// round the planet to over the place it wants and down until the planet takes it onto its ground,
// and gets out there. Where that place lies in the planet's frame and how far down the ground is
// the client knows as a real one does, from the planet as the world's seed generates it.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "tests/support/ClientMovement.h"
#include "tests/support/ClientRequests.h"
#include "tests/support/DungeonVisit.h"
#include "tests/support/StationVisit.h"
#include "tests/support/SurfaceVisit.h"
#include "tools/ShuttlePilot.h"
#include "tools/TestClient.h"
#include "universe/Sector.h"
#include "universe/ShipFrames.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"

namespace ShuttleVisit {

using StationVisit::Aboard_t;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;

/// How a vehicle shows among the characters in view (type 34): in a chunk's content standing or
/// in the air, and as it moves or enters a chunk in view.
inline constexpr uint16_t kVehicleShown = 0x0C05, kVehicleInAirShown = 0x0C04, kVehicleMoved = 0x0405;
/// How near the shuttle the player walks to board it (within the 8 units a vehicle is in reach).
inline constexpr double kBoardingNear = 5.0;
/// How often among the reports of a shuttle set down over the ground the client asks to get out.
inline constexpr int kLeaveEvery = 20;
/// The ship's hangar door opens astern (towards -z on the ship's terrain).
inline constexpr std::array<double, 2> kOutOfTheHangar{0.0, -1.0};

/// What `read` makes of the planet `object` of `sector` in the world of `seed`, generated as a
/// client generates it; none when it is no planet.
template <class Read>
auto ReadGeneratedPlanet(const VECTOR3<int64_t>& sector, uint64_t object, uint64_t seed, Read read)
    -> std::optional<decltype(read(std::declval<const Planet&>()))> {
    // A planet's size and place take the same draws whatever its type.
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> installed(picks);
    Sector generated(sector);
    generated.Generate(0, seed);
    const Planet* planet = AsPlanet(generated.GetObject(object));
    if (!planet)
        return std::nullopt;
    return read(*planet);
}

/// The size of the planet `object` of `sector` in the world of `seed`; none when it is no planet.
inline std::optional<tools::PlanetSize_t> PlanetSizeOf(const VECTOR3<int64_t>& sector, uint64_t object, uint64_t seed) {
    return ReadGeneratedPlanet(sector, object, seed, [](const Planet& planet) {
        return tools::PlanetSize_t{.radius = planet.GetRadius(), .atmosphere = ShipAtmosphereHeight(planet.GetRadius())};
    });
}

/// The direction in the frame of the planet `object` of `sector` (world of `seed`) over its
/// terrain's `place` (x, z): a place in the frame lands at the column of its longitude (a turn
/// over the terrain's size) and the row of its latitude (pole to pole over half the size, the
/// equator at a quarter). None when it is no planet.
inline std::optional<std::array<double, 3>> DirectionOver(const VECTOR3<int64_t>& sector, uint64_t object, uint64_t seed,
                                                          const std::array<double, 2>& place) {
    return ReadGeneratedPlanet(sector, object, seed, [&](const Planet& planet) {
        const double size = double(planet.GetPlanetData().terrainSize);
        const double longitude = 2 * std::numbers::pi * place[0] / size;
        const double latitude = (place[1] / size - 0.25) * 2 * std::numbers::pi;
        return std::array<double, 3>{std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                                     std::cos(latitude) * std::sin(longitude)};
    });
}

/// The shuttle as the client found it: its id and where it stands on the ship's terrain.
struct Shuttle_t {
    uint64_t id = 0;
    ClientMovement::Place_t at{};
};

/// The vehicles among the contents of the chunks the client was shown (type 34): aboard a new
/// character's ship, its start shuttle. `See` reads every packet of the entry.
struct VehiclesInView_t {
    std::optional<Shuttle_t> shuttle;
    /// Waits up to `waitMs` for the shuttle to show (the ship's stored vehicles enter the world
    /// after the entry), handing every packet to `other` as well. True once it showed.
    bool AwaitShuttle(TestClient& client, int waitMs, const std::function<void(const ReceivedPacket_t&)>& other) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        ReceivedPacket_t packet;
        while (!shuttle && std::chrono::steady_clock::now() < giveUp)
            if (client.Receive(packet, 1000) == EReceive::Packet) {
                See(packet);
                other(packet);
            }
        return shuttle.has_value();
    }
    void See(const ReceivedPacket_t& packet) {
        if (packet.type == 34)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if (e.flags == kVehicleShown || e.flags == kVehicleInAirShown || e.flags == kVehicleMoved)
                    shuttle = Shuttle_t{e.characterId, e.position};
    }
};

/// From where the player stands aboard (`aboard`), with the vehicle the entry showed it
/// (`seen`), walks up to it (type 80), boards it
/// (type 37, answered by its info, type 79, with the player on seat 0) and lifts it off (client
/// event 401, answered by character event 10). Where the player then is, riding it; `why` says
/// what failed. Every other packet goes to `other`.
inline std::optional<Shuttle_t> BoardAndLiftOff(TestClient& client, uint64_t characterId, Aboard_t& aboard,
                                                const VehiclesInView_t& seen, std::string& why, int waitMs,
                                                const std::function<void(const ReceivedPacket_t&)>& other) {
    if (!seen.shuttle)
        return why = "no vehicle among the contents of the ship's chunks at the entry", std::nullopt;
    std::optional<Shuttle_t> shuttle = seen.shuttle;
    if (!DungeonVisit::WalkNear(client, aboard.at, aboard.sequence, shuttle->at, kBoardingNear, waitMs, other))
        return why = "never walked up to the shuttle", std::nullopt;
    ReceivedPacket_t packet;

    if (!client.SendPacket(37, tools::EncodeBoarding(shuttle->id)))
        return why = "no boarding sent", std::nullopt;
    std::optional<tools::VehicleInfo_t> seated;
    while (!seated && client.Receive(packet, waitMs) == EReceive::Packet) {
        if (packet.type == 79)
            if (std::optional<tools::VehicleInfo_t> info = tools::DecodeVehicleInfo(packet.payload);
                info && info->vehicleId == shuttle->id && info->SeatOf(characterId)) {
                seated = info;
                continue;
            }
        other(packet);
    }
    if (!seated)
        return why = "never seated in the shuttle", std::nullopt;
    if (*seated->SeatOf(characterId) != 0)
        return why = "seated as a passenger, not at the controls", std::nullopt;

    if (!client.SendPacket(25, tools::EncodeClientEvent(tools::kTakeOffEvent)))
        return why = "no take-off sent", std::nullopt;
    while (client.Receive(packet, waitMs) == EReceive::Packet) {
        if (packet.type == 43) {
            if (tools::VehicleEventOf(packet.payload, tools::kShuttleTookOff) == shuttle->id)
                return shuttle;
            if (tools::VehicleEventOf(packet.payload, tools::kShuttleLanded) == shuttle->id)
                return why = "the take-off was refused", std::nullopt;
        }
        other(packet);
    }
    return why = "the take-off never came", std::nullopt;
}

/// Landed (`landed`, the server's placing where the shuttle set down), the client loads the
/// chunk it stands in and the ones round it and spawns (types 8 and 30), flies the shuttle down
/// onto the ground and gets out (client event 400, answered by the shuttle's info without the
/// player, type 79; asked again while the shuttle is still in the air) and comes to rest on the
/// ground. Where it then stands; `why` says what failed, up to `waitMs` for each answer.
inline std::optional<Aboard_t> GetOutOnTheGround(TestClient& client, uint64_t characterId, uint64_t shuttleId,
                                                 const ReceivedPacket_t& landed, std::string& why, int waitMs,
                                                 const std::function<void(const ReceivedPacket_t&)>& other) {
    const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(landed.payload);
    if (!placed)
        return why = "an undecodable landing", std::nullopt;
    ReceivedPacket_t packet;
    if (!client.SendPacket(8, ClientRequests::ChunkRequestAt(landed.payload)) ||
        !StationVisit::Await(client, 8, packet, waitMs, other))
        return why = "no chunk where the shuttle set down", std::nullopt;
    for (const std::vector<uint8_t>& request : ClientRequests::ChunkRequestsAround(landed.payload))
        if (!client.SendPacket(8, request))
            return why = "no chunk request sent", std::nullopt;
    if (!client.SendPacket(25, Wire().U32(2).bytes) || !StationVisit::Await(client, 30, packet, waitMs, other))
        return why = "no spawn on the ground", std::nullopt;
    // The shuttle is set down over the ground and the player may get out only once it stands (or
    // floats): the client flies it straight down and asks to get out every few reports, until
    // the shuttle's info (type 79) no longer seats the player.
    Aboard_t ground{VECTOR3<int64_t>{placed->sector[0], placed->sector[1], placed->sector[2]}, placed->locationIndex,
                    placed->position, placed->sequence};
    bool out = false;
    int refusals = 0;
    const auto watch = [&](const ReceivedPacket_t& p) {
        if (p.type == 79)
            if (std::optional<tools::VehicleInfo_t> info = tools::DecodeVehicleInfo(p.payload);
                info && info->vehicleId == shuttleId) {
                if (info->SeatOf(characterId))
                    ++refusals;
                else
                    out = true;
                return;
            }
        other(p);
    };
    const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int round = 0; std::chrono::steady_clock::now() < settleUntil && !out; ++round) {
        const auto claim = [&] { return SurfaceVisit::ReportDown(client, ground.at, ground.sequence); };
        if (!claim())
            return why = "no report sent", std::nullopt;
        if (round == 0)
            continue; // the first of a run of far claims is let pass unanswered
        if (!ClientMovement::AwaitClaimAnswer(client, claim, packet, waitMs, watch))
            return why = "no answer to a report on the ground", std::nullopt;
        if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
            ground.at = m->position;
            ground.sequence = m->sequence;
        }
        if (round % kLeaveEvery == 1 && !client.SendPacket(25, tools::EncodeClientEvent(tools::kLeaveVehicleEvent)))
            return why = "no getting out sent", std::nullopt;
    }
    if (!out)
        return why = "never out of the shuttle (" + std::to_string(refusals) + " refusals)", std::nullopt;
    if (!ClientMovement::SettleAtRest(client, ground.sequence, ground.at, waitMs, other))
        return why = "never at rest on the ground", std::nullopt;
    return ground;
}

/// Of the dungeons' records `dungeons` (type 116), the one of the planet the player stands on
/// (`landed`) whose portal lies nearest to it.
inline std::optional<DungeonVisit::DungeonRecord_t> NearestDungeon(const std::vector<DungeonVisit::DungeonRecord_t>& dungeons,
                                                                  const Aboard_t& landed) {
    std::optional<DungeonVisit::DungeonRecord_t> nearest;
    const auto distance = [&](const DungeonVisit::DungeonRecord_t& d) {
        return std::hypot(d.portal[0] - landed.at[0], d.portal[2] - landed.at[2]);
    };
    for (const DungeonVisit::DungeonRecord_t& record : dungeons)
        if (record.sector == std::array<int64_t, 3>{landed.sector.x, landed.sector.y, landed.sector.z} &&
            record.object == landed.object && (!nearest || distance(record) < distance(*nearest)))
            nearest = record;
    return nearest;
}

} // namespace ShuttleVisit
