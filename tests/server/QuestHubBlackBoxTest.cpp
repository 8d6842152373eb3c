// A quest hub of a fresh world on the real server over TLS (the sample data with one start planet
// left to draw, SurfaceVisit::FixStartPlanet): a new player's start planet makes
// its quests while its first chunk is generated; the player finds the nearest quest start among
// the generated quests the server describes, beams over it, flies down, sees the quest NPC
// among the NPCs of the chunks around and is offered the quest by it. After a restart the same
// NPC stands there with the same quest, and the big chunk made no second set of quests. The
// sample confront and talk quests, which the communicator sends a player to a hub for, are then
// found generated at hubs of the planet; the player goes to the talk quest's hub, takes it and
// finds the NPC to talk to there. Between them, the quests generated at the hubs round the landing
// have objectives of every kind the sample quests use.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/QuestVisit.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace quest_hub_black_box {

using namespace QuestVisit;

class QuestHubBlackBox : public RunningServerTest {
protected:
    QuestHubBlackBox() : RunningServerTest("tessaroth-quest-hub-") {}
    void SetUp() override {
        ASSERT_TRUE(SurfaceVisit::FixStartPlanet(dir)) << "the sample data has its expected shape";
        PreparedSurfaceWorld::StartFromIt(dir);
    }
    void TearDown() override {
        Stop(kPlanetStopLimit);
        RunningServerTest::TearDown();
    }

    /// The surface visits' world, with players in the creative game mode (it beams anywhere and flies).
    void StartCreative() {
        Start({"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"});
    }
};

/// The sample confront and talk quests, which start at a hub's spawn points.
constexpr uint64_t kConfrontQuest = 106, kTalkQuest = 107;

/// The kind bit of a quest entity that says it stands for a main objective of its quest.
constexpr uint64_t kObjectiveEntity = 0x4;

/// How far from the first landing the hubs a new player meets there lie, at most (world units): a
/// big chunk's width.
constexpr double kRoundTheLanding = 512.0;

/// The objective kinds of the sample quests, each with the objective types of that kind.
const std::vector<std::pair<std::string, std::set<std::string>>> kObjectiveKinds{
    {"kill", {"KillNpcs", "KillNpcsTerrainObject", "KillSpecies"}},
    {"confront", {"ConfrontNpcs"}},
    {"interact", {"InteractNpcs", "InteractNpcsTerrainObject", "InteractSpecies"}},
    {"talk", {"TalkToNpcs", "TalkToNpcsTerrainObject"}},
    {"model", {"CollectItemFromModel", "InteractModel", "InteractModelTerrainObject"}},
    {"location", {"ReachLocation", "UseItemAtLocation"}},
    {"event", {"Event"}},
    {"encounter", {"DefeatEncounter"}},
    {"loot", {"GetLootFromEncounter", "CollectItemDrop", "CollectItemDropTerrainObject"}},
};

/// The objective types of every quest definition of the quest file at `path`, by quest id: the
/// "Type" of each "objective" element of the quest (its entities are no objectives). None when
/// the file does not load.
std::map<uint64_t, std::set<std::string>> ObjectiveTypesOf(const std::filesystem::path& path) {
    std::map<uint64_t, std::set<std::string>> types;
    pugi::xml_document document;
    if (!document.load_file(path.c_str()))
        return types;
    for (const pugi::xml_node quest : document.child("quests").children("quest")) {
        std::set<std::string>& of = types[quest.attribute("ID").as_ullong()];
        for (const pugi::xml_node objective : quest.children("objective"))
            of.insert(objective.attribute("Type").as_string());
    }
    return types;
}

