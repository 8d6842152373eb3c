// The scenario runs' records on a real world database: which run a start chooses (the player's
// own, a party member's by rank, or a new one), the record it leaves, the record a refused entry
// takes back, and the records a completion expires.
#include "world/players/store/TableScenarioInstanceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/Time.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Instances.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Member = ScenarioInstanceStore::Member_t;
constexpr uint64_t kPlayer = 20;

class ScenarioRecords : public FreshWorld {
protected:
    void SetUp() override {
        FreshWorld::SetUp();
        store.AttachTables(&tables);
    }
    void TearDown() override {
        store.AttachTables(nullptr);
        FreshWorld::TearDown();
    }
    void Add(uint64_t instanceId, uint64_t characterId, int64_t expiry, const ScenarioPlace_t& at = kPlace) {
        DatabaseWriteTransaction transaction;
        tables.instances->Insert(transaction, {instanceId, characterId, at.location.x, at.location.y, at.origin,
                                               at.name, expiry, uint8_t{0}});
        ASSERT_TRUE(transaction.Commit());
    }
    // The character's live runs of the place as (id, expiry).
    std::vector<Database::ActiveInstanceId_t> Live(uint64_t characterId, const ScenarioPlace_t& at = kPlace) {
        DatabaseTransaction transaction;
        return Database::GetActiveInstanceIDs(tables, transaction, characterId,
                                              {at.location.x, at.location.y, at.origin, at.name});
    }
    std::optional<ScenarioInstanceStore::Choice_t> Choose(std::vector<Member> members) {
        return store.ChooseRun(kPlayer, members, kPlace, now, [this] { return ++counter; });
    }

    static inline const ScenarioPlace_t kPlace{{{1, -2, 3}, 4}, {0, 0, 0}, "Scenario.700.1"};
    const int64_t now = WallClockSeconds();
    uint64_t counter = 500;
    Database::TableScenarioInstanceStore store;
};

} // namespace

// Without a party the player's own smallest live run is chosen and its record renewed; the
// members of a party lend their runs by rank (the leader's wins, among equals the highest id,
// a rank above 2 never); without any run a new id gets a record for a year.
TEST_F(ScenarioRecords, ChoosesOwnMembersOrNewRun) {
    struct Case {
        const char* what;
        std::vector<Member> members;
        uint64_t want;
        bool inserted;
    };
    Add(31, kPlayer, now + 100);
    Add(30, kPlayer, now + 50);
    Add(29, kPlayer, now - 1); // expired: never chosen
    Add(40, 21, now + 900);     // a member (rank 2)
    Add(41, 23, now + 800);     // a member of a higher id (rank 2)
    Add(50, 22, now + 700);     // the leader
    Add(60, 24, now + 600);     // a rank the walk never admits
    Add(70, kPlayer, now + 100, {{{1, -2, 3}, 4}, {0, 0, 0}, "Scenario.700.2"}); // another scenario
    for (const Case& c : std::initializer_list<Case>{
             {"alone", {}, 30, false},
             {"members", {{20, 2}, {21, 2}, {23, 2}}, 41, true},
             {"leader first", {{20, 2}, {21, 2}, {22, 0}, {23, 2}}, 50, true},
             {"rank above the bound", {{24, 3}}, 501, true},
             {"only the player", {{20, 1}}, 30, false},
         }) {
        const std::optional<ScenarioInstanceStore::Choice_t> got = Choose(c.members);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->instanceId, c.want) << c.what;
        EXPECT_EQ(got->inserted, c.inserted) << c.what;
        if (c.inserted)
            store.EraseRecords(got->instanceId, kPlayer);
    }
    // The own run was renewed to its own expiry; a member's run is joined at the member's expiry.
    EXPECT_EQ(Choose({{20, 2}, {22, 0}})->expiry, now + 700);
    std::vector<Database::ActiveInstanceId_t> live = Live(kPlayer);
    std::sort(live.begin(), live.end());
    EXPECT_EQ(live, (std::vector<Database::ActiveInstanceId_t>{{30, now + 50}, {31, now + 100}, {50, now + 700}}));
}

TEST_F(ScenarioRecords, ANewRunLivesAYearAndARefusedOneLeavesNoRecord) {
    const std::optional<ScenarioInstanceStore::Choice_t> made = Choose({});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->instanceId, 501u);
    EXPECT_EQ(made->expiry, now + ScenarioInstanceStore::kNewRunSeconds);
    EXPECT_TRUE(made->inserted);
    EXPECT_EQ(Live(kPlayer).size(), 1u);
    store.EraseRecords(501, kPlayer);
    EXPECT_TRUE(Live(kPlayer).empty());
    EXPECT_EQ(Choose({})->instanceId, 502u); // nothing left to find: the next id
}

// A completion expires the player's live records of the place and names their runs; the
// records no longer belong to the player, and another place's record is kept.
TEST_F(ScenarioRecords, CompletionExpiresThePlayersRecords) {
    Add(30, kPlayer, now + 50);
    Add(31, 21, now + 50);
    Add(70, kPlayer, now + 100, {{{1, -2, 3}, 4}, {0, 0, 0}, "Scenario.700.2"});
    EXPECT_EQ(store.ExpireRecords(kPlayer, kPlace), (std::vector<uint64_t>{30}));
    EXPECT_TRUE(Live(kPlayer).empty());
    EXPECT_EQ(Live(21).size(), 1u);
    EXPECT_EQ(Live(kPlayer, {{{1, -2, 3}, 4}, {0, 0, 0}, "Scenario.700.2"}).size(), 1u);
    EXPECT_TRUE(store.ExpireRecords(kPlayer, kPlace).empty());
}

// Without open tables nothing is chosen, so a start ends without a run.
TEST_F(ScenarioRecords, DetachedStoreChoosesNothing) {
    store.AttachTables(nullptr);
    EXPECT_FALSE(Choose({}));
    EXPECT_TRUE(store.ExpireRecords(kPlayer, kPlace).empty());
}
