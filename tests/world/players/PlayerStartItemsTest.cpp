/*
 * Loads start-item lists from XML and checks which entries are kept, how many ERROR lines the
 * rejected ones cause, and that the transfer id counter is taken over. The fixture first loads the
 * sample items, because entries are checked against them. A test then writes a file, loads it and
 * reads the resulting list. Items, list, counter and start-up log are shared by the process, so
 * the fixture resets the items around each test and counts only log text added after its own
 * setup.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/Log.h"
#include "items/ItemDefinitions.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "world/players/PlayerServices.h"

namespace {

/// The repository's sample items, the folder the test writes its start-item file to, and the
/// ERROR lines the load added to the start-up log.
class StartItems : public ::testing::Test {
protected:
    StartItems() {
        // Opened again in case an earlier test closed the logs.
        CreateLogFile(LOGFILE_STARTUP, logs().Path("startup-log.txt"));
        ItemManager::Reset();
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        // Flushed before measuring, so that lines written while the items loaded lie before the
        // mark and are not counted.
        FlushLogFiles();
        logStart_ = logs().Get("startup-log.txt").size();
    }
    ~StartItems() override { ItemManager::Reset(); }

    // A null `fileText` writes no file, which is how a test gets the missing-file case.
    void Load(const std::string* fileText, uint64_t counter = 0) {
        if (fileText)
            data.Put("player_start_items.xml", *fileText);
        LoadPlayerStartItems(counter, data.Path(""));
    }
    // Counts from the start of the test, not from the last `Load`: after two loads the result is
    // the sum of both.
    size_t ErrorLines() const {
        FlushLogFiles();
        const std::string text = logs().Get("startup-log.txt").substr(logStart_);
        size_t count = 0;
        for (size_t at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1))
            ++count;
        return count;
    }

    TempFolder data;

private:
    // The start-up log is process-wide: the item tests' folder holds it.
    static const TempFolder& logs() { return ItemLogFolder(); }
    size_t logStart_ = 0;
};

} // namespace

// Of the nine entries three are kept and six are logged, one line each. The unknown attribute
// "Extra" and the XML comment cost no line.
TEST_F(StartItems, KeepsValidEntriesInFileOrderAndLogsTheOthers) {
    const std::string file = R"(<StartItems>
        <Item ID="41" Count="20" Flags="0x10" PositionInBag="3" BagNumber="1" Extra="ignored"/>
        <Item ID="200"/>
        <Item ID="100" Count="2"/>
        <Item ID="41" BagNumber="8"/>
        <Item ID="9999"/>
        <Item ID="4x1"/>
        <Item ID="41" Count="70000"/>
        <Item ID="41" PositionInBag="-1"/>
        <!-- a comment is no entry -->
        <Anything ID="0x29" Count=" 7 " BagNumber="7"/>
    </StartItems>)";
    Load(&file, 1234);
    using Fields = std::tuple<uint64_t, uint16_t, uint16_t, uint8_t, uint8_t>;
    // The last one is traced from the file as 0x29 = 41, " 7 " = 7 and bag 7, the neighbour of the
    // refused bag 8. The refused count of 70000 would not fit the 16 bits of `count`, which end at
    // 65535.
    const std::vector<Fields> want = {
        {41, 20, 0x10, 3, 1},
        {200, 1, 0, 0, 0}, // without "Count" an entry counts 1
        {41, 7, 0, 0, 7},  // any element name; hexadecimal ids; white space around numbers
    };
    std::vector<Fields> got;
    for (const PlayerStartItem_t& item : GetPlayerStartItems())
        got.emplace_back(item.itemId, item.count, item.flags, item.position, item.bag);
    EXPECT_EQ(got, want);
    EXPECT_EQ(ErrorLines(), 6u) << "stack size, bag 8, unknown item, bad number, count and position out of range";
    EXPECT_EQ(GetTransferIdCounter(), 1234u);
}

TEST_F(StartItems, AFileThatDoesNotParseLeavesTheListEmpty) {
    const std::string good = R"(<StartItems><Item ID="41"/></StartItems>)";
    Load(&good);
    ASSERT_EQ(GetPlayerStartItems().size(), 1u);

    // The root element is never closed, so even its well-formed item must not be taken.
    const std::string broken = R"(<StartItems><Item ID="41"/>)";
    Load(&broken, 5);
    EXPECT_TRUE(GetPlayerStartItems().empty()) << "a reload does not keep the old list";
    EXPECT_EQ(ErrorLines(), 1u);
    EXPECT_EQ(GetTransferIdCounter(), 5u) << "the counter is taken over whatever the file holds";
}

TEST_F(StartItems, AMissingFileIsLogged) {
    Load(nullptr);
    EXPECT_TRUE(GetPlayerStartItems().empty());
    EXPECT_EQ(ErrorLines(), 1u);
}

TEST_F(StartItems, TheSampleDataLoadsWhole) {
    LoadPlayerStartItems(0, std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    EXPECT_EQ(GetPlayerStartItems().size(), 7u)
        << "a satchel, a weapon, food, planks, the flatbread, the primer and the charm";
    EXPECT_EQ(ErrorLines(), 0u);
}
