// Instance records as the portal, scenario and clean-up code use them: the active lookups
// around the expiry second, the release of a character, and the sweep of expired instances.
#include "database/schema/Instances.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Database::ActiveInstance_t;
using Database::ActiveInstanceId_t;
using Database::InstancePlace_t;
constexpr int64_t kYear = Database::kInstanceSweepWindow;

int64_t gInstanceTestNow = 0;
int64_t InstanceTestClock() { return gInstanceTestNow; }

const InstancePlace_t kDungeon{{-4, 0, 9}, 3, {100, -20, 7}, "Crypt"};

class Instances : public FreshWorld {
protected:
    uint64_t Add(uint64_t instanceId, uint64_t characterId, const InstancePlace_t& place, int64_t expiry,
                 uint8_t flag = 0) {
        DatabaseWriteTransaction transaction;
        const uint64_t rowId = tables.instances->Insert(
            transaction, {instanceId, characterId, place.sector, place.objectIndex, place.entrance, place.name, expiry, flag});
        EXPECT_TRUE(transaction.Commit());
        return rowId;
    }
    std::vector<ActiveInstance_t> Active(uint64_t characterId, const InstancePlace_t& place, int64_t now) {
        gInstanceTestNow = now;
        DatabaseWriteTransaction transaction;
        return Database::GetActiveInstances(tables, transaction, characterId, place, &InstanceTestClock);
    }
    std::vector<ActiveInstanceId_t> ActiveIds(uint64_t characterId, const InstancePlace_t& place, int64_t now) {
        gInstanceTestNow = now;
        DatabaseWriteTransaction transaction;
        return Database::GetActiveInstanceIDs(tables, transaction, characterId, place, &InstanceTestClock);
    }
};

// A record is active up to the second before its expiry; the flagged one only shows in the
// lookup that returns flags; other characters, other entrances and other names never match.
TEST_F(Instances, ActiveLookupsAroundTheExpirySecond) {
    Add(1, 7, kDungeon, 1000);
    Add(2, 7, kDungeon, 1001, 1);
    Add(5, 7, kDungeon, 999);
    InstancePlace_t otherEntrance = kDungeon;
    otherEntrance.entrance.x = 101;
    InstancePlace_t otherName = kDungeon;
    otherName.name = "Scenario.4.0";
    Add(3, 7, otherEntrance, 5000);
    Add(4, 7, otherName, 5000);
    Add(6, 8, kDungeon, 5000);

    struct Case {
        int64_t now;
        std::vector<ActiveInstance_t> active;
        std::vector<ActiveInstanceId_t> ids;
    };
    const std::vector<Case> cases = {
        {998, {{0, 1000, 1}, {1, 1001, 2}, {0, 999, 5}}, {{1, 1000}, {5, 999}}},
        {999, {{0, 1000, 1}, {1, 1001, 2}}, {{1, 1000}}},
        {1000, {{1, 1001, 2}}, {}},
        {1001, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Active(7, kDungeon, c.now), c.active) << "now " << c.now;
        EXPECT_EQ(ActiveIds(7, kDungeon, c.now), c.ids) << "now " << c.now;
    }
    EXPECT_EQ(ActiveIds(7, otherName, 0), (std::vector<ActiveInstanceId_t>{{4, 5000}}));
    EXPECT_EQ(ActiveIds(8, kDungeon, 0), (std::vector<ActiveInstanceId_t>{{6, 5000}}));
}

// The expiry moves only the character's record of that instance; a released character is no
// longer found, while the record keeps its instance id for the deletion.
TEST_F(Instances, ExpiryChangeReleaseAndDeletion) {
    Add(10, 7, kDungeon, 5000);
    Add(10, 8, kDungeon, 5000);
    Add(11, 7, kDungeon, 5000);
    {
        DatabaseWriteTransaction transaction;
        Database::SetInstanceExpiry(tables, transaction, 10, 7, 9000);
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(ActiveIds(7, kDungeon, 100), (std::vector<ActiveInstanceId_t>{{10, 9000}, {11, 5000}}));
    EXPECT_EQ(ActiveIds(8, kDungeon, 100), (std::vector<ActiveInstanceId_t>{{10, 5000}}));

    gInstanceTestNow = 3000;
    {
        DatabaseWriteTransaction transaction;
        Database::ExpireInstance(tables, transaction, 10, 7, &InstanceTestClock);
        ASSERT_TRUE(transaction.Commit());
    }
    Restart();
    EXPECT_EQ(ActiveIds(7, kDungeon, 100), (std::vector<ActiveInstanceId_t>{{11, 5000}}));
    const auto released = tables.instances->FindRows<0, 1>(10, ~uint64_t{0});
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(std::get<Database::Columns::Instances::Expiry>(released.front()->columns), 3000);
    EXPECT_EQ(Database::GetExpiredInstanceIDs(tables, 3000), std::set<uint64_t>{});  // 8's record lives on

    ASSERT_TRUE(Database::DeleteInstance(tables, 10));
    Restart();
    EXPECT_TRUE(tables.instances->FindRows<0>(10).empty());
    EXPECT_EQ(tables.instances->FindRows<0>(11).size(), 1u);
}

// An instance is swept when a record expired within the year up to t and none expires within
// the year after it; both ends of both windows count.
TEST_F(Instances, SweepOfExpiredInstancesUsesTwoOneYearWindows) {
    const int64_t t = 2'000'000'000;
    Add(1, 1, kDungeon, t - kYear);      // oldest second still inside
    Add(2, 1, kDungeon, t - kYear - 1);  // too old: never swept, its folder stays
    Add(3, 1, kDungeon, t);
    Add(4, 1, kDungeon, t + 1);
    Add(5, 1, kDungeon, t - 10);
    Add(5, 2, kDungeon, t + kYear);  // a live record at the far end keeps it
    Add(6, 1, kDungeon, t - 10);
    Add(6, 2, kDungeon, t + kYear + 1);  // beyond the window: does not keep it
    EXPECT_EQ(Database::GetExpiredInstanceIDs(tables, t), (std::set<uint64_t>{1, 3, 6}));
    EXPECT_EQ(Database::GetExpiredInstances(tables, t - 1), (std::set<uint64_t>{1, 2, 5, 6}));
    // Seconds at the ends of the range neither overflow nor find anything here.
    EXPECT_TRUE(Database::GetExpiredInstanceIDs(tables, std::numeric_limits<int64_t>::min()).empty());
    EXPECT_EQ(Database::GetExpiredInstanceIDs(tables, std::numeric_limits<int64_t>::max()), std::set<uint64_t>{});
}

// A scenario run (a year ahead) released today is swept by the clean-up, which looks a day
// back, once a whole day has passed and not before.
TEST_F(Instances, AReleasedScenarioIsSweptAfterADay) {
    const int64_t today = 1'700'000'000;
    const InstancePlace_t scenario{{1, 2, 3}, 0, {0, 0, 0}, "Scenario.12.1"};
    Add(20, 7, scenario, today + kYear);
    gInstanceTestNow = today;
    {
        DatabaseWriteTransaction transaction;
        Database::ExpireInstance(tables, transaction, 20, 7, &InstanceTestClock);
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_TRUE(Active(7, scenario, today - 1).empty());
    EXPECT_TRUE(Database::GetExpiredInstanceIDs(tables, today + 86399 - 86400).empty());
    EXPECT_EQ(Database::GetExpiredInstanceIDs(tables, today + 86400 - 86400), std::set<uint64_t>{20});
}

}  // namespace
