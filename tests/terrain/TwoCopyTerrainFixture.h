#pragma once
// A fixture for edit tests: a flat terrain whose chunks have two phase copies, the recording
// player host and the item definitions, with readers of one cell of one copy.
#include <gtest/gtest.h>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/terrain/FlatTerrain.h"

/// A flat terrain whose chunks have two phase copies: copy 0 for everyone, copy 1 for phase 5.
struct TwoCopyTerrain final : FlatTerrain {
    TwoCopyTerrain() : Terrain("flat/", SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true) {}
    std::vector<PhaseGroup_t> GetBigChunkRecordsC(const ChunkContainer_t&) const override {
        return {PhaseGroup_t{{-1}}, PhaseGroup_t{{5}}};
    }
};

/// Members are built in this order and torn down in reverse, so the terrain goes before the
/// player host and the item definitions it may still reach; a derived fixture's members are built
/// after these and torn down before them.
struct TwoCopyTerrainTest : ::testing::Test {
    ItemDataFixture items;
    RecordingTerrainPlayers host;
    SharedPointer<TwoCopyTerrain> terrain{new TwoCopyTerrain};

    TwoCopyTerrainTest() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        terrain->clock = [] { return TIME(1000); };
        host.extents = VECTOR3<double>{0.25, 0.9, 0.25};
    }
    Terrain::ChunkContainer_t& Chunk(const Terrain::Cell_t& cell) {
        return *terrain->GetChunk(terrain->GetChunkKeyOfCell(cell.x, cell.z), {.load = true, .requireComplete = true});
    }
    Terrain::Section_t& Section(const Terrain::Cell_t& cell, uint64_t copy = 0) {
        return Chunk(cell).phaseCopies.at(copy).sections[size_t(cell.y >> 7)];
    }
    uint32_t Get(const Terrain::Cell_t& cell, uint64_t copy = 0) {
        return *TerrainRecords::LookupCellExact(Section(cell, copy), TerrainRecords::LocalCellOf(cell)).value;
    }
};
