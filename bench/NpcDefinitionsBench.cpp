// The NPC definitions: one loot roll (GenerateLoot), the ordering of 50 candidates by each rule
// (SortCandidates) and the start-up load of the sample definition files.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "items/InventoryItem.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "rules/RuleDefinitions.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/npcs/definitions/Faction.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"

namespace npc_definitions_bench {

namespace {

// Measures three costs of the NPC definitions: a loot roll, a candidate sort and a full load from
// the sample data directory. The loot and load benchmarks keep a BenchDefinitionHosts alive while
// they work, load rules and items ahead of the definitions, and clear the definitions at the end,
// because these are reached through static calls rather than owned by a local. The sort benchmark
// loads nothing and works on generated candidates. Fixed seeds make the random input repeat from
// run to run.
const std::string kSampleData = std::string(TESSAROTH_SOURCE_DIR) + "/data/";

// Member order matters: both hosts are built from references to lootLists and objects, so those
// are declared first and, destruction being in reverse, outlive them.
struct BenchDefinitionHosts {
    LootListReader lootLists;
    TerrainObjectRegistryCatalog objects; // nothing registered: no object loaded
    ScopedHost<LootListHost> lootListHost{lootLists};
    ScopedHost<TerrainObjectCatalogHost> objectsHost{objects};
};

// Loads the sample rules, items and definitions once.
void LoadSampleDefinitions(BiomeTable& biomes, PlanetTypeTables& planets) {
    Buff::Initialize(kSampleData);
    AbilityLoader::Initialize(kSampleData);
    ItemManager::Initialize1(kSampleData);
    LootTable::Initialize(kSampleData);
    // Items have to be loaded by now, as the biome file gets its items through
    // ItemManager::GetItem.
    LoadBiomeFile(kSampleData + "biomes.xml", biomes, &ItemManager::GetItem);
    AddSamplePlanetTypes(planets);
    // Receives the callbacks of the species load; they are dropped on return without being run.
    std::vector<std::function<void()>> deferred;
    Species::Initialize(deferred, kSampleData, biomes, planets);
    AI_Base::Initialize(kSampleData);
    LoadFactions(kSampleData);
}

// Draws from the same generator as the roll, so each call also shifts the numbers that follow;
// only the low 16 bits are kept, e.g. 0x12345 gives 0x2345.
uint16_t BenchLootFlags(const Item&, XOrShift_RNG_64& rng) { return uint16_t(rng.Next()); }

// One roll of the sample wildlife table at level 12: the amount, the entry and the stack.
void BM_GenerateLoot(benchmark::State& state) {
    BenchDefinitionHosts hosts;
    BiomeTable biomes;
    PlanetTypeTables planets;
    LoadSampleDefinitions(biomes, planets);
    SharedPointer<const LootTable> table = LootTable::GetLootTable("Wildlife.Scraps");
    const LootTable::Amounts_t amounts{{1, 0.6}, {2, 0.3}};
    // Seeded once outside the loop: iterations go on through one sequence instead of repeating a
    // single roll.
    XOrShift_RNG_64 rng(0x9E3779B97F4A7C15);
    int64_t dropped = 0;
    for (auto _ : state) {
        // The outputs are made anew for each roll, so none sees the result of the one before;
        // their construction is part of the measured time.
        InventoryItem_t stack;
        SharedPointer<const Item> item;
        bool personal = false;
        dropped += table->GenerateLoot(rng, amounts, stack, item, 12, 12, BenchLootFlags, personal);
        benchmark::DoNotOptimize(stack);
    }
    // Divides the sum by the iteration count: 700 over 1,000 rolls shows as 0.7.
    state.counters["dropped"] = benchmark::Counter(double(dropped), benchmark::Counter::kAvgIterations);
    DefinitionData_f::Clear();
}
BENCHMARK(BM_GenerateLoot);

struct BenchCandidate {
    NpcAbility_t::CandidateFacts_t facts;
    double distanceSquared;
    double health;
    uint64_t threat;
    bool marked;
};

// Traits follow from the index, so their mix is fixed: i % 3 == 0 makes a player and also picks
// "Tank", giving 17 of the 50. Every fifth candidate has hasRole false although its role is still
// filled in. Distance, health and threat come from the seeded generator, in that order.
std::vector<BenchCandidate> MakeBenchCandidates() {
    std::vector<BenchCandidate> candidates;
    XOrShift_RNG_64 rng(42);
    const char* roles[] = {"Tank", "Healer", "Skirmisher"};
    for (int i = 0; i < 50; ++i) {
        BenchCandidate c;
        c.facts.kind = i % 3 == 0 ? NpcAbility_t::CandidateFacts_t::EKind::Player : NpcAbility_t::CandidateFacts_t::EKind::Npc;
        c.facts.hasRole = i % 5 != 0;
        c.facts.role = roles[i % 3];
        c.facts.ranged = i % 2 == 0;
        c.distanceSquared = double(rng.Next() % 10000) / 7.0;
        c.health = double(rng.Next() % 1000) / 1000.0;
        c.threat = rng.Next() % 5000;
        c.marked = i % 7 == 0;
        candidates.push_back(c);
    }
    return candidates;
}

// Orders 50 candidates as the ability rules do; the preference score is recomputed per compare.
void BM_SortCandidates(benchmark::State& state) {
    const auto selectBy = NpcAbility_t::ESelectBy(state.range(0));
    NpcAbility_t::Target_t target;
    target.selectBy = selectBy;
    target.sortByMarked = true;
    target.preferredRoles = {"Healer"};
    target.preferRanged = true;
    const std::vector<BenchCandidate> original = MakeBenchCandidates();
    std::vector<BenchCandidate> candidates;
    for (auto _ : state) {
        // Restores the unsorted order, since sorting an already sorted list would measure
        // something else. The copy is timed too.
        candidates = original;
        NpcAbility_t::SortCandidates(
            target, candidates, [](const BenchCandidate& c) { return c.marked; },
            [&](const BenchCandidate& c) { return NpcAbility_t::GetTargetPreference(target, c.facts); },
            [selectBy](const BenchCandidate& c) {
                // MinHealth and MaxHealth share one key, so the key carries no direction; the rule
                // itself reaches SortCandidates through target. Threat stays below 5,000 and
                // converts to double exactly.
                switch (selectBy) {
                case NpcAbility_t::ESelectBy::MinHealth:
                case NpcAbility_t::ESelectBy::MaxHealth:
                    return c.health;
                case NpcAbility_t::ESelectBy::Threat:
                    return double(c.threat);
                default:
                    return c.distanceSquared;
                }
            });
        benchmark::DoNotOptimize(candidates.data());
    }
    // The label is picked by the same number that is cast to ESelectBy, so this list must keep the
    // order of the enumerators and cover the whole registered range, 0 to 5.
    state.SetLabel(std::to_string(state.range(0)) + ": " +
                   (const char*[]){"MinHealth", "MaxHealth", "ClosestDistance", "FarthestDistance", "Random",
                                   "Threat"}[state.range(0)]);
}
BENCHMARK(BM_SortCandidates)->DenseRange(0, 5);

// The start-up load of the sample loot tables, species, AI definitions and factions (the rules
// and items they name loaded once before).
void BM_LoadSampleDefinitions(benchmark::State& state) {
    BenchDefinitionHosts hosts;
    Buff::Initialize(kSampleData);
    AbilityLoader::Initialize(kSampleData);
    ItemManager::Initialize1(kSampleData);
    for (auto _ : state) {
        state.PauseTiming();
        // Runs before each load, with the timer paused, so that no iteration meets the definitions
        // of the previous one.
        ClearNpcDefinitions();
        BiomeTable biomes;
        LoadBiomeFile(kSampleData + "biomes.xml", biomes, &ItemManager::GetItem);
        PlanetTypeTables planets;
        AddSamplePlanetTypes(planets);
        std::vector<std::function<void()>> deferred;
        state.ResumeTiming();
        // Only these four loads lie between resuming the timer and the end of the body, where the
        // destructors of deferred, planets and biomes are still timed.
        LootTable::Initialize(kSampleData);
        Species::Initialize(deferred, kSampleData, biomes, planets);
        AI_Base::Initialize(kSampleData);
        LoadFactions(kSampleData);
    }
    // The loop clears only ahead of a load, so the last iteration's definitions are still there.
    DefinitionData_f::Clear();
}
BENCHMARK(BM_LoadSampleDefinitions);

} // namespace

} // namespace npc_definitions_bench
