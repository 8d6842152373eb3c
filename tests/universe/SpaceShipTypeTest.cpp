/*
 * Checks how ship types and convoys are read from an XML list, and how one type turns its terrain
 * file into named points, spawn points, an entry point and bounds. The first fixture writes
 * spaceships.xml and a small terrain file to a temporary folder, runs the static Initialize, then
 * looks at the registry, the convoy list and the log. That registry outlives a single object, so
 * it has to be emptied before the files are loaded and again afterwards. The second fixture goes
 * around the registry: it writes raw terrain bytes and loads them into one fresh SpaceShipType.
 * Attitudes are compared on types built in memory, with no file at all.
 */
#include "universe/SpaceShipType.h"

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/Host.h"
#include "items/ItemDefinitions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "world/npcs/definitions/LootTable.h"

namespace {

/// A loot list of as many (empty) entries as the element's "Entries" attribute says, so that a
/// test can tell which "loot" element a type kept.
struct CountingLootLists final : LootListHost {
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node element) override {
        // Parentheses matter here: they ask for that many default entries, not a list holding one
        // number. Without the attribute as_uint gives 0, so the result is an empty list, not a
        // null pointer.
        return std::make_shared<LootList_t>(element.attribute("Entries").as_uint());
    }
};

// Each test starts and ends with an empty static registry, so IDs such as 7 can be reused between
// tests without counting as duplicates.
class ShipTypes : public ::testing::Test {
protected:
    ShipTypes() {
        TestLogFolder();
        SpaceShipType::ClearForTests();
        data.Put("small.shipterr", SmallShipTerrain());
    }
    // The body runs before the members are destroyed, so the types are dropped while the folder
    // and the loot host still exist.
    ~ShipTypes() override { SpaceShipType::ClearForTests(); }

    bool Load(const std::string& body) {
        data.Put("spaceships.xml", "<spaceships>" + body + "</spaceships>");
        return SpaceShipType::Initialize(data.Dir().string() + "/");
    }

    TempFolder data;
    CountingLootLists loot;
    // Must stay below loot: members are built in order and destroyed in reverse, so the
    // registration never outlasts the object it refers to.
    ScopedHost<LootListHost> lootHost{loot};
};

TEST_F(ShipTypes, AttributesAsTheReaderReadsThem) {
    // Created before Load, so that the lines written while loading are there to compare.
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(Load(R"(
        <spaceship ID="0x10" Name="Hex" FileName="small.shipterr" Health="0" Attitude="Hostile" Faction="3">
          <moduleSlot Name="Weapon" DefaultItemID="11"/>
          <moduleSlot Name="Engine" DefaultItemID="20" DropChance="0.25"/>
          <moduleSlot Name="Weapon" DefaultItemID="12"/>
          <loot Entries="1"/><loot Entries="2"/>
        </spaceship>
        <spaceship ID="abc" FileName="small.shipterr" Health="1" Attitude="hostile"/>
        <spaceship ID="7" FileName="small.shipterr"/>
        <spaceship ID="7" FileName="small.shipterr" Name="second" Probability="3"/>
        <spaceship Name="no id" FileName="small.shipterr" Probability="1"/>
        <spaceship ID="8" FileName="missing.shipterr"/>
        <spaceship ID="9" FileName="../small.shipterr"/>)"));

    // The ID 0x10 is read as hexadecimal, hence the lookup of 16.
    SharedPointer<const SpaceShipType> hex = SpaceShipType::GetSpaceShipType(16);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->name, "Hex");
    EXPECT_EQ(hex->faction, 3u);
    EXPECT_EQ(hex->attitude, 2);
    // A health of 0 is raised to 1, while a missing attribute gives 1000, as type 7 shows below.
    EXPECT_EQ(hex->health, 1.0);
    // Slots are grouped by name: three elements give two keys, and the two Weapon elements share
    // one list in file order. A slot without DropChance gets 1.
    ASSERT_EQ(hex->moduleSlots.size(), 2u);
    const auto& weapon = hex->moduleSlots.at("Weapon");
    ASSERT_EQ(weapon.size(), 2u);
    EXPECT_EQ(weapon[0].itemId, 11u);
    EXPECT_EQ(weapon[1].itemId, 12u);
    EXPECT_EQ(weapon[0].dropChance, 1.0);
    EXPECT_EQ(hex->moduleSlots.at("Engine")[0].dropChance, 0.25);
    ASSERT_TRUE(hex->loot);
    EXPECT_EQ(hex->loot->size(), 2u) << "a later loot element replaces an earlier one";

    SharedPointer<const SpaceShipType> zero = SpaceShipType::GetSpaceShipType(0);
    ASSERT_TRUE(zero) << "a text id reads as 0";
    EXPECT_EQ(zero->health, 1.0);
    EXPECT_EQ(zero->attitude, 0) << "attitude names are compared exactly";
    EXPECT_EQ(SpaceShipType::GetSpaceShipType(7)->health, 1000.0);
    EXPECT_EQ(SpaceShipType::GetSpaceShipType(7)->name, "") << "the first of two ids stays";
    EXPECT_FALSE(SpaceShipType::GetSpaceShipType(8));
    EXPECT_FALSE(SpaceShipType::GetSpaceShipType(9)) << "a terrain file outside the data folder is never opened";
    // Neither the second 7, with weight 3, nor the element without an ID, with weight 1, may leave
    // a convoy behind.
    EXPECT_TRUE(GetSpaceShipConvoys().empty()) << "the duplicate adds no convoy";
    // The whole log is compared, so this also proves that the element without an ID is passed over
    // silently. Read as 0, it would clash with the "abc" type and add another duplicate line.
    EXPECT_EQ(log.Lines(), "[ERROR]: Duplicate space ship type ID: 7\n"
                           "[ERROR]: Cannot load space ship with ID 8.\n"
                           "[ERROR]: Cannot load space ship with ID 9.\n");
}

