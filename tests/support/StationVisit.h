#pragma once
// A player's way from its ship onto a space station of its start sector (or of a neighbouring
// one), where the station's guard stands: the route of the black-box tests that fight an NPC on
// the real server. On a server whose players start in the creative game mode, which beams
// anywhere, the player finds the station as a real client does (by generating the sectors from
// the world's seed), beams into the station's hall beside the guard's marker and comes to rest
// there. The station's interior is read from its prepared file, so the hall is there at once.
//
// The sample guard is a friend of the settlers; a test that fights it first has its copy of the
// game data put another species of the raiders' faction at the guard's marker.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Host.h"
#include "tests/support/ClientMovement.h"
#include "tests/support/ClientRequests.h"
#include "tools/TestClient.h"
#include "universe/Sector.h"
#include "universe/ShipTerrainFile.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"

namespace StationVisit {

using ClientRequests::ErrorCodeOf;
using ClientRequests::U64At;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;

/// The world's seed; its stations are found by generating its sectors.
inline constexpr uint64_t kStationSeed = 4242;
/// The raiders' faction of the sample data: hostile to the settlers.
inline constexpr uint64_t kRaiderFaction = 2;
/// The station's file and the marker its guard stands at (tools/shipterr/station-small.txt).
inline constexpr const char* kStationFile = "station_small";
inline constexpr const char* kGuardMarker = "Entrance";

/// The whole text of `path`.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void WriteAll(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// In the game data at `data`: the station's spawn at the guard's marker makes species
/// `speciesId` of the raiders' faction, with AI definition `aiId`, instead of the guard (a spawn
/// that names no AI gets the default one, which uses no abilities). False when the spawn was not
/// found.
inline bool PutRaiderAtStation(const std::filesystem::path& data, uint64_t speciesId, uint64_t aiId) {
    const std::filesystem::path file = data / "planettypes.xml";
    std::string text = ReadAll(file);
    const std::regex spawn(R"re(<npcSpawn NpcID="\d+" Faction="\d+"([^>]*SpawnName="))re" + std::string(kGuardMarker) +
                           "\"");
    if (!std::regex_search(text, spawn))
        return false;
    text = std::regex_replace(text, spawn,
                              "<npcSpawn NpcID=\"" + std::to_string(speciesId) + "\" AI=\"" +
                                  std::to_string(aiId) + "\" Faction=\"" +
                                  std::to_string(kRaiderFaction) + "\"$1" + kGuardMarker + "\"");
    WriteAll(file, text);
    return true;
}

/// In the game data at `data`: the settlers learn the abilities `names` at level 1 as well.
inline bool GrantSettlers(const std::filesystem::path& data, const std::vector<std::string>& names) {
    const std::filesystem::path file = data / "characters.xml";
    std::string text = ReadAll(file);
    const std::string anchor = "<ability Name=\"Mend\" MinLevel=\"1\" AutoFill=\"true\"/>";
    const size_t at = text.find(anchor);
    if (at == std::string::npos)
        return false;
    std::string added;
    for (const std::string& name : names)
        added += "\n    <ability Name=\"" + name + "\" MinLevel=\"1\" AutoFill=\"true\"/>";
    text.insert(at + anchor.size(), added);
    WriteAll(file, text);
    return true;
}

/// In the game data at `data`: the station's hall fills its whole chunk, 64 units on a side, with
/// the guard's marker and the docking door where the small station has them (the small hall is
/// narrower than an NPC's leash). Written by the project's tool for ship terrain files; false
/// when it failed.
inline bool WidenStationHall(const std::filesystem::path& data) {
    const std::filesystem::path description = data / "station-wide.txt";
    WriteAll(description, R"(volume     Hull       0  0  0 128 16 128
centre     Centre    30  2 30   4  4   4
character  Entrance  30  2  8   2  4   2  +z
opening    Dock      24  2  0  16  8   8  -z
fill 0x20000001    0  1   0 128  1 128
fill 0x20000001    0 15   0 128  1 128
fill 0x20000001    0  2   0   1 13 128
fill 0x20000001  127  2   0   1 13 128
fill 0x20000001    0  2 127 128 13   1
fill 0x20000001    0  2   0  24 13   1
fill 0x20000001   40  2   0  88 13   1
fill 0x20000001   24 10   0  16  5   1
)");
    const std::string command = std::string("/usr/bin/python3 '") + TESSAROTH_SOURCE_DIR +
                                "/tools/shipterr/make-shipterr.py' '" + description.string() + "' '" +
                                (data / kStationFile).string() + "' >/dev/null 2>&1";
    const bool written = std::system(command.c_str()) == 0;
    std::filesystem::remove(description);
    return written;
}

