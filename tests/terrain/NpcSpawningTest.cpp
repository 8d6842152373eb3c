#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include "terrain/NpcSpawnRecord.h"
#include "terrain/NpcSpawning.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"

namespace npc_spawning_test {
namespace {

using namespace NpcSpawning;
using Group = TerrainRecords::NpcSpawnGroup_t;
using Candidate = TerrainRecords::SpawnCandidate_t;

/// A spawn summary, open air everywhere until cells are set.
struct Summary {
    std::vector<uint8_t> bits = std::vector<uint8_t>(kSummaryBytes, 0);
    void Set(uint32_t x, uint32_t y, uint32_t z, ECellClass c) {
        const size_t i = (size_t(x) * 128 + z) * 4096 + y;
        bits[i >> 2] = uint8_t((bits[i >> 2] & ~(3 << ((i & 3) * 2))) | (c << ((i & 3) * 2)));
    }
    /// Cells of heights [from, to) of the columns x0 <= x < x1, z0 <= z < z1.
    Summary& Fill(uint32_t x0, uint32_t x1, uint32_t z0, uint32_t z1, uint32_t from, uint32_t to, ECellClass c) {
        // A column's cells lie in a row, four to a byte: the whole bytes between its ends are
        // set at once (a chunk's 67 million cells one by one took seconds under the sanitizers).
        const uint8_t four = uint8_t(c | c << 2 | c << 4 | c << 6);
        for (uint32_t x = x0; x < x1; ++x)
            for (uint32_t z = z0; z < z1; ++z) {
                uint32_t y = from;
                for (; y < to && (y & 3) != 0; ++y)
                    Set(x, y, z, c);
                if (y < to) {
                    const uint32_t whole = (to - y) & ~3u;
                    std::memset(bits.data() + (((size_t(x) * 128 + z) * 4096 + y) >> 2), four, whole / 4);
                    y += whole;
                }
                for (; y < to; ++y)
                    Set(x, y, z, c);
            }
        return *this;
    }
};

Group MakeGroup(uint8_t type, VECTOR3<int64_t> footprint, uint16_t sizeX = 1, uint16_t sizeZ = 1, uint16_t y0 = 0,
                uint16_t sizeY = 4096) {
    Group g;
    g.type = type;
    g.sizeX = sizeX;
    g.sizeY = sizeY;
    g.sizeZ = sizeZ;
    g.y0 = y0;
    g.elements.resize(1);
    g.elements[0].footprint = footprint;
    return g;
}

std::vector<Candidate> Find(const Summary& s, const Group& g) {
    std::mt19937_64 engine(1);
    std::vector<Candidate> out;
    FindCandidates(s.bits, g, nullptr, engine, out);
    return out;
}

TEST(NpcSpawning, CellClasses) {
    struct Case { uint32_t value; bool model; ECellClass want; };
    for (const Case& c : std::initializer_list<Case>{
             {0x00000000, false, OpenAir},     {0x00001000, false, Blocked}, {0x00000000, true, Blocked},
             {0x40000062, false, OpenLiquid},  {0x40001062, false, OpenLiquid}, {0x40001262, false, Blocked},
             {0x40000062, true, Blocked},      {0x20000001, false, Ground},  {0x20000001, true, Ground},
             {0x60000005, false, Ground},      {0x80000001, false, Ground},  {0xA0000061, false, Ground},
             {0xC0000001, false, Blocked}})
        EXPECT_EQ(Classify(c.value, c.model), c.want) << std::hex << c.value << " model " << c.model;
}

// A finished section writes its 128 heights of every column. A uniform one holds only each
// brick's first cell (the others may hold anything); a content one is read cell by cell, with
// the cells that placed models cover blocked.
TEST(NpcSpawning, SummaryOfFinishedSections) {
    auto buffer = std::make_unique<TerrainRecords::FullChunk_t>();
    std::vector<uint8_t> marks(TerrainRecords::FullChunk_t::kCellCount, 0);
    std::vector<uint8_t> summary(kSummaryBytes, 0xFF);
    auto at = [&](uint32_t x, uint32_t y, uint32_t z) -> uint32_t& {
        return buffer->cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };

    std::fill(buffer->cells.begin(), buffer->cells.end(), 0x20000001u); // junk but for brick origins
    for (uint32_t brick = 0; brick < TerrainRecords::kBricksPerSection; ++brick) {
        const TerrainRecords::LocalCell_t o = TerrainRecords::BrickOriginOf(uint8_t(brick));
        at(o.x, o.y, o.z) = o.y < 64 ? 0x40000062u : 0u;
    }
    buffer->uniform = true;
    FillSection(summary, *buffer, 128, marks);
    for (const auto& [x, y, z, want] : std::initializer_list<std::tuple<uint32_t, uint32_t, uint32_t, ECellClass>>{
             {0, 128, 0, OpenLiquid}, {37, 191, 101, OpenLiquid}, {127, 192, 127, OpenAir}, {5, 255, 90, OpenAir}})
        EXPECT_EQ(GetCell(summary, x, y, z), want) << x << "," << y << "," << z;
    EXPECT_EQ(GetCell(summary, 0, 127, 0), Blocked) << "heights of other sections stay as they were";
    EXPECT_EQ(GetCell(summary, 0, 256, 0), Blocked);

    buffer->uniform = false;
    std::fill(buffer->cells.begin(), buffer->cells.end(), 0u);
    at(3, 5, 7) = 0x20000001u;
    at(3, 6, 7) = 0x40000062u;
    marks[TerrainRecords::FullChunk_t::IndexOf({3, 7, 7})] = 1;
    FillSection(summary, *buffer, 0, marks);
    for (const auto& [y, want] : std::initializer_list<std::pair<uint32_t, ECellClass>>{
             {4, OpenAir}, {5, Ground}, {6, OpenLiquid}, {7, Blocked}, {8, OpenAir}})
        EXPECT_EQ(GetCell(summary, 3, y, 7), want) << y;
    EXPECT_EQ(GetCell(summary, 7, 5, 3), OpenAir) << "x and z are not exchanged";
}

// Ground below height 10 everywhere: one spot per column, at the first free layer, however
// tall the free space above it is.
TEST(NpcSpawning, OneSpotPerColumnOnTheGround) {
    Summary s;
    s.Fill(0, 128, 0, 128, 0, 10, Ground);
    const std::vector<Candidate> found = Find(s, MakeGroup(Group::kOnGround, {1, 2, 1}, 4, 3));
    ASSERT_EQ(found.size(), 12u);
    for (const Candidate& c : found) {
        EXPECT_EQ(c.y, 10);
        EXPECT_EQ(c.highestY, 4094) << "free up to the top, less the footprint's height";
        EXPECT_EQ(c.typeBits & 7, Group::kOnGround);
        EXPECT_LT(c.x, 4);
        EXPECT_LT(c.z, 3);
    }

    // A placed model's cell above the spot closes the free space; the group's height ends it too.
    s.Set(0, 15, 0, Blocked);
    EXPECT_EQ(Find(s, MakeGroup(Group::kOnGround, {1, 1, 1})).at(0).highestY, 14);
    EXPECT_EQ(Find(s, MakeGroup(Group::kOnGround, {1, 1, 1}, 1, 1, 0, 12)).at(0).highestY, 11);
}

// A flyer over ground needs free layers below it and hovers that many layers up: three for one
// cell of height, two for three or four, one for five and more. Without ground below it spawns
// at the free layer itself.
TEST(NpcSpawning, FlyersKeepTheirHeadroomAboveGround) {
    Summary s;
    s.Fill(0, 128, 0, 128, 0, 10, Ground);
    struct Case { int64_t height; uint16_t y; };
    for (const Case& c : std::initializer_list<Case>{{1, 13}, {2, 13}, {3, 12}, {4, 12}, {5, 11}, {7, 11}}) {
        const std::vector<Candidate> found = Find(s, MakeGroup(Group::kInAir, {1, c.height, 1}));
        ASSERT_EQ(found.size(), 1u) << c.height;
        EXPECT_EQ(found[0].y, c.y) << c.height;
        EXPECT_EQ(found[0].highestY, 4096 - c.height) << c.height;
    }
    // Under a ceiling at 12 a one-cell flyer lacks its three layers of headroom: it spawns above.
    s.Set(0, 12, 0, Ground);
    const std::vector<Candidate> ceiling = Find(s, MakeGroup(Group::kInAir, {1, 1, 1}));
    ASSERT_EQ(ceiling.size(), 1u);
    EXPECT_EQ(ceiling[0].y, 16);

    const std::vector<Candidate> open = Find(Summary{}, MakeGroup(Group::kInAir, {1, 1, 1}));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].y, 1) << "open air down to the floor: the first layer above it";
}