TEST_F(ShipTypes, ConvoyWeightsAndEntries) {
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(Load(R"(
        <convoy Probability="2">
          <alternatives>
            <group Probability="-0.5"><spaceship ID="4" Count="3"/><spaceship ID="5" Count="0"/><spaceship Count="2"/></group>
            <group><spaceship ID="99"/></group>
          </alternatives>
          <alternatives/>
        </convoy>
        <spaceship ID="1" FileName="small.shipterr" Probability="-6"/>
        <convoy Probability="0"><alternatives><group><spaceship ID="1"/></group></alternatives></convoy>
        <convoy Probability="nan"/>
        <spaceship ID="2" FileName="small.shipterr" Probability="inf"/>)"));

    // Weights lose their sign and are scaled to a sum of 1: 2 and -6 become 2/8 = 0.25 and 6/8 =
    // 0.75. The weight 0 adds no convoy, and nan and inf are refused with a warning, since either
    // would spoil the sum.
    const auto& convoys = GetSpaceShipConvoys();
    ASSERT_EQ(convoys.size(), 2u);
    EXPECT_DOUBLE_EQ(convoys[0].second, 0.25);
    EXPECT_DOUBLE_EQ(convoys[1].second, 0.75);
    const SpaceShipConvoy& first = *convoys[0].first;
    ASSERT_EQ(first.alternatives.size(), 2u);
    ASSERT_EQ(first.alternatives[0].size(), 2u);
    EXPECT_EQ(first.alternatives[0][0].probability, 0.5);
    // Of three entries one is left: a Count of 0 and an entry without an ID are both dropped.
    EXPECT_EQ(first.alternatives[0][0].entries, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 3}}));
    // ID 99 is defined nowhere, yet the entry stays, so code that uses a convoy can meet an ID
    // with no type. A missing Count means 1.
    EXPECT_EQ(first.alternatives[0][1].entries, (std::vector<std::pair<uint64_t, uint64_t>>{{99, 1}}));
    EXPECT_TRUE(first.alternatives[1].empty());
    // A spaceship element with its own Probability becomes a convoy of one group holding that ship
    // once.
    const SpaceShipConvoy& alone = *convoys[1].first;
    ASSERT_EQ(alone.alternatives.size(), 1u);
    EXPECT_EQ(alone.alternatives[0][0].entries, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}}));
    EXPECT_TRUE(SpaceShipType::GetSpaceShipType(2)) << "a refused weight keeps the type";
    EXPECT_NE(log.Lines().find("[WARNING]: The convoy 3 of spaceships.xml"), std::string::npos) << log.Lines();
    EXPECT_NE(log.Lines().find("[WARNING]: The spaceship 2 of spaceships.xml"), std::string::npos) << log.Lines();
}

TEST_F(ShipTypes, MissingFileLoadsNothing) {
    // The failed call leaves the registry empty and does not stop the next Initialize from
    // loading.
    EXPECT_FALSE(SpaceShipType::Initialize(data.Dir().string() + "/nowhere/"));
    EXPECT_FALSE(SpaceShipType::GetSpaceShipType(0));
    data.Put("spaceships.xml", "<spaceships><spaceship ID=\"3\" FileName=\"small.shipterr\"/><broken");
    EXPECT_TRUE(SpaceShipType::Initialize(data.Dir().string() + "/")) << "a damaged file loads as far as it parses";
}

