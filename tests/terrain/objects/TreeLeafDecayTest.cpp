// A generated tree on a real terrain with its world tick: the chunk that generates it takes over
// its special blocks; once every log is cut through the normal block edit, the leaves decay over
// the following ticks and the players who see the chunk are told of each change.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "items/Item.h"
#include "terrain/SpecialBlocks.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSection.h"
#include "terrain/WorldTick.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/players/support/TestPlayers.h"

namespace {

using Cell = Terrain::Cell_t;

// Cell values as the chunk stores them: the high bits tell the solid log from the transparent
// leaves, and the low bits are the block ids 9 and 6 given to the tree's materials in the fixture.
// Change both places together.
constexpr uint32_t kDecayLog = 0x20000009u, kDecayLeaves = 0x60000006u;

SharedPointer<const Item> DecayBlockItem(uint32_t kind, uint16_t id) {
    // Both branches are cast to ItemBlock* because the conditional operator needs one common type
    // for the two classes.
    ItemBlock* block = kind == ItemBlock::kKindTransparent ? static_cast<ItemBlock*>(new ItemBlockTransparent)
                                                           : static_cast<ItemBlock*>(new ItemBlockSolid);
    block->blockKind = kind;
    block->blockId = id;
    return SharedPointer<const Item>(static_cast<const Item*>(block));
}

/// Plain ground with one spruce written into chunk (0, 0) as generation writes terrain objects.
struct TreeTerrain final : FlatTerrain {
    // Terrain is a virtual base, so this most derived class has to construct it itself. The key
    // {1, 2, 3}, 4 returns at the start of each block update packet the test expects.
    explicit TreeTerrain(const std::string& folder)
        : Terrain(folder, SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true, 0, folder) {
        plain = true;
    }
    bool GenerateFullChunk(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, FullChunk_t& buffer,
                           const Cell_t& origin, ChunkContainer_t& chunk, uint64_t copy, bool hint) override {
        const bool content = FlatTerrain::GenerateFullChunk(memory, workspace, buffer, origin, chunk, copy, hint);
        // The ground is generated first and the tree is written over it, only in the chunk at the
        // origin. Every other chunk keeps the plain result.
        if (origin != Cell_t{0, 0, 0} || !tree)
            return content;
        const ChunkHeightMap::Offset_t offset;
        const std::vector<const BiomeBase_t*> biomes;
        const ChunkHeightMap heights(0, nullptr, nullptr, offset, biomes);
        const std::vector<uint32_t> cover(128 * 128, 0);
        const CoverMaterialBlock_t covers{std::span<const uint32_t, 128 * 128>(cover.data(), 128 * 128)};
        // The 5 must match the one passed to GenerateTrunk in the fixture, since treeSize was
        // measured from that trunk.
        tree->Generate(buffer, heights, treeAt, treeSize, 5, 0, &covers, "");
        return true;
    }
    // Not owned; the fixture's tree must outlive the terrain's use of it.
    const TerrainObjectTree* tree = nullptr;
    Cell_t treeAt{40, 40, 40}, treeSize{1, 1, 1};
};

struct TreeLeafDecayTest : ::testing::Test {
    TerrainProgramHosts hosts;
    ItemDataFixture items;
    RecordingTerrainPlayers host;
    TempFolder folder;
    // Solid log first, transparent leaves second. Equal minimum and maximum fix the trunk at
    // radius 0.8 and height 6, and the empty last list means no branches.
    TerrainObjectTreeV2 tree{31,
                             {DecayBlockItem(ItemBlock::kKindSolid, 9), DecayBlockItem(ItemBlock::kKindTransparent, 6)},
                             {{SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownSpruceLike), 1.0}},
                             [] {
                                 TerrainObjectTree::Trunk_t t;
                                 t.MinRadius = t.MaxRadius = 0.8;
                                 t.MinHeight = t.MaxHeight = 6;
                                 return t;
                             }(),
                             {}};
    SharedPointer<TreeTerrain> terrain;
    BlockUpdateQueue queue;
    std::vector<SharedPointer<QueueJob>> jobs;
    int64_t now = 1000;

