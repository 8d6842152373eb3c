// Quest progress from a movement step: a touched quest model advances the objective its entry
// names, shares with the party members near the player, and its inventory changes are sent after
// the step; the areas of generated quests count a cell with their vertical margins.
#include "world/players/PlayerMovementQuests.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "core/Host.h"
#include "net/NetworkPeer.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"
#include "world/players/QuestMovementRuntime.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Party.h"

namespace {

using InventoryTest::TakeSent;
using Runtime = QuestMovementRuntime;

constexpr uint64_t kQuest = 40;   // a generated quest with its definition
constexpr uint64_t kGone = 41;    // a generated quest that no longer exists
constexpr uint64_t kNoAreas = 42; // a definition that takes no progress from its areas
constexpr uint64_t kSource = 3;
constexpr uint16_t kObjectives = 4;

// The quest runtime: every player has accepted every known quest with kObjectives objectives;
// an objective advances when it is asked about a touched model, with the slots and share the
// test sets. Records who advanced which objective.
struct FakeQuests final : Runtime {
    struct Advance {
        uint64_t characterId;
        uint64_t questId;
        uint16_t objective;
        bool member;
        auto operator<=>(const Advance&) const = default;
    };
    std::vector<Advance> advanced;
    std::vector<std::pair<uint64_t, uint64_t>> areaUpdates; // (character, quest)
    std::vector<Area_t> areas;
    std::vector<uint64_t> reached; // characters whose position the reach-location objectives heard
    ChangedSlots slots;
    bool share = false;

    std::optional<MovementQuest_t> FindQuest(uint64_t generatedId) override {
        if (generatedId == kQuest || generatedId == kNoAreas)
            return MovementQuest_t{generatedId + 1000, generatedId == kNoAreas};
        return std::nullopt;
    }
    uint64_t GetQuestSourceId(const Player_t&) override { return kSource; }
    void AddQuestProgress(Player_t& player, const QuestID_t& key, const ObjectiveHook& hook, ActionParts&) override {
        EXPECT_EQ(key.sourceId, kSource);
        PlayerMutex(player).AssertHeld();
        for (uint16_t i = 0; i < kObjectives; ++i)
            hook(i);
    }
    Touch_t ModelInteractedWith(Player_t& player, const QuestID_t& key, uint16_t objective, const TouchedModel_t&,
                                bool member, uint64_t, DeferredActions&) override {
        advanced.push_back({PlayerAsPeer(player).GetPlayerId(), key.questId, objective, member});
        return {true, share && !member, member ? ChangedSlots{} : slots};
    }
    void PositionReached(Player_t& player, const Terrain&, const VECTOR3<double>&, ActionParts&) override {
        reached.push_back(PlayerAsPeer(player).GetPlayerId());
    }
    std::vector<Area_t> GetAreas(const SpaceLocationKey&, int64_t, int64_t) override { return areas; }
    void UpdateQuestObjectiveProgress(Player_t& player, const QuestID_t& key, ActionParts&) override {
        areaUpdates.emplace_back(PlayerAsPeer(player).GetPlayerId(), key.questId);
    }
};

TerrainQuestSpawnInfo::NpcQuestInfo_t Entry(uint16_t objective, uint16_t flags) {
    TerrainQuestSpawnInfo::NpcQuestInfo_t e;
    e.key = objective;
    e.value = flags;
    e.text = "marker";
    return e;
}

struct MovementQuests : ::testing::Test {
    TempFolder folder{"tessaroth-movement-quests-"};
    TerrainStandIns terrainHosts;
    SharedPointer<Terrain> terrain = TestGround(folder.Path("t") + "/").Handle();
    SharedPointer<Terrain> elsewhere = TestGround(folder.Path("u") + "/", {{1, 2, 3}, 4}).Handle();
    FakeQuests quests;
    ScopedHost<Runtime> installed{quests};
    SharedPointer<Player_t> player = PlayerInWorld(7, {});

    ~MovementQuests() override { TakeSent(*player); }

