#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "terrain/BlockData.h"
#include "terrain/TerrainCavity.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

constexpr uint32_t kCavityRock = 0x20000001;
constexpr uint32_t kCavityWater = 0x40000001;
constexpr uint32_t kCavityWaterTop = 0x40000002;
constexpr uint32_t kCavityGlass = 0x60000001;
constexpr uint32_t kCavityFullCover = 0xA0000000 | 0x1E0 | 3;
constexpr uint32_t kCavityThinCover = 0xA0000000 | 0x020 | 3;

// A section of rock at the origin of a flat terrain, and a cave-noise table of one value.
class CavitySection : public ::testing::Test {
protected:
    CavitySection() : terrain(true), noise(size_t{128} * 128 * 128, 0), section(std::make_unique<Terrain::FullChunk_t>()) {
        std::fill(section->cells.begin(), section->cells.end(), kCavityRock);
        section->terrain = &terrain;
    }
    uint32_t& Cell(int x, int y, int z) { return section->cells[size_t(x) * 16384 + size_t(y) * 128 + size_t(z)]; }
    void Carve(const TerrainCavity_t& cavity) { CarveCavity(terrain, *section, {0, 0, 0}, cavity, noise); }
    // A cavity around the middle of the section (cells 64 ± 8 on every axis).
    static TerrainCavity_t Middle() {
        TerrainCavity_t cavity;
        cavity.centre = {32.0, 32.0, 32.0};
        cavity.radii = {4.0f, 4.0f, 4.0f};
        return cavity;
    }

    FlatTerrain terrain;
    std::vector<uint8_t> noise;
    std::unique_ptr<Terrain::FullChunk_t> section;
};

TEST_F(CavitySection, CarvesRockAndFullCoversKeepingCellBits) {
    Cell(64, 64, 64) |= TerrainBlock::kModelFlag | TerrainBlock::kStickyFlag;
    Cell(64, 66, 64) = kCavityGlass;
    Cell(64, 62, 64) = kCavityFullCover;
    Cell(65, 62, 64) = kCavityWater;
    Carve(Middle());
    EXPECT_EQ(Cell(64, 64, 64), TerrainBlock::kModelFlag | TerrainBlock::kStickyFlag);
    EXPECT_EQ(Cell(60, 64, 64), 0u);
    EXPECT_EQ(Cell(64, 62, 64), 0u);
    // Neither glass nor liquid is carved; outside the shape nothing changes.
    EXPECT_EQ(Cell(64, 66, 64), kCavityGlass);
    EXPECT_EQ(Cell(65, 62, 64), kCavityWater);
    EXPECT_EQ(Cell(56, 56, 56), kCavityRock); // a corner of the box, outside the rounded shape
    EXPECT_EQ(Cell(64, 64, 73), kCavityRock);
    EXPECT_TRUE(section->cellsToReexamine.count({64, 64, 64}));
    EXPECT_FALSE(section->cellsToReexamine.count({64, 66, 64}));
}

TEST_F(CavitySection, FillLevelsAndPartialCoversAbove) {
    TerrainCavity_t cavity = Middle();
    cavity.fillValue = kCavityWater;
    cavity.fillLevel = 64;
    cavity.surface = [](uint8_t x, uint8_t z) { return x == 64 && z == 64 ? kCavityWaterTop : kCavityWater; };
    // A thin cover resting on the cavity's top cell is replaced too.
    Cell(64, 70, 64) = kCavityThinCover;
    Carve(cavity);
    EXPECT_EQ(Cell(64, 60, 64), kCavityWater);
    EXPECT_EQ(Cell(64, 64, 64), kCavityWaterTop);
    EXPECT_EQ(Cell(63, 64, 64), kCavityWater);
    EXPECT_EQ(Cell(64, 66, 64), 0u);
    EXPECT_EQ(Cell(64, 70, 64), 0u);
}

TEST_F(CavitySection, CavityBelowTheSectionOnlyClearsPartialCoversOfRowZero) {
    Cell(10, 0, 10) = kCavityThinCover;
    TerrainCavity_t cavity;
    cavity.centre = {5.25, -0.6, 5.25};
    cavity.radii = {2.0f, 0.5f, 2.0f};
    Carve(cavity);
    EXPECT_EQ(Cell(10, 0, 10), 0u);
    EXPECT_EQ(Cell(11, 0, 10), kCavityRock);
    EXPECT_TRUE(section->cellsToReexamine.empty());
}

TEST_F(CavitySection, NoiseShrinksTheShape) {
    // Cell 70 lies (70.5 × 0.5 − 32) / 4 = 0.8125 from the centre: |u|³ ≈ 0.536.
    Carve(Middle());
    EXPECT_EQ(Cell(70, 64, 64), 0u);
    std::fill(section->cells.begin(), section->cells.end(), kCavityRock);
    std::fill(noise.begin(), noise.end(), uint8_t{255});
    Carve(Middle());
    EXPECT_EQ(Cell(70, 64, 64), kCavityRock);
    // 0.2529296875 of the unit is left: cell 68 (|u|³ ≈ 0.197) is still carved, 69 (≈ 0.347) not.
    EXPECT_EQ(Cell(68, 64, 64), 0u);
    EXPECT_EQ(Cell(69, 64, 64), kCavityRock);
}

TEST_F(CavitySection, ACavityWithoutVolumeCarvesNothing) {
    // Centred on cell 64's middle on every axis, where a zero radius gives 0 / 0.
    for (const VECTOR3<float> radii : {VECTOR3<float>{0.0f, 4.0f, 4.0f}, VECTOR3<float>{4.0f, -1.0f, 4.0f},
                                       VECTOR3<float>{4.0f, 4.0f, std::nanf("")}}) {
        TerrainCavity_t cavity;
        cavity.centre = {32.25, 32.25, 32.25};
        cavity.radii = radii;
        Carve(cavity);
        EXPECT_EQ(std::count(section->cells.begin(), section->cells.end(), kCavityRock),
                  std::ptrdiff_t(section->cells.size()));
        EXPECT_TRUE(section->cellsToReexamine.empty());
    }
}

} // namespace
