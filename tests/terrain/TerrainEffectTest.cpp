#include <gtest/gtest.h>

#include "terrain/Terrain.h"
#include "terrain/TerrainEffect.h"

namespace {

const SpaceLocationKey kOwner{{1, 2, 3}, 4};

TEST(TerrainEffectRegistry, RegisterTakeEndAndUnregister) {
    auto effect = SharedPointer<TerrainEffect>(new TerrainEffect(501));
    TerrainEffect::Register(effect, kOwner, 77, {0, 64}, 9);
    TerrainEffect::Register(effect, kOwner, 77, {0, 64}, 9);
    TerrainEffect::Register(SharedPointer<TerrainEffect>(new TerrainEffect(TerrainEffect::kUnregisteredId)), kOwner, 77,
                            {0, 64}, 9);
    EXPECT_EQ(TerrainEffect::Find(501), effect);
    EXPECT_TRUE(Terrain::TakeChunkEffects(kOwner, 77, {0, 128}, 9).empty()) << "another place has none";

    // An ended effect is no longer found by id, but still comes back with its chunk.
    TerrainEffect::MarkEnded(*effect);
    EXPECT_TRUE(effect->ended.load());
    EXPECT_FALSE(TerrainEffect::Find(501));
    auto taken = Terrain::TakeChunkEffects(kOwner, 77, {0, 64}, 9);
    ASSERT_EQ(taken.size(), 1u) << "one entry however often it was registered";
    EXPECT_EQ(taken.at(501), effect);
    EXPECT_TRUE(Terrain::TakeChunkEffects(kOwner, 77, {0, 64}, 9).empty()) << "taking empties the place";

    TerrainEffect::Register(effect, kOwner, 77, {0, 64}, 9);
    auto other = SharedPointer<TerrainEffect>(new TerrainEffect(502));
    TerrainEffect::Register(other, kOwner, 77, {0, 64}, 9);
    Terrain::UnregisterEffect(501, kOwner, 77, {0, 64}, 9);
    EXPECT_FALSE(TerrainEffect::Find(501));
    Terrain::UnregisterEffect(502, kOwner, 77, {0, 64}, 9);
    EXPECT_TRUE(Terrain::TakeChunkEffects(kOwner, 77, {0, 64}, 9).empty()) << "the last one removes the place";
}

} // namespace