// A footprint stands on the ground when at least three quarters of its columns have ground below.
TEST(NpcSpawning, ThreeQuartersOfGroundCarryAFootprint) {
    for (int grounded : {2, 3, 4}) {
        Summary s;
        const std::pair<uint32_t, uint32_t> columns[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < grounded; ++i)
            s.Set(columns[i].first, 9, columns[i].second, Ground);
        const std::vector<Candidate> found = Find(s, MakeGroup(Group::kOnGround, {2, 1, 2}, 2, 2));
        if (grounded == 2) {
            EXPECT_TRUE(found.empty()) << "half the columns: in the air";
        } else {
            ASSERT_EQ(found.size(), 1u) << grounded;
            EXPECT_EQ(found[0].y, 10) << grounded;
        }
    }
}

// Liquid between 10 and 19: swimmers spawn in it and reach its surface; ground walkers find
// no spot above it (no ground under them).
TEST(NpcSpawning, SwimmersSpawnInLiquidOnly) {
    Summary s;
    s.Fill(0, 1, 0, 1, 0, 10, Ground).Fill(0, 1, 0, 1, 10, 20, OpenLiquid);
    for (uint8_t type : {Group::kInLiquid, Group::kInLiquidAnyHeight}) {
        const std::vector<Candidate> found = Find(s, MakeGroup(type, {1, 1, 1}));
        ASSERT_EQ(found.size(), 1u) << int(type);
        EXPECT_EQ(found[0].y, 10);
        EXPECT_EQ(found[0].highestY, 19);
        EXPECT_EQ(found[0].typeBits & 7, type);
    }
    EXPECT_TRUE(Find(s, MakeGroup(Group::kOnGround, {1, 1, 1})).empty());
}

