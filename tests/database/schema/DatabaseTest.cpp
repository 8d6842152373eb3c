// Opening a world's database: the journal first, the 22 tables in their order with their
// indexes, the clean-up of quest rows, and the errors that stop the start.
#include "database/schema/Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Log.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

class DatabaseStart : public ::testing::Test {
protected:
    TempFolder folder;
    std::string world = folder.Dir().string() + "/";
    std::string error;
    Database::WorldTables_t tables;

    bool Open(const Database::GeneratedQuestLookup_t& namesQuest = nullptr) {
        return Database::Initialize(tables, world, namesQuest, error);
    }
    std::vector<std::string> QuestRowsOf(uint64_t character) {
        std::vector<std::string> rows;
        for (const auto* row : tables.quests->FindRows<1>(character))
            rows.push_back(std::to_string(std::get<Database::Columns::Quests::QuestId>(row->columns)) + "/" + std::to_string(std::get<Database::Columns::Quests::SourceId>(row->columns)));
        return rows;
    }
};

TEST_F(DatabaseStart, NewWorldGetsEveryTableWithItsFilesAndIndexes) {
    ASSERT_TRUE(Open()) << error;
    std::vector<std::string> files;
    size_t indexes = 0;
    Database::ForEachWorldTable(tables, [&](auto& table, const char* fileName, auto indexList) {
        SCOPED_TRACE(fileName);
        ASSERT_NE(table, nullptr);
        files.push_back(fileName);
        for (const char* suffix : {".index", ".indexdata"}) {
            EXPECT_TRUE(std::filesystem::exists(world + fileName + suffix));
            EXPECT_EQ(std::filesystem::file_size(world + fileName + suffix), 0u);
        }
        std::vector<std::string> names = decltype(indexList)::GetNames();
        std::sort(names.begin(), names.end());
        std::vector<std::string> have;
        for (const auto& [name, index] : table->GetIndexes())
            have.push_back(name);
        EXPECT_EQ(have, names);
        indexes += have.size();
        // Nothing is written to a new table but the header of "quests.db", which the quest
        // clean-up commits: counter 0 and the signature.
        const std::string data = folder.Get(fileName);
        if (std::string(fileName) == "quests.db") {
            const std::string signature = table->GetSignature();
            EXPECT_EQ(data.substr(0, 12), std::string(11, '\0') + char(signature.size()));
            EXPECT_EQ(data.substr(12), signature);
        } else {
            EXPECT_EQ(data, "");
        }
    });
    // The opening order; the map markers' file is named in the singular.
    const std::vector<std::string> wantFiles{
        "accounts.db",        "players.db",          "inventoryitems.db",     "parties.db",
        "spaceships.db",      "exploration.db",      "quests.db",             "professions.db",
        "playerrecipes.db",   "playerabilities.db",  "weaponabilities.db",    "weaponexperience.db",
        "talentpoints.db",    "marker.db",           "favoriteplanets.db",    "playercurrency.db",
        "vehicles.db",        "achievementsearned.db", "achievementprogress.db", "instances.db",
        "friends.db",         "ignore.db"};
    EXPECT_EQ(files, wantFiles);
    EXPECT_EQ(indexes, 45u);
    // The first commit (the quest table's header) leaves the journal in place, marked empty.
    const std::string journal = folder.Get(Database::kJournalFileName);
    EXPECT_TRUE(Database::IsJournalMarkedEmpty({reinterpret_cast<const uint8_t*>(journal.data()), journal.size()}));
    // playerrecipes and playerabilities are two tables of one type, each with its own indexes.
    EXPECT_NE(tables.playerRecipes.get(), tables.playerAbilities.get());
    EXPECT_EQ(tables.playerAbilities->GetIndexes().size(), 2u);

    // Opening again closes the open tables first and finds the same world.
    ASSERT_TRUE(Open()) << error;
    EXPECT_EQ(tables.quests->GetRowIdCounter(), 0u);
}

TEST_F(DatabaseStart, DatabaseObjectHoldsTheWorldsFilesUntilItIsDestroyed) {
    auto first = std::make_unique<Database::WorldTables_t>();
    ASSERT_TRUE(Database::Initialize(*first, world, nullptr, error)) << error;
    EXPECT_FALSE(Open()) << "a second object cannot open the tables the first holds";
    EXPECT_EQ(error, "Could not open " + world + "accounts.db: Cannot open database files.");
    EXPECT_EQ(tables.accounts, nullptr);
    first.reset();
    ASSERT_TRUE(Open()) << error;
    EXPECT_NE(tables.ignore, nullptr);
}

