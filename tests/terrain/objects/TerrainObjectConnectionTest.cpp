#include <gtest/gtest.h>

#include <set>

#include "core/Host.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainEffect.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

using V = VECTOR3<int64_t>;
using Piece = TerrainObjectConnection;
using Entry = TerrainObjectConnection::Connection_t;

/// Entries: "s" on the start slice facing `startFacing`, "a" on any slice (+x), "e" on the end (-y).
Piece MakePiece(V size, uint32_t direction, std::vector<V> offsets, bool toGround, V effectMin = {0, 0, 0},
                V effectMax = {0, 0, 0}, uint32_t startFacing = DirNegX, std::vector<Piece::Effect_t> effects = {}) {
    std::array<std::vector<Entry>, 3> entries;
    entries[Piece::SliceStart] = {{startFacing, {1, 1, 1}, {0, 0, 0}, "s"}};
    entries[Piece::SliceAny] = {{DirPosX, {1, 1, 1}, {0, 0, 0}, "a"}};
    entries[Piece::SliceEnd] = {{DirNegY, {1, 1, 1}, {0, 0, 0}, "e"}};
    return Piece(9, size, effectMin, effectMax, direction, std::move(offsets), toGround, entries, std::move(effects));
}

std::vector<std::string> Names(const std::vector<ConnectionPoint_t>& points) {
    std::vector<std::string> names;
    for (const ConnectionPoint_t& p : points) names.push_back(p.name);
    return names;
}

class ConnectionPiece : public CombinedFixture {
protected:
    bool Attach(const Piece& piece, const OpenConnection_t& open, std::vector<TerrainObjectGenerateInfo>& out,
                const HeightMap* heights = nullptr) {
        opens = {open};
        TerrainObject::TryGenerateArgs_t args = Args(11);
        args.heights = heights ? heights : &ground;
        args.openConnections = &opens;
        args.chosenConnection = &chosen;
        args.attachmentOffset = &offset;
        return piece.TryGenerate(args, out);
    }
    std::vector<OpenConnection_t> opens;
    uint64_t chosen = 99, offset = 99;
};

// A piece reaching for the ground from 10 cells above its lowest column, slices 4 high, is
// lowered by three slices; its box carries the effect margins; an empty column drops it.
TEST_F(ConnectionPiece, StretchesToTheGround) {
    ground.height = 24;
    ground.holes.clear();
    const OpenConnection_t door{{"s"}, {1, 1, 1}, {10, 30, 0}, 30, DirPosX};
    struct Case {
        V effectMin, effectMax, position, size;
    };
    for (const Case& c : std::initializer_list<Case>{{{0, 0, 0}, {0, 0, 0}, {11, 18, 0}, {2, 16, 2}},
                                                      {{-1, 0, 0}, {0, 1, 0}, {10, 18, 0}, {3, 17, 2}}}) {
        const Piece piece = MakePiece({2, 4, 2}, DirNegY, {{0, 0, 0}}, true, c.effectMin, c.effectMax);
        FlatGround stepped(-500, 1000, 24);
        stepped.lows[{12, 1}] = 20; // the lowest column of the footprint
        std::vector<TerrainObjectGenerateInfo> out;
        ASSERT_TRUE(Attach(piece, door, out, &stepped));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].position, c.position);
        EXPECT_EQ(out[0].size, c.size);
        EXPECT_EQ(out[0].instanceWord, Piece::kStartLowX | Piece::kStartLowZ) << "lowered: the start is at the top";
        EXPECT_EQ(chosen, 0u);
        EXPECT_EQ(offset, 0u);

        FlatGround holed(-500, 1000, 24, true);
        holed.holes.insert({11, 1});
        out.clear();
        EXPECT_FALSE(Attach(piece, door, out, &holed)) << "a footprint column without ground";
    }
    // No open connection: a piece never stands alone.
    std::vector<TerrainObjectGenerateInfo> out;
    TerrainObject::TryGenerateArgs_t args = Args(1);
    EXPECT_FALSE(MakePiece({2, 4, 2}, DirNegY, {{0, 0, 0}}, true).TryGenerate(args, out));
}

// Attached to an opening facing each horizontal way, a single-slice piece offers its any, end
// and start points in that order on its one slice, and its start point lies against the opening.
TEST_F(ConnectionPiece, AttachesInEveryDirection) {
    for (const int32_t facing : {DirPosX, DirNegX, DirPosZ, DirNegZ}) {
        const Piece piece = MakePiece({3, 2, 1}, DirPosX, {{0, 0, 0}}, false, {-1, 0, -2}, {2, 1, 0});
        const OpenConnection_t open{{"s"}, {1, 1, 1}, {40, 12, -7}, 12, facing};
        std::vector<TerrainObjectGenerateInfo> out;
        ASSERT_TRUE(Attach(piece, open, out)) << facing;
        const std::vector<ConnectionPoint_t> points = piece.GetConnections(nullptr, out[0], nullptr, nullptr);
        EXPECT_EQ(Names(points), (std::vector<std::string>{"a", "e", "s"})) << facing;
        const V u = DirectionVector(uint32_t(facing));
        EXPECT_EQ(points[2].position, (V{40 + u.x, 12, -7 + u.z})) << facing;
        EXPECT_EQ(DirectionVector(uint32_t(points[2].direction)), (V{-u.x, -u.y, -u.z})) << "it faces the opening";
        for (const ConnectionPoint_t& p : points) EXPECT_EQ(p.top, p.position.y) << "a single slice reaches no higher";
    }
}