    void Place(const SharedPointer<Player_t>& p, const SharedPointer<Terrain>& on, const VECTOR3<double>& at) {
        LOCK lock(PlayerMutex(*p));
        PositionOf(*p).terrain = on;
        PositionOf(*p).position = at;
    }
    // One step ending at `at` with `contacts`; the work it leaves is finished.
    void Step(const Physics::QuestContacts_t& contacts, const VECTOR3<double>& at = {10, 5, 10}) {
        MovementQuestWork_t work;
        {
            LOCK lock(PlayerMutex(*player));
            PlayerMovementQuests::AfterStep(player, *terrain, contacts, at, work);
        }
        work.Finish(player);
    }
};

TEST_F(MovementQuests, ATouchedModelAdvancesTheObjectiveItsEntryNames) {
    Place(player, terrain, {10, 5, 10});
    Physics::QuestContacts_t contacts;
    contacts[kQuest][{20, 10, 20}][2] = Entry(2, 0x04);
    contacts[kQuest][{21, 10, 20}][1] = Entry(1, 0x20);
    contacts[kQuest][{22, 10, 20}][3] = Entry(3, 0x01); // no touch flag
    contacts[kGone][{23, 10, 20}][0] = Entry(0, 0x04);  // its generated quest is gone
    contacts[kNoAreas][{}];                             // no cell touched
    Step(contacts);
    EXPECT_EQ(quests.advanced, (std::vector<FakeQuests::Advance>{{7, kQuest, 2, false}, {7, kQuest, 1, false}}));
}

// The inventory changes of an objective reach the player after the step.
TEST_F(MovementQuests, ChangedSlotsAreSentAfterTheStep) {
    Place(player, terrain, {10, 5, 10});
    quests.slots = {{0, 3}};
    Physics::QuestContacts_t contacts;
    contacts[kQuest][{20, 10, 20}][0] = Entry(0, 0x04);
    TakeSent(*player);
    Step(contacts);
    size_t sent = 0;
    for (const auto& queue : TakeSent(*player))
        sent += queue.size();
    EXPECT_GT(sent, 0u) << "the inventory update";

    quests.slots = {};
    Step(contacts);
    sent = 0;
    for (const auto& queue : TakeSent(*player))
        sent += queue.size();
    EXPECT_EQ(sent, 0u) << "nothing changed, nothing sent";
}

// Members within 40 units on the player's terrain share the touch; farther ones, those on another
// terrain and the player itself do not take it (again).
TEST_F(MovementQuests, PartyMembersNearThePlayerShareATouch) {
    SharedPointer<Party> party(new Party(5));
    const SharedPointer<Player_t> near = PlayerInWorld(8, {});
    const SharedPointer<Player_t> far = PlayerInWorld(9, {});
    const SharedPointer<Player_t> away = PlayerInWorld(10, {});
    const std::vector<SharedPointer<Player_t>> members{player, near, far, away};
    for (const SharedPointer<Player_t>& p : members) {
        party->members[PlayerAsPeer(*p).GetPlayerId()].player = p;
        LOCK lock(PlayerMutex(*p));
        SocialOf(*p).party = party;
    }
    Place(player, terrain, {10, 5, 10});
    Place(near, terrain, {49, 5, 10});
    Place(far, terrain, {10, 5, 51});
    Place(away, elsewhere, {10, 5, 10});
    quests.share = true;
    Physics::QuestContacts_t contacts;
    contacts[kQuest][{20, 10, 20}][2] = Entry(2, 0x04);
    Step(contacts);
    EXPECT_EQ(quests.advanced, (std::vector<FakeQuests::Advance>{{7, kQuest, 2, false}, {8, kQuest, 2, true}}));
    for (const SharedPointer<Player_t>& p : members) {
        LOCK lock(PlayerMutex(*p));
        SocialOf(*p).party = {};
        TakeSent(*p);
    }
    party->members.clear();
}

TEST(MovementQuestAreas, TheVerticalRangeIsWidenedBySixCellsBelowAndTwoAbove) {
    const VECTOR3<int64_t> min{10, 20, 30};
    const VECTOR3<uint32_t> size{4, 5, 6};
    struct Case {
        VECTOR3<int64_t> cell;
        bool inside;
    };
    for (const Case& c : std::initializer_list<Case>{{{10, 20, 30}, true},
                                                     {{13, 24, 35}, true},
                                                     {{10, 14, 30}, true},  // 6 below
                                                     {{10, 13, 30}, false}, // 7 below
                                                     {{10, 26, 30}, true},  // min.y + size.y + 1
                                                     {{10, 27, 30}, false}, // min.y + size.y + 2
                                                     {{9, 20, 30}, false},
                                                     {{14, 20, 30}, false},
                                                     {{10, 20, 29}, false},
                                                     {{10, 20, 36}, false}})
        EXPECT_EQ(PlayerMovementQuests::IsInsideArea(min, size, c.cell), c.inside)
            << c.cell.x << "," << c.cell.y << "," << c.cell.z;
    // Origins at the ends of the range do not wrap around.
    EXPECT_FALSE(PlayerMovementQuests::IsInsideArea({INT64_MAX - 1, 0, 0}, {4, 1, 1}, {INT64_MIN, 0, 0}));
    EXPECT_TRUE(PlayerMovementQuests::IsInsideArea({INT64_MIN, INT64_MIN, 0}, {4, 1, 1}, {INT64_MIN, INT64_MIN, 0}));
}

// The cell of the new position (twice each coordinate, truncated) is looked up in the areas; a
// quest whose definition takes no area progress, or that is gone, gives none.
TEST_F(MovementQuests, AreasHoldingTheNewCellGiveProgress) {
    Place(player, terrain, {10, 5, 10});
    quests.areas = {{{20, 10, 20}, {2, 2, 2}, kQuest}, {{0, 0, 0}, {1, 1, 1}, kQuest},
                    {{20, 10, 20}, {2, 2, 2}, kNoAreas}, {{20, 10, 20}, {2, 2, 2}, kGone}};
    Step({}, {10.4, 5.9, 10.9}); // cell (20, 11, 21)
    EXPECT_EQ(quests.areaUpdates, (std::vector<std::pair<uint64_t, uint64_t>>{{7, kQuest}}));
    Step({}, {1e300, 5.9, 10.9}); // no cell: in no area
    EXPECT_EQ(quests.areaUpdates.size(), 1u);
    EXPECT_TRUE(quests.advanced.empty());
}

} // namespace
