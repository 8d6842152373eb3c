// The tour of the sample world (the README's "Playing" section) on one real server over TLS: a new
// settler wakes aboard its ship, crafts a Birch dowel from the planks it starts with, comes down
// on its start planet beside the sample dungeon, goes through the dungeon's portal into a run of
// its own, where followers fill its group and the warden's guard stands at the hall's spawn point,
// walks up to the guard and strikes it, which engages the warden's encounter, and, logged out
// inside, comes back outside at the door; then it beams to the quest hub nearest the ground the
// world laid out first, whose quest NPC offers its quest, and takes the quest. Each step is a
// named check with the packets it waits for; a step that fails ends the tour, since the next one
// starts where it ended. The world is the one the setup test of the surface black boxes laid out
// (PreparedSurfaceWorld.h), on a server whose players start in the creative game mode, which
// beams (SurfaceVisit.h says why: the ground's height is the server's to know).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DungeonVisit.h"
#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/QuestVisit.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace tour_black_box {

using namespace DungeonVisit;

// data/professions.xml: two Birch planks (item 41) make one Birch dowel (item 751), Woodworking.
constexpr uint64_t kDowelRecipe = 1;
constexpr uint64_t kDowel = 751;
constexpr uint64_t kWoodworking = 1;
// data/abilities.xml: the settlers' blade strikes (ability 1, 3 units' reach).
constexpr uint64_t kStrike = 1;
constexpr double kStrikeReach = 2.0;
// The code (type 13) that tells the players of a run its encounter engaged.
constexpr uint32_t kEngaged = 2100;

class TourBlackBox : public RunningServerTest {
protected:
    TourBlackBox() : RunningServerTest("tessaroth-tour-") {}
    void TearDown() override {
        Stop(kPlanetStopLimit);
        std::cout << "tour steps held:";
        for (const std::string& name : held_)
            std::cout << " " << name;
        std::cout << "\n";
        RunningServerTest::TearDown();
    }

    /// Runs the step `name`, which waits for `packets`, unless an earlier step failed; true when
    /// it held.
    bool Step(const std::string& name, const std::string& packets, const std::function<void()>& body) {
        if (HasFailure())
            return false;
        SCOPED_TRACE("tour step \"" + name + "\", waiting for " + packets);
        const auto start = std::chrono::steady_clock::now();
        body();
        if (HasFailure())
            return false;
        held_.push_back(name);
        std::cout << "tour step \"" << name << "\" held after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms\n";
        return true;
    }

private:
    std::vector<std::string> held_;
};