TEST_F(ShipTypes, Attitudes) {
    SpaceShipType hostile, friendlyA, friendlyB, none1, none2;
    hostile.attitude = 2, hostile.faction = 5;
    friendlyA.faction = friendlyB.faction = 7;
    constexpr uint32_t kPlayer = 0, kNpc = 1;
    struct Case { const SpaceShipType* a; uint32_t ka; const SpaceShipType* b; uint32_t kb; int32_t want; };
    // A hostile type gives 2 whether it stands first or second. Set against itself, with faction 5
    // on both sides, it gives 0 in spite of its attitude.
    for (const Case& c : std::initializer_list<Case>{{&friendlyA, kPlayer, &friendlyB, kNpc, 0},
                                                     {&hostile, kNpc, &friendlyA, kPlayer, 2},
                                                     {&none1, kNpc, &none2, kNpc, 0},
                                                     {&none1, kPlayer, &none2, kNpc, 0},
                                                     {&hostile, kNpc, &hostile, kNpc, 0},
                                                     {&none1, kPlayer, &hostile, kPlayer, 2}})
        EXPECT_EQ(SpaceShipType::GetAttitude(*c.a, c.ka, *c.b, c.kb), c.want);
}

// --- the terrain file --------------------------------------------------------------------------

class ShipTerrainFile : public ::testing::Test {
protected:
    bool Read(const std::string& bytes) {
        folder.Put("t.shipterr", bytes);
        // Starts from a new type, so points and bounds of an earlier Read cannot leak into the
        // next one.
        type = SpaceShipType{};
        type.terrainFilePath = folder.Path("t.shipterr");
        return type.LoadTerrainFile();
    }
    TempFolder folder;
    SpaceShipType type;
};

TEST_F(ShipTerrainFile, VersionThreeNamesItsSpawnPoints) {
    ASSERT_TRUE(Read(ShipTerrainBytes(3, {{1, 2, 3, 1, 1, 1, 0, ""}, {4, 5, 6, 1, 1, 1, 0, ""}})));
    ASSERT_EQ(type.namedPoints.size(), 2u);
    // Version 3 points are named by index, and their height 1 becomes 4. The last byte holds the
    // kind in its low three bits and the side above them: 0x28 is kind 0, side 5.
    EXPECT_EQ(type.namedPoints.at("SpawnPoint_0"), (ShipTerrainPoint{1, 2, 3, 1, 4, 1, 0x28}));
    EXPECT_EQ(type.namedPoints.at("SpawnPoint_1"), (ShipTerrainPoint{4, 5, 6, 1, 4, 1, 0x28}));
    // With no point of kind 1 or 5, the spawn and entry points fall back to fixed defaults.
    EXPECT_EQ(type.spawnPoints, (std::vector<VECTOR3<double>>{{0, 40, -50}}));
    EXPECT_EQ(type.entryPoint, (VECTOR3<double>{0, 40, 0}));
    // Bounds nobody widened stay inverted, minimum above maximum, so they must not be used as a
    // real box.
    EXPECT_EQ(type.boundsMin.x, INT64_MAX);
    EXPECT_EQ(type.boundsMax.y, INT64_MIN);
}

TEST_F(ShipTerrainFile, VersionFourKindsSidesAndNames) {
    // The explicit length 9 keeps the zero byte and the text after it in the Door name; a plain
    // literal would stop at the zero.
    ASSERT_TRUE(Read(ShipTerrainBytes(4, {{10, 20, 30, 2, 4, 6, 1, "Spawn"},
                                          {0, 0, 0, 4, 4, 4, 0x1B, std::string("Door\0junk", 9)},
                                          {0, 0, 0, 1, 1, 1, 5, "B"},
                                          {8, 8, 8, 2, 2, 2, 5, "A"},
                                          {99, 99, 99, 1, 1, 1, 5, "B"},
                                          {-2, -3, -4, 1, 1, 1, 6, "Hull"}})));
    // A spawn point is the box centre, halved: x is (10 + 2/2) / 2 = 5.5, y is (20 + 4/2) / 2 =
    // 11.
    EXPECT_EQ(type.spawnPoints, (std::vector<VECTOR3<double>>{{5.5, 11, 16.5}}));
    EXPECT_EQ(type.entryPoint, (VECTOR3<double>{0.25, 0.25, 0.25})) << "the last kind-5 name wins; the first B stays";
    EXPECT_TRUE(type.namedPoints.count("Door")) << "a name ends at its first zero byte";
    // Only the Door and Hull boxes count here. Spawn reaches x = 12 and A reaches 10, yet the
    // maximum stays at 4.
    EXPECT_EQ(type.boundsMin, (VECTOR3<int64_t>{-2, -3, -4}));
    EXPECT_EQ(type.boundsMax, (VECTOR3<int64_t>{4, 39, 4})) << "side 3 raises the top by 35";
}

