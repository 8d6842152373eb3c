#pragma once
// A player's way to the quests a planet generated: the generated quests the server describes
// (type 49) and where they start, and the visit to a hub's quest NPC that offers one (its
// description, type 35, with the quest's entry, and the quest's state, type 51). The black boxes
// of the quest hub and the tour of the sample world walk it on the fixed start planet.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunningServerTest.h"
#include "tests/support/StationVisit.h"
#include "tests/support/SurfaceVisit.h"

namespace QuestVisit {

using StationVisit::Aboard_t;

/// The generated ids asked for: far more than a few big chunks of the sample data make.
inline constexpr uint64_t kAskedIds = 256;
inline constexpr uint64_t kOwnSource = ~uint64_t(0);
/// An entity's flag that says it starts its quest, and the kind bit of an NPC's quest entry that
/// says it offers the quest.
inline constexpr uint64_t kStartsQuest = 0x1;
inline constexpr uint16_t kOffersQuest = 0x1;
inline constexpr uint8_t kLatencyReport = 28;
inline constexpr uint32_t kLatencyAnswer = 3;
/// How far from the start's box its NPC may be found: it walks about where it spawned.
inline constexpr double kReach = 64.0;
/// A big chunk is 1,024 cells (512 units) wide.
inline constexpr int64_t kBigChunkCells = 1024;

/// One placed thing of a generated quest as its description (type 49) gives it.
struct QuestEntity_t {
    uint64_t objective = 0;
    std::array<int64_t, 3> sector{};
    uint64_t object = 0;
    std::array<int64_t, 3> position{}; ///< minimum corner, cells
    std::array<uint32_t, 3> size{};
    uint64_t flags = 0;
    friend bool operator==(const QuestEntity_t&, const QuestEntity_t&) = default;
};
struct GeneratedQuest_t {
    uint64_t generatedId = 0;
    uint64_t questId = 0;
    std::vector<QuestEntity_t> entities;
    friend bool operator==(const GeneratedQuest_t&, const GeneratedQuest_t&) = default;
};

using ClientRequests::U32At;
inline uint16_t U16At(const std::vector<uint8_t>& p, size_t at) { return uint16_t(p[at] << 8 | p[at + 1]); }

/// The description's head (ids, level, entity and pre-quest counts) and its entities: 100 bytes
/// each, 16 more with flag 0x80000 and 24 more with flag 0x40000. Nothing when it is cut short.
inline std::optional<GeneratedQuest_t> DecodeQuestInfo(const std::vector<uint8_t>& p) {
    if (p.size() < 40)
        return std::nullopt;
    GeneratedQuest_t quest{U64At(p, 0), U64At(p, 8), {}};
    const uint64_t count = U64At(p, 24);
    size_t at = 40;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + 100 > p.size())
            return std::nullopt;
        QuestEntity_t e;
        e.objective = U64At(p, at);
        for (size_t k = 0; k < 3; ++k) {
            e.sector[k] = int64_t(U64At(p, at + 8 + 8 * k));
            e.position[k] = int64_t(U64At(p, at + 48 + 8 * k));
            e.size[k] = U32At(p, at + 72 + 4 * k);
        }
        e.object = U64At(p, at + 32);
        e.flags = U64At(p, at + 84);
        at += 100 + ((e.flags & 0x80000) ? 16 : 0) + ((e.flags & 0x40000) ? 24 : 0);
        quest.entities.push_back(e);
    }
    return quest;
}

/// Sends the latency report and hands every packet before its answer to `take`.
inline bool UntilLatencyAnswer(TestClient& client, const std::function<void(const ReceivedPacket_t&)>& take) {
    if (!client.SendPacket(43, Wire().U8(kLatencyReport).U64(40).bytes))
        return false;
    for (;;) {
        ReceivedPacket_t packet;
        if (client.Receive(packet, kServerWaitMs) != EReceive::Packet)
            return false;
        if (packet.type == 25 && packet.payload.size() == 4 && U32At(packet.payload, 0) == kLatencyAnswer)
            return true;
        take(packet);
    }
}

/// The flags of an NPC's element of type 34 (walking or flying); NPC ids and player ids are
/// counted apart, so an NPC may have the player's id.
inline constexpr uint16_t kNpcElement = 0x0C03, kFlyingNpcElement = 0x0C02;
inline bool IsNpcElement(const tools::CharacterPosition_t& e) {
    return e.flags == kNpcElement || e.flags == kFlyingNpcElement;
}

/// The NPCs a client was told of (type 34), by id: their last position. An NPC that stands
/// still is told of once, when its chunk comes into view, so every packet counts.
using KnownCharacters_t = std::map<uint64_t, std::array<double, 3>>;
inline void NoteCharacters(const ReceivedPacket_t& packet, KnownCharacters_t& known) {
    if (packet.type == 34)
        for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
            if (IsNpcElement(e))
                known[e.characterId] = e.position;
}

