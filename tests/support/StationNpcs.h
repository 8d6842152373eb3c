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
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ClientRequests.h"
#include "tests/support/StationVisit.h"
#include "tests/support/WireBytes.h"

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

/// The NPC of one species among those a visitor is shown on the ground (type 34): the station
/// holds more than one NPC and they come into view in no fixed order, so each newly shown NPC is
/// asked for its description (type 35), whose species tells. An NPC not found on the visitor's
/// terrain yet (event 21) is asked again when it is shown again.
class NpcOfSpecies {
public:
    NpcOfSpecies(uint64_t speciesId, uint64_t self) : species_(speciesId), self_(self) {}

    /// Reads `packet`, asking `client` about the NPCs it shows first.
    void Take(TestClient& client, const ReceivedPacket_t& packet) {
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 34)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(p))
                if (e.flags == kNpcInView && e.characterId != self_ && firstShown_.emplace(e.characterId, e).second)
                    client.SendPacket(35, Wire().U64(e.characterId).bytes);
        if (packet.type == 35 && p.size() >= 87 && !found_) {
            const auto shown = firstShown_.find(ClientRequests::U64At(p, 32));
            if (shown != firstShown_.end() && ClientRequests::U64At(p, 71) == species_)
                found_ = shown->second;
            else if (shown != firstShown_.end())
                others_ += " " + std::to_string(ClientRequests::U64At(p, 71));
        }
        if (packet.type == 43 && p.size() >= 9 && p[0] == kUnknownNpc)
            firstShown_.erase(ClientRequests::U64At(p, 1));
    }
    /// The NPC as it was first shown, once its description named the species.
    const std::optional<tools::CharacterPosition_t>& Found() const { return found_; }
    /// For a failure's message: how many NPCs were shown and the species of the others.
    std::string Seen() const {
        return std::to_string(firstShown_.size()) + " NPCs shown, other species:" + (others_.empty() ? " none" : others_);
    }

private:
    static constexpr uint8_t kUnknownNpc = 21;
    uint64_t species_, self_;
    std::map<uint64_t, tools::CharacterPosition_t> firstShown_;
    std::optional<tools::CharacterPosition_t> found_;
    std::string others_;
};

/// Where the visitor stands and the NPC it was shown.
struct Visit_t {
    StationVisit::Aboard_t at;
    tools::CharacterPosition_t npc;
};

/// Enters the world with `characterId` (a character of the logged-in account, aboard its ship),
/// beams into the station's hall `away` units from the guard's marker (game data in `data`,
/// world of seed `seed`) and waits until the NPC of species `speciesId` is shown. Failure
/// messages go to `why`.
inline std::optional<Visit_t> VisitStationNpc(TestClient& client, uint64_t characterId, uint64_t speciesId,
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
    NpcOfSpecies npc(speciesId, characterId);
    const auto seen = [&](const ReceivedPacket_t& packet) { npc.Take(client, packet); };
    const std::array<double, 3> place{(*marker)[0], (*marker)[1], (*marker)[2] + away};
    const std::optional<StationVisit::Aboard_t> aboard =
        StationVisit::BeamTo(client, station->first, station->second, place, why, waitMs, seen);
    if (!aboard)
        return std::nullopt;
    ReceivedPacket_t packet;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!npc.Found() && std::chrono::steady_clock::now() < until && client.Receive(packet, 1000) != EReceive::Closed)
        seen(packet);
    if (!npc.Found())
        return why = "no NPC of species " + std::to_string(speciesId) + " was shown: " + npc.Seen(), std::nullopt;
    return Visit_t{*aboard, *npc.Found()};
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