TEST_F(DatabaseStart, QuestRowsOfVanishedGeneratedQuestsAreErased) {
    ASSERT_TRUE(Open()) << error;
    {
        DatabaseWriteTransaction transaction;
        for (auto [quest, source] : std::vector<std::pair<uint64_t, uint64_t>>{
                 {10, kAllOnes}, {11, kAllOnes}, {12, kAllOnes}, {11, 7}, {13, 0}})
            tables.quests->Insert(transaction, {quest, 500, 1, {}, source, {}});
        ASSERT_TRUE(transaction.Commit());
    }
    tables.Close();

    // Generated quest 10 names a quest; 11 is unknown and 12 names none. The lookup is asked
    // only for rows that copy a generated quest, and never under the database lock.
    std::set<uint64_t> asked;
    bool lockedWhileAsked = false;
    ASSERT_TRUE(Open([&](uint64_t id) {
        asked.insert(id);
        lockedWhileAsked = lockedWhileAsked || Database::Mutex.GetRecursionCount() > 0;
        return id == 10;
    })) << error;
    EXPECT_EQ(asked, (std::set<uint64_t>{10, 11, 12}));
    EXPECT_FALSE(lockedWhileAsked);
    const std::vector<std::string> kept{"10/18446744073709551615", "11/7", "13/0"};
    EXPECT_EQ(QuestRowsOf(500), kept);
    EXPECT_TRUE((tables.quests->FindRows<1, 0, 4>(500, 11, kAllOnes).empty()));
    EXPECT_EQ(tables.quests->GetRows().size(), 3u);

    // The erasure reached the file. Without a loaded registry (no lookup) nothing is erased;
    // with one that knows no generated quest, row 10 goes too.
    tables.Close();
    ASSERT_TRUE(Open()) << error;
    EXPECT_EQ(QuestRowsOf(500), kept);
    tables.Close();
    ASSERT_TRUE(Open([](uint64_t) { return false; })) << error;
    EXPECT_EQ(QuestRowsOf(500), (std::vector<std::string>{"11/7", "13/0"}));
    tables.Close();
    ASSERT_TRUE(Open()) << error;
    EXPECT_EQ(tables.quests->GetRows().size(), 2u);
}

TEST_F(DatabaseStart, TableMissingFromAWorldIsCreatedWithAWarning) {
    CreateLogFile(LOGFILE_STARTUP, world + "startup-log.txt");
    ASSERT_TRUE(Open()) << error;
    tables.Close();
    FlushLogFiles();
    EXPECT_EQ(folder.Get("startup-log.txt"), "") << "a new world creates every table silently";

    std::filesystem::remove(world + "friends.db");
    ASSERT_TRUE(Open()) << error;
    FlushLogFiles();
    const std::string log = folder.Get("startup-log.txt");
    EXPECT_NE(log.find("[WARNING]: The world's table file friends.db was missing; it is created empty."), std::string::npos)
        << log;
    EXPECT_EQ(log.find("players.db"), std::string::npos) << log;
    CloseLogFiles();
}

TEST_F(DatabaseStart, JournalIsPlayedBackBeforeTheTablesOpen) {
    ASSERT_TRUE(Open()) << error;
    {
        DatabaseWriteTransaction transaction;
        tables.playerCurrency->Insert(transaction, {1, "gold", 5});
        ASSERT_TRUE(transaction.Commit());
    }
    tables.Close();
    // An interrupted commit's undo record: the row-id counter at offset 0 was 7.
    std::vector<uint8_t> journal;
    Database::EncodeUndoRecord(journal, world + "playercurrency.db", 0, std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 7});
    folder.Put(Database::kJournalFileName, std::string(journal.begin(), journal.end()));

    ASSERT_TRUE(Open()) << error;
    EXPECT_EQ(tables.playerCurrency->GetRowIdCounter(), 7u);
    EXPECT_EQ(tables.playerCurrency->GetRows().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(world + Database::kJournalFileName));

    // A journal that cannot be read stops the start and is kept.
    tables.Close();
    std::filesystem::create_directory(world + Database::kJournalFileName);
    EXPECT_FALSE(Database::RecoverJournal(world, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Open());
    EXPECT_EQ(tables.accounts, nullptr);
}

TEST_F(DatabaseStart, TableThatCannotBeOpenedStopsTheOpeningWithItsReason) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    for (const Case& c : std::vector<Case>{
             {std::string(11, '\0') + "\x08" + "uint64_t", "Incompatible database format."},
             {std::string(11, '\0') + "\x40" + "uint64_t", "Invalid database file."},
         }) {
        tables.Close();
        folder.Put("marker.db", c.bytes);
        EXPECT_FALSE(Open());
        EXPECT_EQ(error, "Could not open " + world + "marker.db: " + c.error);
        // The tables before it stay open, the ones after it are not opened.
        EXPECT_NE(tables.talentPoints, nullptr);
        EXPECT_EQ(tables.marker, nullptr);
        EXPECT_EQ(tables.favoritePlanets, nullptr);
    }
}

}  // namespace