/// Every generated quest among the ids 1 to kAskedIds, as the server describes them (id 0 is the
/// unique sample quest, which needs no place).
inline std::map<uint64_t, GeneratedQuest_t> AskGeneratedQuests(TestClient& client, KnownCharacters_t& known) {
    for (uint64_t id = 1; id <= kAskedIds; ++id)
        EXPECT_TRUE(client.SendPacket(49, Wire().U64(id).U64(kOwnSource).bytes));
    std::map<uint64_t, GeneratedQuest_t> quests;
    EXPECT_TRUE(UntilLatencyAnswer(client, [&](const ReceivedPacket_t& packet) {
        NoteCharacters(packet, known);
        if (packet.type == 49)
            if (std::optional<GeneratedQuest_t> quest = DecodeQuestInfo(packet.payload))
                quests[quest->generatedId] = *quest;
    })) << "no latency answer";
    return quests;
}

/// The quests and their entities, for a failure message.
inline std::string Describe(const std::map<uint64_t, GeneratedQuest_t>& quests) {
    std::string text;
    for (const auto& [id, quest] : quests) {
        text += "quest " + std::to_string(id) + " of " + std::to_string(quest.questId) + ":";
        for (const QuestEntity_t& e : quest.entities)
            text += " [" + std::to_string(e.objective) + " flags " + std::to_string(e.flags) + " at " +
                    std::to_string(e.sector[0]) + " " + std::to_string(e.sector[1]) + " " + std::to_string(e.sector[2]) +
                    " / " + std::to_string(e.object) + " cell " + std::to_string(e.position[0]) + " " +
                    std::to_string(e.position[1]) + " " + std::to_string(e.position[2]) + "]";
        text += "\n";
    }
    return text;
}

/// A quest start of a generated quest on the planet the player's ship is parked at.
struct Start_t {
    uint64_t generatedId = 0;
    QuestEntity_t entity;
    /// The middle of the start's box, world units (x, z).
    std::array<double, 2> Middle() const {
        return {0.5 * (double(entity.position[0]) + 0.5 * double(entity.size[0])),
                0.5 * (double(entity.position[2]) + 0.5 * double(entity.size[2]))};
    }
    int64_t BigChunkX() const { return entity.position[0] / kBigChunkCells; }
    int64_t BigChunkZ() const { return entity.position[2] / kBigChunkCells; }
};

/// The placed entities whose flags hold `flag` of the generated quests on the planet the
/// player's ship is parked at, each with its quest's generated id.
inline std::vector<Start_t> EntitiesOnPlanet(const std::map<uint64_t, GeneratedQuest_t>& quests, const Aboard_t& home,
                                             uint64_t flag) {
    std::vector<Start_t> found;
    for (const auto& [id, quest] : quests)
        for (const QuestEntity_t& e : quest.entities)
            if ((e.flags & flag) && e.object == home.object &&
                e.sector == std::array<int64_t, 3>{home.sector.x, home.sector.y, home.sector.z} && e.position[0] >= 0)
                found.push_back({id, e});
    return found;
}

inline std::vector<Start_t> StartsOnPlanet(const std::map<uint64_t, GeneratedQuest_t>& quests, const Aboard_t& home) {
    return EntitiesOnPlanet(quests, home, kStartsQuest);
}

/// The one of `entities` whose box's middle lies nearest `place` (x, z); none when there is none.
inline std::optional<Start_t> NearestTo(const std::vector<Start_t>& entities, const std::array<double, 2>& place) {
    std::optional<Start_t> nearest;
    double distance = std::numeric_limits<double>::max();
    for (const Start_t& e : entities) {
        const auto m = e.Middle();
        if (const double d = std::hypot(m[0] - place[0], m[1] - place[1]); d < distance)
            distance = d, nearest = e;
    }
    return nearest;
}

/// The entities of every quest that stand in big chunk (x, z), by generated id.
inline std::map<uint64_t, std::vector<QuestEntity_t>> QuestsInBigChunk(const std::map<uint64_t, GeneratedQuest_t>& quests,
                                                                 int64_t x, int64_t z) {
    std::map<uint64_t, std::vector<QuestEntity_t>> in;
    for (const auto& [id, quest] : quests)
        for (const QuestEntity_t& e : quest.entities)
            if (e.position[0] >= 0 && e.position[0] / kBigChunkCells == x && e.position[2] / kBigChunkCells == z)
                in[id].push_back(e);
    return in;
}

