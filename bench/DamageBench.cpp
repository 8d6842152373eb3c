// The damage evaluation: one wave of a surrounding area with 50 candidates in range, each
// passing the line-of-sight test through the physics tests' terrain (µs per wave); the
// line-of-sight test with all 15 rays blocked; one single-target evaluation with a rolled amount.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/Mutex.h"
#include "damage/AbilityDamageEvaluation.h"
#include "damage/DamageHosts.h"
#include "items/ItemDefinitions.h"
#include "physics/BlockShapes.h"
#include "game/combat/CombatInstall.h"
#include "game/quests/QuestInstall.h"
#include "physics/Physics.h"
#include "rules/Ability.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/damage/DamageTestHosts.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"
#include "universe/ShipQueryHost.h"

namespace damage_bench {

namespace {

using Vec = VECTOR3<double>;

// The terrain world's stand-ins, thread contexts and what the sample items' loader asks.
const TerrainProgramHosts programHosts;
const SubsystemHosts<InstallQuests> quests;
const SubsystemHosts<InstallCombat> combat; // the damage evaluation's variables as the server reads them
// Declared ahead of the scoped hosts that take it: objects in one file are built in order of
// declaration and destroyed in reverse, so characterHosts outlives both of them. ships with
// shipHost and view with viewHost follow the same rule.
QuietCharacterHosts characterHosts;
const ScopedHost<PlayerEntityHost> playerEntityHost(characterHosts);
const ScopedHost<CombatHost> combatHost(characterHosts);
SpaceShipQueries ships;
const ScopedHost<ShipQueryHost> shipHost(ships);

// Rays as a character without quest views sees the terrain, as the server sweeps them for NPCs.
FakeDamageView view;
const ScopedHost<DamageCharacterHost> viewHost(view);

// Wraps the attributes in a damage element and parses that. The benchmarks use the result without
// testing for null, so the attributes have to make an entry.
std::unique_ptr<AbilityDamage> ParseEntry(const char* attributes) {
    pugi::xml_document document;
    document.load_string((std::string("<damage ") + attributes + "/>").c_str());
    std::unique_ptr<AbilityDamage> entry;
    AbilityDamage::Parse(document.first_child(), entry, "Bench");
    return entry;
}

// The physics tests' floor (top at height 4) with a wall up to height 12 across x = 30 to 31,
// loaded once; the sample items make its blocks solid.
SharedPointer<Terrain> SightTerrain() {
    // Both sight benchmarks fetch this terrain before their timed loops, so the setup, done by
    // whichever runs first, stays out of the figures.
    static SharedPointer<Terrain> terrain = [] {
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        ItemManager::FinishInitialization();
        TestGround ground("damage-bench-terrain/");
        // Fill counts in half units: x 60 to 62 becomes 30 to 31, height 8 to 24 becomes 4 to 12,
        // and z 0 to 64 becomes 0 to 32.
        ground.Fill({60, 8, 0}, {62, 24, 64}, TestGround::kStone);
        ground.Load(0, 0);
        return ground.Handle();
    }();
    return terrain;
}

// The faction sets the two sides apart: casters get 1, targets 2. The entries ask for hostile
// targets, so one faction for both could leave nothing to hit.
SharedPointer<TestCharacter> MakeFighter(uint64_t id, uint64_t faction, const Vec& position) {
    auto character = MakeCharacter(BUFFCAUSER_PLAYER, id);
    character->context.kind = kContextPlayer;
    character->context.isPlayer = 1;
    character->context.factionId = faction;
    character->position = position;
    return character;
}

// The caster stands 6 units from the centre of the wave, on the same floor as the crowd. The seeds
// are fixed, so each run places the same crowd and begins with the same rolls.
void BM_AreaWave50CandidatesWithSight(benchmark::State& state) {
    const SharedPointer<Terrain> terrain = SightTerrain();
    auto entry = ParseEntry(R"(Type="Surrounding" Attitude="Hostile" Radius="10" MinAmount="10" MaxAmount="20")");
    const Vec centre{10, 4, 16};
    auto caster = MakeFighter(1, 1, {10, 4, 10});
    std::vector<SharedPointer<CharacterBase>> candidates;
    XOrShift_RNG_64 place(42);
    for (uint64_t i = 0; i < 50; ++i) {
        // The angle covers 0 to 6.282 radians and the distance 1 to 8.999, inside the radius of
        // 10: draws of 3141 and 2500 give 3.141 radians and 3.5 units. x thus stays below 19, well
        // short of the wall at 30.
        const double angle = double(place.Next() % 6283) / 1000.0, distance = 1.0 + double(place.Next() % 8000) / 1000.0;
        candidates.push_back(MakeFighter(100 + i, 2, {centre.x + distance * std::cos(angle), 4.0,
                                                      centre.z + distance * std::sin(angle)}));
    }
    AbilityDamage::Context_t context(caster, {}, terrain, TIME(0), UniversePositionHighPrecision_t::FromVECTOR3(caster->position),
                                     UniversePositionHighPrecision_t::FromVECTOR3(centre), {0, 0, 1});
    XOrShift_RNG_64 rng(7);
    // Held across the whole loop and lent to each evaluation through use.lock, so taking it here
    // isn't part of the time per wave.
    LOCK lock(caster->GetMutex());
    size_t hits = 0;
    for (auto _ : state) {
        // New for each wave, so nothing one evaluation leaves in it reaches the next. rng, by
        // contrast, runs on from wave to wave.
        AbilityDamageUse_t use;
        use.lock = &lock;
        auto result = AbilityDamageEvaluation::GetCharacterDamage(*entry, context, rng, caster, {}, candidates, use);
        hits = result.first.size();
        benchmark::DoNotOptimize(result);
    }
    // Taken from the last wave. 50 means the whole crowd was hit; a lower number means that the
    // time covers fewer hits.
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_AreaWave50CandidatesWithSight)->Unit(benchmark::kMicrosecond);

void BM_LineOfSightAll15RaysBlocked(benchmark::State& state) {
    const SharedPointer<Terrain> terrain = SightTerrain();
    auto caster = MakeFighter(1, 1, {10, 4, 10});
    AbilityDamage::Context_t context(caster, {}, terrain, TIME(0), {}, {}, {0, 0, 1});
    const Vec extents{0.5, 1.0, 0.5};
    // Starts as true so that the check after the loop passes just when the last call returned
    // false.
    bool seen = true;
    for (auto _ : state) {
        // The points lie at x 40 and 20, with the wall between them. It spans z 0 to 32, while the
        // extents reach 0.5 to either side of z 16, so rays can't pass around it.
        seen = AbilityDamageEvaluation::HasLineOfSight(terrain, context, {40, 4, 16}, extents, {20, 4, 16}, extents,
                                                       TIME(0), {}, TerrainRecords::kOpenWorld, true);
        benchmark::DoNotOptimize(seen);
    }
    if (seen)
        state.SkipWithError("the wall should hide the target");
}
BENCHMARK(BM_LineOfSightAll15RaysBlocked)->Unit(benchmark::kMicrosecond);

void BM_SingleTargetDamage(benchmark::State& state) {
    // The space ending the first literal keeps the two attributes apart once the literals join.
    // The amounts depend on health, so parsing can't settle them: a target health of 5 would make
    // the minimum 10 + 2 * 5 = 20.
    auto entry = ParseEntry(R"(Type="Single" Attitude="Hostile" MinAmount="10 + 2 * {AbilityTarget:Health()}" )"
                            R"(MaxAmount="20 * {Self:Health()}")");
    auto caster = MakeFighter(1, 1, {0, 4, 0});
    auto target = MakeFighter(2, 2, {0, 4, 3});
    // The terrain handle is empty and the call gets no candidates; the target comes in through
    // both the context and the call.
    AbilityDamage::Context_t context(caster, target, {}, TIME(0), UniversePositionHighPrecision_t::FromVECTOR3(caster->position),
                                     UniversePositionHighPrecision_t::FromVECTOR3(target->position), {0, 0, 1});
    XOrShift_RNG_64 rng(7);
    for (auto _ : state) {
        AbilityDamageUse_t use;
        auto result = AbilityDamageEvaluation::GetCharacterDamage(*entry, context, rng, caster, target, {}, use);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SingleTargetDamage);

} // namespace

} // namespace damage_bench
