// A quest hub of a fresh world on the real server over TLS (the sample data with one start planet
// left to draw, SurfaceVisit::FixStartPlanet): a new player's start planet makes
// its quests while its first chunk is generated; the player finds the nearest quest start among
// the generated quests the server describes, beams over it, flies down, sees the quest NPC
// among the NPCs of the chunks around and is offered the quest by it. After a restart the same
// NPC stands there with the same quest, and the big chunk made no second set of quests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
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
        double nearest = std::numeric_limits<double>::max();
        for (const Start_t& s : starts) {
            const auto m = s.Middle();
            const double d = std::hypot(m[0] - SurfaceVisit::kContentPlace[0], m[1] - SurfaceVisit::kContentPlace[1]);
            if (d < nearest)
                nearest = d, start = s;
        }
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
}

} // namespace quest_hub_black_box