/// What a quest NPC's description (type 35) says: its species and its quest entries (quest,
/// index, kind).
struct NpcQuests_t {
    uint64_t speciesId = 0;
    std::set<std::tuple<uint64_t, uint16_t, uint16_t>> entries;
};
inline std::optional<NpcQuests_t> DecodeNpcQuests(const std::vector<uint8_t>& p) {
    // Location key, id, health, spawn values, flags, levels, species, AI, spawn info, master,
    // variation, interaction block and type, instance: 152 bytes; then the counted entries.
    if (p.size() < 154)
        return std::nullopt;
    NpcQuests_t npc;
    npc.speciesId = U64At(p, 71);
    const uint16_t count = U16At(p, 152);
    size_t at = 154;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 12 > p.size())
            return std::nullopt;
        const uint64_t quest = U64At(p, at);
        const uint16_t index = U16At(p, at + 8), kind = U16At(p, at + 10);
        at += 12;
        while (at < p.size() && p[at] != 0)
            ++at;
        at += 1 + ((kind & 0xC000) ? 8 : 0);
        npc.entries.emplace(quest, index, kind);
    }
    return npc;
}

/// A quest NPC as the player found it: its id, where it was shown and its description.
struct SeenNpc_t {
    uint64_t id = 0;
    std::array<double, 3> position{};
    NpcQuests_t quests;
};

/// Beams over `place` of the start planet, flies down and waits, asking every NPC shown
/// within `reach` units for its description, until one offers generated quest `generatedId`.
inline std::optional<SeenNpc_t> VisitQuestNpc(TestClient& client, const Aboard_t& home,
                                              const std::array<double, 2>& place, uint64_t generatedId,
                                              double reach, KnownCharacters_t& known, bool& offeredProgress,
                                              std::string& why) {
    std::map<uint64_t, std::array<double, 3>> shown;
    std::set<uint64_t> asked;
    std::optional<SeenNpc_t> found;
    double nearestShown = std::numeric_limits<double>::max();
    std::string described;
    const auto consider = [&](uint64_t id, const std::array<double, 3>& position) {
        const double d = std::hypot(position[0] - place[0], position[2] - place[1]);
        nearestShown = std::min(nearestShown, d);
        if (d <= reach)
            shown[id] = position;
    };
    // Those told of before the visit count too: an NPC that stands still is told of once.
    for (const auto& [id, position] : known)
        consider(id, position);
    const auto take = [&](const ReceivedPacket_t& packet) {
        NoteCharacters(packet, known);
        if (packet.type == 34)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if (IsNpcElement(e))
                    consider(e.characterId, e.position);
        if (packet.type == 35 && packet.payload.size() >= 40 && !found)
            if (const std::optional<NpcQuests_t> quests = DecodeNpcQuests(packet.payload)) {
                const auto at = shown.find(U64At(packet.payload, 32));
                if (at != shown.end())
                    described += " [" + std::to_string(std::hypot(at->second[0] - place[0], at->second[2] - place[1])) +
                                 " units away]";
                described += " NPC " + std::to_string(U64At(packet.payload, 32)) + " of species " +
                             std::to_string(quests->speciesId) + " with " + std::to_string(quests->entries.size()) +
                             " quest entries:";
                for (const auto& [quest, index, kind] : quests->entries)
                    described += " (" + std::to_string(quest) + ", " + std::to_string(index) + ", " +
                                 std::to_string(kind) + ")";
                for (const auto& [quest, index, kind] : quests->entries)
                    if (quest == generatedId && (kind & kOffersQuest)) {
                        const uint64_t id = U64At(packet.payload, 32);
                        found = SeenNpc_t{id, shown[id], *quests};
                    }
            }
        // The NPC tells a player who holds none of its quest the quest's state.
        if (packet.type == 51 && packet.payload.size() >= 16 && U64At(packet.payload, 0) == generatedId &&
            U64At(packet.payload, 8) == kOwnSource)
            offeredProgress = true;
    };
    const std::optional<Aboard_t> hovering = StationVisit::BeamTo(
        client, home.sector, home.object, {place[0], SurfaceVisit::kHighAbove, place[1]}, why, kServerWaitMs, take);
    if (!hovering)
        return std::nullopt;
    const std::optional<Aboard_t> landed = SurfaceVisit::Descend(client, *hovering, why, kServerWaitMs, take);
    if (!landed)
        return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kServerWaitMs);
    while (!(found && offeredProgress) && std::chrono::steady_clock::now() < until) {
        for (const auto& [id, position] : shown) {
            if (asked.insert(id).second && !client.SendPacket(35, Wire().U64(id).bytes))
                return why = "no description request sent", std::nullopt;
        }
        ReceivedPacket_t packet;
        const EReceive got = client.Receive(packet, 1000);
        if (got == EReceive::Closed)
            return why = "the connection closed", std::nullopt;
        if (got == EReceive::Packet)
            take(packet);
    }
    if (!found)
        why = std::to_string(shown.size()) + " characters shown near the start, none offers the quest (the nearest shown " +
              std::to_string(nearestShown) + " units away; landed at " + std::to_string(landed->at[0]) + " " +
              std::to_string(landed->at[1]) + " " + std::to_string(landed->at[2]) + ", the start's middle " +
              std::to_string(place[0]) + " " + std::to_string(place[1]) + ";" + described + ")";
    return found;
}

} // namespace QuestVisit