/// Each objective kind of kObjectiveKinds that a quest generated on the planet the player's ship
/// is parked at has, with the nearest placed entity of such a quest to `place`: the quest's
/// generated id and definition and the entity's distance (units).
struct KindAt_t {
    uint64_t generatedId = 0, questId = 0;
    double distance = 0;
};
std::map<std::string, KindAt_t> KindsOnPlanet(const std::map<uint64_t, GeneratedQuest_t>& quests, const Aboard_t& home,
                                              const std::map<uint64_t, std::set<std::string>>& types,
                                              const std::array<double, 2>& place) {
    std::map<std::string, KindAt_t> found;
    for (const Start_t& placed : QuestVisit::EntitiesOnPlanet(quests, home, ~uint64_t(0))) {
        const uint64_t definition = quests.at(placed.generatedId).questId;
        const auto of = types.find(definition);
        if (of == types.end())
            continue;
        const auto middle = placed.Middle();
        const double distance = std::hypot(middle[0] - place[0], middle[1] - place[1]);
        for (const auto& [kind, kindTypes] : kObjectiveKinds) {
            const bool has = std::any_of(kindTypes.begin(), kindTypes.end(),
                                         [&](const std::string& type) { return of->second.contains(type); });
            const auto known = found.find(kind);
            if (has && (known == found.end() || distance < known->second.distance))
                found[kind] = {placed.generatedId, definition, distance};
        }
    }
    return found;
}

/// Where the first objective of the generated quest of `definition` nearest `place` stands on the
/// planet the player's ship is parked at: its generated id and the objective's entity, none when
/// no such quest was generated there. These quests start by the communicator, so their first
/// objective is the first thing of theirs a player meets at the hub.
std::optional<Start_t> NearestObjectiveOf(const std::map<uint64_t, GeneratedQuest_t>& quests, const Aboard_t& home,
                                          uint64_t definition, const std::array<double, 2>& place) {
    std::vector<Start_t> objectives = QuestVisit::EntitiesOnPlanet(quests, home, kObjectiveEntity);
    std::erase_if(objectives, [&](const Start_t& o) {
        return o.entity.objective != 0 || quests.at(o.generatedId).questId != definition;
    });
    return QuestVisit::NearestTo(objectives, place);
}

/// Asks every NPC shown within `reach` units of `objective`'s box for its description until one
/// carries the entry of that objective (kind bit kObjectiveEntity) or the wait is over;
/// `described` lists what the NPCs asked said.
bool DescribesObjective(TestClient& client, KnownCharacters_t& known, const Start_t& objective, double reach,
                        std::string& described) {
    const auto middle = objective.Middle();
    const auto near = [&](const std::array<double, 3>& at) {
        return std::hypot(at[0] - middle[0], at[2] - middle[1]) <= reach;
    };
    std::set<uint64_t> asked;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& [id, at] : known)
            if (near(at) && asked.insert(id).second && !client.SendPacket(35, Wire().U64(id).bytes))
                return described += " (no description request sent)", false;
        ReceivedPacket_t packet;
        const EReceive got = client.Receive(packet, 1000);
        if (got == EReceive::Closed)
            return described += " (the connection closed)", false;
        if (got != EReceive::Packet)
            continue;
        NoteCharacters(packet, known);
        if (packet.type != 35 || packet.payload.size() < 40)
            continue;
        const std::optional<NpcQuests_t> npc = DecodeNpcQuests(packet.payload);
        if (!npc)
            continue;
        described += " NPC " + std::to_string(U64At(packet.payload, 32)) + " of species " +
                     std::to_string(npc->speciesId) + ":";
        for (const auto& [quest, index, kind] : npc->entries) {
            described += " (" + std::to_string(quest) + ", " + std::to_string(index) + ", " + std::to_string(kind) + ")";
            if (quest == objective.generatedId && index == objective.entity.objective && (kind & kObjectiveEntity))
                return true;
        }
    }
    described += " (" + std::to_string(asked.size()) + " NPCs asked)";
    return false;
}

