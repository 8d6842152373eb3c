// A player's achievements in play: the progress packet, the parts a visiting player sends its
// home server, the level event and the planet and station visits.
#include <gtest/gtest.h>

#include <optional>

#include "core/Host.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/ItemPackets.h"
#include "rules/Achievement.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerAchievements.h"
#include "world/players/PlayerQuestEvents.h"

namespace {

constexpr uint64_t kVisitor = 0x77; // the character's id on its home server

// The achievements of the tests and the universe's answer to what a visited object is.
struct Achievements_f : ::testing::Test, AchievementVisitHost, PlayerQuestEventHost {
    Achievements_f() {
        folder.Put("achievements.xml", R"(<achievements><category>
            <achievement ID="1"><objective Count="2"><event Name="PlanetVisited"/></objective>
                                <objective><event Name="PlanetTypeVisited:4"/></objective></achievement>
            <achievement ID="2"><objective><event Name="SpaceStationVisited"/></objective></achievement>
            <achievement ID="3"><objective><event Name="Character.Level" MinValue="1"/></objective></achievement>
            <achievement ID="4"><objective><event Name="Character.Level" MinValue="10"/></objective></achievement>
          </category></achievements>)");
        EXPECT_TRUE(Achievement::Initialize(folder.Dir().string() + "/"));
    }
    ~Achievements_f() override { Achievement::ClearAll(); }

    std::optional<uint64_t> VisitedObjectType(const SpaceLocationKey& location, EVisitedObject kind) override {
        if (location.y == 9)
            return std::nullopt; // no object there
        return kind == EVisitedObject::Planet ? std::optional<uint64_t>(4) : std::optional<uint64_t>(8);
    }

    // The quests hear every visit of an object the universe knows, with its kind and type.
    void ItemCrafted(const SharedPointer<Player_t>&, uint64_t, uint16_t,
                     std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void MarkCompletedQuests(Player_t&) override {}
    void NamedEvent(const SharedPointer<Player_t>&, const std::string&, std::string_view,
                    std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void SpaceObjectVisited(Player_t&, const SpaceLocationKey& location, int32_t kind, uint64_t typeId,
                            std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {
        questVisits.push_back({location.y, uint64_t(kind), typeId});
    }
    std::vector<std::array<uint64_t, 3>> questVisits; // (object index, kind, type)

    static SharedPointer<Player_t> MakePlayer(uint64_t homeId = Player_t::kNone) {
        SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), homeId));
        player->characterId = 9;
        return player;
    }
    // The progress packets the player was sent (header, elements), and the number of atomic
    // actions (type 115) beside them.
    struct Sent_t {
        std::vector<std::array<uint64_t, 3>> headers;
        std::vector<uint32_t> elementCounts;
        std::vector<std::array<uint64_t, 2>> lastElements;
        size_t atomicActions = 0;
    };
    static Sent_t Sent(Player_t& player) {
        Sent_t sent;
        const auto queues = InventoryTest::TakeSent(player);
        for (const SharedPointer<NetworkPacket>& packet : queues[2]) {
            if (auto* progress = dynamic_cast<NetworkPacketAchievementProgress*>(packet.get())) {
                sent.headers.push_back(progress->headerValues);
                sent.elementCounts.push_back(progress->elementCount);
                sent.lastElements.push_back(progress->values);
            } else if (packet->header.type == 115) {
                ++sent.atomicActions;
            }
        }
        return sent;
    }