/// The sector's objects as the server makes them: a station wherever generation offers one
/// (its type does not change which objects a sector holds).
class AnyStationPicks final : public SpaceTypePickHost {
public:
    PlanetTypeKey_t PickPlanetType(uint64_t, double) override { return {}; }
    std::optional<StationPick_t> PickSpaceStationType(uint64_t, double) override { return StationPick_t{}; }
    double GetPlanetTypeWeight(uint64_t, const PlanetTypeKey_t& type) override {
        return type == PlanetTypeKey_t{} ? 1.0 : 0.0;
    }
};

/// The first station of sector `sector` or, when it has none, of the nearest of its neighbours
/// that has one, in the world of `seed`: its sector and index.
inline std::optional<std::pair<VECTOR3<int64_t>, uint64_t>> FindStation(const VECTOR3<int64_t>& sector, uint64_t seed) {
    AnyStationPicks picks;
    ScopedHost<SpaceTypePickHost> installed(picks);
    std::vector<VECTOR3<int64_t>> around{sector};
    for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dz = -1; dz <= 1; ++dz)
                if (dx != 0 || dy != 0 || dz != 0)
                    around.push_back({sector.x + dx, sector.y + dy, sector.z + dz});
    for (const VECTOR3<int64_t>& at : around) {
        Sector generated(at);
        generated.Generate(0, seed);
        for (const auto& object : generated.GetObjects())
            if (object->GetSpaceObjectType() == SPACEOBJECT_SPACESTATION)
                return std::pair{at, object->GetID()};
    }
    return std::nullopt;
}

/// Where the guard's marker stands on the station's terrain, in world units (the middle of its
/// footprint, on its floor), read from the station's file in `data`.
inline std::optional<std::array<double, 3>> GuardPlace(const std::filesystem::path& data) {
    std::ifstream in(data / kStationFile, std::ios::binary);
    ShipTerrainHeader_t header;
    if (!in || !ReadShipTerrainHeader(in, header))
        return std::nullopt;
    std::map<std::string, ShipTerrainPoint> points;
    ReadShipTerrainRecords(in, header, points);
    const auto found = points.find(kGuardMarker);
    if (found == points.end())
        return std::nullopt;
    const VECTOR3<double> at = found->second.StandingPosition();
    return std::array<double, 3>{at.x, at.y, at.z};
}

/// Where a character stands once placed: its terrain's location and place, and the sequence
/// its next report takes.
struct Aboard_t {
    VECTOR3<int64_t> sector{};
    uint64_t object = 0;
    ClientMovement::Place_t at{};
    uint32_t sequence = 0;
};

/// Waits for a packet of `type`, handing every other one to `other` (when set).
inline bool Await(TestClient& client, int32_t type, ReceivedPacket_t& out, int waitMs,
                  const std::function<void(const ReceivedPacket_t&)>& other) {
    while (client.Receive(out, waitMs) == EReceive::Packet) {
        if (out.type == type)
            return true;
        if (other)
            other(out);
    }
    return false;
}

