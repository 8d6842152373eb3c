#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/OneCellModel.h"
#include "tests/terrain/TestItem.h"

namespace model_variation_test {
namespace {

using Cell = Terrain::Cell_t;
using Box = Terrain::ModelDesc_t::CollisionBox_t;

std::unique_ptr<ModelVariationSlot::Formula_t> Formula(const char* text) {
    return ModelVariationSlot::Formula_t::Compile(text, {}, &ModelVariationSlot::ResolveVariable);
}

/// Loaded chunks around (0, 0) and a door model whose first slot reads what is below it and
/// whether it is active, and whose second slot has no formula.
struct ModelVariationQueue : ::testing::Test {
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true)};
    SharedPointer<Item> item = TestItem(900, Item::TypeModel);
    ItemModel& door = static_cast<ItemModel&>(*item);

    ModelVariationQueue() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        door.modelType = "door";
        door.activationFlags = ItemModel::kActivationByPlayers;
        door.variationSlots.resize(2);
        ModelVariationSlot& below = door.variationSlots[0];
        below.Bits = 2;
        below.Value = Formula("{Bottom:IsSolid()}*2+{Self:IsActive()}");
        ModelVariation slab; // value 2: a slab over the lowest quarter of the cell
        slab.boxes.push_back({"", {0.0f, 0.0f, 0.0f}, {0.5f, 0.125f, 0.5f}});
        below.variations.emplace(2, slab);
        ModelVariation open; // value 3: no collision, not harvestable
        open.collisionEnabled = false;
        open.harvestable = false;
        below.variations.emplace(3, open);
        door.variationSlots[1].Bits = 3;
    }
    Terrain::ChunkContainer_t* Chunk(Terrain::ChunkKey_t key) {
        return terrain->GetChunk(key, {.load = true, .requireComplete = true});
    }
    Terrain::PhaseChunkContainer_t& Copy(const Cell& cell) {
        return *Chunk(terrain->GetChunkKeyOfCell(cell.x, cell.z))->GetPhaseCopy({});
    }
    void SetCell(const Cell& cell, uint32_t value) {
        Terrain::Section_t& section = Copy(cell).sections[size_t(cell.y >> 7)];
        const Terrain::LocalCell_t local = TerrainRecords::LocalCellOf(cell);
        TerrainRecords::MakeBrickDense(section, TerrainRecords::BrickIndexOf(local))[TerrainRecords::GetCellIndexInBrick(local)] = value;
    }
    /// Places a one-cell door at `cell` and queues the cell; returns the door's record.
    Terrain::ModelDesc_t& PlaceDoor(const Cell& cell, uint64_t state) {
        Terrain::PhaseChunkContainer_t& copy = Copy(cell);
        Terrain::ModelDesc_t desc;
        desc.model = OneCellModel();
        desc.item = item;
        desc.state = state;
        desc.variations[0].low = desc.variations[1].low = desc.variations[2].low = 5u << 2; // the second slot's bits
        copy.sections[size_t(cell.y >> 7)].modelIndex.emplace(TerrainRecords::LocalCellOf(cell),
                                                              Terrain::ModelIndexEntry_t{});
        SetCell(cell, TerrainBlock::kModelFlag);
        copy.AddToModelVariationQueue(*terrain, cell);
        copy.AddToModelVariationQueue(*terrain, cell);
        return copy.modelsSnapshot.emplace(ModelPosition(cell.x, int32_t(cell.y), cell.z, 0), desc).first->second;
    }
};

} // namespace

TEST_F(ModelVariationQueue, ViewsSelectVariationsAndTheirBoxesReachTheColumnIndex) {
    const Cell at{10, 45, 10};
    SetCell({10, 44, 10}, 0x20000001); // solid below the door
    Terrain::ModelDesc_t& desc = PlaceDoor(at, 0);
    Terrain::PhaseChunkContainer_t& copy = Copy(at);
    EXPECT_EQ(copy.variationQueue.size(), 1u) << "a cell queued twice waits once";
    Chunk({0, 0})->modelVariationQueued.store(1);

    terrain->ProcessModelVariationQueue({0, 0}, Terrain::kOpenWorld);
    EXPECT_TRUE(copy.variationQueue.empty());
    EXPECT_TRUE(copy.variationQueued.empty());
    EXPECT_EQ(Chunk({0, 0})->modelVariationQueued.load(), 0);
    // Placed: solid below, inactive = 2; toggled: active = 3; the quest view computes 2 too.
    // The slot without a formula keeps its bits in every view.
    EXPECT_EQ(desc.variations[0].low, 2u | (5u << 2));
    EXPECT_EQ(desc.variations[1].low, 3u | (5u << 2));
    EXPECT_EQ(desc.variations[2].low, 2u | (5u << 2));
    EXPECT_TRUE(desc.customCollision[0]);
    EXPECT_EQ(desc.collisionBoxes[0], (std::vector<Box>{{"", {0.5f, 0.125f, 0.5f}, {0.0f, 0.0f, 0.0f}, false}}));
    EXPECT_TRUE(desc.harvestable[0]);
    EXPECT_TRUE(desc.customCollision[1]) << "collision switched off decides the collision";
    EXPECT_TRUE(desc.collisionBoxes[1].empty());
    EXPECT_FALSE(desc.harvestable[1]);
    EXPECT_FALSE(desc.customCollision[2]) << "a model without quest information has no quest view";
    // The slab blocks the cell's four lowest levels in the placed state only.
    EXPECT_EQ(copy.GetColumnSpansInRange(10, 10, 720, 65535), (std::vector<Terrain::ColumnSpan_t>{{724, 65535}}));
    const std::vector<Terrain::ColumnEntry_t> entries = copy.GetColumnEntriesInRange(10, 10, 720, 735);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ((std::pair{entries[0].low, entries[0].high}), (std::pair{720u, 723u}));
    EXPECT_EQ(entries[0].records.at(0).flags, 0x2u | 0x4u);
    EXPECT_EQ((std::pair{entries[1].low, entries[1].high}), (std::pair{724u, 735u}));
    EXPECT_EQ(entries[1].records.at(0).flags, 0x4u);
}