// A vertical run of five slices offers its any and end points only at the bottom, reaching up
// the run; the start slice on top offers its own. Re-fitting follows an attachment within reach.
TEST_F(ConnectionPiece, VerticalRunAndRefit) {
    const Piece piece = MakePiece({1, 1, 1}, DirNegY, {{0, 0, 0}}, false, {0, 0, 0}, {0, 0, 0}, DirPosY);
    TerrainObjectGenerateInfo record = Placed(9, {0, 0, 0}, {1, 5, 1});
    record.instanceWord = Piece::kStartLowX | Piece::kStartLowZ; // the start slice on top
    std::vector<V> origins;
    const std::vector<ConnectionPoint_t> points = piece.GetSliceConnections(record.position, record.size,
                                                                            record.instanceWord, &origins);
    ASSERT_EQ(Names(points), (std::vector<std::string>{"a", "e", "s"}));
    EXPECT_EQ(origins, (std::vector<V>{{0, 0, 0}, {0, 0, 0}, {0, 4, 0}}));
    EXPECT_EQ(points[0].top, 4);
    EXPECT_EQ(points[1].top, 4);
    EXPECT_EQ(points[2].top, 4);

    TerrainObjectGenerateInfo refused = record;
    EXPECT_FALSE(piece.AcceptsPlacement(nullptr, nullptr, nullptr, nullptr, 0, 5, refused)) << "beyond the reach";
    EXPECT_FALSE(piece.AcceptsPlacement(nullptr, nullptr, nullptr, nullptr, 3, 0, refused)) << "no such point";
    EXPECT_EQ(refused, record);
    ASSERT_TRUE(piece.AcceptsPlacement(nullptr, nullptr, nullptr, nullptr, 0, 2, record));
    EXPECT_EQ(record.position, (V{0, 2, 0}));
    EXPECT_EQ(record.size, (V{1, 3, 1}));
    EXPECT_NE(record.instanceWord & Piece::kFitted, 0u);
    const std::vector<ConnectionPoint_t> fitted = piece.GetConnections(nullptr, record, nullptr, nullptr);
    EXPECT_EQ(Names(fitted), (std::vector<std::string>{"a", "e", "s"})) << "the bottom slice is now the end";

    const Piece grounded = MakePiece({1, 1, 1}, DirNegY, {{0, 0, 0}}, true);
    TerrainObjectGenerateInfo kept = Placed(9, {0, 0, 0}, {1, 5, 1});
    EXPECT_TRUE(grounded.AcceptsPlacement(nullptr, nullptr, nullptr, nullptr, 7, 9, kept));
    EXPECT_EQ(kept, Placed(9, {0, 0, 0}, {1, 5, 1})) << "a piece standing on the ground keeps its box";
}

// Slice offsets swap x and z for odd turns and are never negated.
TEST(ConnectionPieceSlices, OffsetsFollowTheTurn) {
    const Piece piece = MakePiece({1, 1, 1}, DirNegY, {{1, 0, 0}}, false);
    struct Case {
        uint32_t r;
        std::set<V> want;
    };
    for (const Case& c : std::initializer_list<Case>{{0, {{0, 2, 0}, {1, 1, 0}, {2, 0, 0}}},
                                                     {2, {{0, 2, 0}, {1, 1, 0}, {2, 0, 0}}},
                                                     {1, {{0, 2, 0}, {0, 1, 1}, {0, 0, 2}}},
                                                     {3, {{0, 2, 0}, {0, 1, 1}, {0, 0, 2}}}}) {
        std::vector<V> origins;
        (void)piece.GetSliceConnections({0, 0, 0}, {3, 3, 3}, c.r | Piece::kStartLowX | Piece::kStartLowZ, &origins);
        EXPECT_EQ(std::set<V>(origins.begin(), origins.end()), c.want) << c.r;
    }
}

struct RecordedEffects final : TerrainEffectTypeHost {
    bool HasType(uint64_t type) override { return type == 5; }
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t, const Placement_t& p) override {
        placements.push_back(p);
        return {};
    }
    std::vector<Placement_t> placements;
};

// An effect with no offsets on a piece without margins covers exactly its box at every turn; an
// unknown effect type adds nothing.
TEST(ConnectionPieceEffects, EffectCoversThePieceAtEveryTurn) {
    RecordedEffects types;
    ScopedHost<TerrainEffectTypeHost> host{types};
    const Piece piece = MakePiece({3, 2, 1}, DirPosX, {{0, 0, 0}}, false, {0, 0, 0}, {0, 0, 0}, DirNegX,
                                  {{5, {0, 0, 0}, {0, 0, 0}}, {6, {0, 0, 0}, {0, 0, 0}}, {~uint64_t(0), {0, 0, 0}, {0, 0, 0}}});
    TerrainRecords::FullChunk_t chunk;
    chunk.origin = {64, 0, 128};
    const ChunkHeightMap::Offset_t noOffset{};
    const std::vector<const BiomeBase_t*> noBiomes;
    const ChunkHeightMap heights(0, nullptr, nullptr, noOffset, noBiomes); // the piece never reads it
    const V position{5, 7, 9}, size{6, 2, 4};
    for (uint32_t r = 0; r < 4; ++r) {
        types.placements.clear();
        piece.Generate(chunk, heights, position, size, 0, r, nullptr, "");
        ASSERT_EQ(types.placements.size(), 1u) << r;
        const TerrainEffectTypeHost::Placement_t& p = types.placements[0];
        EXPECT_EQ(p.centre, (VECTOR3<double>{(128 + 5 + 3) / 2.0, (0 + 7 + 1) / 2.0, (256 + 9 + 2) / 2.0})) << r;
        EXPECT_EQ(p.size, (VECTOR3<double>{3, 1, 2})) << r;
        EXPECT_EQ(p.typeDirectionTurns, std::optional<uint32_t>(r));
    }
}

} // namespace
