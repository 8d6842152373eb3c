// The keyed save of the character's and the terrain's tables: no row, one row, and two rows
// for one key, under each rule.
#include "database/schema/RowSaveRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Database::EKeyedSave;
using Database::KeyColumns;
using Database::ValueColumns;

// Saves a row by key into the player currency table, with columns 0 and 1 as the key and column 2
// as the value, and checks both the returned id and the rows left behind. AddCurrency commits the
// starting rows, SaveByKey runs in a transaction of its own, and after Restart() Amounts collects
// what the key holds. A second key of the same character is checked along with it.
class KeyedSave : public FreshWorld {
protected:
    void AddCurrency(uint64_t characterId, const std::string& name, uint64_t amount) {
        DatabaseWriteTransaction transaction;
        ASSERT_NE(tables.playerCurrency->Insert(transaction, {characterId, name, amount}), 0u);
        ASSERT_TRUE(transaction.Commit());
    }
    // The amounts stored for the key, in row order.
    std::vector<uint64_t> Amounts(uint64_t characterId, const std::string& name) {
        std::vector<uint64_t> amounts;
        for (const auto& [id, row] : tables.playerCurrency->GetRows())
            if (std::get<0>(row.columns) == characterId && std::get<1>(row.columns) == name)
                amounts.push_back(std::get<2>(row.columns));
        return amounts;
    }
};

TEST_F(KeyedSave, EachRuleWithNoneOneAndTwoRowsForTheKey) {
    struct Case {
        EKeyedSave rule;
        std::vector<uint64_t> before;
        std::vector<uint64_t> after;
        bool inserts;
    };
    // With stored amounts 1 and 2 and a new amount of 50, ChangeFirst must give 50 and 2, while
    // ChangeEvery must give 50 and 50. With no row for the key both rules insert one.
    const std::vector<Case> cases = {
        {EKeyedSave::ChangeFirst, {}, {50}, true},
        {EKeyedSave::ChangeFirst, {1}, {50}, false},
        {EKeyedSave::ChangeFirst, {1, 2}, {50, 2}, false},
        {EKeyedSave::ChangeEvery, {}, {50}, true},
        {EKeyedSave::ChangeEvery, {1}, {50}, false},
        {EKeyedSave::ChangeEvery, {1, 2}, {50, 50}, false},
    };
    // Characters 101 to 106 serve the six cases, so rows left by an earlier case never match the
    // key of a later one.
    uint64_t characterId = 100;
    for (const Case& c : cases) {
        ++characterId;
        for (uint64_t amount : c.before)
            AddCurrency(characterId, "gold", amount);
        AddCurrency(characterId, "silver", 9);  // another key of the same character
        uint64_t inserted = 0;
        {
            DatabaseWriteTransaction transaction;
            const Database::PlayerCurrencyTable_t::Columns_t row{characterId, "gold", 50};
            // The rule is a template argument, so the run-time value of the case has to pick
            // between two instantiations.
            inserted = c.rule == EKeyedSave::ChangeFirst
                           ? Database::SaveByKey<EKeyedSave::ChangeFirst>(*tables.playerCurrency, transaction,
                                                                          KeyColumns<0, 1>{}, ValueColumns<2>{}, row)
                           : Database::SaveByKey<EKeyedSave::ChangeEvery>(*tables.playerCurrency, transaction,
                                                                          KeyColumns<0, 1>{}, ValueColumns<2>{}, row);
            ASSERT_TRUE(transaction.Commit());
        }
        Restart();
        const std::string label = "rule " + std::to_string(int(c.rule)) + ", rows " + std::to_string(c.before.size());
        EXPECT_EQ(inserted != 0, c.inserts) << label;
        EXPECT_EQ(Amounts(characterId, "gold"), c.after) << label;
        // Had the save matched on column 0 alone, this 9 would have become 50.
        EXPECT_EQ(Amounts(characterId, "silver"), std::vector<uint64_t>{9}) << label;
    }
}

}  // namespace