// The column tops, read per column when a search first asks, are the highest cells of their
// class; the groups of a chunk that share them find the spots each finds alone.
TEST(NpcSpawning, ColumnTopsReadOnDemandAndSharedBetweenGroups) {
    Summary ground, liquid, none, edge;
    ground.Fill(0, 128, 0, 128, 0, 40, Ground).Fill(3, 9, 4, 6, 40, 300, Ground).Fill(126, 128, 0, 128, 0, 4096, Ground);
    ground.Set(0, 4095, 0, Ground);
    ground.Set(5, 2000, 7, Blocked);
    liquid.Fill(0, 128, 0, 128, 0, 20, Ground).Fill(0, 64, 0, 128, 20, 33, OpenLiquid).Fill(10, 12, 0, 3, 33, 99, OpenLiquid);
    liquid.Set(127, 0, 127, OpenLiquid);
    edge.Fill(120, 128, 120, 128, 0, 7, Ground).Fill(127, 128, 127, 128, 7, 9, OpenLiquid);
    /// The old full scan: one above the highest cell of class `c`, 0 when there is none.
    auto scanned = [](const Summary& s, ECellClass c, uint32_t x, uint32_t z) {
        for (uint32_t y = 4096; y-- > 0;)
            if (GetCell(s.bits, x, y, z) == c)
                return uint16_t(y + 1);
        return uint16_t(0);
    };
    auto group = [](uint8_t type, VECTOR3<int64_t> footprint, uint16_t x0, uint16_t z0, uint16_t size) {
        Group g = MakeGroup(type, footprint, size, size, 0, 600);
        g.x0 = x0, g.z0 = z0;
        return g;
    };
    const std::vector<Group> groups{group(Group::kOnGround, {1, 2, 1}, 0, 0, 12),
                                    group(Group::kInLiquid, {1, 1, 1}, 8, 0, 6),
                                    group(Group::kInLiquidAnyHeight, {2, 1, 2}, 0, 0, 20),
                                    group(Group::kInAir, {1, 1, 1}, 2, 2, 4),
                                    group(Group::kOnGround, {2, 1, 2}, 118, 118, 10),
                                    group(Group::kInLiquid, {1, 1, 1}, 126, 126, 2),
                                    group(Group::kOnGround, {3, 1, 3}, 0, 0, 128)};
    auto key = [](const Candidate& c) { return std::tuple(c.x, c.y, c.z, c.highestY, c.typeBits); };
    for (const auto& [name, s] : {std::pair{"ground", &ground}, std::pair{"liquid", &liquid}, std::pair{"none", &none},
                                  std::pair{"edge", &edge}}) {
        ColumnTops tops(s->bits);
        for (const ECellClass c : {Ground, OpenLiquid})
            for (uint32_t x : {0u, 3u, 5u, 10u, 63u, 64u, 120u, 127u})
                for (uint32_t z = 0; z < 128; ++z)
                    ASSERT_EQ(tops.Get(c, size_t(x) * 128 + z), scanned(*s, c, x, z))
                        << name << " class " << int(c) << " column " << x << "," << z;
        std::mt19937_64 sharedEngine(1), aloneEngine(1);
        ColumnTops shared(s->bits);
        for (const Group& g : groups) {
            std::vector<Candidate> together, alone;
            FindCandidates(s->bits, g, nullptr, sharedEngine, together, shared);
            FindCandidates(s->bits, g, nullptr, aloneEngine, alone);
            ASSERT_EQ(together.size(), alone.size()) << name << " group at " << g.x0 << "," << g.z0;
            for (size_t i = 0; i < alone.size(); ++i)
                EXPECT_EQ(key(together[i]), key(alone[i])) << name << " group at " << g.x0 << "," << g.z0 << " spot " << i;
        }
    }
    std::mt19937_64 engine(1);
    std::vector<Candidate> out;
    ColumnTops edgeTops(edge.bits);
    FindCandidates(edge.bits, groups[4], nullptr, engine, out, edgeTops);
    ASSERT_FALSE(out.empty()) << "the ground in the chunk's corner carries walkers";
    for (const Candidate& c : out)
        EXPECT_TRUE(c.x >= 120 && c.x <= 126 && c.z >= 120 && c.z <= 126 && c.y == 7) << c.x << "," << c.y << "," << c.z;
}

