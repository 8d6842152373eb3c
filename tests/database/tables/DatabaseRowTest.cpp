#include "database/tables/DatabaseRow.h"

#include <gtest/gtest.h>

#include "database/tables/ColumnOrder.h"
#include "database/tables/TableLayouts.h"

namespace {

enum class ERank : int32_t { Member, Leader };
using Players = Database::Layouts::Players<ERank>;
using Row = DatabaseRow<uint64_t, std::string, std::vector<uint8_t>, std::set<uint64_t>>;

using PlayersRow = Database::RowOf_t<Players>;

TEST(DatabaseRow, BuildingTakesTheValuesOverAndCopiesAreDeep) {
    int owner = 0;
    auto* table = reinterpret_cast<Row::Table_t*>(&owner);
    Row::Columns_t values{7, "name", {1, 2}, {3}};
    Row row(table, 42, std::move(values));
    EXPECT_EQ(row.id, 42u);
    EXPECT_EQ(row.table, table);
    EXPECT_EQ(row.columns, (Row::Columns_t{7, "name", {1, 2}, {3}}));
    EXPECT_EQ(std::get<0>(values), 7u);
    EXPECT_TRUE(std::get<1>(values).empty());
    EXPECT_TRUE(std::get<2>(values).empty());
    EXPECT_TRUE(std::get<3>(values).empty());

    Row copy(row);
    std::get<1>(copy.columns) = "other";
    std::get<2>(copy.columns).push_back(9);
    EXPECT_EQ(copy.id, 42u);
    EXPECT_EQ(copy.table, table);
    EXPECT_EQ(std::get<1>(row.columns), "name");
    EXPECT_EQ(std::get<2>(row.columns).size(), 2u);
}

TEST(DatabaseRow, DefaultPlayersColumnsAreZeroAndEmpty) {
    Players columns{};
    EXPECT_EQ(std::get<0>(columns), 0u);
    EXPECT_EQ(std::get<33>(columns), 0u);
    EXPECT_EQ(std::get<1>(columns), (VECTOR3<double, double, double>{0, 0, 0}));
    EXPECT_EQ(static_cast<ERank>(std::get<20>(columns)), ERank::Member);
    EXPECT_TRUE(std::get<25>(columns).GetText().empty());
    EXPECT_TRUE(std::get<25>(columns).GetKey().empty());
    EXPECT_TRUE(std::get<30>(columns).empty());
    EXPECT_EQ(std::get<31>(columns), (std::array<uint64_t, 8>{}));
}

TEST(DatabaseRow, PlayersRowSurvivesEncoding) {
    Players columns{};
    std::get<0>(columns) = 3;
    std::get<1>(columns) = {1.5, -2.25, 1e300};
    std::get<3>(columns) = {-1, INT64_MIN, INT64_MAX};
    std::get<12>(columns) = {1, 2, 255};
    std::get<14>(columns) = "terrain";
    std::get<19>(columns) = ~uint64_t{0};
    std::get<20>(columns) = ERank::Leader;
    std::get<25>(columns) = std::string(" Alice ");
    std::get<29>(columns) = {0, 1, 0};
    std::get<30>(columns) = {9, 4};
    std::get<31>(columns) = {1, 2, 3, 4, 5, 6, 7, 8};
    std::get<32>(columns) = 0xDEADBEEF;

    uint64_t size = PlayersRow::GetSerializedSize(columns);
    EXPECT_EQ(size, 318u + 7 + 7 + 3 + 8 * 2);
    std::vector<uint8_t> payload(size);
    EXPECT_EQ(PlayersRow::Serialize(Network::Buffer_t(payload), columns).remaining, 0u);

    Players read{};
    EXPECT_EQ(PlayersRow::Deserialize(Network::CBuffer_t(payload), read).remaining, 0u);
    EXPECT_EQ(read, columns);
    EXPECT_EQ(std::get<25>(read).GetText(), " Alice ");
    EXPECT_EQ(std::get<25>(read).GetKey(), "alice");
}

TEST(DatabaseRow, RowsCompareByTheirKeyColumns) {
    using Columns = std::tuple<uint64_t, uint64_t, CaseInsensitiveString>;
    Database::ColumnsLess<1, 0> byOneThenZero;
    EXPECT_TRUE(byOneThenZero(Columns{9, 1, ""}, Columns{0, 2, ""}));
    EXPECT_TRUE(byOneThenZero(Columns{0, 2, ""}, Columns{1, 2, ""}));
    EXPECT_FALSE(byOneThenZero(Columns{1, 2, "a"}, Columns{1, 2, "b"}));

    // Names equal up to case and surrounding blanks are one key, each keeping its own text.
    Database::ColumnsLess<2> byName;
    std::vector<CaseInsensitiveString> names{"Alice", " ALICE", "alice\t"};
    for (const auto& a : names)
        for (const auto& b : names)
            EXPECT_FALSE(byName(Columns{0, 0, a}, Columns{0, 0, b})) << a.GetText() << " / " << b.GetText();
    EXPECT_EQ(names[1].GetText(), " ALICE");
    EXPECT_FALSE(byName(Columns{0, 0, "   "}, Columns{0, 0, ""}));
    EXPECT_FALSE(byName(Columns{0, 0, ""}, Columns{0, 0, "   "}));
}

}  // namespace
