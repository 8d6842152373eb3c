/*
 * Checks the bytes of the chunk file format and how the terrain writes, reads and replaces such
 * files. Chunks are built in memory, encoded with EncodeChunkFile and parsed into a second, empty
 * chunk, while hand-written big-endian strings pin the layout itself, older versions and damaged
 * input. The later tests go through SaveChunk and LoadNpcSideFile in a temporary folder, to cover
 * backups, NPC side files and instance folders. Which stored models survive a read depends on the
 * ModelItemHost installed at that moment, so one has to be in place before a file with models is
 * parsed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Host.h"
#include "items/ItemDefinitions.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"

namespace chunk_file_test {
namespace {

using Chunk = Terrain::ChunkContainer_t;
using Change = Terrain::BlockChange_t;
using Bytes = std::vector<uint8_t>;

/// Big-endian byte strings for expected file contents.
struct BE {
    Bytes b;
    // Each writer returns the object itself through the comma operator, so a whole file can be
    // written as one chain in file order.
    BE& U8(uint8_t v) { return b.push_back(v), *this; }
    BE& U16(uint16_t v) { return U8(uint8_t(v >> 8)).U8(uint8_t(v)); }
    BE& U32(uint32_t v) { return U16(uint16_t(v >> 16)).U16(uint16_t(v)); }
    BE& U64(uint64_t v) { return U32(uint32_t(v >> 32)).U32(uint32_t(v)); }
    BE& Text(std::string_view s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    BE& Zeros(size_t n) { return b.insert(b.end(), n, 0), *this; }
    // Takes 24 bytes: 8 of magic, 4 of version, 8 of seed and 4 of flags. The size checks in the
    // tests rest on this sum.
    BE& Header(uint32_t version, uint64_t seed, uint32_t flags) { return Text("chunksav").U32(version).U64(seed).U32(flags); }
    // Takes 24 bytes, with the index between x and y as in the file. The Position helper for map
    // keys takes the index last instead, so the arguments of the two can't be swapped over
    // unchanged.
    BE& Position(int64_t x, int32_t index, int32_t y, int64_t z) { return U64(uint64_t(x)).U32(uint32_t(index)).U32(uint32_t(y)).U64(uint64_t(z)); }
};

constexpr uint64_t kModelItem = 1000;
constexpr uint64_t kBlockItem = 1001;

/// Items known to the chunk reader while a test runs: 1000 places a model, 1001 is a block.
struct ItemTable final : ModelItemHost {
    ModelItem_t FindModelItem(uint64_t id) const override {
        if (id == kModelItem)
            return {TestItem(id, Item::TypeModel), SharedPointer<VoxelModel_t>(new VoxelModel_t)};
        // A known item without a model: the reader must tell it apart from a model item, as it
        // must the unknown ids answered below.
        if (id == kBlockItem)
            return {TestItem(id, Item::TypeBlock), {}};
        return {};
    }
    ScopedHost<ModelItemHost> installed{*this};
};

std::unique_ptr<Chunk> NewChunk(Terrain::ChunkKey_t key, int copies) {
    // A chunk made outside a terrain's map brings its own stripe.
    static SharedMutex ownStripe;
    // One mutex stands in for both stripes of every chunk made here; being static, it outlives
    // them all.
    auto chunk = std::make_unique<Chunk>(ownStripe, ownStripe);
    chunk->key = key;
    // Phase copies get the keys 0 to copies - 1, and each one's copyIndex repeats its key. The
    // file's phase blocks are matched to these copies, so the reading chunk is made with as many
    // as the written one.
    for (int i = 0; i < copies; ++i)
        chunk->phaseCopies.try_emplace(uint64_t(i)).first->second.copyIndex = uint64_t(i);
    // SaveChunk writes nothing for a chunk in an earlier state, so the saving tests depend on
    // this.
    chunk->state = Chunk::kStateComplete;
    return chunk;
}

TerrainModelPosition_t Position(int64_t x, int32_t y, int64_t z, int32_t index = 0) { return ModelPosition(x, y, z, index); }

// The folder is declared first because the terrain's initialiser asks it for a path, and it is
// destroyed after the terrain.
struct ChunkFile : ::testing::Test {
    TempFolder folder;
    FlatTerrain terrain{true, 0, folder.Path("")};
    ItemTable items;
};

TEST(ChunkFileNames, SignedQuotientsOfTheOrigin) {
    struct Case { int64_t x, z; const char* name; };
    // Origins are divided by the chunk width of 64 with the sign kept: -64 gives -1 and 640 gives
    // 10.
    for (const Case& c : std::initializer_list<Case>{{0, 0, "x_0_z_0.chunk"}, {-64, 640, "x_-1_z_10.chunk"},
                                                     {128, -64, "x_2_z_-1.chunk"}})
        EXPECT_EQ(TerrainRecords::GetChunkFileName({c.x, c.z}), c.name);
}

TEST_F(ChunkFile, UneditedChunkIsTheHeaderAloneAndKeepsItsTickSeed) {
    auto chunk = NewChunk({0, 0}, 1);
    chunk->lastWorldTick = 0x0102030405060708;
    // The last world tick is stored in the header's seed field, and flags of 0 say that no body
    // follows.
    EXPECT_EQ(terrain.EncodeChunkFile(*chunk), BE().Header(6, 0x0102030405060708, 0).b);

    auto read = NewChunk({0, 0}, 1);
    EXPECT_TRUE(terrain.ParseChunkFile(*read, terrain.EncodeChunkFile(*chunk)));
    EXPECT_EQ(read->lastWorldTick, 0x0102030405060708u);
    EXPECT_EQ(read->fileVersion, 6u);
    EXPECT_TRUE(read->baseSlices[0].changes.empty());
    EXPECT_TRUE(read->models.empty());
    // The header alone with the body flag set is a chunk without changes as well.
    EXPECT_TRUE(terrain.ParseChunkFile(*read, BE().Header(6, 1, 1).b));
    EXPECT_TRUE(read->phaseCopies.at(0).sections[0].allChanges.empty());
}

TEST_F(ChunkFile, EditedChunkBytes) {
    auto chunk = NewChunk({64, -128}, 1);
    chunk->baseSlices[0].changes.push_back({0x20000001, 2, 3, 4, 1, 1, 1});
    chunk->baseSlices[0].modelIndex.emplace(Terrain::LocalCell_t{5, 6, 7}, Terrain::ModelIndexEntry_t{0x00010203, 1, 2});
    BE want;
    // After the header comes slice 0: one change of 10 bytes (value, cell, size), then one index
    // entry of 7 bytes (cell and the first field). The entry's other two fields, 1 and 2, are not
    // stored.
    want.Header(6, 0, 1).U32(1).U32(0x20000001).U8(2).U8(3).U8(4).U8(1).U8(1).U8(1).U32(1).U8(5).U8(6).U8(7).U32(0x00010203);
    want.Zeros(31 * 8);      // the other slices: no changes, no entries
    want.U32(0);             // no own models
    // An unedited phase block still takes 132 bytes, since each of its 32 sections writes a count.
    want.Zeros(32 * 4 + 4);  // one phase block: 32 empty lists, no model states
    EXPECT_EQ(terrain.EncodeChunkFile(*chunk), want.b);
}

TEST_F(ChunkFile, OwnModelsQuestsAndPhaseStatesReadBack) {
    auto chunk = NewChunk({0, 0}, 2);
    Terrain::ModelDesc_t own(nullptr, TestItem(kModelItem, Item::TypeModel), 0x21, 0, {9, 8});
    own.items.push_back({3, {1, 2, 3}, 1, 4, {}});
    own.itemLists.emplace()[77].push_back({5, {}, 0, 6, {}});
    // The key field inside the record repeats the inner map key, 2; both are checked after the
    // read.
    own.questInfo.emplace()[9][2] = {5, 2, {{7, InventoryItem_t{3, {}, 1, 4, {}}}}, "find"};
    chunk->models.emplace(Position(10, 20, 30), own);
    // A record whose item places no model is left out when read.
    chunk->models.emplace(Position(11, 20, 30), Terrain::ModelDesc_t(nullptr, TestItem(kBlockItem, 1), 0, 0, {}));
    Terrain::ModelDesc_t generated(nullptr, TestItem(kModelItem, Item::TypeModel), 0x4, 1, {});
    // The state is changed after construction, from 0x4 to 0x5. Only this state comes back, as an
    // override at the model's position in copy 1; the model itself does not join the chunk's own
    // models.
    generated.state = 0x5;
    chunk->phaseCopies.at(1).models.emplace(Position(1, 2, 3), generated);
    chunk->phaseCopies.at(1).sections[3].phaseOnlyChanges.push_back({0x20000007, 9, 9, 9, 1, 1, 1});

    const Bytes file = terrain.EncodeChunkFile(*chunk);
    auto read = NewChunk({0, 0}, 2);
    ASSERT_TRUE(terrain.ParseChunkFile(*read, file));
    ASSERT_EQ(read->models.size(), 1u);
    const Terrain::ModelDesc_t& m = read->models.begin()->second;
    EXPECT_EQ(read->models.begin()->first, Position(10, 20, 30));
    EXPECT_EQ(m.item->id, kModelItem);
    // The raw-data flag comes on top of the 0x21 given above, as this model carries two raw bytes.
    EXPECT_EQ(m.state, 0x21u | Terrain::ModelDesc_t::kStateHasRawData);
    EXPECT_EQ(m.rawData, (Bytes{9, 8}));
    ASSERT_EQ(m.items.size(), 1u);
    EXPECT_EQ(m.items[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(m.items[0].count, 4);
    ASSERT_TRUE(m.itemLists && m.itemLists->count(77));
    EXPECT_EQ(m.itemLists->at(77)[0].id, 5u);
    ASSERT_TRUE(m.questInfo);
    const auto& info = m.questInfo->at(9).at(2);
    EXPECT_EQ(info.value, 5);
    EXPECT_EQ(info.key, 2);
    EXPECT_EQ(info.text, "find");
    ASSERT_EQ(info.items.size(), 1u);
    EXPECT_EQ(info.items[0].first, 7u);
    EXPECT_EQ(info.items[0].second.count, 4);
    // The own model is also listed in phase copy 0, where the test put none.
    EXPECT_EQ(read->phaseCopies.at(0).models.size(), 1u);

    // The second phase block goes to the second phase copy.
    EXPECT_TRUE(read->phaseCopies.at(0).sections[3].phaseOnlyChanges.empty());
    ASSERT_EQ(read->phaseCopies.at(1).sections[3].phaseOnlyChanges.size(), 1u);
    // A phase-only change is entered in the section's full list too, so both lists must be filled
    // by the read.
    EXPECT_EQ(read->phaseCopies.at(1).sections[3].allChanges[0].value, 0x20000007u);
    EXPECT_TRUE(read->phaseCopies.at(0).modelStateOverrides.empty());
    ASSERT_EQ(read->phaseCopies.at(1).modelStateOverrides.count(Position(1, 2, 3)), 1u);
    EXPECT_EQ(read->phaseCopies.at(1).modelStateOverrides.at(Position(1, 2, 3)).state, 0x5u);
}

TEST_F(ChunkFile, ReadsTheVersion2LayoutAndFilesWithoutHeader) {
    // Version 2 model records end after the state, where version 6 goes on with 64-bit lengths for
    // raw data and lists. Reading one layout as the other would shift everything behind the first
    // record.
    BE v2;
    v2.Header(2, 42, 1).Zeros(32 * 8);
    v2.U32(1).Position(10, 0, 20, 30).U64(kModelItem).U64(0x5);    // a 40-byte model record
    v2.Zeros(32 * 4).U32(1).Position(1, 0, 2, 3).U64(0x9);         // a 32-byte model-state record
    auto chunk = NewChunk({0, 0}, 1);
    ASSERT_TRUE(terrain.ParseChunkFile(*chunk, v2.b));
    EXPECT_EQ(chunk->fileVersion, 2u);
    EXPECT_EQ(chunk->lastWorldTick, 42u);
    ASSERT_EQ(chunk->models.size(), 1u);
    EXPECT_EQ(chunk->models.begin()->second.state, 0x5u);
    EXPECT_EQ(chunk->phaseCopies.at(0).modelStateOverrides.at(Position(1, 2, 3)).state, 0x9u);

    // No magic: a version 0 body from byte 0, without model-state lists.
    BE v0;
    // The first four bytes are the change count of slice 0, not a magic. The sizes follow the
    // cell, so the 2 must come back as sizeX.
    v0.U32(1).U32(0x20000003).U8(1).U8(1).U8(1).U8(2).U8(1).U8(1).U32(0).Zeros(31 * 8).U32(0).Zeros(32 * 4);
    auto old = NewChunk({0, 0}, 1);
    ASSERT_TRUE(terrain.ParseChunkFile(*old, v0.b));
    EXPECT_EQ(old->fileVersion, 0u);
    ASSERT_EQ(old->baseSlices[0].changes.size(), 1u);
    EXPECT_EQ(old->baseSlices[0].changes[0].sizeX, 2);
}

TEST_F(ChunkFile, DamagedFilesKeepWhatIsWhole) {
    auto chunk = NewChunk({0, 0}, 1);
    chunk->baseSlices[2].changes.push_back({0x20000001, 1, 1, 1, 1, 1, 1});
    chunk->models.emplace(Position(1, 2, 3), Terrain::ModelDesc_t(nullptr, TestItem(kModelItem, 6), 0, 0, {1}));
    const Bytes file = terrain.EncodeChunkFile(*chunk);
    // Every cut: never a fault, and a cut inside the header or a record is reported.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        auto read = NewChunk({0, 0}, 1);
        const bool whole = terrain.ParseChunkFile(*read, std::span(file.data(), cut));
        // Twelve bytes hold the magic and version, so cuts of 13 to 23 leave a recognised header
        // incomplete. At 24 the header alone is a valid chunk. For the other lengths the loop asks
        // only that the parse returns.
        if (cut > 12 && cut < 24) {
            EXPECT_FALSE(whole) << cut;
        }
    }

    struct Case { const char* what; Bytes bytes; size_t changes; };
    // The last number is how many changes slice 0 keeps. In the first case 23 bytes follow the
    // count: two whole records of 10 bytes are kept and the 3 left over are dropped. In the
    // second, 39 bytes are one short of a model record's fixed 40.
    const std::vector<Case> cases = {
        {"a change count beyond the bytes", BE().Header(6, 0, 1).U32(0xFFFFFFFF).U32(1).Zeros(6).U32(2).Zeros(9).b, 2},
        {"a model count beyond the bytes", BE().Header(6, 0, 1).Zeros(32 * 8).U32(0xFFFFFFFF).Zeros(39).b, 0},
        {"an extra-data length beyond the bytes",
         BE().Header(6, 0, 1).Zeros(32 * 8).U32(1).Position(0, 0, 0, 0).U64(kModelItem).U64(0).U64(~0ull).U64(0).U64(0).b, 0},
        {"a quest-group count beyond the bytes",
         BE().Header(6, 0, 1).Zeros(32 * 8).U32(1).Position(0, 0, 0, 0).U64(kModelItem).U64(0).U64(0).U64(0).U64(~0ull).b, 0},
        // The record's fixed part is there, its lengths are cut: no field passes for a zero.
        {"a model record cut after its state", BE().Header(6, 0, 1).Zeros(32 * 8).U32(1).Position(0, 0, 0, 0).U64(kModelItem).U64(0).U32(0).b, 0},
    };
    for (const Case& c : cases) {
        auto read = NewChunk({0, 0}, 1);
        EXPECT_FALSE(terrain.ParseChunkFile(*read, c.bytes)) << c.what;
        EXPECT_EQ(read->baseSlices[0].changes.size(), c.changes) << c.what;
    }
}

TEST_F(ChunkFile, SaveReplacesTheFileAndLeavesNoBackup) {
    auto chunk = NewChunk({128, -64}, 1);
    chunk->lastWorldTick = 5;
    const std::string path = folder.Path("x_2_z_-1.chunk");
    folder.Put("x_2_z_-1.chunk.backup", "stale");
    ASSERT_TRUE(terrain.SaveChunk(*chunk));
    EXPECT_EQ(folder.Get("x_2_z_-1.chunk").size(), 24u);
    EXPECT_FALSE(std::filesystem::exists(path + ".backup"));
    EXPECT_FALSE(std::filesystem::exists(path + ".npcs")) << "no side file without NPC data";

    // Side-file records whose owners are not built are written back as they came.
    chunk->npcDataPresent = 1;
    chunk->sideRecords = {Terrain::SideFileRecords_t::kKindNpc, 7, 1, 0, 0, {0xAA, 0xBB}};
    ASSERT_TRUE(terrain.SaveChunk(*chunk));
    // The length is passed because the text holds zero bytes: 4 of version, 4 of NPC count, 4 more
    // of header and the 2 record bytes make 14.
    EXPECT_EQ(folder.Get("x_2_z_-1.chunk.npcs"), std::string("\0\0\0\x07\0\0\0\x01\0\0\0\0\xAA\xBB", 14))
        << "a version 7 file has a 12-byte header";
    auto read = NewChunk({128, -64}, 1);
    // The loader is given the chunk file's path and adds the side file's ending itself.
    ASSERT_TRUE(terrain.LoadNpcSideFile(*read, path));
    EXPECT_EQ(read->sideRecords.bytes, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(read->sideRecords.npcCount, 1u);
    EXPECT_TRUE(read->npcDataPresent);

    // An incomplete chunk is not saved.
    auto fresh = NewChunk({0, 0}, 1);
    fresh->state = Chunk::kStateBlocksLoaded;
    // Skipping an incomplete chunk counts as success, so a true result alone does not prove that a
    // file exists.
    EXPECT_TRUE(terrain.SaveChunk(*fresh));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("x_0_z_0.chunk")));
}

TEST_F(ChunkFile, ADamagedNpcFileIsKeptBeforeTheSaveReplacesIt) {
    const std::string damaged("\0\0\0\x08\0", 5); // cut inside its header
    folder.Put("x_0_z_0.chunk.npcs", damaged);
    auto chunk = NewChunk({0, 0}, 1);
    // The load succeeds despite the damage and makes the copy at once, so the copy exists before
    // any save can touch the original.
    ASSERT_TRUE(terrain.LoadNpcSideFile(*chunk, folder.Path("x_0_z_0.chunk")));
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.npcs.corrupt"), damaged);
    ASSERT_TRUE(terrain.SaveChunk(*chunk));
    EXPECT_NE(folder.Get("x_0_z_0.chunk.npcs"), damaged);
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.npcs.corrupt"), damaged);
}

TEST_F(ChunkFile, InstanceChunksLieInTheirOwnFolder) {
    auto chunk = NewChunk({0, 0}, 1);
    chunk->instanceId = 12;
    // The edit matters: the periodic save writes no chunk file for an instance's chunk that has no
    // changes.
    chunk->baseSlices[0].changes.push_back({7, 1, 1, 1, 1, 1, 1});
    ASSERT_TRUE(terrain.SaveChunk(*chunk));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("instance/12/x_0_z_0.chunk")));
}

} // namespace

// The server's model-item host is the item table, so a server's stored own models survive a
// load and the next save.
TEST_F(ChunkFile, ReaderTakesModelItemsFromTheItemTable) {
    ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    constexpr uint64_t kCampStool = 300; // a model item of the sample data
    auto chunk = NewChunk({0, 0}, 1);
    chunk->models.emplace(Position(1, 2, 3),
                          Terrain::ModelDesc_t(nullptr, TestItem(kCampStool, Item::TypeModel), 0x2, 0, {}));
    // The fixture's own table knows item 1000 but the item table does not, so its absence after
    // the read shows which of the two was asked.
    chunk->models.emplace(Position(4, 5, 6), Terrain::ModelDesc_t(nullptr, TestItem(kModelItem, Item::TypeModel), 0, 0, {}));
    const Bytes file = terrain.EncodeChunkFile(*chunk);

    ItemTableModelItems itemTable;
    // Takes over from the fixture's table until the test ends; declared after itemTable, it is
    // removed before the table it points to goes.
    ScopedHost<ModelItemHost> installed(itemTable);
    auto read = NewChunk({0, 0}, 1);
    ASSERT_TRUE(terrain.ParseChunkFile(*read, file));
    ASSERT_EQ(read->models.size(), 1u) << "the unknown item 1000 is left out";
    EXPECT_EQ(read->models.begin()->first, Position(1, 2, 3));
    // The model must hold the manager's item, not the test item that was used to write the file.
    EXPECT_EQ(read->models.begin()->second.item, ItemManager::GetItem(kCampStool));
}

}  // namespace chunk_file_test