TEST_F(ShipTerrainFile, OpeningSides) {
    struct Case { uint8_t side; VECTOR3<int64_t> lo, hi; };
    for (const Case& c : std::initializer_list<Case>{{0, {-35, 0, 0}, {4, 4, 4}},
                                                     {1, {0, 0, 0}, {39, 4, 4}},
                                                     {2, {0, -35, 0}, {4, 4, 4}},
                                                     {5, {0, 0, 0}, {4, 4, 39}},
                                                     {6, {0, 0, 0}, {4, 4, 4}}}) {
        // Kind 3 with the side in the higher bits. The 4-wide box grows by 35 towards its side:
        // side 0 moves the low x from 0 to -35, side 1 the high x from 4 to 39. Side 6 moves
        // nothing.
        ASSERT_TRUE(Read(ShipTerrainBytes(4, {{0, 0, 0, 4, 4, 4, uint8_t(3 | c.side << 3), "O"}})));
        EXPECT_EQ(type.boundsMin, c.lo) << int(c.side);
        EXPECT_EQ(type.boundsMax, c.hi) << int(c.side);
    }
}

TEST_F(ShipTerrainFile, DamagedFiles) {
    EXPECT_FALSE(Read("shipterr")) << "short header";
    EXPECT_FALSE(Read(ShipTerrainBytes(1, {}))) << "version 1";
    std::string wrong = ShipTerrainBytes(4, {});
    // The signature is compared with case, so one capital letter is enough to refuse the file.
    wrong[0] = 'S';
    EXPECT_FALSE(Read(wrong));
    EXPECT_FALSE(Read(ShipTerrainBytes(4, {}).substr(0, 24))) << "short count";
    type.terrainFilePath = folder.Path("none");
    EXPECT_FALSE(type.LoadTerrainFile());

    // A huge count and a huge name length: the records present are read, nothing is allocated
    // by the declared sizes, and the file is accepted.
    ASSERT_TRUE(Read(ShipTerrainBytes(4, {{1, 1, 1, 1, 1, 1, 1, "One"}}, ~uint64_t{0} >> 1)));
    EXPECT_EQ(type.namedPoints.size(), 1u);
    // The second record claims a name of 2^62 bytes that the file does not hold, so reading ends
    // there and only "One" is kept.
    ASSERT_TRUE(Read(ShipTerrainBytes(4, {{1, 1, 1, 1, 1, 1, 1, "One"}, {2, 2, 2, 1, 1, 1, 1, "Two", uint64_t{1} << 62}})));
    EXPECT_EQ(type.namedPoints.size(), 1u);
    ASSERT_TRUE(Read(ShipTerrainBytes(3, {{1, 1, 1, 1, 1, 1, 0, ""}}, 1000000000000)));
    EXPECT_EQ(type.namedPoints.size(), 1u);
}

TEST_F(ShipTerrainFile, CharacterSpawnPointIsTheFirstKindZeroByName) {
    ASSERT_TRUE(Read(ShipTerrainBytes(4, {{4, 2, 6, 2, 4, 6, 0, "Zed"}, {10, 20, 30, 2, 4, 6, 0x20, "Aft"},
                                          {0, 0, 0, 1, 1, 1, 1, "0spawn"}})));
    // Aft sorts before Zed, and "0spawn" sorts before both but is of kind 1. Unlike the spawn
    // points above, y is the bottom of the box: 20 / 2 = 10, while x and z stay centred.
    EXPECT_EQ(type.GetCharacterSpawnPoint(), (VECTOR3<double>{5.5, 10, 16.5}));
    ASSERT_TRUE(Read(ShipTerrainBytes(4, {{0, 0, 0, 1, 1, 1, 1, "S"}})));
    // Without a kind 0 point the result is empty, with no default to fall back on, so callers have
    // to check it.
    EXPECT_FALSE(type.GetCharacterSpawnPoint());
}

}  // namespace