TEST_F(TourBlackBox, ANewSettlerCraftsLandsPullsTheVaultsGuardAndTakesAHubsQuest) {
    ASSERT_TRUE(SurfaceVisit::FixStartPlanet(dir)) << "the sample data has its expected shape";
    PreparedSurfaceWorld::StartFromIt(dir);
    ASSERT_NO_FATAL_FAILURE(Start({"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"}));

    std::vector<DungeonRecord_t> dungeons;
    std::optional<ClientMovement::Place_t> fire;
    const auto collect = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 116)
            if (std::optional<DungeonRecord_t> record = DecodeDungeonRecord(packet.payload))
                dungeons.push_back(*record);
        if (const std::optional<ClientMovement::Place_t> shown = FireShownInARun(packet))
            fire = shown;
    };
    uint64_t id = 0;
    StationVisit::Aboard_t home;
    std::optional<StationVisit::Aboard_t> landed;
    std::optional<DungeonRecord_t> dungeon;
    Passage_t passage;
    uint64_t guard = 0;
    ClientMovement::Place_t guardAt{};
    std::pair<ClientMovement::Place_t, uint32_t> standing;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        Step("created aboard its ship", "the login (type 13), the new character (type 17), the entry (code 23) and its placing aboard (type 80)",
             [&] {
                 id = LogInAndCreate(client, "Wanderer", "Wanderer");
                 ASSERT_NE(id, 0u);
                 std::string why;
                 ASSERT_TRUE(StationVisit::EnterAboard(client, id, home, why, kServerWaitMs)) << why;
             });
        Step("crafted a Birch dowel", "the cast bar (type 40), the skill (type 61) and the dowel (type 20)", [&] {
            ASSERT_TRUE(client.SendPacket(44, ClientRequests::StartCrafting(kDowelRecipe, 1)));
            ReceivedPacket_t cast, skill;
            ASSERT_EQ(client.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
            ASSERT_GE(cast.payload.size(), 8u);
            EXPECT_EQ(U64At(cast.payload, 0), kDowelRecipe);
            ASSERT_EQ(client.ReceiveType(61, skill, kServerWaitMs), EReceive::Packet);
            ASSERT_GE(skill.payload.size(), 18u);
            EXPECT_EQ(U64At(skill.payload, 8), kWoodworking);
            EXPECT_GT(skill.payload[16] << 8 | skill.payload[17], 0) << "the woodworking skill rose";
            EXPECT_EQ(ClientRequests::ReceiveItem(client, kDowel, kServerWaitMs), 1u) << "the dowel arrives";
        });
        Step("landed beside the vault",
             "the ground's chunk (type 3) from aboard, the beam's placing on the planet (type 80) and the "
             "dungeons' records (type 116)",
             [&] { LandBeside(client, home, collect, dungeons, landed, dungeon); });
        Step("through the vault's portal", "the dungeon's notice (type 99) and a placing in its run (type 80)", [&] {
            passage = BeamIntoPortal(client, *landed, dungeon->portal, collect);
            EXPECT_TRUE(passage.notice) << "the dungeon's notice";
            ASSERT_NE(passage.instanceId, kOpenWorld) << "placed in the dungeon's run";
        });
        Step("followed, and the guard at its spawn point",
             "the run's characters (type 34), their descriptions (type 35) and the hall's fire (type 94)", [&] {
                 std::map<uint64_t, ClientMovement::Place_t> places;
                 const std::map<uint64_t, uint64_t> seen = WatchNpcs(
                     client, id, passage,
                     [&](const std::map<uint64_t, uint64_t>& ais) { return Followed(ais) && Guarded(ais) && fire; },
                     collect, &places, &standing);
                 EXPECT_EQ(FollowerRoles(seen), kLoneGroupsFollowers) << "a tank, a healer and two damage dealers";
                 ExpectTheGuardAtItsSpawnPoint(seen, places, fire);
                 for (const auto& [npc, ai] : seen)
                     if (ai == kGuardAi)
                         guard = npc, guardAt = places.at(npc);
             });
        // What the fight shows: codes (type 13) and the damage records (type 24) of the guard.
        std::vector<uint32_t> codes;
        std::vector<DamageRecord_t> hits;
        const auto watch = [&](const ReceivedPacket_t& packet) {
            if (packet.type == 13)
                if (const std::optional<uint32_t> code = ErrorCodeOf(packet))
                    codes.push_back(*code);
            if (const std::optional<DamageRecord_t> hit = DecodeDamageRecord(packet); hit && hit->target == guard)
                hits.push_back(*hit);
            collect(packet);
        };
        const auto seenCode = [&](uint32_t code) { return std::ranges::find(codes, code) != codes.end(); };
        const auto struck = [&] {
            return std::ranges::any_of(hits, [&](const DamageRecord_t& h) { return h.caster == id && h.source == kStrike; });
        };
        // Strikes the guard about once a second (a strike in its cooldown is refused) until
        // `done` or the wait is over, reporting where the player stands.
        const auto fight = [&](const std::function<bool()>& done, int waitMs) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            ReceivedPacket_t packet;
            while (!done() && std::chrono::steady_clock::now() < giveUp) {
                EXPECT_TRUE(client.SendPacket(36, Wire().U64(kStrike).U64(guard).U8(1).bytes));
                EXPECT_TRUE(ClientMovement::ReportAt(client, standing.first, standing.second));
                const auto round = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
                while (!done() && std::chrono::steady_clock::now() < round) {
                    const EReceive got = client.Receive(packet, 200);
                    ASSERT_NE(got, EReceive::Closed);
                    if (got != EReceive::Packet)
                        continue;
                    if (packet.type == 80) {
                        if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload))
                            standing = {m->position, m->sequence};
                    } else {
                        watch(packet);
                    }
                }
            }
        };
        const auto codesText = [&] {
            std::string text;
            for (const uint32_t code : codes)
                text += std::to_string(code) + " ";
            return text;
        };
        Step("pulled the guard, and the warden's encounter engaged",
             "the steps' corrections (type 80), the strike's damage record (type 24) and the engagement (code 2100)",
             [&] {
                 ASSERT_TRUE(WalkNear(client, standing.first, standing.second, guardAt, kStrikeReach, kServerWaitMs, watch))
                     << "walked up to the guard; stands at " << standing.first[0] << " " << standing.first[2];
                 fight([&] { return struck() && seenCode(kEngaged); }, kServerWaitMs);
                 EXPECT_TRUE(struck()) << "the strike hit the guard";
                 EXPECT_TRUE(seenCode(kEngaged)) << "codes seen: " << codesText();
             });
    }
    uint64_t hubQuest = 0; // the generated quest the nearest hub offers
    // Logged out inside, the player comes back to the open world at the door it entered by.
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    Step("back outside at the door", "the login (type 13) and the placing in the open world (type 80)", [&] {
        std::string came;
        ASSERT_TRUE(LogInAfterLeaving(again, "Wanderer", came)) << "logged in again; came: " << came;
        const std::optional<std::vector<uint8_t>> placing = EnterAfterLeaving(again, id, came);
        const std::optional<tools::PlayerMovement_t> entered =
            placing ? tools::DecodePlayerMovement(*placing) : std::nullopt;
        ASSERT_TRUE(entered) << "entered and placed; came: " << came;
        EXPECT_EQ(entered->instanceId, kOpenWorld) << "outside the run";
        EXPECT_EQ(entered->locationIndex, landed->object) << "on the planet it left";
        EXPECT_LT(std::hypot(entered->position[0] - dungeon->portal[0], entered->position[2] - dungeon->portal[2]),
                  kBesideTheDoor)
            << "beside the door";
    });
    Step("offered a quest at the nearest hub",
         "the generated quests' descriptions (type 49), the characters about the quest's start (type 34), their "
         "descriptions (type 35) and the quest's state (type 51)",
         [&] {
             QuestVisit::KnownCharacters_t known;
             std::vector<QuestVisit::Start_t> starts;
             std::map<uint64_t, QuestVisit::GeneratedQuest_t> quests;
             const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
             while (starts.empty() && std::chrono::steady_clock::now() < giveUp) {
                 quests = QuestVisit::AskGeneratedQuests(again, known);
                 starts = QuestVisit::StartsOnPlanet(quests, home);
             }
             ASSERT_FALSE(starts.empty()) << quests.size() << " generated quests, none starts on the start planet";
             // The nearest start to the ground the prepared world laid out first.
             const QuestVisit::Start_t start = *QuestVisit::NearestTo(starts, SurfaceVisit::kContentPlace);
             bool offered = false;
             std::string why;
             const std::optional<QuestVisit::SeenNpc_t> npc = QuestVisit::VisitQuestNpc(
                 again, home, start.Middle(), start.generatedId, QuestVisit::kReach, known, offered, why);
             ASSERT_TRUE(npc) << why;
             EXPECT_TRUE(offered) << "the quest's state sent with the NPC's description";
             hubQuest = start.generatedId;
         });
    Step("took the hub's quest", "the acceptance (type 50) of the quest", [&] {
        ASSERT_TRUE(again.SendPacket(50, Wire().U64(hubQuest).U64(QuestVisit::kOwnSource).bytes));
        ReceivedPacket_t answer;
        bool accepted = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
        while (!accepted && std::chrono::steady_clock::now() < giveUp &&
               again.ReceiveType(50, answer, kServerWaitMs) == EReceive::Packet)
            accepted = answer.payload.size() >= 8 && U64At(answer.payload, 0) == hubQuest;
        EXPECT_TRUE(accepted) << "quest " << hubQuest << " accepted";
    });
}

} // namespace tour_black_box
