/*
 * Builds small generated terrains and checks what chunk lookup, cell reads, box scans, open-height
 * queries and phase copies answer, against a per-column generator or fixed numbers. Two helpers
 * carry much of the work: one plants model entries straight into a chunk's section, the other
 * turns a box scan into a list that can be counted and compared. Many checks depend on which
 * chunks earlier calls have already built, because a lookup without the load option only finds
 * what is there. The order of calls inside a test therefore matters, while each test starts from
 * its own terrain.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "items/ItemHandle.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/terrain/FlatTerrain.h"

namespace terrain_access_test {
namespace {

using Result = Terrain::EGetBlockResult;
using Cell = Terrain::Cell_t;


/// One visit of ForEachBlockInBox.
struct Visit {
    Result result;
    Cell cell;
    // Holds 0xDEADBEEF when the callback got no block pointer, so a missing value differs from a
    // real 0.
    uint32_t value;
    bool model;
};

// The box is half open: max itself is not visited, so {0, -1, 0} to {1, 1, 1} gives the two cells
// at y -1 and 0. Visits are kept in the order they arrive, which lets callers check them by index.
std::vector<Visit> Scan(Terrain& terrain, Cell min, Cell max, bool load) {
    std::vector<Visit> visits;
    auto record = [&](Result r, const Cell& c, const uint32_t* v, const Terrain::ModelInfo_t* m) {
        visits.push_back({r, c, v ? *v : 0xDEADBEEF, m != nullptr});
    };
    terrain.ForEachBlockInBox(min, max, load, {}, Terrain::kOpenWorld, record);
    return visits;
}

/// Places model index entries at a cell of a loaded chunk, as model placement would.
void CoverCell(Terrain& terrain, const Cell& cell, std::initializer_list<Terrain::ModelIndexEntry_t> entries) {
    // Loading here leaves the chunk built, so tests can look it up or scan it afterwards without
    // the load option.
    Terrain::ChunkContainer_t* chunk =
        terrain.GetChunkAtCell(cell.x, cell.z, {.load = true, .requireComplete = true});
    // Sections are 128 cells high, so the shift picks the section: y 60 lies in section 0 and y
    // 300 would lie in section 2.
    Terrain::Section_t& section = chunk->GetPhaseCopy({})->sections[size_t(cell.y >> 7)];
    const Terrain::LocalCell_t local = TerrainRecords::LocalCellOf(terrain.WrapCell(cell));
    // The brick must have a word for each cell before the flag is set, otherwise a single cell
    // could not be marked apart from the others its brick stands for.
    uint32_t* cells = TerrainRecords::MakeBrickDense(section, TerrainRecords::BrickIndexOf(local));
    // Or-ing keeps the generated block bits and adds the flag, so the cell still reads as its old
    // kind.
    cells[TerrainRecords::GetCellIndexInBrick(local)] |= TerrainBlock::kModelFlag;
    for (const Terrain::ModelIndexEntry_t& e : entries)
        section.modelIndex.emplace(local, e);
}

} // namespace

TEST(TerrainAccess, ChunksAreFoundOrMadeOnRequest) {
    FlatTerrain terrain(true);
    // Keys advance by 64 for 128 cells, half the chunk's lowest cell coordinate, so x key -64
    // stands for cells -128 to -1.
    const Terrain::ChunkKey_t key{-64, 0};

    // A slot keeps its lock when nothing was found.
    MUTEX sentinel;
    // The slot starts out owning a lock on an unrelated mutex, which makes it visible whether a
    // lookup keeps or replaces what the slot holds.
    Terrain::LockSlot_t slot = std::make_unique<LOCK>(sentinel);
    Lockable* held = slot.get();
    EXPECT_EQ(terrain.GetChunk(key, {.lock = EChunkLock::BlockShared, .lockSlot = &slot}), nullptr);
    EXPECT_EQ(slot.get(), held);
    EXPECT_TRUE(terrain.chunks.empty());

    Terrain::ChunkContainer_t* chunk = terrain.GetChunk(key, {.load = true, .requireComplete = true, .lock = EChunkLock::BlockShared, .lockSlot = &slot});
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->state.load(), Terrain::ChunkContainer_t::kStateComplete);
    EXPECT_EQ(chunk->key, key);
    EXPECT_NE(slot.get(), held); // the old lock was dropped for the chunk's stripe lock
    // A count of 0 shows that the earlier lock was really released, not merely that the slot now
    // points elsewhere.
    EXPECT_EQ(sentinel.GetRecursionCount(), 0u);
    slot.reset();

    EXPECT_EQ(terrain.GetChunk(key, {.requireComplete = true, .lock = EChunkLock::BlockShared}), chunk);
    // Asking to load a chunk that is already complete returns the same object; the build count
    // below stays at 1.
    EXPECT_EQ(terrain.GetChunk(key, {.load = true, .requireComplete = true, .lock = EChunkLock::BlockShared}), chunk);
    EXPECT_EQ(terrain.chunksBuilt.load(), 1);
    // Another instance of the same key is another chunk.
    EXPECT_EQ(terrain.GetChunk(key, {.instanceId = 5}), nullptr);

    // A chunk that is not complete is not handed to callers that need it complete.
    chunk->state = Terrain::ChunkContainer_t::kStateBlocksLoaded;
    // Neither of these lookups may load, so the state set by hand stays as it is and only
    // requireComplete decides between null and the chunk.
    EXPECT_EQ(terrain.GetChunk(key, {.requireComplete = true, .lock = EChunkLock::BlockShared}), nullptr);
    EXPECT_EQ(terrain.GetChunk(key, {.lock = EChunkLock::BlockShared}), chunk);
}

TEST(TerrainAccess, ThreadsAskingForOneChunkShareItsOnlyCreation) {
    FlatTerrain terrain(true);
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<Terrain::ChunkContainer_t*> found(6);
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] {
            // Lives until the lambda ends, so the state below is read while the stripe lock is
            // still held.
            Terrain::LockSlot_t lock;
            found[i] = terrain.GetChunk({64, -64}, {.load = true, .requireComplete = true, .lock = EChunkLock::BlockShared, .lockSlot = &lock});
            // Complete under its stripe, whichever thread made it.
            if (found[i]->state.load() != Terrain::ChunkContainer_t::kStateComplete)
                found[i] = nullptr;
        });
    // Joining must come before the checks, since it makes the threads' writes to the results
    // visible here.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(terrain.chunksBuilt.load(), 1);
    for (Terrain::ChunkContainer_t* chunk : found)
        EXPECT_EQ(chunk, found[0]);
    // The loop above would also pass if every entry were null, so this rules that out.
    EXPECT_NE(found[0], nullptr);
}

TEST(TerrainAccess, CellsOutsideTheHeightsReadTheirDefaults) {
    FlatTerrain planet(true), ship(false);
    struct Case {
        FlatTerrain* terrain;
        int32_t y;
        uint32_t want;
    };
    // Stored heights run from 0 to 4095, so -1 and 4096 are the first cells outside on either
    // side. Below the floor the two terrains differ, above the top both read 0, and the integer
    // extremes follow the same rule.
    for (const Case& c : std::initializer_list<Case>{{&planet, -1, 0x20000000}, {&ship, -1, 0},
                                                     {&planet, INT32_MIN, 0x20000000}, {&planet, 4096, 0},
                                                     {&ship, 4096, 0}, {&planet, INT32_MAX, 0}}) {
        Terrain::BlockCursor_t cursor;
        // Loading is allowed on purpose: the empty chunk maps at the end then show that such
        // heights are answered without building a chunk.
        cursor.load = true;
        uint32_t block = 0xDEADBEEF;
        EXPECT_EQ(c.terrain->GetBlock(ModelPosition(0, c.y, 0), &block, nullptr, nullptr, nullptr, EChunkLock::BlockShared, cursor), Result::Block);
        EXPECT_EQ(block, c.want) << c.y;
        EXPECT_EQ(cursor.section, nullptr);
    }
    EXPECT_TRUE(planet.chunks.empty());
    EXPECT_TRUE(ship.chunks.empty());
}

TEST(TerrainAccess, GetBlockThroughACursor) {
    FlatTerrain terrain(true);
    Terrain::BlockCursor_t cursor;
    uint32_t block = 0;
    // A new cursor does not load, so the first read finds nothing; the same cursor succeeds once
    // its load option is set.
    EXPECT_EQ(terrain.GetBlock(ModelPosition(3, 10, 3), &block, nullptr, nullptr, nullptr, EChunkLock::BlockShared, cursor), Result::NotLoaded);

    cursor.load = true;
    ASSERT_EQ(terrain.GetBlock(ModelPosition(3, 10, 3), &block, nullptr, nullptr, nullptr, EChunkLock::BlockShared, cursor), Result::Block);
    ASSERT_NE(cursor.section, nullptr);
    EXPECT_EQ(cursor.cachedKeyX, 0);
    EXPECT_EQ(cursor.cachedKeyZ, 0);
    // Dense bricks (those mixing kinds) answer the exact cell; run bricks their representative,
    // which carries the cell's kind and model bit.
    Terrain::LockSlot_t lock = terrain.LockChunk({0, 0}, EChunkLock::BlockShared);
    for (auto [x, y, z] : std::initializer_list<std::tuple<int64_t, int32_t, int64_t>>{
             {8, 44, 8}, {9, 44, 8}, {1, 40, 2}, {0, 39, 0}, {127, 5, 127}, {64, 300, 64}, {5, 45, 5}}) {
        // No lock is requested because the test already holds this chunk's lock for the whole
        // loop.
        ASSERT_EQ(terrain.GetBlock(ModelPosition(x, y, z), &block, nullptr, nullptr, nullptr, EChunkLock::None, cursor), Result::Block);
        const uint32_t want = FlatTerrain::Generated(x, y, z);
        EXPECT_EQ(TerrainBlock::GetKind(block), TerrainBlock::GetKind(want)) << x << "," << y << "," << z;
        // The full word is compared only where the lookup is exact; elsewhere a run's
        // representative may differ from the generated cell in its other bits.
        if (TerrainRecords::LookupCellQuick(*cursor.section, TerrainRecords::LocalCellOf({x, y, z})).exact) {
            EXPECT_EQ(block, want) << x << "," << y << "," << z;
        }
    }
    EXPECT_EQ(terrain.chunks.size(), 1u);
    // A cell of another chunk leaves the cache for a lookup of that chunk.
    cursor.load = false;
    EXPECT_EQ(terrain.GetBlock(ModelPosition(128, 10, 0), &block, nullptr, nullptr, nullptr, EChunkLock::None, cursor), Result::NotLoaded);
    // The section pointer must be cleared on a failed lookup, or the next read could take its
    // answer from the previous chunk.
    EXPECT_EQ(cursor.section, nullptr);
}

TEST(TerrainAccess, GetBlockReportsTheModelsOfACell) {
    FlatTerrain terrain(false);
    const Cell cell{10, 50, 20};
    // The last number of each entry is the model index that a read can filter by: one entry has 0
    // and two have 2.
    CoverCell(terrain, cell, {{0x00010000, 1, 0}, {0x00000001, 1, 2}, {0x00000100, 1, 2}});
    Terrain::ChunkContainer_t* chunk = terrain.GetChunk({0, 0}, {.requireComplete = true});
    // Only this model gets a description. Its entry's anchor 0x00000100 means one cell down, so
    // cell y 50 leads to the model at y 49, with index 2.
    chunk->GetPhaseCopy({})->modelsSnapshot.emplace(ModelPosition(10, 49, 20, 2), Terrain::ModelDesc_t(nullptr, nullptr, 0x77, 0, {}));

    struct Case {
        int32_t index;
        uint32_t capacity;
        Result result;
        uint32_t count;
    };
    // Index -1 asks for all models, any other for those with that index. The count returned is the
    // number of matches, not of entries written: capacity 1 still reports 3, and capacity 0 still
    // reports 1. Index 7 matches nothing, so the result is a plain block.
    for (const Case& c : std::initializer_list<Case>{{-1, 1, Result::BlockWithModels, 3},
                                                     {-1, 3, Result::BlockWithModels, 3},
                                                     {2, 3, Result::BlockWithModels, 2},
                                                     {0, 0, Result::BlockWithModels, 1},
                                                     {7, 3, Result::Block, 0}}) {
        Terrain::BlockCursor_t cursor;
        Terrain::ModelInfo_t models[3];
        uint32_t count = c.capacity;
        uint32_t block = 0;
        EXPECT_EQ(terrain.GetBlock(ModelPosition(cell.x, int32_t(cell.y), cell.z, c.index), &block, models, &count, nullptr, EChunkLock::BlockShared, cursor),
                  c.result)
            << c.index << "/" << c.capacity;
        EXPECT_EQ(count, c.count) << c.index << "/" << c.capacity;
        // The flag belongs to the cell, so it is set even when the index filter finds no model.
        EXPECT_TRUE(block & TerrainBlock::kModelFlag);
        // Count can exceed the capacity, so the smaller of the two bounds the entries that may be
        // read.
        for (uint32_t i = 0; i < std::min(count, c.capacity); ++i)
            if (models[i].entry.anchor == 0x00000100) {
                EXPECT_EQ(models[i].position, ModelPosition(10, 49, 20, 2));
                EXPECT_EQ(models[i].desc.state, 0x77u);
            }
    }
}

TEST(TerrainAccess, BoxesAcrossChunkBordersAndTheWrapEdge) {
    FlatTerrain planet(true, 2048);
    struct Case {
        Cell min, max;
    };
    for (const Case& c : std::initializer_list<Case>{{{-3, 38, -2}, {3, 46, 2}},         // four chunks
                                                     {{2045, 43, 126}, {2051, 45, 130}},  // across the wrap
                                                     {{126, 4094, 0}, {130, 4098, 1}}}) { // over the top
        std::vector<Visit> visits = Scan(planet, c.min, c.max, true);
        const int64_t volume = (c.max.x - c.min.x) * (c.max.y - c.min.y) * (c.max.z - c.min.z);
        ASSERT_EQ(int64_t(visits.size()), volume);
        std::set<std::tuple<int64_t, int64_t, int64_t>> seen;
        for (const Visit& v : visits) {
            seen.emplace(v.cell.x, v.cell.y, v.cell.z);
            // The remainder keeps the sign in C++, hence the second step: -3 becomes 2045, and
            // 2050 becomes 2.
            const int64_t wrappedX = ((v.cell.x % 2048) + 2048) % 2048;
            EXPECT_EQ(v.result, Result::Block);
            EXPECT_EQ(v.value, FlatTerrain::Generated(wrappedX, v.cell.y, v.cell.z))
                << v.cell.x << "," << v.cell.y << "," << v.cell.z;
        }
        EXPECT_EQ(int64_t(seen.size()), volume); // every cell once, passed unwrapped
    }
    // The first box makes four chunks. The second reuses two of them across the wrap and adds two
    // at z key 64. The third adds only x key 64, which gives 7.
    EXPECT_EQ(planet.chunks.size(), 7u); // keys across the wrap are the same chunks
}

TEST(TerrainAccess, BoxEdges) {
    FlatTerrain planet(true), ship(false);
    std::vector<Visit> visits = Scan(planet, {0, -1, 0}, {1, 1, 1}, true);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].cell, (Cell{0, -1, 0}));
    EXPECT_EQ(visits[0].value, 0x20000000u);
    EXPECT_EQ(visits[1].cell, (Cell{0, 0, 0}));
    EXPECT_EQ(visits[1].value, FlatTerrain::Generated(0, 0, 0));
    // Loading is off and no chunk exists, yet the cell below the floor still has a value.
    EXPECT_EQ(Scan(ship, {0, -1, 0}, {1, 0, 1}, false)[0].value, 0u);

    EXPECT_TRUE(Scan(planet, {5, 0, 0}, {5, 10, 10}, true).empty());
    // With these bounds max - min would overflow, so an inverted box has to be recognised by
    // comparing them.
    EXPECT_TRUE(Scan(planet, {INT64_MAX, 0, 0}, {INT64_MIN, 10, 10}, true).empty());

    // Chunks that are not there and not to be loaded: every cell in range reports it.
    std::vector<Visit> missing = Scan(ship, {1000, 3, 1000}, {1002, 5, 1001}, false);
    ASSERT_EQ(missing.size(), 4u);
    for (const Visit& v : missing)
        EXPECT_EQ(v.result, Result::NotLoaded);
    EXPECT_TRUE(ship.chunks.empty());
}

TEST(TerrainAccess, BoxesReportEachModelOfACell) {
    FlatTerrain ship(false);
    CoverCell(ship, {2, 60, 2}, {{0x00000000, 1, 0}, {0x00000001, 1, 1}});
    // No load is needed, since planting the models has already built the chunk.
    std::vector<Visit> visits = Scan(ship, {2, 59, 2}, {3, 62, 3}, false);
    ASSERT_EQ(visits.size(), 4u); // y 59, two models at 60, y 61
    EXPECT_FALSE(visits[0].model);
    EXPECT_EQ(visits[1].result, Result::BlockWithModels);
    EXPECT_EQ(visits[2].result, Result::BlockWithModels);
    EXPECT_TRUE(visits[1].model && visits[2].model);
    EXPECT_EQ(visits[1].cell, visits[2].cell);
    EXPECT_FALSE(visits[3].model);
}

TEST(TerrainAccess, BoxRunsStandForTheirCellsOneByOne) {
    FlatTerrain planet(true);
    // This cell shares the loaded chunk but lies outside the box at x 2, so its two models must
    // not show up; the one at x 125 must.
    CoverCell(planet, {2, 60, 1}, {{0x00000000, 1, 0}, {0x00000001, 1, 1}});
    CoverCell(planet, {125, 41, 2}, {{0x00000000, 1, 0}});
    // Columns of the loaded chunk at x 0 and of the one at x 64 that is not loaded.
    const Cell min{125, -3, 0}, max{130, 4100, 3};
    std::vector<Visit> expanded;
    std::map<std::pair<int64_t, int64_t>, int> visitsPerColumn;
    planet.ForEachBlockRunInBox(min, max, false, {}, Terrain::kOpenWorld,
                                [&](Result r, const Cell& first, int64_t count, const uint32_t* v,
                                    const Terrain::ModelInfo_t* m) {
                                    ASSERT_GE(count, 1);
                                    ASSERT_TRUE(m == nullptr || count == 1) << "a model cell comes alone";
                                    ++visitsPerColumn[{first.x, first.z}];
                                    // A run goes upwards from its first cell with x and z fixed,
                                    // so adding i to y restores the single cells.
                                    for (int64_t i = 0; i < count; ++i)
                                        expanded.push_back({r, {first.x, first.y + i, first.z}, v ? *v : 0xDEADBEEF,
                                                            m != nullptr});
                                });
    // The same cells, read one by one.
    std::vector<Visit> single;
    Terrain::BlockCursor_t cursor;
    // The loops go x, then z, then y upwards, the order the runs must arrive in, because the two
    // lists are compared index by index.
    for (int64_t x = min.x; x < max.x; ++x)
        for (int64_t z = min.z; z < max.z; ++z)
            for (int64_t y = min.y; y < max.y; ++y) {
                uint32_t block = 0xDEADBEEF;
                Terrain::ModelInfo_t models[4];
                uint32_t count = 4;
                const Result r = planet.GetBlock(ModelPosition(x, int32_t(y), z), &block, models, &count, nullptr,
                                                 EChunkLock::BlockShared, cursor);
                // Heights outside the stored range count as plain blocks even in a column whose
                // chunk is not loaded.
                const bool stored = y >= 0 && y < Terrain::kMaxHeight;
                if (r == Result::BlockWithModels)
                    single.insert(single.end(), count, Visit{r, {x, y, z}, block, true});
                else
                    single.push_back({stored && r == Result::NotLoaded ? r : Result::Block, {x, y, z},
                                      r == Result::NotLoaded ? 0xDEADBEEF : block, false});
            }
    // Both lists should hold 5 * 3 * 4103 = 61545 entries, as the only covered cell in the box has
    // one model. The assertion also keeps the indexing below in range.
    ASSERT_EQ(expanded.size(), single.size());
    for (size_t i = 0; i < single.size(); ++i) {
        ASSERT_EQ(expanded[i].cell, single[i].cell) << i;
        EXPECT_EQ(expanded[i].result, single[i].result) << i;
        EXPECT_EQ(expanded[i].value, single[i].value) << i;
        EXPECT_EQ(expanded[i].model, single[i].model) << i;
    }
    // A plain column comes in one visit per change of value: below the floor, the ground, the
    // liquid, the air up to the top and above it; one not loaded in one visit besides those
    // outside the stored heights.
    EXPECT_EQ((visitsPerColumn[{127, 1}]), 5);
    // The three visits cover 3 cells below the floor, 4096 stored cells that are not loaded and 4
    // cells above the top.
    EXPECT_EQ((visitsPerColumn[{128, 1}]), 3);
}

TEST(TerrainAccess, OpenHeightsOverAnArea) {
    FlatTerrain ship(false);
    // Generated columns are open from the liquid at height 40 up (column (0, 0) from 45).
    EXPECT_EQ(ship.GetLowestOpenHeight(0, 0, 2, 2, {}, Terrain::kOpenWorld, false), 40);
    // An empty area leaves the starting values of a minimum and a maximum: 0xFFFF for the lowest,
    // 0 for the highest.
    EXPECT_EQ(ship.GetLowestOpenHeight(0, 0, 0, 2, {}, Terrain::kOpenWorld, false), 0xFFFF);
    EXPECT_EQ(ship.GetHighestOpenHeight(0, 0, 0, 2, {}, Terrain::kOpenWorld, false), 0);

    // The first query has already built this chunk, so it is found here without loading.
    Terrain::PhaseChunkContainer_t* copy =
        ship.GetChunk({0, 0}, {.requireComplete = true})->GetPhaseCopy({});
    // Span heights are sixteenths of a cell: 640 is height 40 and 800 is height 50. The column
    // index is x * 128 + z, so these three columns are neighbours along x.
    copy->walkableSpans.Assign(0 * 128 + 0, {{0, 10}, {640, 0xFFFF}});
    copy->walkableSpans.Assign(1 * 128 + 0, {{800, 0xFFFF}});
    copy->walkableSpans.Assign(2 * 128 + 0, {{0, 10}}); // closed at the top
    copy->liquidSpans.Assign(0 * 128 + 0, {{640, 700, 1, {}}, {701, 720, 0, {}}}); // only the first is liquid
    struct Case {
        int64_t sizeX;
        bool liquids;
        uint16_t lowest, highest;
    };
    // Only a span reaching 0xFFFF opens a column, so the low span {0, 10} is ignored. With liquids
    // the liquid's top counts: 700 / 16 gives 43. The third column is closed, which raises the
    // highest to 4096 and leaves the lowest at 40.
    for (const Case& c : std::initializer_list<Case>{{1, false, 40, 40}, {2, false, 40, 50}, {1, true, 43, 43},
                                                     {2, true, 43, 50}, {3, false, 40, 4096}})
        EXPECT_EQ(std::make_pair(ship.GetLowestOpenHeight(0, 0, c.sizeX, 1, {}, Terrain::kOpenWorld, c.liquids),
                                 ship.GetHighestOpenHeight(0, 0, c.sizeX, 1, {}, Terrain::kOpenWorld, c.liquids)),
                  std::make_pair(c.lowest, c.highest))
            << c.sizeX << " " << c.liquids;
}

TEST(TerrainAccess, CellsToReexamineReachEveryPhaseCopy) {
    FlatTerrain planet(true, 2048);
    // With a width of 2048, x -1 wraps to 2047: chunk key 960, local x 127. Height 300 falls in
    // section 2 at local y 44.
    planet.MarkCellToReexamine({-1, 300, 5}, 0, Terrain::kOpenWorld);
    planet.MarkCellToReexamine({0, 4096, 5}, 0, Terrain::kOpenWorld); // invalid: nothing
    Terrain::ChunkContainer_t* chunk = planet.GetChunk({960, 0}, {.requireComplete = true});
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->phaseCopies.at(0).sections[2].cellsToReexamine,
              (std::set<Terrain::LocalCell_t>{{127, 300 & 127, 5}}));
    // Marking built the one chunk it needed; the invalid cell would have belonged to key 0 and
    // built none.
    EXPECT_EQ(planet.chunks.size(), 1u);
}

TEST(TerrainAccess, PhaseCopiesFollowThePhasesHeld) {
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    // Without any groups there is no copy to choose, and the answer is null.
    EXPECT_EQ(chunk.GetPhaseCopy({1}), nullptr);
    chunk.groups = {{{}, 0}, {{{1, 2}, {3}}, 1}, {{{4}}, 2}};
    // Each copy is stamped with its own number, so the checks below can tell which one was
    // returned.
    for (uint64_t i : {0, 1, 2})
        chunk.phaseCopies.try_emplace(i).first->second.copyIndex = i;
    struct Case {
        Terrain::PhaseSet_t phases;
        uint64_t copy;
    };
    // Sharing one phase with a group is enough: {2} picks copy 1, whose group lists 1 and 2. {1,
    // 4} matches two groups and gets copy 1, not 2. No phases, or only an unknown one such as 9,
    // fall back to copy 0.
    for (const Case& c : std::initializer_list<Case>{{{}, 0}, {{2}, 1}, {{2, 3}, 1}, {{4}, 2}, {{1, 4}, 1}, {{9}, 0}})
        EXPECT_EQ(chunk.GetPhaseCopy(c.phases)->copyIndex, c.copy);
}

}  // namespace terrain_access_test
