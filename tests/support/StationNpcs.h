#pragma once
// A settler's visit to an NPC that a test's copy of the game data puts at the guard's marker of
// the station in the start sector (see StationVisit.h for the way there): the black-box tests
// of trade, repair and training at an NPC, which no client reaches on a planet of the sample
// world. The visitor beams into the hall beside the marker and waits until it is shown the NPC.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/StationVisit.h"

namespace StationNpcs {

using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;

/// An NPC on the ground as the chunks in view show it (type 34).
inline constexpr uint16_t kNpcInView = 0x0C03;
/// The settlers' faction of the sample data.
inline constexpr uint64_t kSettlerFaction = 1;

/// In the game data at `data`: the station's spawn at the guard's marker makes species
/// `speciesId` of `faction`, with AI definition `aiId`, instead of the guard. False when the spawn
/// was not found.
inline bool PutNpcAtStation(const std::filesystem::path& data, uint64_t speciesId, uint64_t aiId, uint64_t faction) {
    const std::filesystem::path file = data / "planettypes.xml";
    std::string text = StationVisit::ReadAll(file);
    const std::regex spawn(R"re(<npcSpawn NpcID="\d+" Faction="\d+"([^>]*SpawnName="))re" +
                           std::string(StationVisit::kGuardMarker) + "\"");
    if (!std::regex_search(text, spawn))
        return false;
    text = std::regex_replace(text, spawn,
                              "<npcSpawn NpcID=\"" + std::to_string(speciesId) + "\" AI=\"" + std::to_string(aiId) +
                                  "\" Faction=\"" + std::to_string(faction) + "\"$1" + StationVisit::kGuardMarker +
                                  "\"");
    StationVisit::WriteAll(file, text);
    return true;
}

/// In the data file `file`: the first `from` becomes `to`. False when there is none.
inline bool ReplaceIn(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = StationVisit::ReadAll(file);
    const size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    StationVisit::WriteAll(file, text);
    return true;
}

/// Where the visitor stands and the NPC it was shown.
struct Visit_t {
    StationVisit::Aboard_t at;
    tools::CharacterPosition_t npc;
};

/// Enters the world with `characterId` (a character of the logged-in account, aboard its ship),
/// beams into the station's hall `away` units from the guard's marker (game data in `data`,
/// world of seed `seed`) and waits until an NPC on the ground is shown. Failure messages go to
/// `why`.
inline std::optional<Visit_t> VisitStationNpc(TestClient& client, uint64_t characterId,
                                              const std::filesystem::path& data, uint64_t seed, double away,
                                              std::string& why, int waitMs) {
    StationVisit::Aboard_t home;
    if (!StationVisit::EnterAboard(client, characterId, home, why, waitMs))
        return std::nullopt;
    // The start sector changes from run to run: its station, or the nearest neighbour's.
    const std::optional<std::pair<VECTOR3<int64_t>, uint64_t>> station = StationVisit::FindStation(home.sector, seed);
    if (!station)
        return why = "no station in or around the start sector", std::nullopt;
    const std::optional<std::array<double, 3>> marker = StationVisit::GuardPlace(data);
    if (!marker)
        return why = "no guard marker in the station's file", std::nullopt;
    std::optional<tools::CharacterPosition_t> npc;
    const auto seen = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 34)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if (e.flags == kNpcInView && e.characterId != characterId)
                    npc = e;
    };
    const std::array<double, 3> place{(*marker)[0], (*marker)[1], (*marker)[2] + away};
    const std::optional<StationVisit::Aboard_t> aboard =
        StationVisit::BeamTo(client, station->first, station->second, place, why, waitMs, seen);
    if (!aboard)
        return std::nullopt;
    ReceivedPacket_t packet;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!npc && std::chrono::steady_clock::now() < until && client.Receive(packet, 1000) != EReceive::Closed)
        seen(packet);
    if (!npc)
        return why = "no NPC was shown at the marker", std::nullopt;
    return Visit_t{*aboard, *npc};
}

/// Hands the packets that arrive to `take` until it answers true; false when `waitMs` passed
/// first.
inline bool ReadUntil(TestClient& client, int waitMs, const std::function<bool(const ReceivedPacket_t&)>& take) {
    ReceivedPacket_t packet;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < until) {
        const EReceive got = client.Receive(packet, 1000);
        if (got == EReceive::Closed)
            return false;
        if (got == EReceive::Packet && take(packet))
            return true;
    }
    return false;
}

} // namespace StationNpcs