    // The order matters: the clock, the job hook, the tree and its size must be in place before
    // the first Chunk call, because loading a chunk generates it and reads them.
    TreeLeafDecayTest() {
        terrain = SharedPointer<TreeTerrain>(new TreeTerrain(folder.Path("")));
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        terrain->clock = [this] { return TIME(now); };
        // Jobs are only collected here; Tick runs them on the test's own thread.
        terrain->addJob = [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
        terrain->tree = &tree;
        TerrainObjectTree::Skeleton_t s;
        tree.GenerateTrunk(nullptr, {0, 0, 0}, 5, s);
        // The box corners are both inclusive, hence the extra 1: from -2 to 2 is 5 cells.
        terrain->treeSize = s.boxMax - s.boxMin + Cell{1, 1, 1};
        // Loads the tree's chunk and the four that share a side with it; -1 and 128 lie just
        // outside its cells 0 to 127.
        for (const Cell& c : {Cell{0, 0, 0}, Cell{-1, 0, 0}, Cell{128, 0, 0}, Cell{0, 0, -1}, Cell{0, 0, 128}})
            Chunk(c);
    }
    ~TreeLeafDecayTest() override {
        LOCK guard(terrain->specialBlocksMutex);
        terrain->specialBlocks.clear();
    }
    Terrain::ChunkContainer_t& Chunk(const Cell& cell) {
        return *terrain->GetChunk(terrain->GetChunkKeyOfCell(cell.x, cell.z), {.load = true, .requireComplete = true});
    }
    uint32_t Get(const Cell& cell) {
        // Sections are 128 cells high, so y >> 7 picks the section: y = 130 lies in section 1.
        const Terrain::Section_t& section = Chunk(cell).phaseCopies.at(0).sections[size_t(cell.y >> 7)];
        return *TerrainRecords::LookupCellExact(section, TerrainRecords::LocalCellOf(cell)).value;
    }
    // Scans only chunk (0, 0) from y = 40, the height at which the tree is placed, up to 127.
    std::vector<Cell> CellsHolding(uint32_t value) {
        std::vector<Cell> out;
        for (int64_t x = 0; x < 128; ++x)
            for (int64_t y = 40; y < 128; ++y)
                for (int64_t z = 0; z < 128; ++z)
                    if (Get({x, y, z}) == value)
                        out.push_back({x, y, z});
        return out;
    }
    /// One world tick 300 ms after the last, then the jobs it queued.
    void Tick() {
        now += 3'000'000;
        ASSERT_TRUE(WorldTick::DoWorldTick(*terrain, queue, WorldTick::kIntervalMs));
        // The list is moved out before it runs, so a job that queues another does not change the
        // vector being iterated; the new job runs with the next Tick.
        auto run = std::move(jobs);
        jobs.clear();
        for (const auto& job : run)
            job->DoJob();
    }
};

} // namespace

TEST_F(TreeLeafDecayTest, CuttingEveryLogLetsTheLeavesDecayForTheChunksViewers) {
    const std::vector<Cell> logs = CellsHolding(kDecayLog), leaves = CellsHolding(kDecayLeaves);
    // These minimums keep the later loops and comparisons from passing on an empty tree.
    ASSERT_GT(logs.size(), 10u);
    ASSERT_GT(leaves.size(), 50u);
    EXPECT_GE(SpecialBlocks::CountCells(*terrain), leaves.size()) << "the chunk took over the tree's special blocks";

    // Held by their logs, the leaves stay.
    for (int i = 0; i < 20; ++i)
        Tick();
    EXPECT_EQ(CellsHolding(kDecayLeaves).size(), leaves.size());

    // The chunk gets only a weak pointer, so this variable must keep the player alive until the
    // end of the test.
    SharedPointer<Player_t> viewer = MakeTestPlayer();
    {
        Terrain::ChunkContainer_t& chunk = Chunk({0, 0, 0});
        LOCK guard(chunk.GetEntityMutex());
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    uint8_t used = 0;
    uint32_t air = 0;
    for (const Cell& c : logs)
        ASSERT_TRUE(terrain->UpdateBlock({}, c, nullptr, 0, &air, Terrain::kEveryPhaseCopy, Terrain::kOpenWorld, used,
                                         Terrain::kPermanentEdit).first);
    // Discards the packets caused by cutting the logs, so the loop below sees only what the ticks
    // send.
    host.Take();

    // Maps the exact payload expected for each leaf turning to air (terrain key, cell, value 0)
    // back to its cell, so a packet can be matched by its bytes.
    std::map<std::vector<uint8_t>, Cell> decayed;
    for (const Cell& leaf : leaves)
        decayed[Wire().I64(1).I64(2).I64(3).U64(4).I64(leaf.x).I64(leaf.y).I64(leaf.z).U32(0).bytes] = leaf;
    auto standing = [&] {
        return std::count_if(leaves.begin(), leaves.end(), [&](const Cell& c) { return Get(c) == kDecayLeaves; });
    };
    // A set, so a leaf reported twice still counts once.
    std::set<Cell> told;
    // Ends as soon as no leaf stands. The limit of 400 ticks of 300 ms is 120 s on the test clock,
    // so leaves that never decay fail the checks below instead of hanging the test.
    for (int i = 0; i < 400 && standing() > 0; ++i) {
        Tick();
        for (const auto& packet : host.Take()) {
            ASSERT_EQ(packet.type, ETerrainPacket::UpdateBlock);
            EXPECT_EQ(packet.player, viewer.get());
            if (auto found = decayed.find(packet.payload); found != decayed.end())
                told.insert(found->second);
        }
    }
    EXPECT_TRUE(CellsHolding(kDecayLeaves).empty()) << "every leaf lost its logs and decayed";
    EXPECT_EQ(told.size(), leaves.size()) << "the viewer heard of every decayed leaf";
}
