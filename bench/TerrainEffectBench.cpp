// The area test of terrain effects: 200 effects (boxes, round ones, sectors and ones whose moving
// zone holds a full ring of 64 positions) against 100 characters on one terrain, beside a bare
// point-in-box test over the same positions and sizes; one pass over all pairs is what one
// terrain tick would cost at most.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

constexpr int64_t kMs = 10000;

struct Scene {
    FlatTerrain terrain{false};
    std::vector<SharedPointer<TerrainEffect>> effects;
    std::vector<VECTOR3<double>> characters;

    Scene() {
        auto make = [](bool round, double angleDegrees, bool zone) {
            auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
            type->size = {8, 4, 8};
            type->round = round;
            type->angle = angleDegrees * std::numbers::pi / 180.0;
            if (zone)
                type->movingDamageZones.push_back({TerrainEffectType::kFollowCharacter, 1.5, 2.0});
            return SharedPointer<const TerrainEffectType>(type);
        };
        const SharedPointer<const TerrainEffectType> kinds[4] = {make(false, 0, false), make(true, 0, false),
                                                                 make(false, 45, false), make(false, 0, true)};
        for (uint64_t i = 0; i < 200; ++i) {
            const VECTOR3<double> at{double(i % 20) * 6, 50, double(i / 20) * 6};
            const auto& type = kinds[i % 4];
            std::vector<TerrainEffect::ZoneSeed_t> seeds(type->movingDamageZones.size(),
                                                         TerrainEffect::ZoneSeed_t{{}, at});
            auto effect = SharedPointer<TerrainEffect>(new TerrainEffect(i, type, at, type->size, {1, 0, 0}, {}, {},
                                                                         TIME(0), Terrain::kOpenWorld, seeds, {}));
            for (TerrainEffect::ZoneState_t& zone : effect->zones) {
                for (int s = 1; s < 64; ++s)
                    zone.Append({at.x + s * 0.05, at.y, at.z});
                zone.lastStep = 63 * TerrainEffect::kZoneStepTicks;
            }
            effects.push_back(effect);
        }
        for (int i = 0; i < 100; ++i)
            characters.push_back({double(i % 10) * 12 + 1, 50, double(i / 10) * 12 + 1});
    }
};

void BM_TerrainEffectIsInArea(benchmark::State& state) {
    Scene scene;
    const VECTOR3<double> extents{0.5, 1, 0.5};
    // The window of one 50-ms tick at the end of the full ring.
    const TIME previous(3100 * kMs), current(3150 * kMs);
    for (auto _ : state) {
        int inside = 0;
        for (const SharedPointer<TerrainEffect>& effect : scene.effects)
            for (const VECTOR3<double>& at : scene.characters)
                inside += effect->IsInArea(scene.terrain, at, extents, previous, current, 0);
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(scene.effects.size() * scene.characters.size()));
}
BENCHMARK(BM_TerrainEffectIsInArea);

// The peer: the same pairs through a bare point-in-box test, no terrain, no type, no lock.
void BM_BarePointInBox(benchmark::State& state) {
    Scene scene;
    const VECTOR3<double> extents{0.5, 1, 0.5};
    for (auto _ : state) {
        int inside = 0;
        for (const SharedPointer<TerrainEffect>& effect : scene.effects) {
            const VECTOR3<double> p = effect->position, h{effect->size.x / 2, effect->size.y / 2, effect->size.z / 2};
            for (const VECTOR3<double>& at : scene.characters)
                inside += std::abs(p.x - at.x) < h.x + extents.x && std::abs(p.y - at.y) < h.y + extents.y &&
                          std::abs(p.z - at.z) < h.z + extents.z;
        }
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(scene.effects.size() * scene.characters.size()));
}
BENCHMARK(BM_BarePointInBox);

} // namespace