TEST_F(QuestHubBlackBox, TheQuestNpcOfTheNearestHubOffersItsQuestAndStandsThereAgainAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(StartCreative());
    uint64_t id = 0;
    Start_t start;
    SeenNpc_t npc;
    std::map<uint64_t, std::vector<QuestEntity_t>> inHubBigChunk;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Seeker", "Seeker");
        ASSERT_NE(id, 0u);
        std::string why;
        Aboard_t home;
        KnownCharacters_t known;
        const auto note = [&known](const ReceivedPacket_t& p) { NoteCharacters(p, known); };
        ASSERT_TRUE(StationVisit::EnterAboard(client, id, home, why, kServerWaitMs, note)) << why;
        // The planet's first chunk: its big chunk and the block around it are generated, quests
        // and hubs included. The characters of the chunks around it are told of meanwhile.
        // A loaded machine may take longer than one wait for a new planet's first big chunks.
        bool answered = false;
        for (int round = 0; round < 3 && !answered; ++round)
            answered = SurfaceVisit::AwaitChunkFromAboard(client, home, SurfaceVisit::kContentPlace, kServerWaitMs,
                                                          note);
        ASSERT_TRUE(answered) << "the planet's first chunk";
        std::vector<Start_t> starts;
        std::map<uint64_t, GeneratedQuest_t> quests;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kServerWaitMs);
        while (starts.empty() && std::chrono::steady_clock::now() < giveUp) {
            quests = AskGeneratedQuests(client, known);
            starts = StartsOnPlanet(quests, home);
        }
        ASSERT_FALSE(starts.empty()) << quests.size() << " generated quests, none starts on the start planet ("
                                     << home.sector.x << " " << home.sector.y << " " << home.sector.z << " / "
                                     << home.object << "):\n"
                                     << Describe(quests);
        // The nearest start to the place of the first chunk.
        start = *QuestVisit::NearestTo(starts, SurfaceVisit::kContentPlace);
        inHubBigChunk = QuestsInBigChunk(quests, start.BigChunkX(), start.BigChunkZ());

        bool offered = false;
        const std::optional<SeenNpc_t> seen =
            VisitQuestNpc(client, home, start.Middle(), start.generatedId, kReach, known, offered, why);
        ASSERT_TRUE(seen) << why << " (quest " << start.generatedId << " of definition "
                          << quests[start.generatedId].questId << ")";
        npc = *seen;
        EXPECT_TRUE(offered) << "the quest's state sent with the NPC's description";
        EXPECT_LE(std::hypot(npc.position[0] - start.Middle()[0], npc.position[2] - start.Middle()[1]), kReach);
    }
    Stop(kPlanetStopLimit);

    ASSERT_NO_FATAL_FAILURE(StartCreative());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    LogIn(client, "Seeker");
    std::string why;
    Aboard_t home;
    // The chunks the character left in view come back into view while it enters.
    KnownCharacters_t known;
    ASSERT_TRUE(StationVisit::EnterAboard(client, id, home, why, kServerWaitMs,
                                          [&known](const ReceivedPacket_t& p) { NoteCharacters(p, known); }))
        << why;
    bool offered = false;
    const std::optional<SeenNpc_t> again =
        VisitQuestNpc(client, home, start.Middle(), start.generatedId, kReach, known, offered, why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(again->quests.speciesId, npc.quests.speciesId) << "the same NPC";
    EXPECT_EQ(again->quests.entries, npc.quests.entries) << "with the same quests";
    EXPECT_LE(std::hypot(again->position[0] - start.Middle()[0], again->position[2] - start.Middle()[1]), kReach);
    EXPECT_TRUE(offered);
    // The hub's big chunk kept its quests and made no second set of them. Quests that came later
    // may reach into it: a neighbour's quest places its parts in the big chunks around its own.
    // The server answers the asks on several workers, and the latency answer that closes a round
    // may overtake some of them: asked again until every quest seen before came or the wait is
    // over (a quest lost with the restart then shows as missing below).
    std::map<uint64_t, GeneratedQuest_t> now;
    const auto allCame = [&] {
        return std::all_of(inHubBigChunk.begin(), inHubBigChunk.end(),
                           [&](const auto& entry) { return now.contains(entry.first); });
    };
    for (const auto askedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
         !allCame() && std::chrono::steady_clock::now() < askedUntil;)
        now.merge(AskGeneratedQuests(client, known));
    const std::map<uint64_t, std::vector<QuestEntity_t>> after =
        QuestsInBigChunk(now, start.BigChunkX(), start.BigChunkZ());
    for (const auto& [id, entities] : inHubBigChunk) {
        const auto kept = after.find(id);
        ASSERT_NE(kept, after.end()) << "quest " << id << " is still there";
        EXPECT_EQ(kept->second, entities) << "quest " << id << " kept its parts";
    }
    for (const auto& [id, entities] : after) {
        if (inHubBigChunk.contains(id))
            continue;
        for (const auto& [earlier, parts] : inHubBigChunk)
            EXPECT_FALSE(now[id].questId == now[earlier].questId && entities == parts)
                << "quest " << id << " repeats quest " << earlier;
    }

    // The sample confront and talk quests are generated at hubs of the start planet: the player
    // is sent there by the communicator and meets their first objectives' NPCs. It takes the talk
    // quest there.
    std::map<uint64_t, GeneratedQuest_t> quests = now;
    std::optional<Start_t> confront, talk;
    for (const auto askedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);;) {
        confront = NearestObjectiveOf(quests, home, kConfrontQuest, SurfaceVisit::kContentPlace);
        talk = NearestObjectiveOf(quests, home, kTalkQuest, SurfaceVisit::kContentPlace);
        if ((confront && talk) || std::chrono::steady_clock::now() >= askedUntil)
            break;
        quests.merge(AskGeneratedQuests(client, known));
    }
    // The hubs round the landing offer, between their quests, every objective kind of the sample
    // quests: each kind has a quest generated there, with its parts standing on the planet.
    const std::map<uint64_t, std::set<std::string>> types = ObjectiveTypesOf(dir / "data" / "quests.xml");
    ASSERT_FALSE(types.empty()) << "the quest definitions of the server's data";
    std::map<std::string, KindAt_t> kinds;
    for (const auto askedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);;) {
        kinds = KindsOnPlanet(quests, home, types, SurfaceVisit::kContentPlace);
        if (kinds.size() == kObjectiveKinds.size() || std::chrono::steady_clock::now() >= askedUntil)
            break;
        quests.merge(AskGeneratedQuests(client, known));
    }
    for (const auto& [kind, kindTypes] : kObjectiveKinds) {
        const auto at = kinds.find(kind);
        EXPECT_NE(at, kinds.end()) << "no quest generated on the start planet has an objective of the kind " << kind
                                   << " (" << quests.size() << " generated quests):\n"
                                   << Describe(quests);
        if (at != kinds.end()) {
            EXPECT_LE(at->second.distance, kRoundTheLanding)
                << "the nearest quest with an objective of the kind " << kind << ", generated quest "
                << at->second.generatedId << " of definition " << at->second.questId << ", stands "
                << at->second.distance << " units from the landing";
        }
    }
    ASSERT_TRUE(confront && talk) << "the confront quest " << (confront ? "was" : "was not")
                                  << " generated at a hub of the start planet, the talk quest "
                                  << (talk ? "was" : "was not") << ":\n"
                                  << Describe(quests);
    const auto note = [&known](const ReceivedPacket_t& p) { NoteCharacters(p, known); };
    const std::optional<Aboard_t> hovering =
        StationVisit::BeamTo(client, home.sector, home.object,
                             {talk->Middle()[0], SurfaceVisit::kHighAbove, talk->Middle()[1]}, why, kServerWaitMs, note);
    ASSERT_TRUE(hovering) << "beamed over the talk quest's hub: " << why;
    ASSERT_TRUE(SurfaceVisit::Descend(client, *hovering, why, kServerWaitMs, note)) << why;
    ASSERT_TRUE(client.SendPacket(50, Wire().U64(talk->generatedId).U64(kOwnSource).bytes));
    bool accepted = false;
    ReceivedPacket_t answer;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    std::string came;
    while (!accepted && std::chrono::steady_clock::now() < giveUp &&
           client.Receive(answer, 1000) != EReceive::Closed) {
        NoteCharacters(answer, known);
        if (answer.type != 50)
            continue;
        accepted = answer.payload.size() >= 8 && U64At(answer.payload, 0) == talk->generatedId;
        if (!accepted)
            came += " " + std::to_string(answer.payload.size() >= 8 ? U64At(answer.payload, 0) : 0);
    }
    ASSERT_TRUE(accepted) << "the talk quest " << talk->generatedId << " accepted; answers for:" << came;
    // The NPC the player is to talk to stands at the hub and says so: its description carries
    // the quest's objective entry.
    std::string described;
    EXPECT_TRUE(DescribesObjective(client, known, *talk, kReach, described))
        << "an NPC within " << kReach << " units of the talk objective carries its entry; described:" << described;
}

} // namespace quest_hub_black_box
