/*
 * Exercises placed models from three sides: the model record itself, the generation buffer that
 * indexes models by the cells they cover, and the map of players who have a model's interface
 * open. Buffer builds a section by hand, keeping three things in step: the model, one index entry
 * per covered cell and the model bit of that cell. The removal tests then check that all three are
 * undone together. The record tests build ModelDesc values directly and need no terrain.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "items/Item.h"
#include "terrain/TerrainChunk.h"
#include "terrain/VoxelModel.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

using ModelDesc = Terrain::ModelDesc_t;
using Entry = Terrain::ModelIndexEntry_t;
using Local = Terrain::LocalCell_t;

SharedPointer<Item> ModelItem() {
    auto* model = new ItemModel;
    model->id = 1000;
    return SharedPointer<Item>(model);
}


// Builds one raw record: a type byte, the length as eight bytes with the highest first, then the
// body. The length is passed apart from the body so that a test can state a false one; Record(0,
// 3, {7, 'h', 'i'}) gives 12 bytes, of which the ninth is 3.
std::vector<uint8_t> Record(uint8_t type, uint64_t length, std::vector<uint8_t> body) {
    std::vector<uint8_t> bytes{type};
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(uint8_t(length >> shift));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

/// A generation buffer of section (0, 0, 0) of a ship.
struct Buffer {
    // Declared before the chunk, so it is destroyed after it: the chunk keeps a raw pointer to
    // this terrain.
    FlatTerrain terrain{false};
    std::unique_ptr<Terrain::FullChunk_t> chunk = std::make_unique<Terrain::FullChunk_t>();
    Buffer() { chunk->terrain = &terrain; }

    /// A model at `origin` covering `cells` (offsets from it; its footprint their bounding box),
    /// its cells' model bits set.
    void Place(Local origin, uint8_t layer, std::initializer_list<Local> cells, uint32_t flags = 0) {
        auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        for (Local d : cells) {
            Local c{uint8_t(origin.x + d.x), uint8_t(origin.y + d.y), uint8_t(origin.z + d.z)};
            // The entry packs the cell's offset from the origin, x from bit 16, y from bit 8 and z
            // in the low byte, so a removal can get from a covered cell back to the model. Offset
            // (1, 0, 0) gives 0x10000.
            chunk->modelIndex.emplace(c, Entry{flags | (uint32_t(d.x) << 16) | (uint32_t(d.y) << 8) | d.z, 1, layer});
            chunk->cells[Terrain::FullChunk_t::IndexOf(c)] |= TerrainBlock::kModelFlag;
            // Four cells make one unit of extent. The largest offset counts, plus one for the cell
            // itself: offsets 0 and 1 along x give 0.5.
            model->Extents = {std::max(model->Extents.x, (d.x + 1) * 0.25), std::max(model->Extents.y, (d.y + 1) * 0.25),
                              std::max(model->Extents.z, (d.z + 1) * 0.25)};
        }
        chunk->models.emplace(ModelPosition(origin.x, origin.y, origin.z, layer), ModelDesc(model, ModelItem(), 0, 1, {}));
    }
    bool ModelBit(Local c) const {
        return chunk->cells[Terrain::FullChunk_t::IndexOf(c)] & TerrainBlock::kModelFlag;
    }
};

} // namespace

TEST(ModelDesc, ModifiedModelsAreThoseThatDifferFromTheGeneratedTerrain) {
    struct Case {
        const char* what;
        ModelDesc desc;
        bool modified;
    };
    // The baseline for the copies below: each changes one thing, so a wrong result points to one
    // condition.
    ModelDesc generated(nullptr, ModelItem(), 5, ModelDesc::kSourceGenerated, {});
    ModelDesc changedState = generated;
    changedState.state = 6;
    ModelDesc marked = generated;
    marked.state |= ModelDesc::kStateModified;
    // Both states carry the flag, so comparing them shows no difference and only the flag itself
    // can make this model count as modified.
    marked.generatedState = marked.state;
    ModelDesc changedData = generated;
    changedData.rawData = {1};
    ModelDesc quest(nullptr, ModelItem(), 5, Terrain::QuestInfo_t{{9, {{0, {}}}}}, ModelDesc::kSourceGenerated, {});
    for (const Case& c : std::initializer_list<Case>{
             {"generated", generated, false},
             {"no item", ModelDesc(nullptr, nullptr, 5, ModelDesc::kSourceOwn, {}), false},
             {"own list", ModelDesc(nullptr, ModelItem(), 5, ModelDesc::kSourceOwn, {}), true},
             {"big chunk", ModelDesc(nullptr, ModelItem(), 5, ModelDesc::kSourceBigChunk, {}), true},
             {"state", changedState, true},
             {"flag", marked, true},
             {"data", changedData, true},
             {"quest", quest, true}})
        EXPECT_EQ(c.desc.IsModified(), c.modified) << c.what;
}

TEST(ModelDesc, StorageIsEmptyWithoutCountsQuestsOrLock) {
    ModelDesc empty(nullptr, ModelItem(), 0, 0, {});
    EXPECT_TRUE(empty.IsStorageEmpty(false));
    ModelDesc zeroCounts = empty;
    // The fourth value is the count. An item listed with count 0 leaves the storage empty, in the
    // plain list as well as in the keyed lists.
    zeroCounts.items.push_back({7, {}, 0, 0, ModelItem()});
    zeroCounts.itemLists.emplace();
    (*zeroCounts.itemLists)[1].push_back({7, {}, 0, 0, ModelItem()});
    EXPECT_TRUE(zeroCounts.IsStorageEmpty(false));

    ModelDesc locked(nullptr, ModelItem(), ModelDesc::kStateStorageLocked, 0, {});
    EXPECT_FALSE(locked.IsStorageEmpty(false));
    // The argument makes the check pass over the lock. The cases below pass true as well, so that
    // contents or quest entries alone decide them.
    EXPECT_TRUE(locked.IsStorageEmpty(true));
    ModelDesc stored = empty;
    stored.items.push_back({7, {}, 0, 3, ModelItem()});
    EXPECT_FALSE(stored.IsStorageEmpty(true));
    ModelDesc listed = zeroCounts;
    (*listed.itemLists)[2].push_back({7, {}, 0, 1, ModelItem()});
    EXPECT_FALSE(listed.IsStorageEmpty(true));
    // Quest 1 has no objectives, yet its mere presence keeps the storage from being empty; a quest
    // map without entries does not.
    ModelDesc quest(nullptr, ModelItem(), 0, Terrain::QuestInfo_t{{1, {}}}, 0, {});
    EXPECT_FALSE(quest.IsStorageEmpty(true));
    ModelDesc noQuest(nullptr, ModelItem(), 0, Terrain::QuestInfo_t{}, 0, {});
    EXPECT_TRUE(noQuest.IsStorageEmpty(true));
}

TEST(ModelDesc, RawDataRecordsAreReadWithinTheirBytes) {
    // Two records back to back, 12 and 11 bytes: the second is found only if the first one's
    // length is honoured.
    std::vector<uint8_t> two = Record(0, 3, {7, 'h', 'i'});
    std::vector<uint8_t> loot = Record(1, 2, {1, 2});
    two.insert(two.end(), loot.begin(), loot.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> raw;
        std::vector<std::pair<uint32_t, size_t>> records; // type, size written back
    };
    // A loot body is read into its parts and written from them: a body too short for its five
    // counts comes back as five zero counts (40 bytes); a text body comes back as it was.
    for (const Case& c : std::initializer_list<Case>{
             {"text then loot", two, {{0, 3}, {1, 40}}},
             {"unknown type ends", Record(2, 1, {5}), {}},
             {"length beyond the data", Record(0, 0xFFFFFFFFFFFFFFFF, {1, 2, 3}), {{0, 3}}},
             {"short length field", {1, 0, 0, 0}, {{1, 40}}},
             {"empty body", Record(0, 0, {}), {{0, 0}}}}) {
        ModelDesc desc(nullptr, ModelItem(), 0, ModelDesc::kSourceOwn, c.raw);
        EXPECT_TRUE(desc.state & ModelDesc::kStateHasRawData) << c.what;
        ASSERT_EQ(desc.additionalModelData.size(), c.records.size()) << c.what;
        // Sizes are compared after parsing, so the length beyond the data must have been cut to
        // the 3 bytes that were there.
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(desc.additionalModelData[i]->type, c.records[i].first) << c.what;
            EXPECT_EQ(desc.additionalModelData[i]->GetSerializedSize(), c.records[i].second) << c.what;
        }
    }
    // The flag is passed in without any data. It is dropped from the state, while generatedState
    // keeps the value as it was given.
    ModelDesc text(nullptr, ModelItem(), ModelDesc::kStateHasRawData, ModelDesc::kSourceOwn, {});
    EXPECT_FALSE(text.state & ModelDesc::kStateHasRawData);
    EXPECT_EQ(text.generatedState, ModelDesc::kStateHasRawData);
}

TEST(GenerationBuffer, RemovingModelsAtACell) {
    Buffer b;
    b.Place({10, 10, 10}, 0, {{0, 0, 0}, {1, 0, 0}});
    b.Place({10, 10, 10}, 1, {{0, 0, 0}}, 0x10000000); // kept unless forced
    // The cell holds an entry with x offset 1, which leads back to the origin (10, 10, 10). The
    // whole model goes, its other cell included.
    b.chunk->RemoveModelsAt({11, 10, 10}, false);
    EXPECT_EQ(b.chunk->models.count(ModelPosition(10, 10, 10, 0)), 0u);
    EXPECT_FALSE(b.ModelBit({11, 10, 10}));
    EXPECT_TRUE(b.ModelBit({10, 10, 10})); // the kept model still covers it
    EXPECT_EQ(b.chunk->modelIndex.count({10, 10, 10}), 1u);

    b.chunk->RemoveModelsAt({10, 10, 10}, false);
    EXPECT_EQ(b.chunk->models.count(ModelPosition(10, 10, 10, 1)), 1u);
    // The map keeps whether the removal at this cell was forced: false here, true after the forced
    // call below. at() also fails the test if the cell was not recorded.
    EXPECT_FALSE(b.chunk->removedModelCells.at({10, 10, 10}));
    b.chunk->RemoveModelsAt({10, 10, 10}, true);
    EXPECT_TRUE(b.chunk->models.empty());
    EXPECT_TRUE(b.chunk->modelIndex.empty());
    EXPECT_FALSE(b.ModelBit({10, 10, 10}));
    EXPECT_TRUE(b.chunk->removedModelCells.at({10, 10, 10}));
}

TEST(GenerationBuffer, ColumnModelsGoWithTheirWholeColumn) {
    Buffer b;
    // A plant of height 3 standing at y 20 (anchor y offsets 0, 1, 2), index byte 4.
    for (uint8_t dy = 0; dy < 3; ++dy) {
        // Here the low bits hold the y offset, unlike the entries made by Place, and the bits from
        // 20 up hold 2 for a height of 3. From y 22 with offset 2 the column starts at 20 and
        // reaches 22.
        b.chunk->modelIndex.emplace(Local{5, uint8_t(20 + dy), 5}, Entry{0x80000000u | (2u << 20) | dy, 1, 4});
        b.chunk->cells[Terrain::FullChunk_t::IndexOf({5, uint8_t(20 + dy), 5})] |= TerrainBlock::kModelFlag;
    }
    b.Place({5, 21, 5}, 0, {{0, 0, 0}}); // another model shares the middle cell
    // No model record stands behind the column, so its cells can only be found from the entry
    // itself.
    b.chunk->RemoveModelsAt({5, 22, 5}, false);
    EXPECT_FALSE(b.ModelBit({5, 20, 5}));
    EXPECT_FALSE(b.ModelBit({5, 22, 5}));
    EXPECT_TRUE(b.ModelBit({5, 21, 5}));
    EXPECT_EQ(b.chunk->modelIndex.size(), 1u); // only the other model's entry is left
}

TEST(GenerationBuffer, EntriesBeyondTheSectionAreNeverWritten) {
    Buffer b;
    // A section has 128 cells along each axis, but a uint8_t coordinate reaches 255. Cell indices
    // made from such a coordinate would not name the cell meant.
    b.chunk->modelIndex.emplace(Local{200, 3, 3}, Entry{0, 1, 0});
    b.chunk->modelIndex.emplace(Local{3, 255, 3}, Entry{0x80000000u, 1, 0});
    b.chunk->RemoveModelsAt({200, 3, 3}, true);
    EXPECT_FALSE(b.chunk->RemoveModel(ModelPosition(200, 3, 3, 0), true));
    EXPECT_EQ(b.chunk->modelIndex.size(), 2u);

    // A section generated with such entries keeps only those inside it.
    FlatTerrain ship(false);
    // Runs on the generation buffer, so the entries are in place before the section is built from
    // it. 127 is the last valid coordinate and 128 the first one outside.
    ship.decorate = [](Terrain::FullChunk_t& buffer) {
        buffer.modelIndex.clear();
        buffer.modelIndex.emplace(Local{128, 0, 0}, Entry{0, 1, 0});
        buffer.modelIndex.emplace(Local{127, 127, 127}, Entry{0, 1, 0});
    };
    Terrain::ChunkContainer_t* chunk = ship.GetChunk({0, 0}, {.load = true, .requireComplete = true});
    for (const Terrain::Section_t& section : chunk->GetPhaseCopy({})->sections) {
        ASSERT_EQ(section.modelIndex.size(), 1u);
        EXPECT_EQ(section.modelIndex.begin()->first, (Local{127, 127, 127}));
    }
}

TEST(PositionMap, PlayersWithAModelsInterfaceOpenPerModelAndInstance) {
    FlatTerrain terrain(false);
    // Only the addresses matter to the map; no player object is needed.
    int a = 0, b = 0;
    // These pointers must never be dereferenced, as there is an int behind each of them. Two
    // separate variables give two distinct addresses.
    const auto* first = reinterpret_cast<const Player_t*>(&a);
    const auto* second = reinterpret_cast<const Player_t*>(&b);
    const TerrainModelPosition_t model = ModelPosition(10, 20, 30, 2);
    terrain.AddPlayerToPositionMap(model, first, {}, 5);
    terrain.AddPlayerToPositionMap(model, first, {}, 5); // once per player
    terrain.AddPlayerToPositionMap(model, second, {}, 5);
    terrain.AddPlayerToPositionMap(model, first, {}, 6); // another instance is another entry
    const auto key = Terrain::GetPositionMapKey(model, 5);
    {
        // The map is read under its mutex, and the block releases it before the next removal is
        // called.
        LOCK guard(terrain.interactionMutex);
        ASSERT_EQ(terrain.positionMap.size(), 2u);
        EXPECT_EQ(terrain.positionMap.at(key).size(), 2u);
    }

    // Differs from the stored position in the layer alone, which shows that the layer is part of
    // the key.
    terrain.RemovePlayerFromPositionMap(ModelPosition(10, 20, 30, 3), first, 5); // another model: nothing
    terrain.RemovePlayerFromPositionMap(model, first, 5);
    {
        LOCK guard(terrain.interactionMutex);
        ASSERT_EQ(terrain.positionMap.at(key).size(), 1u);
        EXPECT_TRUE(terrain.positionMap.at(key).contains(second));
    }
    terrain.RemovePlayerFromPositionMap(model, second, 5);
    terrain.RemovePlayerFromPositionMap(model, second, 5); // gone already: nothing
    LOCK guard(terrain.interactionMutex);
    EXPECT_FALSE(terrain.positionMap.contains(key)) << "an entry without players is erased";
    EXPECT_TRUE(terrain.positionMap.contains(Terrain::GetPositionMapKey(model, 6)));
}