TEST_F(ModelVariationQueue, QuarterTurnsMoveWhatTheFacesSee) {
    // With one quarter turn, the cell at low x is the door's Front; below it is now air.
    struct Case { uint64_t state; const char* formula; uint64_t want; };
    for (const Case& c : std::initializer_list<Case>{{0, "{Left:IsSolid()}", 1},
                                                     {1, "{Left:IsSolid()}", 0},
                                                     {1, "{Front:IsSolid()}", 1},
                                                     {2, "{Right:IsSolid()}", 1},
                                                     {3, "{Back:IsSolid()}", 1}}) {
        door.variationSlots[0].Value = Formula(c.formula);
        SetCell({9, 50, 10}, 0x20000001);
        Terrain::ModelDesc_t& desc = PlaceDoor({10, 50, 10}, c.state);
        terrain->ProcessModelVariationQueue({0, 0}, Terrain::kOpenWorld);
        EXPECT_EQ(desc.variations[0].low & 3, c.want) << c.state << " " << c.formula;
        Copy({10, 50, 10}).modelsSnapshot.clear();
    }
}

TEST_F(ModelVariationQueue, AModelBesideABusyNeighbourWaitsForALaterRun) {
    Chunk({-64, 0});
    Terrain::ModelDesc_t& desc = PlaceDoor({0, 45, 10}, 0);
    Terrain::PhaseChunkContainer_t& copy = Copy({0, 45, 10});
    std::promise<void> taken, done;
    std::thread other([&] {
        LOCK hold(terrain->chunkLoadMutexes[TerrainRecords::GetChunkStripe({-64, 0})]);
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    terrain->ProcessModelVariationQueue({0, 0}, Terrain::kOpenWorld);
    EXPECT_EQ(copy.variationQueue.size(), 1u) << "the cell stays queued";
    EXPECT_EQ(desc.variations[0].low, 5u << 2);
    done.set_value();
    other.join();

    terrain->ProcessModelVariationQueue({0, 0}, Terrain::kOpenWorld);
    EXPECT_TRUE(copy.variationQueue.empty());
    EXPECT_EQ(desc.variations[0].low & 3, 0u) << "air below, inactive";
    // A neighbour that is not loaded keeps the cell queued as well.
    PlaceDoor({10, 45, 127}, 0);
    terrain->ProcessModelVariationQueue({0, 0}, Terrain::kOpenWorld);
    EXPECT_EQ(copy.variationQueue.size(), 1u);
}

TEST_F(ModelVariationQueue, FaceCellsTellOneModelFromSeveralAndBlocksFromAir) {
    const std::vector<Terrain::ChunkKey_t> held{{0, 0}};
    auto read = [&](const Cell& cell, const std::vector<Terrain::ChunkKey_t>& keys) {
        ModelVariationSlot::FaceCell_t face;
        face.kind = 99;
        const bool ok = terrain->ReadFaceCell(face, cell, {}, keys, Terrain::kOpenWorld);
        return std::pair{ok, face};
    };
    PlaceDoor({20, 45, 20}, 0);
    auto [ok, face] = read({20, 45, 20}, held);
    EXPECT_TRUE(ok);
    EXPECT_EQ(face.kind, 3u);
    EXPECT_EQ(face.name, "door");
    EXPECT_EQ((Cell{face.x, face.y, face.z}), (Cell{20, 45, 20}));
    // A second model reaching into the cell from below: no single model there.
    Terrain::PhaseChunkContainer_t& copy = Copy({20, 45, 20});
    copy.modelsSnapshot.emplace(ModelPosition(20, 44, 20, 1), copy.modelsSnapshot.begin()->second);
    copy.sections[0].modelIndex.emplace(Terrain::LocalCell_t{20, 45, 20}, Terrain::ModelIndexEntry_t{0x100, 0, 1});
    std::tie(ok, face) = read({20, 45, 20}, held);
    EXPECT_TRUE(ok);
    EXPECT_EQ(face.kind, 0u);
    EXPECT_EQ(face.name, "");

    struct Case { Cell cell; uint32_t kind; };
    for (const Case& c : std::initializer_list<Case>{{{3, 10, 3}, 1}, {{3, 50, 3}, 2}, {{3, 41, 3}, 0},
                                                     {{3, -1, 3}, 1}, {{3, 4096, 3}, 2}}) {
        std::tie(ok, face) = read(c.cell, held);
        EXPECT_TRUE(ok) << c.cell.y;
        EXPECT_EQ(face.kind, c.kind) << c.cell.y;
    }
    EXPECT_FALSE(read({3, 10, 3}, {{64, 0}}).first) << "a chunk whose stripes are not held";
}

}  // namespace model_variation_test
