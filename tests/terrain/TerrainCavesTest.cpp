#include <gtest/gtest.h>

#include <map>

#include "terrain/TerrainWithCaves.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

// A flat terrain whose big chunks hold the caves a test gives them.
class CaveTerrain final : public FlatTerrain, public TerrainWithCaves {
public:
    CaveTerrain() : Terrain("caves/", SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true) {}
    std::map<std::pair<int64_t, int64_t>, std::vector<CaveGroup>> caves;

protected:
    const std::vector<CaveGroup>* FindBigChunkCaves(const ChunkKey_t& key) const override {
        const auto found = caves.find({key.x, key.y});
        return found == caves.end() ? nullptr : &found->second;
    }
};

CaveSegment CaveAt(int64_t x, uint8_t yBlock, int64_t z, uint8_t kind, uint8_t radiusY, uint32_t flags = 0) {
    CaveSegment cave;
    cave.x = x + 64; // the record's position lies 64 units past the cave's
    cave.z = z + 64;
    cave.yBlock = yBlock;
    cave.kind = kind;
    cave.fraction = (384u << 10) | flags; // y + 96 units
    cave.radiusX = cave.radiusY = cave.radiusZ = 8;
    cave.radiusY = radiusY;
    return cave;
}

TEST(TerrainCaves, CavesReachTheSectionsTheirEllipsoidSpans) {
    CaveTerrain terrain;
    // Spanning sections 10 to 12 (y 736 ± 60 units), in the chunk at (64, 128); its big chunk is
    // (0, 0). A second kind in section 10 only, in a cave of its own; one cave too far away in a
    // neighbouring big chunk.
    terrain.caves[{0, 0}] = {CaveGroup{{CaveAt(80, 11, 150, 2, 240, 0x40000000)}, 1}, CaveGroup{{CaveAt(70, 10, 140, 5, 8)}, 0}};
    terrain.caves[{-512, 0}] = {CaveGroup{{CaveAt(-400, 10, 140, 2, 8)}, 0}};
    ChunkSectionCaves sections;
    terrain.CollectChunkCaves({64, 128}, sections);
    for (uint32_t i = 0; i < 32; ++i) {
        const size_t want = (i == 10 || i == 11 || i == 12) ? 1u : 0u;
        EXPECT_EQ(sections[i].count(2), want) << i;
    }
    ASSERT_EQ(sections[10].size(), 2u);
    const ChunkCave_t& cave = sections[10].at(2).at(0);
    EXPECT_EQ(cave.chunkX, 64);
    EXPECT_EQ(cave.chunkZ, 128);
    EXPECT_EQ(cave.section, 10);
    // (x, y, z) relative to the section, + 64 units, in quarter units; the flags carried over.
    EXPECT_EQ(cave.packed >> 20 & 0x3FF, uint32_t((16 + 64) * 4));
    EXPECT_EQ(cave.packed >> 10 & 0x3FF, uint32_t((736 - 640 + 64) * 4));
    EXPECT_EQ(cave.packed & 0x3FF, uint32_t((22 + 64) * 4));
    EXPECT_EQ(cave.packed & 0xC0000000, 0x40000000u);
    EXPECT_EQ(sections[11].at(2).at(0).packed >> 10 & 0x3FF, uint32_t((736 - 704 + 64) * 4));
    EXPECT_EQ(sections[12].at(2).at(0).packed >> 10 & 0x3FF, uint32_t((736 - 768 + 64) * 4));
    EXPECT_EQ(sections[10].at(5).at(0).radiusY, 8);
}

} // namespace