/// Enters the world with `characterId` and spawns aboard its ship; where it stands and the
/// sector and index of the planet the ship is parked at (`home`). Failure messages go to `why`;
/// every packet the entry does not read goes to `other` (when set).
inline std::optional<Aboard_t> EnterAboard(TestClient& client, uint64_t characterId, Aboard_t& home, std::string& why,
                                           int waitMs, const std::function<void(const ReceivedPacket_t&)>& other = {}) {
    if (!client.SendPacket(16, ClientRequests::EnterWorld(characterId)))
        return why = "no world entry sent", std::nullopt;
    bool parked = false;
    ReceivedPacket_t packet;
    while (client.Receive(packet, waitMs) == EReceive::Packet) {
        if (other)
            other(packet);
        const std::vector<uint8_t>& p = packet.payload;
        // A ship (type 45): its owner, its state (0 parked at a space object), where it is.
        if (packet.type == 45 && p.size() >= 69 && U64At(p, 8) == characterId && (p[16] & 7) == 0) {
            home.object = U64At(p, 29);
            home.sector = {int64_t(U64At(p, 45)), int64_t(U64At(p, 53)), int64_t(U64At(p, 61))};
            parked = true;
        }
        if (packet.type == 13 && ErrorCodeOf(packet) == 23u)
            break;
    }
    if (!parked)
        return why = "the entry showed no parked ship of the character's", std::nullopt;
    const auto expect = [&](int32_t type, ReceivedPacket_t& out) {
        return other ? Await(client, type, out, waitMs, other) : client.ReceiveType(type, out, waitMs) == EReceive::Packet;
    };
    ReceivedPacket_t movement;
    if (!expect(80, movement))
        return why = "no placing aboard", std::nullopt;
    const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(movement.payload);
    if (!placed || !client.SendPacket(8, ClientRequests::ChunkRequestAt(movement.payload)) || !expect(8, packet))
        return why = "no chunk or spawn aboard", std::nullopt;
    // Placed on a planet (a character that left the world there), the client loads the chunks
    // around it too, as a real one does: the beam's ground test reads the columns beside the
    // player, and one in a chunk not loaded counts as solid to the top.
    if (movement.payload.size() >= 32 && U64At(movement.payload, 24) < SpaceShip::kFirstShipId)
        for (const std::vector<uint8_t>& request : ClientRequests::ChunkRequestsAround(movement.payload))
            if (!client.SendPacket(8, request))
                return why = "no chunk request sent", std::nullopt;
    if (!client.SendPacket(25, Wire().U32(2).bytes) || !expect(30, packet))
        return why = "no chunk or spawn aboard", std::nullopt;
    Aboard_t aboard;
    aboard.at = placed->position;
    aboard.sequence = placed->sequence;
    if (!ClientMovement::SettleAtRest(client, aboard.sequence, aboard.at, waitMs, other))
        return why = "never at rest aboard", std::nullopt;
    return aboard;
}

/// The beam's refusals: in combat, below the ground.
inline constexpr uint32_t kBeamInCombat = 1200, kBeamBelowGround = 1203;
/// The beam's cast as the client sees it: its bar (type 40) and its end (type 123) carry this
/// cast id (as NPCs' casts do, whose bars have the NPC-caster flag); a step that breaks a cast
/// sends character event 7 (type 43).
inline constexpr uint32_t kBeamCastId = 0xFFFFFFFF;
inline constexpr int32_t kBeginCast = 40, kAbortCast = 123, kCharacterEvent = 43;
inline constexpr uint8_t kCastInterrupted = 7, kCasterNpc = 0x10;