TEST(NpcSpawning, RotationsFixedSpotsAndOversizedFootprints) {
    Summary s;
    s.Fill(0, 128, 0, 128, 0, 10, Ground);
    std::set<uint32_t> square, oblong;
    for (const Candidate& c : Find(s, MakeGroup(Group::kOnGround, {2, 1, 2}, 128, 128)))
        square.insert(c.typeBits & ~7u);
    EXPECT_EQ(square.size(), 1u) << "one rotation per element";
    EXPECT_TRUE(*square.begin() % 8 == 0 && *square.begin() <= 24);
    std::mt19937_64 engine(1);
    for (int i = 0; i < 32; ++i) {
        std::vector<Candidate> out;
        FindCandidates(s.bits, MakeGroup(Group::kOnGround, {1, 1, 2}, 1, 2), nullptr, engine, out);
        ASSERT_EQ(out.size(), 1u);
        oblong.insert(out[0].typeBits & ~7u);
    }
    EXPECT_EQ(oblong, (std::set<uint32_t>{0, 16})) << "an oblong footprint turns by half turns only";

    Group fixed = MakeGroup(Group::kFixedSpot, {1, 6, 1});
    fixed.x0 = 5, fixed.y0 = 3, fixed.z0 = 7;
    const std::vector<Candidate> spot = Find(Summary{}.Fill(0, 128, 0, 128, 0, 4096, Ground), fixed);
    ASSERT_EQ(spot.size(), 1u) << "a fixed spot is taken whatever the cells";
    EXPECT_EQ(std::tuple(spot[0].x, spot[0].y, spot[0].z, spot[0].highestY, spot[0].typeBits),
              std::tuple(uint16_t(5), uint16_t(3), uint16_t(7), uint16_t(9), uint32_t(Group::kFixedSpot)));

    EXPECT_TRUE(Find(s, MakeGroup(Group::kOnGround, {1, 129, 1})).empty());
    EXPECT_TRUE(Find(s, MakeGroup(Group::kOnGround, {0, 1, 1})).empty());
}

