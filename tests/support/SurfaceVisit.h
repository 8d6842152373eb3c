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
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/support/StationVisit.h"

namespace SurfaceVisit {

using StationVisit::Aboard_t;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;

/// The world's seed of the surface visits. It fixes the universe; which planet a new character
/// starts at is drawn anew on every run, unless the world's data leaves only one to draw
/// (`FixStartPlanet`).
inline constexpr uint64_t kSurfaceSeed = 4242;

/// The planet type `FixStartPlanet` adds: the sample start planet's type under another id.
inline constexpr uint64_t kFixedStartType = 2;
/// The one start planet of a world of kSurfaceSeed whose data `FixStartPlanet` changed: its
/// sector and object index.
inline constexpr std::array<int64_t, 3> kFixedStartSector{0, 0, 0};
inline constexpr uint64_t kFixedStartObject = 3743;

/// Writes `text` as the whole of the file `p`.
inline bool WriteText(const std::filesystem::path& p, const std::string& text) {
    std::FILE* file = std::fopen(p.string().c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

/// Makes the start planet of a world of kSurfaceSeed certain, in the copy of the game data in
/// the server folder `dir` (see MakeServerFolder): the start planet is drawn among the level-1
/// planets of the species' start types in the first sectors of a walk in random order, and the
/// sample data offers hundreds of them. This adds a copy of the sample start planet's type
/// (type 0: same biomes and content) as type kFixedStartType, rare enough that of the first
/// shell's level-1 planets only the one whose type draw comes closest to 1 takes it, and makes
/// it the sample species' only start type. The universe's layout does not change (the type draw
/// is one per planet whatever the types), only which planets are of the new type. False when
/// the data does not have the expected shape.
inline bool FixStartPlanet(const std::filesystem::path& dir) {
    const std::filesystem::path types = dir / "data" / "planettypes.xml";
    const std::filesystem::path species = dir / "data" / "characters.xml";
    std::string typesText = ReadText(types), speciesText = ReadText(species);
    // The draw u in [0, 1] takes the last type (the highest id) when u > S / (S + p), with S the
    // other types' probabilities and p the new one's: a share p / (S + p) of 0.0015 puts that
    // bound at 0.9985. Of the first shell's level-1 planets of this seed the best draw is 0.99990,
    // the next 0.99734. A start type's share must be at least 0.001 (else the species is refused).
    double sum = 0;
    const std::regex probability(R"re(<planetType\s[^>]*Probability="([^"]*)")re");
    for (std::sregex_iterator it(typesText.begin(), typesText.end(), probability), end; it != end; ++it)
        sum += std::abs(std::stod((*it)[1].str()));
    const std::string startType = "<planetType ID=\"0\"";
    const size_t from = typesText.find(startType);
    const size_t to = typesText.find("</planetType>", from);
    const size_t close = typesText.rfind("</PlanetTypes>");
    if (sum <= 0 || from == std::string::npos || to == std::string::npos || close == std::string::npos || close < to)
        return false;
    std::string copy = typesText.substr(from, to + 13 - from);
    char weight[64];
    std::snprintf(weight, sizeof weight, "Probability=\"%.17g\"", sum * 0.0015 / (1 - 0.0015));
    copy = std::regex_replace(copy, std::regex(R"re(Probability="[^"]*")re"), weight, std::regex_constants::format_first_only);
    copy.replace(0, startType.size(), "<planetType ID=\"" + std::to_string(kFixedStartType) + "\"");
    typesText.insert(close, "  " + copy + "\n");

    const size_t own = speciesText.find("<playableSpecies ID=\"100\"");
    const size_t habitat = speciesText.find("<habitat>", own);
    const size_t habitatEnd = speciesText.find("</habitat>", habitat);
    if (own == std::string::npos || habitat == std::string::npos || habitatEnd == std::string::npos)
        return false;
    speciesText.replace(habitat, habitatEnd + 10 - habitat,
                        "<habitat><planetType ID=\"" + std::to_string(kFixedStartType) + "\"/></habitat>");
    return WriteText(types, typesText) && WriteText(species, speciesText);
}

/// A height over every hill of the sample start planet (world units; its ground lies a few
/// hundred units up).
inline constexpr double kHighAbove = 700.0;
/// The middle of the big chunk (512, 1024) of the start planet (world units, x and z). On the
/// planet FixStartPlanet leaves it holds roads, structures, trees, caves and script objects.
inline constexpr std::array<double, 2> kContentPlace{768.0, 1280.0};
/// Where a creative player lands beside the sample dungeon of the start planet (world units, x
/// and z): in the big chunk (1536, 1024), which holds the dungeon whose portal stands at about
/// (1994, 1458), the nearest to this place, in the same chunk: the chunks around the landing are
/// those the dungeon's run stands on. They reach into the big chunk (2048, 1024): a landing here
/// makes both big chunks centres.
inline constexpr std::array<double, 2> kVaultPlace{2000.0, 1440.0};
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

/// How long the answers must keep giving one place before the ground is taken to hold the
/// player: right after a beam the server may keep a player in place for a moment (while the
/// terrain around it joins), which two equal answers alone cannot tell from ground.
inline constexpr std::chrono::seconds kHeldFor{3};

/// From where the player hovers, flies straight down until the answers give one place for
/// kHeldFor: the ground holds it there. Where it rests; nothing when an answer did not come
/// (`why` says what failed). Every other packet goes to `other`.
inline std::optional<Aboard_t> Descend(TestClient& client, Aboard_t at, std::string& why, int waitMs,
                                       const std::function<void(const ReceivedPacket_t&)>& other) {
    std::optional<ClientMovement::Place_t> before;
    std::optional<std::chrono::steady_clock::time_point> heldSince;
    for (int round = 0, moved = 0; moved < kDescentRounds; ++round) {
        if (!ReportDown(client, at.at, at.sequence))
            return why = "no descent report sent", std::nullopt;
        if (round == 0)
            continue; // the first of a run of far claims is let pass unanswered
        ReceivedPacket_t movement;
        if (!ClientMovement::AwaitClaimAnswer(client, [&] { return ReportDown(client, at.at, at.sequence); }, movement,
                                              waitMs, other))
            return why = "no answer to a descent report", std::nullopt;
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(movement.payload);
        if (!m)
            return why = "an undecodable answer to a descent report", std::nullopt;
        at.sequence = m->sequence;
        at.at = m->position;
        const auto now = std::chrono::steady_clock::now();
        if (before && *before == m->position) {
            if (!heldSince)
                heldSince = now;
            if (now - *heldSince >= kHeldFor) {
                // Held: one report where it stands ends the run of far claims.
                if (!ClientMovement::ReportAt(client, at.at, at.sequence))
                    return why = "no report where it stands", std::nullopt;
                return at;
            }
        } else {
            heldSince.reset();
            ++moved;
        }
        before = m->position;
    }
    return why = "still falling after every descent report", std::nullopt;
}

/// How many answer waits the first chunk of a new planet may take: its generation loads 169 big
/// chunks and runs 605 step jobs, minutes under the sanitizers on a loaded machine.
inline constexpr int kFirstChunkWaits = 10;

/// From aboard the ship, asks for the planet's chunk at `place` until it answers (type 8): the
/// planet joins the player's terrains in the background after the entry, a request before that
/// goes unanswered, and the first chunk of a new planet takes its generation's time (up to
/// kFirstChunkWaits answer waits). Every other packet goes to `other`.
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
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstChunkWaits * int64_t(waitMs));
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
