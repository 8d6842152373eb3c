/*
 * Pins the stored table layouts to literal values, so that a changed column type, column count,
 * encoding or index shows up as a failing test. The first test turns each column list into a
 * record through Layout, which measures the type and carries the expected values along, and then
 * compares the records in a loop. The second does the same for the index lists through FactsOf,
 * which reads each index's name and key size. Both work on default-built rows in memory and open
 * no table. They share no state, so they can run in either order.
 */
#include "database/tables/TableLayouts.h"

#include <gtest/gtest.h>

#include "core/StoredEnums.h"
#include "database/engine/ColumnCodec.h"
#include "database/engine/TypeSignature.h"
// The world's layouts over the stored enumerations, whose indexes are compiled once there.
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"

namespace {

using namespace Database;

// One line of the layout table: what the code yields now, next to what it must yield. Layout fills
// it by position, so the field order here and the order in its return list must change together.
// Several neighbours have the same type, for example the two sizes, and the compiler would accept
// them swapped.
struct LayoutFacts {
    // A label for failure messages, never looked up as a table name, which is why it can hold text
    // such as "players (26 columns, older)".
    std::string table;
    std::size_t columns = 0;
    // Column types in order, separated by single spaces, with no space after the commas inside a
    // type. The comparison is on the whole text, so spacing counts too.
    std::string signature;
    // Fixed-width columns count in full here. From the expected values, an empty text adds 1 byte
    // and an empty vector or set adds 8: inventoryitems is 8+1+1+8+8+2+2 = 30.
    uint64_t emptyRowSize = 0;  // payload of a default-built row: every text empty, no elements
    // Written by hand in the table rather than derived from the signature, so that a change in the
    // row encoding is noticed even when the column types stay the same.
    uint64_t wantEmptyRowSize = 0;
    std::string wantSignature;
};

// Columns is named explicitly by the caller, since no argument mentions it. The count is checked
// right here, while size and text are only recorded for the test's loop to compare. The column
// list must be default-constructible, because the size is taken from Columns{}.
template <typename Columns>
LayoutFacts Layout(std::string table, std::size_t wantColumns, uint64_t wantSize, std::string wantSignature) {
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns a record. After a mismatch the record is still built, so
    // its size and signature get compared as well. The label is used here before the next
    // statement moves it away.
    EXPECT_EQ(std::tuple_size_v<Columns>, wantColumns) << table;
    // Moving table in the same list that measures the columns is fine because no later element
    // reads it, and the elements of a braced list are evaluated from left to right.
    return {std::move(table), std::tuple_size_v<Columns>, TupleTypeSignature<Columns>::Get(),
            GetRowSize(Columns{}), wantSize, std::move(wantSignature)};
}

// Every column list of the stored tables, live and older, with the exact text its data file
// carries and the payload size of a row without text bytes or elements.
TEST(TableLayouts, SignatureGoldenTable) {
    // Each line gives label, column count, empty-row size and signature, and the three
    // expectations must agree. Live accounts has four texts, a 64-byte array and two uint64_t: 4*1
    // + 64 + 2*8 = 84. Its older 6-column form lacks the last uint64_t and gives 76. Enumeration
    // columns appear as uint8_t, as both columns of parties show. Players has to stay second,
    // because the last check of this test reads layouts[1].
    const std::vector<LayoutFacts> layouts{
        Layout<Layouts::Accounts>("accounts", 7, 84,
               "std::string std::array<uint8_t,64> std::string std::string std::string uint64_t uint64_t"),
        Layout<Layouts::Players<EPartyRank>>("players", 34, 318,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t std::vector<uint8_t> std::set<uint64_t> std::array<uint64_t,8> uint32_t uint64_t"),
        Layout<Layouts::InventoryItems>("inventoryitems", 7, 30,
               "uint64_t uint8_t uint8_t uint64_t std::vector<uint8_t> uint16_t uint16_t"),
        Layout<Layouts::Parties<ELootMethod, EItemQuality>>("parties", 2, 2,
               "uint8_t uint8_t"),
        Layout<Layouts::Spaceships<ESpaceShipOwnerType, ESpaceShipState>>("spaceships", 19, 275,
               "uint64_t uint8_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<uint64_t,uint64_t,uint64_t> double VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t std::string VECTOR3<double,double,double> std::vector<uint8_t> uint64_t"),
        Layout<Layouts::Exploration>("exploration", 4, 48,
               "uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t std::vector<VECTOR2<VECTOR2<int64_t,int64_t>,uint64_t>>"),
        Layout<Layouts::Quests>("quests", 6, 48,
               "uint64_t uint64_t uint64_t std::vector<uint8_t> uint64_t std::vector<uint8_t>"),
        Layout<Layouts::Professions>("professions", 4, 20,
               "uint64_t uint64_t uint16_t uint16_t"),
        Layout<Layouts::PlayerRecipes>("playerrecipes", 2, 16,
               "uint64_t uint64_t"),
        Layout<Layouts::PlayerRecipes>("playerabilities", 2, 16,
               "uint64_t uint64_t"),
        Layout<Layouts::WeaponAbilities>("weaponabilities", 4, 18,
               "uint64_t std::string std::string std::vector<VECTOR3<uint8_t,uint64_t,uint8_t>>"),
        Layout<Layouts::WeaponExperience>("weaponexperience", 6, 18,
               "uint64_t std::string uint8_t uint32_t uint16_t uint16_t"),
        Layout<Layouts::TalentPoints>("talentpoints", 3, 17,
               "uint64_t std::string std::vector<VECTOR2<uint64_t,uint8_t>>"),
        Layout<Layouts::Marker>("marker", 10, 110,
               "uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<double,double,double> std::string uint8_t VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t float"),
        Layout<Layouts::FavoritePlanets>("favoriteplanets", 5, 42,
               "uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t std::string uint8_t"),
        Layout<Layouts::PlayerCurrency>("playercurrency", 3, 17,
               "uint64_t std::string uint64_t"),
        Layout<Layouts::Vehicles<EVehicleState>>("vehicles", 11, 161,
               "uint64_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t std::vector<uint8_t> uint64_t"),
        Layout<Layouts::AchievementsEarned>("achievementsearned", 3, 24,
               "uint64_t uint64_t uint64_t"),
        Layout<Layouts::AchievementProgress>("achievementprogress", 5, 40,
               "uint64_t uint64_t uint64_t uint64_t std::vector<uint8_t>"),
        Layout<Layouts::Instances>("instances", 8, 82,
               "uint64_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> std::string int64_t uint8_t"),
        Layout<Layouts::Friends>("friends", 4, 74,
               "uint64_t std::array<uint64_t,8> std::string std::string"),
        Layout<Layouts::Friends>("ignore", 4, 74,
               "uint64_t std::array<uint64_t,8> std::string std::string"),
        Layout<Layouts::PlayersOld<26, EPartyRank>>("players (26 columns, older)", 26, 202,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string"),
        Layout<Layouts::PlayersOld<27, EPartyRank>>("players (27 columns, older)", 27, 210,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t"),
        Layout<Layouts::PlayersOld<29, EPartyRank>>("players (29 columns, older)", 29, 226,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t"),
        Layout<Layouts::PlayersOld<30, EPartyRank>>("players (30 columns, older)", 30, 234,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t std::vector<uint8_t>"),
        Layout<Layouts::PlayersOld<31, EPartyRank>>("players (31 columns, older)", 31, 242,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t std::vector<uint8_t> std::set<uint64_t>"),
        Layout<Layouts::PlayersOld<32, EPartyRank>>("players (32 columns, older)", 32, 306,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t std::vector<uint8_t> std::set<uint64_t> std::array<uint64_t,8>"),
        Layout<Layouts::PlayersOld<33, EPartyRank>>("players (33 columns, older)", 33, 310,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t std::vector<uint8_t> std::set<uint64_t> std::array<uint64_t,8> uint32_t"),
        Layout<Layouts::PlayersOld<34, EPartyRank>>("players (34 columns, older)", 34, 318,
               "uint64_t VECTOR3<double,double,double> VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t uint8_t uint32_t uint64_t uint32_t uint32_t uint32_t VECTOR3<uint8_t,uint8_t,uint8_t> VECTOR3<uint8_t,uint8_t,uint8_t> std::string uint64_t uint64_t uint64_t uint64_t uint64_t uint8_t uint64_t uint64_t uint64_t uint64_t std::string uint64_t uint64_t uint64_t std::vector<uint8_t> std::set<uint64_t> std::array<uint64_t,8> uint32_t uint64_t"),
        Layout<Layouts::SpaceshipsOld16<ESpaceShipOwnerType, ESpaceShipState>>("spaceships (16 columns, older)", 16, 235,
               "uint64_t uint8_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<double,double,double> VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<double,double,double> double VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t std::string"),
        Layout<Layouts::SpaceshipsOld<17, ESpaceShipOwnerType, ESpaceShipState>>("spaceships (17 columns, older)", 17, 259,
               "uint64_t uint8_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<uint64_t,uint64_t,uint64_t> double VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t std::string VECTOR3<double,double,double>"),
        Layout<Layouts::SpaceshipsOld<18, ESpaceShipOwnerType, ESpaceShipState>>("spaceships (18 columns, older)", 18, 267,
               "uint64_t uint8_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<uint64_t,uint64_t,uint64_t> double VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t std::string VECTOR3<double,double,double> std::vector<uint8_t>"),
        Layout<Layouts::AccountsOld6>("accounts (6 columns, older)", 6, 76,
               "std::string std::array<uint8_t,64> std::string std::string std::string uint64_t"),
        Layout<Layouts::VehiclesOld<9, EVehicleState>>("vehicles (9 columns, older)", 9, 145,
               "uint64_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t"),
        Layout<Layouts::VehiclesOld<10, EVehicleState>>("vehicles (10 columns, older)", 10, 153,
               "uint64_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> VECTOR3<uint64_t,uint64_t,uint64_t> VECTOR3<double,double,double> VECTOR3<double,double,double> uint8_t std::vector<uint8_t>"),
        Layout<Layouts::InstancesOld7>("instances (7 columns, older)", 7, 81,
               "uint64_t uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<int64_t,int64_t,int64_t> std::string int64_t"),
        Layout<Layouts::QuestsOld4>("quests (4 columns, older)", 4, 32,
               "uint64_t uint64_t uint64_t std::vector<uint8_t>"),
        Layout<Layouts::MarkerOld<6>>("marker (6 columns, older)", 6, 66,
               "uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<double,double,double> std::string uint8_t"),
        Layout<Layouts::MarkerOld<9>>("marker (9 columns, older)", 9, 106,
               "uint64_t VECTOR3<int64_t,int64_t,int64_t> uint64_t VECTOR3<double,double,double> std::string uint8_t VECTOR3<int64_t,int64_t,int64_t> uint64_t uint64_t"),
        Layout<Layouts::WeaponAbilitiesOld>("weaponabilities (4 columns, older)", 4, 18,
               "uint64_t std::string std::string std::vector<VECTOR2<uint8_t,uint64_t>>"),
    };
    // The loop below can only check lines that are present, so this count is what catches a
    // dropped one. Adding or removing a layout means changing the number too. It is fatal, so the
    // test stops before layouts[1] is read from a list of the wrong length.
    ASSERT_EQ(layouts.size(), 41u);  // 22 live tables (two pairs share a layout) and 19 older layouts
    // Both checks in the loop are non-fatal and carry the label, so a single run reports each
    // layout that differs instead of stopping at the first.
    for (const LayoutFacts& l : layouts) {
        // The text sees differences that count and size cannot: live and older weaponabilities
        // both have 4 columns and 18 bytes, and differ only in the element type of the vector,
        // VECTOR3 against VECTOR2.
        EXPECT_EQ(l.signature, l.wantSignature) << l.table;
        // Checked apart from the text because the size comes from encoding a row: if an empty
        // vector took 4 bytes instead of 8, the signature would still match and only this line
        // would fail.
        EXPECT_EQ(l.emptyRowSize, l.wantEmptyRowSize) << l.table;
    }
    // The name column is a case-insensitive string in the live layout and a plain string in the
    // last older one; both give one and the same 459-byte text.
    EXPECT_EQ(layouts[1].signature.size(), 459u);
}

// Name and key size of one index. The same type serves for the measured and the expected side, so
// two whole lists can be compared with one ==.
struct IndexFacts {
    // Column positions counted from 0 and joined by underscores, in the order the index lists
    // them: "1_0" names column 1 first. Its size of 16 would be the same for "0_1", so the name is
    // what tells the two apart.
    std::string name;
    // The sum over the named columns, with 1 byte for an empty text: "0_1_2" of inventoryitems is
    // 8+1+1 = 10, and "3_4" of spaceships is 24+8 = 32.
    uint64_t emptyKeySize = 0;
    // Compares both fields; the vector comparison in the test relies on it.
    bool operator==(const IndexFacts&) const = default;
};

// The IndexList argument serves only to deduce the pack of index types; its value is not used. The
// expansion keeps the order of the list, and an empty list, as parties has, gives an empty vector.
template <typename... Indexes>
std::vector<IndexFacts> FactsOf(IndexList<Indexes...>) {
    // Key size of a row whose texts are empty; the stored-key encoding follows the row codec.
    return {IndexFacts{Indexes::GetName(), Indexes().GetKeySize(typename Indexes::Row_t(nullptr, 1, {}))}...};
}

// Lets gtest print a mismatch readably, as "0_1/9" instead of raw bytes. It has to stay in the
// namespace of IndexFacts, where argument-dependent lookup finds it from inside gtest.
std::ostream& operator<<(std::ostream& out, const IndexFacts& f) { return out << f.name << "/" << f.emptyKeySize; }

// Works from the index lists alone, without a table or stored rows. Tables that share a column
// layout with another, playerabilities and ignore, have no line of their own here.
TEST(TableLayouts, IndexNamesAndKeySizesOfEveryLiveTable) {
    struct Case {
        const char* table;
        // Computed while the case list is being built, so each key size is measured before the
        // first comparison runs.
        std::vector<IndexFacts> have;
        std::vector<IndexFacts> want;
    };
    // The order inside each expected list matters, since vectors compare element by element:
    // spaceships must give "3_4" before "0_1". The longest key shows the sum: "1_2_3_4_5_7" of
    // instances is 8+24+8+24+1+1 = 66. The empty list for parties is an expectation too, and fails
    // as soon as that table gains an index.
    const std::vector<Case> cases{
        {"accounts", FactsOf(Layouts::AccountsIndexes{}), {{"0", 1}}},
        {"players", FactsOf(Layouts::PlayersIndexes<EPartyRank>{}), {{"0", 8}, {"19", 8}, {"21", 8}, {"25", 1}, {"31", 64}}},
        {"inventoryitems", FactsOf(Layouts::InventoryItemsIndexes{}), {{"0_1_2", 10}}},
        {"parties", FactsOf(Layouts::PartiesIndexes{}), {}},
        {"spaceships", FactsOf(Layouts::SpaceshipsIndexes<ESpaceShipOwnerType, ESpaceShipState>{}), {{"3_4", 32}, {"0_1", 9}}},
        {"exploration", FactsOf(Layouts::ExplorationIndexes{}), {{"0", 8}, {"0_1_2", 40}}},
        {"quests", FactsOf(Layouts::QuestsIndexes{}), {{"1", 8}, {"1_0_4", 24}}},
        {"professions", FactsOf(Layouts::ProfessionsIndexes{}), {{"1", 8}, {"1_0", 16}}},
        {"playerrecipes", FactsOf(Layouts::PlayerRecipesIndexes{}), {{"0", 8}, {"0_1", 16}}},
        {"weaponabilities", FactsOf(Layouts::WeaponAbilitiesIndexes{}), {{"0", 8}, {"0_1_2", 10}}},
        {"weaponexperience", FactsOf(Layouts::WeaponExperienceIndexes{}), {{"0", 8}, {"0_1", 9}}},
        {"talentpoints", FactsOf(Layouts::TalentPointsIndexes{}), {{"0", 8}, {"0_1", 9}}},
        {"marker", FactsOf(Layouts::MarkerIndexes{}), {{"0_1_2", 40}, {"0", 8}, {"1_2_5_6", 57}}},
        {"favoriteplanets", FactsOf(Layouts::FavoritePlanetsIndexes{}), {{"0", 8}}},
        {"playercurrency", FactsOf(Layouts::PlayerCurrencyIndexes{}), {{"0", 8}, {"0_1", 9}}},
        {"vehicles", FactsOf(Layouts::VehiclesIndexes<EVehicleState>{}), {{"0", 8}}},
        {"achievementsearned", FactsOf(Layouts::AchievementsEarnedIndexes{}), {{"0", 8}, {"0_1", 16}}},
        {"achievementprogress", FactsOf(Layouts::AchievementProgressIndexes{}), {{"0", 8}, {"0_1_2_3", 32}}},
        {"instances", FactsOf(Layouts::InstancesIndexes{}),
         {{"1_2_3_4_5_7", 66}, {"1_2_3_4_5", 65}, {"0_1", 16}, {"0", 8}, {"6", 8}}},
        {"friends", FactsOf(Layouts::FriendsIndexes{}), {{"0", 8}, {"0_1", 72}}},
    };
    // One comparison per table covers the number of indexes, their order, names and key sizes. It
    // is non-fatal, so the remaining tables are still checked after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(c.have, c.want) << c.table;
}

}  // namespace
