#pragma once
// A synthetic big-chunk generation state for the quest-generation tests: a planet of 4096 units
// around (x wraps), 3 x 3 big chunks with their object lists, a flat and a stepped quest area of
// 8-unit cells over the generated big chunk, and two point-of-interest hubs.
#include <memory>
#include <string>
#include <vector>

#include "game/quests/generation/QuestGenerationState.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/QuestHubs.h"
#include "terrain/TerrainHandle.h"
#include "tests/terrain/support/TestTerrains.h"

namespace QuestGenerationTest {

/// Ground at one height over a rectangle.
class ConstantHeightMap final : public HeightMap {
public:
    ConstantHeightMap(int64_t x, int64_t z, int64_t w, int64_t d, uint16_t h) : HeightMap(x, z, w, d), h_(h) {}
    uint16_t GetHeight(int64_t, int64_t) const override { return h_; }

private:
    uint16_t h_;
};

inline TerrainObjectGenerateInfo Object(uint64_t id, VECTOR3<int64_t> position, VECTOR3<int64_t> size) {
    TerrainObjectGenerateInfo o;
    o.objectId = id;
    o.position = position;
    o.size = size;
    return o;
}

/// Cells of `side` x `side` (8 units each) from `origin`; `level(x, z)` gives each cell's ground.
template <class Level>
QuestAreaGrid_t MakeArea(VECTOR2<int64_t> origin, uint16_t firstX, uint16_t firstZ, uint16_t side, uint64_t areaId,
                         const HeightMap* heights, Level level) {
    QuestAreaGrid_t grid;
    grid.firstX = firstX;
    grid.firstZ = firstZ;
    grid.rowLength = side;
    grid.origin = origin;
    grid.heights = heights;
    for (uint16_t x = 0; x < side; ++x)
        for (uint16_t z = 0; z < side; ++z) {
            QuestAreaCell_t cell;
            cell.firstLevel = cell.secondLevel = level(x, z);
            cell.areaId = areaId;
            grid.cells.push_back(std::move(cell));
        }
    grid.cache.resize(grid.cells.size());
    return grid;
}

struct Fixture {
    static constexpr int64_t kCircumference = 4096;
    /// A flat terrain whose x wraps the short way round kCircumference units.
    SharedPointer<Terrain> handle = MakeShortWayFlatTerrain(kCircumference);
    Terrain& terrain = *handle;
    // The generated big chunk spans x, z 1024 .. 2048; its areas cover the first 512 units.
    ConstantHeightMap flatHeights{1024, 1024, 256, 256, 40};
    ConstantHeightMap steppedHeights{1280, 1024, 256, 256, 40};
    QuestAreaGrid_t flat = MakeArea({1024, 1024}, 0, 0, 32, 1, &flatHeights, [](uint16_t, uint16_t) { return uint16_t(40); });
    QuestAreaGrid_t stepped =
        MakeArea({1024, 1024}, 32, 0, 32, 2, &steppedHeights, [](uint16_t x, uint16_t) { return uint16_t(40 + x / 4); });
    std::unique_ptr<PlanetQuestHubs::QuestHubPoI_t> village, camp;
    QuestGenerationState_t state;

    Fixture() {
        state.terrain = &terrain;
        state.zExtent = kCircumference / 2;
        state.questId = 500;
        state.generatedId = 9000;
        state.gridOrigin = {1024, 1024};
        state.gridStep = 8;
        state.engine.seed(17);
        state.reference.position = {1024 + 40, 40, 1024 + 40};
        for (int64_t dz = -1; dz <= 1; ++dz)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                QuestBigChunk_t bigChunk;
                bigChunk.origin = {1024 + 1024 * dx, 1024 + 1024 * dz};
                if (dx == 0 && dz == 0)
                    state.bigChunks.insert(state.bigChunks.begin(), bigChunk);
                else
                    state.bigChunks.push_back(bigChunk);
            }
        // A village of two objects in the generated big chunk, a camp in its eastern neighbour.
        state.bigChunks[0].objects = {Object(71, {1200, 40, 1200}, {16, 8, 16}), Object(72, {1232, 40, 1200}, {8, 8, 8})};
        state.bigChunks[0].pois = {{70, 0, 2}};
        state.hubRecords = {state.bigChunks[0].objects};
        state.hubExtraRecords = {{}};
        village = std::make_unique<PlanetQuestHubs::QuestHubPoI_t>(nullptr, nullptr, VECTOR3<int64_t>{1200, 40, 1200}, 0,
                                                                   VECTOR2<int64_t>{1200, 1200}, 0, 2,
                                                                   std::vector<uint64_t>{}, 0);
        camp = std::make_unique<PlanetQuestHubs::QuestHubPoI_t>(nullptr, nullptr, VECTOR3<int64_t>{1900, 40, 1900}, 0,
                                                                VECTOR2<int64_t>{1900, 1900}, 0, 0,
                                                                std::vector<uint64_t>{}, 0);
        state.hubs.push_back({"village", village.get(), {}, {1200, 40, 1200}, {}, {}, {}});
        state.hubs.push_back({"camp", camp.get(), {}, {1900, 40, 1900}, {}, {}, {}});
        state.areas = {&flat, &stepped};
    }
};

} // namespace QuestGenerationTest
