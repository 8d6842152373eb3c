#pragma once
// A player's way from its ship down onto the generated ground of its start planet: the route of
// the black-box tests that look at what the planet generated. The ground's height is the
// server's to know (a client builds the same terrain from the planet's seed, the test does not),
// so on a server whose players start in the creative game mode, which beams anywhere and flies,
// the player beams to a place over the planet (the beam puts it on a standing place near the
// one asked for) and flies straight down until the ground holds it. Where it then rests is on
// the generated ground beside the place asked for.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/StationVisit.h"

namespace SurfaceVisit {

using StationVisit::Aboard_t;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;

/// The world's seed of the surface visits. It fixes the universe; which planet a new character
/// starts at is drawn anew on every run.
inline constexpr uint64_t kSurfaceSeed = 4242;
/// A height over every hill of the sample start planet (world units; its ground lies a few
/// hundred units up).
inline constexpr double kHighAbove = 700.0;
/// The middle of the big chunk (512, 1024) of the start planet, which on every start planet of
/// the sample data holds roads, structures and trees (world units, x and z).
inline constexpr std::array<double, 2> kContentPlace{768.0, 1280.0};
/// Reports of the descent, at most: a fall of kHighAbove at the creative flying speed (a third
/// of a unit per report) takes fewer.
inline constexpr int kDescentRounds = 6000;

/// One step straight down: a far claim (so that the server answers with where it let the
/// player go, type 80) and a downward displacement the speed limit cuts to one step.
inline bool ReportDown(TestClient& client, const ClientMovement::Place_t& at, uint32_t sequence) {
    const tools::PositionReport_t report{.position = ClientMovement::FarFrom(at),
                                         .movement = {0.0f, -1000.0f, 0.0f},
                                         .sequence = sequence,
                                         .speedCap = 1000.0f};
    return client.SendPacket(9, tools::EncodePositionReport(report));
}

/// From where the player hovers, flies straight down until two answers in a row give one
/// place: the ground holds it there. Where it rests; nothing when an answer did not come
/// (`why` says what failed). Every other packet goes to `other`.
inline std::optional<Aboard_t> Descend(TestClient& client, Aboard_t at, std::string& why, int waitMs,
                                       const std::function<void(const ReceivedPacket_t&)>& other) {
    std::optional<ClientMovement::Place_t> before;
    for (int round = 0; round < kDescentRounds; ++round) {
        if (!ReportDown(client, at.at, at.sequence))
            return why = "no descent report sent", std::nullopt;
        if (round == 0)
            continue; // the first of a run of far claims is let pass unanswered
        ReceivedPacket_t movement;
        if (!StationVisit::Await(client, 80, movement, waitMs, other))
            return why = "no answer to a descent report", std::nullopt;
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(movement.payload);
        if (!m)
            return why = "an undecodable answer to a descent report", std::nullopt;
        at.sequence = m->sequence;
        at.at = m->position;
        if (before && *before == m->position) {
            // Held: one report where it stands ends the run of far claims.
            if (!ClientMovement::ReportAt(client, at.at, at.sequence))
                return why = "no report where it stands", std::nullopt;
            return at;
        }
        before = m->position;
    }
    return why = "still falling after every descent report", std::nullopt;
}

/// From aboard the ship, asks for the planet's chunk at `place` until it answers (type 8): the
/// planet joins the player's terrains in the background after the entry, a request before that
/// goes unanswered, and the first chunk of a new planet takes its generation's time. Every other
/// packet goes to `other`.
inline bool AwaitChunkFromAboard(TestClient& client, const Aboard_t& home, const std::array<double, 2>& place,
                                 int waitMs, const std::function<void(const ReceivedPacket_t&)>& other) {
    const std::vector<uint8_t> request = Wire()
                                             .I64(64 * int64_t(std::floor(place[0] / 64)))
                                             .I64(64 * int64_t(std::floor(place[1] / 64)))
                                             .I64(home.sector.x)
                                             .I64(home.sector.y)
                                             .I64(home.sector.z)
                                             .U64(home.object)
                                             .bytes;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * int64_t(waitMs));
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!client.SendPacket(8, request))
            return false;
        const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        ReceivedPacket_t packet;
        while (std::chrono::steady_clock::now() < retry) {
            const EReceive got = client.Receive(packet, 1000);
            if (got == EReceive::Closed)
                return false;
            if (got != EReceive::Packet)
                continue;
            if (packet.type == 8)
                return true;
            other(packet);
        }
    }
    return false;
}

/// Enters the world with `characterId` aboard its ship, beams high over `place` (x, z) of the
/// planet the ship is parked at and flies down onto its ground. Where the player then rests.
inline std::optional<Aboard_t> LandOnStartPlanet(TestClient& client, uint64_t characterId,
                                                 const std::array<double, 2>& place, std::string& why, int waitMs,
                                                 const std::function<void(const ReceivedPacket_t&)>& other) {
    Aboard_t home;
    if (!StationVisit::EnterAboard(client, characterId, home, why, waitMs))
        return std::nullopt;
    if (!AwaitChunkFromAboard(client, home, place, waitMs, other))
        return why = "the planet's chunk never answered from aboard", std::nullopt;
    const std::optional<Aboard_t> hovering = StationVisit::BeamTo(client, home.sector, home.object,
                                                                  {place[0], kHighAbove, place[1]}, why, waitMs, other);
    if (!hovering)
        return std::nullopt;
    return Descend(client, *hovering, why, waitMs, other);
}

} // namespace SurfaceVisit