TEST(NpcSpawning, CountsAndPicks) {
    struct Case { double density; uint64_t min, max; size_t candidates; uint64_t want; };
    for (const Case& c : std::initializer_list<Case>{{0.5, 0, 100, 11, 5},
                                                     {0.0, 7, 100, 3, 7},
                                                     {1.0, 0, 4, 100, 4},
                                                     {std::nan(""), 2, 9, 50, 2},
                                                     {-1.0, 0, 9, 50, 0},
                                                     {1e30, 0, 9, 50, 9}}) {
        TerrainRecords::NpcSpawnRecord_t r;
        r.density = c.density, r.minCount = c.min, r.maxCount = c.max;
        EXPECT_EQ(GetSpawnCount(r, c.candidates), c.want) << c.density << " " << c.candidates;
    }

    std::mt19937_64 engine(1);
    std::vector<int> one{42};
    EXPECT_EQ(GetRandomElementFromVector(one, engine), 42);
    EXPECT_TRUE(one.empty());
    try {
        GetRandomElementFromVector(one, engine);
        ADD_FAILURE() << "an empty vector must throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GetRandomElementFromVector: Vector was empty.");
    }
    // The pick's place is taken by the former last element. A generator that always draws the
    // same number pins the index: draw * 3 / 2^64 is 0, 1 and 2 here.
    struct FixedDraw {
        static constexpr uint64_t min() { return 0; }
        static constexpr uint64_t max() { return UINT64_MAX; }
        uint64_t draw;
        uint64_t operator()() const { return draw; }
    };
    struct Pick { uint64_t draw; char picked; std::vector<char> left; };
    for (const Pick& c : std::initializer_list<Pick>{{1, 'A', {'C', 'B'}},
                                                     {uint64_t(1) << 63, 'B', {'A', 'C'}},
                                                     {UINT64_MAX, 'C', {'A', 'B'}}}) {
        std::vector<char> abc{'A', 'B', 'C'};
        FixedDraw fixed{c.draw};
        EXPECT_EQ(GetRandomElementFromVector(abc, fixed), c.picked) << c.draw;
        EXPECT_EQ(abc, c.left) << c.draw;
    }
    std::vector<int> many{1, 2, 3, 4, 5};
    std::multiset<int> picked;
    while (!many.empty())
        picked.insert(GetRandomElementFromVector(many, engine));
    EXPECT_EQ(picked, (std::multiset<int>{1, 2, 3, 4, 5}));
}

} // namespace

}  // namespace npc_spawning_test
