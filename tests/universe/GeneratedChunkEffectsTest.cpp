// The terrain effects that a chunk's generation places (here a station interior's opening, whose
// exit effect lets a vehicle out) belong to the loaded chunk: once it is complete they stand in
// its phase copy, in the phases that copy serves, and a player of the open world standing in the
// opening meets them. The generation buffers are reused, so a second chunk carries none of the
// first one's effects.
#include <gtest/gtest.h>

#include <vector>

#include "core/JobManager.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainPlayerHost.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "universe/SpaceObjectTerrain.h"

namespace {

TEST(GeneratedChunkEffects, AnInteriorsOpeningIsAnExitEffectOfItsLoadedChunkThatThePlayersPhasesMeet) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    TempFolder folder("tessaroth-chunkeffects-");
    TerrainEffectType::ClearForTest();
    SharedPointer<TerrainEffectType> exit(new TerrainEffectType);
    exit->id = TerrainEffectType::kExitTypeId;
    ASSERT_TRUE(TerrainEffectType::Register(exit));

    // An exit towards +x at cells (10, 0, 4) of size (4, 8, 2).
    ShipChunkSectionSpec floor;
    floor.fills = {{0x20000001u, 1, 1, 1, 4, 1, 4}};
    folder.Put("c.shipterr",
               ShipTerrainWithChunks(4, {{10, 0, 4, 4, 8, 2, 3 | (1 << 3), "Hangar"}},
                                     {{0, 0, ShipChunkBlock(false, {{0, floor}})}, {1, 0, ShipChunkBlock(false, {{0, floor}})}}));
    SharedPointer<Terrain> station(
        new SpaceStationTerrain(folder.Path("save") + "/", folder.Path("c.shipterr"), {{0, 0, 0}, 7}));
    station->SetSelf(station);
    station->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    std::vector<SharedPointer<QueueJob>> jobs;
    station->addJob = [&](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
    auto effectsOf = [&](const Terrain::ChunkKey_t& key) {
        Terrain::ChunkContainer_t* chunk = station->GetChunk(key, {.load = true, .requireComplete = true});
        EXPECT_NE(chunk, nullptr);
        for (size_t i = 0; i < jobs.size(); ++i)
            jobs[i]->DoJob(); // the effects join their chunk off the loading thread
        jobs.clear();
        std::vector<SharedPointer<TerrainEffect>> effects;
        if (chunk)
            for (const auto& [id, effect] : chunk->phaseCopies.at(0).effects)
                effects.push_back(effect);
        return effects;
    };

    const std::vector<SharedPointer<TerrainEffect>> first = effectsOf({0, 0});
    ASSERT_EQ(first.size(), 1u) << "the opening's exit effect stands in its chunk";
    const TerrainEffect& effect = *first.front();
    ASSERT_TRUE(effect.type);
    EXPECT_EQ(effect.type->id, TerrainEffectType::kExitTypeId);
    const auto boxes = dynamic_cast<SpaceObjectTerrain&>(*station).GetExitEffectBoxes({0, 0, 0});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(effect.GetPosition(), boxes.front().centre) << "the opening's box";
    EXPECT_TRUE(PhaseSetsMeet(effect.phases, TerrainRecords::PhaseSet_t{~uint64_t(0)}))
        << "a player of the open world meets it";

    EXPECT_TRUE(effectsOf({64, 0}).empty()) << "the next chunk inherits nothing from the reused buffers";
    TerrainEffectType::ClearForTest();
}

} // namespace
