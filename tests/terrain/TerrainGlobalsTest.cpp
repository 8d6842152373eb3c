/*
 * Pins down the byte layout of a terrain's .globals file and how loading copes with leftovers and
 * damage. Tests put bytes into a temporary folder, open a FlatTerrain there, which reads them
 * while being constructed, then inspect its records or save and compare the file byte by byte. A
 * record starts with a type byte and an 8-byte key; its body depends on the type. The hosts for
 * biome names and generated places must be installed before a terrain is opened.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Host.h"
#include "core/Log.h"
#include "core/NetworkBuffer.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian, highest byte first: 0x1234 becomes six zero bytes, then 0x12, 0x34.
Bytes U64(uint64_t v) {
    Bytes b;
    for (int s = 56; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The biome table as the globals see it: "forest" and "meadow" are known.
struct GlobalsBiomeNames final : BiomeNamesHost {
    // Declared first, forest has the lower address as well as the earlier name, so a map ordered
    // by either one yields it before meadow.
    BiomeIdentifier forest{"forest"}, meadow{"meadow"};
    const BiomeIdentifier* FindBiomeIdentifier(std::string_view name) const override {
        return name == "forest" ? &forest : name == "meadow" ? &meadow : nullptr;
    }
};

struct TerrainGlobals : ::testing::Test {
    GlobalsBiomeNames biomes;
    ScopedHost<BiomeNamesHost> biomeHost{biomes};
    GeneratedPoIGlobalsFactory poiGlobals;
    ScopedHost<GeneratedPoIGlobalsHost> poiGlobalsHost{poiGlobals};
    TempFolder folder;
    // Each call builds a new terrain from the files as they are now, so opening again after a save
    // tests the reader.
    std::unique_ptr<FlatTerrain> Open() { return std::make_unique<FlatTerrain>(true, 0, folder.Path("")); }
    Bytes File() {
        const std::string text = folder.Get(".globals");
        return Bytes(text.begin(), text.end());
    }
    void Put(const Bytes& b) { folder.Put(".globals", std::string(b.begin(), b.end())); }
};

TEST_F(TerrainGlobals, EmptyTerrainWritesTheTickCounterAndRestoresIt) {
    auto terrain = Open();
    terrain->npcTickCounter = 0x1234;
    ASSERT_TRUE(terrain->WriteGlobalsFile());
    // 17 bytes: type 4, key 0 and the counter. This record is written even when the terrain has no
    // others.
    EXPECT_EQ(File(), Cat({{4}, U64(0), U64(0x1234)}));
    EXPECT_FALSE(std::filesystem::exists(folder.Path(".globals.backup")));
    EXPECT_EQ(Open()->npcTickCounter.load(), 0x1234u);
}

TEST_F(TerrainGlobals, RecordsRoundTripInMapOrder) {
    auto terrain = Open();
    auto dungeon = SharedPointer<Terrain::Globals>(new GeneratedDungeon::Globals(7, {1, 2, 3}));
    auto village = SharedPointer<Terrain::Globals>(new GeneratedVillage::Globals(2));
    auto quests = new Terrain::GlobalsAlreadyGeneratedQuests;
    // Filled through the raw pointer, which keeps the concrete type; ownership passes to the
    // shared pointer when the record enters the map.
    quests->quests = {{5, 6}};
    auto pois = new Terrain::GlobalsAlreadyGeneratedPoIs;
    pois->byBiome[&biomes.meadow] = {{3, 4}};
    pois->byBiome[&biomes.forest] = {{1, 2}};
    // Inserted out of order on purpose: the file must follow the map's order, by type and then
    // key.
    terrain->globals[{3, 2}] = village;
    terrain->globals[{0, 7}] = dungeon;
    terrain->globals[{1, 0}] = SharedPointer<Terrain::Globals>(quests);
    terrain->globals[{2, 0}] = SharedPointer<Terrain::Globals>(pois);
    ASSERT_TRUE(terrain->WriteGlobalsFile());
    // Counts differ in width: the number of biomes takes 4 bytes, while quest, point and data
    // counts take 8. Biome names end with a zero byte.
    const Bytes want = Cat({{0}, U64(7), {0, 0, 0, 0}, U64(3), {1, 2, 3},
                            {1}, U64(0), U64(1), U64(5), U64(6),
                            {2}, U64(0), {0, 0, 0, 2}, {'f', 'o', 'r', 'e', 's', 't', 0}, U64(1), U64(1), U64(2),
                            {'m', 'e', 'a', 'd', 'o', 'w', 0}, U64(1), U64(3), U64(4),
                            {3}, U64(2), {0, 0, 0, 0}, U64(0),
                            {4}, U64(0), U64(0)});
    EXPECT_EQ(File(), want);

    auto again = Open();
    // Four records were put in; the fifth is the tick counter's, which loading also enters in the
    // map.
    ASSERT_EQ(again->globals.size(), 5u);
    EXPECT_EQ(dynamic_cast<GeneratedDungeon::Globals&>(*again->globals.at({0, 7})).data, (Bytes{1, 2, 3}));
    EXPECT_NE(dynamic_cast<GeneratedVillage::Globals*>(again->globals.at({3, 2}).get()), nullptr);
    EXPECT_EQ(static_cast<Terrain::GlobalsAlreadyGeneratedPoIs&>(*again->globals.at({2, 0})).byBiome.at(&biomes.forest).at(1), 2u);
    // Saving what was loaded must give identical bytes, so nothing was lost or reordered on the
    // way in.
    ASSERT_TRUE(again->WriteGlobalsFile());
    EXPECT_EQ(File(), want);
}

TEST_F(TerrainGlobals, PointsOfInterestOfBiomesTheTableDoesNotKnowAreDropped) {
    // The unknown biome's pair must still be read past to reach forest. Of the two forest entries
    // the first wins: {5, 5} is neither merged in nor a replacement.
    Put(Cat({{2}, U64(0), {0, 0, 0, 3}, {'g', 'o', 'n', 'e', 0}, U64(1), U64(9), U64(9),
             {'f', 'o', 'r', 'e', 's', 't', 0}, U64(1), U64(1), U64(2),
             {'f', 'o', 'r', 'e', 's', 't', 0}, U64(1), U64(5), U64(5),
             {4}, U64(0), U64(0)}));
    auto terrain = Open();
    const auto& pois = static_cast<Terrain::GlobalsAlreadyGeneratedPoIs&>(*terrain->globals.at({2, 0}));
    ASSERT_EQ(pois.byBiome.size(), 1u);
    EXPECT_EQ(pois.byBiome.at(&biomes.forest), (std::map<uint64_t, uint64_t>{{1, 2}}));
    ASSERT_TRUE(terrain->WriteGlobalsFile());
    // The biome count is written from what was kept, so 3 becomes 1.
    EXPECT_EQ(File(), Cat({{2}, U64(0), {0, 0, 0, 1}, {'f', 'o', 'r', 'e', 's', 't', 0}, U64(1), U64(1), U64(2),
                           {4}, U64(0), U64(0)}));
}

TEST_F(TerrainGlobals, StoredKeyOfQuestsIsIgnoredAndALeftOverBackupWins) {
    Put(Cat({{4}, U64(0), U64(1)}));
    // The counters tell the files apart: 77 can only come from the backup, 1 only from the main
    // file. The quests are stored under key 99 but must appear under key 0.
    const Bytes backup = Cat({{1}, U64(99), U64(0), {4}, U64(0), U64(77)});
    folder.Put(".globals.backup", std::string(backup.begin(), backup.end()));
    auto terrain = Open();
    EXPECT_EQ(terrain->npcTickCounter.load(), 77u);
    EXPECT_EQ(terrain->globals.count({1, 0}), 1u);
    // Loading uses the backup up; left behind, it would win again over later saves.
    EXPECT_FALSE(std::filesystem::exists(folder.Path(".globals.backup")));
}

TEST_F(TerrainGlobals, DamagedFilesKeepTheRecordsBeforeTheDamage) {
    // Opened before the first damaged load, since the messages are checked at the end.
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    struct Case { const char* what; Bytes file; size_t records; uint64_t counter; };
    // Each file breaks at a different point. Records completed earlier survive, and a counter cut
    // short leaves its record with the value 0. The huge counts check that a count is compared
    // with the bytes left before it is used.
    const std::vector<Case> cases = {
        {"an unknown type", Cat({{4}, U64(0), U64(9), {9}, U64(0), U64(1)}), 1, 9},
        {"a cut key", Cat({{4}, U64(0), U64(9), {1, 0, 0}}), 1, 9},
        {"a 7-byte counter", Cat({{4}, U64(0), {0, 0, 0, 0, 0, 0, 5}}), 1, 0},
        {"a quest map count beyond the bytes", Cat({{1}, U64(0), U64(~0ull), U64(1)}), 1, 0},
        {"a biome count beyond the bytes", Cat({{2}, U64(0), {0xFF, 0xFF, 0xFF, 0xFF}, {'a', 0}}), 1, 0},
        // A dungeon or village record is all or nothing: never kept in part.
        {"a dungeon's byte count beyond the bytes", Cat({{4}, U64(0), U64(9), {0}, U64(7), {0, 0, 0, 0}, U64(~0ull), {1, 2}}), 1, 9},
        {"a village cut before its byte count", Cat({{4}, U64(0), U64(9), {3}, U64(7), {0, 0, 0, 0}, {0, 0}}), 1, 9},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Put(c.file);
        auto terrain = Open();
        EXPECT_EQ(terrain->globals.size(), c.records) << c.what;
        EXPECT_EQ(terrain->npcTickCounter.load(), c.counter) << c.what;
        // The damaged file is kept aside before the save replaces it, never over an older copy.
        ASSERT_TRUE(terrain->WriteGlobalsFile());
        // The folder is shared by the cases, so copies pile up: .globals.corrupt for the first,
        // then .globals.corrupt.2 up to .globals.corrupt.7. The suffix depends on the order of the
        // cases.
        const std::string copy = ".globals.corrupt" + (i == 0 ? std::string() : "." + std::to_string(i + 1));
        EXPECT_EQ(folder.Get(copy), std::string(c.file.begin(), c.file.end())) << c.what;
        EXPECT_NE(File(), c.file) << c.what;
    }
    // Messages may still be buffered; flush before reading the log back.
    FlushLogFiles();
    const std::string log = folder.Get("error-log.txt");
    size_t lines = 0;
    for (size_t at = log.find("[ERROR]: The terrain globals file"); at != std::string::npos;
         at = log.find("[ERROR]: The terrain globals file", at + 1)) {
        // The unnumbered path is a prefix of the numbered ones, so this one search fits every
        // copy.
        EXPECT_NE(log.find(".globals is damaged; it is kept as " + folder.Path(".globals.corrupt"), at), std::string::npos);
        ++lines;
    }
    EXPECT_EQ(lines, cases.size()) << log;
    // 18446744073709551615 is ~0ull, the count in the dungeon case, and 2 is the number of bytes
    // after it.
    EXPECT_NE(log.find("[WARNING]: The terrain globals record of the dungeon with key 7 claims 18446744073709551615 "
                       "data bytes where 2 remain; the record is dropped."),
              std::string::npos)
        << log;
    // The log lies in the temporary folder, so close it before the fixture removes that folder.
    CloseLogFiles();
}

TEST_F(TerrainGlobals, NpcSideFilesAreIndexedByTheirNames) {
    for (const char* name : {"x_3_z_-2.chunk.npcs", "x_10_z_0.chunk.npcs", "x_10.chunk.npcs", "x_4_z_4.chunk"})
        folder.Put(name, "");
    std::filesystem::create_directory(folder.Path("x_5_z_5.chunk.npcs"));
    auto terrain = Open();
    // Names hold chunk indexes and keys hold units, 64 per chunk: 3 and -2 become 192 and -128.
    // The name without a z part, the one without the .npcs ending and the directory are skipped.
    EXPECT_EQ(terrain->npcFileChunks, (std::set<Terrain::ChunkKey_t>{{192, -128}, {640, 0}}));
}

} // namespace