    TempFolder folder{"tessaroth-achievements-"};
    ScopedHost<AchievementVisitHost> host{*this};
    ScopedHost<PlayerQuestEventHost> questHost{*this};
};

// A player stored here hears the objectives that moved and sends no parts; a visitor's progress
// also becomes one part per achievement with the records of the moved objectives, appended to
// the caller's list or, without one, sent home at once.
TEST_F(Achievements_f, ProgressReachesTheClientAndAVisitorsHomeServer) {
    SharedPointer<Player_t> home = MakePlayer();
    {
        LOCK lock(home->GetMutex());
        home->progress.achievements[1].groups[1][0] = {0, 0, 0, 0, 0, 0, 0, 1};
        AtomicPlayerActionParts parts;
        PlayerAchievements::RaiseEvent(home, "PlanetVisited", "P1", 0, {}, 0, &parts);
        EXPECT_TRUE(parts.empty()) << "nothing to tell a home server";
    }
    Sent_t sent = Sent(*home);
    ASSERT_EQ(sent.headers.size(), 1u);
    EXPECT_EQ(sent.headers[0], (std::array<uint64_t, 3>{9, 1, 0})) << "one of two planets: not earned";
    EXPECT_EQ(sent.elementCounts[0], 1u) << "only the objective that moved";
    EXPECT_EQ(sent.lastElements[0], (std::array<uint64_t, 2>{0, 1}));
    EXPECT_EQ(sent.atomicActions, 0u);

    SharedPointer<Player_t> visitor = MakePlayer(kVisitor);
    {
        LOCK lock(visitor->GetMutex());
        visitor->progress.achievements[1].groups[1][0] = {0, 0, 0, 0, 0, 0, 0, 1};
        AtomicPlayerActionParts parts;
        PlayerAchievements::RaiseEvent(visitor, "PlanetVisited", "P1", 0, {}, 0, &parts);
        PlayerAchievements::RaiseEvent(visitor, "PlanetVisited", "P2", 0, {}, 0, &parts);
        ASSERT_EQ(parts.size(), 2u);
        auto* last = dynamic_cast<PlayerActionAddAchievementProgress*>(parts[1].get());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->achievementId, 1u);
        EXPECT_NE(last->value, 0u) << "the second planet earns it: the stamp travels";
        EXPECT_EQ(last->value, visitor->progress.achievements[1].value);
        ASSERT_EQ(last->groups.size(), 1u) << "the moved objective only";
        EXPECT_EQ(last->groups.at(0), visitor->progress.achievements[1].groups.at(0));

        PlayerAchievements::RaiseEvent(visitor, "SpaceStationVisited", "S", 0, {}, 0, nullptr);
    }
    sent = Sent(*visitor);
    EXPECT_EQ(sent.headers.size(), 3u);
    EXPECT_EQ(sent.atomicActions, 1u) << "with a list the caller sends it; without one the part goes home at once";
    ClearSendQueues(*visitor);
}

// The level event carries the character's level: a level-1 character earns the level-1
// achievement, not the level-10 one.
TEST_F(Achievements_f, TheLevelEventCarriesTheLevel) {
    SharedPointer<Player_t> player = MakePlayer();
    SetTestLevel(*player, 1);
    {
        LOCK lock(player->GetMutex());
        player->HandleAchievementEvent("Character.Level");
        EXPECT_NE(player->progress.achievements[3].value, 0u);
        EXPECT_FALSE(player->progress.achievements.contains(4));
    }
    const Sent_t sent = Sent(*player);
    ASSERT_EQ(sent.headers.size(), 1u);
    EXPECT_EQ(sent.headers[0][1], 3u);
}

// A planet counts once per object, for the visit and for its type; a station is not a planet; a
// location without an object counts nothing. The login report names each achievement in
// progress.
TEST_F(Achievements_f, VisitsCountEachPlanetOnce) {
    SharedPointer<Player_t> player = MakePlayer();
    const SpaceLocationKey first{{1, -2, 3}, 5}, second{{1, -2, 3}, 6}, nothing{{0, 0, 0}, 9};
    LOCK lock(player->GetMutex());
    player->VisitsPlanet(first);
    player->VisitsPlanet(first);
    player->VisitsPlanet(nothing);
    AchievementProgress_t& record = player->progress.achievements[1];
    EXPECT_EQ(record.GetEventCount(0, 0), 1u) << "the same planet twice";
    EXPECT_EQ(record.GetEventCount(1, 0), 1u) << "its type";
    EXPECT_EQ(PlayerAchievements::VisitKey(first).size(), 32u);
    player->VisitsPlanet(second);
    EXPECT_EQ(record.GetEventCount(0, 0), 2u);
    EXPECT_NE(record.value, 0u) << "two planets and the type: earned";
    player->VisitsSpaceStation(first);
    EXPECT_EQ(player->progress.achievements[2].GetEventCount(0, 0), 1u);
    EXPECT_EQ(questVisits, (std::vector<std::array<uint64_t, 3>>{{5, 2, 4}, {5, 2, 4}, {6, 2, 4}, {5, 5, 8}}))
        << "the quests hear every visit of a known object (they keep their own list) and none of an unknown one";

    Sent(*player);
    Player_t::SendAchievementProgress(player);
    const Sent_t login = Sent(*player);
    ASSERT_EQ(login.headers.size(), 2u);
    EXPECT_EQ(login.headers[0], (std::array<uint64_t, 3>{9, 1, record.value}));
    EXPECT_EQ(login.elementCounts[0], 2u);
    EXPECT_EQ(login.headers[1][1], 2u);
}

} // namespace
