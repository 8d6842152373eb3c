// The area test of terrain effects: 200 effects (boxes, round ones, sectors and ones whose moving
// zone holds a full ring of 64 positions) against 100 characters on one terrain, beside a bare
// point-in-box test over the same positions and sizes; one pass over all pairs is what one
// terrain tick would cost at most. Then one application of a dungeon encounter's conditional
// terrain.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "game/instances/ConditionalTerrain.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"

namespace terrain_effect_bench {

namespace {

constexpr int64_t kMs = 10000;

struct Scene {
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(false);
    Terrain& terrain = *terrainHandle;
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
                                                                         TIME(0), TerrainRecords::kOpenWorld, seeds, {}));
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

// A dungeon encounter's conditional terrain of 50 entries (25 one-cell walls, 25 effects) brought
// in line with a fight that starts and ends in turn: every apply writes or takes back each wall
// and makes or finishes each effect, on a loaded flat terrain.
void BM_ConditionalTerrainOf50(benchmark::State& state) {
    const CoreTestHosts coreHosts;
    const TerrainStandIns standIns;
    constexpr uint64_t kTypeId = 0x7B0001;
    auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    type->id = kTypeId;
    type->size = {2, 2, 2};
    TerrainEffectType::Register(SharedPointer<const TerrainEffectType>(type));
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(true);
    Terrain& terrain = *terrainHandle;
    LoadCompleteChunk(terrain, {0, 0});
    TerrainInstance::Encounter_t definition(0, "Hall");
    const EncounterCondition_t active = CompileEncounterCondition("EncounterActive");
    for (int64_t i = 0; i < 25; ++i) {
        definition.fills.push_back({0x20000009u, active, {0, {1, 1, 1}, {4 + i * 2, 60, 8}}});
        definition.effects.push_back({kTypeId, active, {0, {2, 2, 2}, {4 + i * 2, 60, 20}}});
    }
    TerrainInstance::EncounterData_t record(TerrainRecords::kOpenWorld, std::make_shared<const TerrainInstance::Encounter_t>(definition));
    EncounterConditionContext_t context;
    context.encounters["Hall"] = false;
    for (auto _ : state) {
        context.active = !context.active;
        ConditionalTerrain::Apply(terrain, TerrainRecords::kOpenWorld, definition, context, record,
                                  ConditionalTerrain::EOrder::EffectsFirst);
    }
    state.counters["us/apply"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConditionalTerrainOf50);

} // namespace

} // namespace terrain_effect_bench