/// Beams the player (in a mode that beams anywhere) to `place` on the terrain of `object` in
/// `sector`: the ten-second beam cast, then the placing there (type 80 naming that location).
/// Loads the chunk it lands in, spawns there and comes to rest. Where it then stands; every
/// other packet that arrived on the way goes to `other`.
inline std::optional<Aboard_t> BeamTo(TestClient& client, const VECTOR3<int64_t>& sector, uint64_t object,
                                      const std::array<double, 3>& place, std::string& why, int waitMs,
                                      const std::function<void(const ReceivedPacket_t&)>& other) {
    const std::vector<uint8_t> beam = Wire()
                                          .I64(sector.x)
                                          .I64(sector.y)
                                          .I64(sector.z)
                                          .U64(object)
                                          .U64(std::bit_cast<uint64_t>(place[0]))
                                          .U64(std::bit_cast<uint64_t>(place[1]))
                                          .U64(std::bit_cast<uint64_t>(place[2]))
                                          .U64(0)
                                          .bytes;
    ReceivedPacket_t packet, movement;
    bool arrived = false;
    // The beam is refused while the player is in combat, and while the ground around the player
    // stands above it (a chunk not loaded yet counts as solid to the top, as right after an entry
    // on a planet): refused, it is asked for again a second later. A beam whose cast never began,
    // was interrupted, or ended without a placing following is asked for again too, and said so:
    // the server drops those without a refusal.
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::milliseconds(waitMs);
    // A request the server dropped shows no cast within a few seconds; a placing may follow a
    // cast's end late on a loaded machine, and an early second request would beam twice.
    constexpr auto kSilence = std::chrono::seconds(5), kAfterCast = std::chrono::seconds(15);
    std::optional<Clock::time_point> again = Clock::now();
    int asked = 0, begun = 0, ended = 0, interrupted = 0;
    std::string refusals;
    const auto tally = [&] {
        return "asked " + std::to_string(asked) + " times; casts begun " + std::to_string(begun) + ", ended " +
               std::to_string(ended) + ", interrupted " + std::to_string(interrupted) + "; refusals:" +
               (refusals.empty() ? std::string(" none") : refusals);
    };
    while (!arrived && Clock::now() < giveUp) {
        if (again && Clock::now() >= *again) {
            if (asked > 0)
                std::fprintf(stderr, "[beam] asked again (%s)\n", tally().c_str());
            if (!client.SendPacket(39, beam))
                return why = "no beam request sent", std::nullopt;
            ++asked;
            // Nothing within the silence: the request was dropped without a cast.
            again = Clock::now() + kSilence;
        }
        const EReceive got = client.Receive(packet, 1000);
        if (got == EReceive::Closed)
            break;
        if (got != EReceive::Packet)
            continue;
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 80) {
            arrived = p.size() >= 32 &&
                      VECTOR3<int64_t>{int64_t(U64At(p, 0)), int64_t(U64At(p, 8)), int64_t(U64At(p, 16))} == sector &&
                      U64At(p, 24) == object;
            if (arrived)
                movement = packet;
            continue;
        }
        if (packet.type == kBeginCast && p.size() >= 37 && ClientRequests::U32At(p, 32) == kBeamCastId &&
            !(p[36] & kCasterNpc)) {
            // The cast runs its ten seconds; its end or its interruption says what follows.
            ++begun;
            again.reset();
        } else if (packet.type == kAbortCast && p.size() >= 4 && ClientRequests::U32At(p, 0) == kBeamCastId) {
            ++ended;
            again = Clock::now() + kAfterCast;
        } else if (packet.type == kCharacterEvent && !p.empty() && p[0] == kCastInterrupted) {
            ++interrupted;
            again = Clock::now() + std::chrono::seconds(1);
        } else if (packet.type == 13) {
            const uint32_t code = ErrorCodeOf(packet).value_or(0);
            refusals += " " + std::to_string(code);
            if (code == kBeamInCombat || code == kBeamBelowGround)
                again = Clock::now() + std::chrono::seconds(1);
        }
        if (other)
            other(packet);
    }
    if (!arrived)
        return why = "never placed on the station (" + tally() + ")", std::nullopt;
    const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(movement.payload);
    if (!placed || !client.SendPacket(8, ClientRequests::ChunkRequestAt(movement.payload)) ||
        !Await(client, 8, packet, waitMs, other) || !client.SendPacket(25, Wire().U32(2).bytes) ||
        !Await(client, 30, packet, waitMs, other))
        return why = "no chunk or spawn on the station", std::nullopt;
    Aboard_t aboard{sector, object, placed->position, placed->sequence};
    if (!ClientMovement::SettleAtRest(client, aboard.sequence, aboard.at, waitMs, other))
        return why = "never at rest on the station", std::nullopt;
    return aboard;
}

} // namespace StationVisit
