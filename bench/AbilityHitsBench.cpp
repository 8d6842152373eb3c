// The hot path of an ability hit: gathering, the phased locks and the damage core for one area
// hit on 50 NPCs within 50 units, as a ratio to 50 single-descriptor damage calls against the
// same NPCs measured in the same run (no network: the surroundings and viewers are recorded
// fakes); and the p99 time of one tick of buff damage while 1,000 damage buffs tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "core/Mutex.h"
#include "damage/AbilityDamageContext.h"
#include "damage/CharacterDamageVariables.h"
#include "game/combat/AbilityHits.h"
#include "game/combat/DamageResolution.h"
#include "game/combat/EffectDamage.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "tests/game/combat/FakeCombatCharacters.h"
#include "tests/game/combat/FakeSurroundings.h"
#include "tests/game/combat/ResolutionHosts.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/characters/QuietHosts.h"
#include "world/characters/DamageCall.h"

namespace ability_hits_bench {

namespace {

using Clock = std::chrono::steady_clock;
// Both benchmarks pass this one fixed time to the game code, so game time stands still while the
// steady clock measures.
constexpr TIME kNow = TIME::FromMilliseconds(9000000);
constexpr int kTargets = 50;

// The player at the origin; NPCs of level 10, hostile, on a flat terrain.
struct Scene {
    // The members below are built before this body runs, so the addresses given to the hosts
    // already point at finished objects. They point into this Scene, which therefore has to
    // outlive every call that goes through those hosts.
    Scene() {
        hosts.Install();
        Host<CombatSurroundings>::Install(&surroundings);
        Host<AbilityDamageVariableHost>::Install(&variables);
        Host<DamageCharacterHost>::Install(&bare);
        player->level = 10;
        player->terrain = terrain;
        player->context.kind = kContextPlayer;
        player->context.factionId = 1;
        player->context.isPlayer = 1;
        characters.vitals[player.get()] = {1000, 1000, 50, 80, 100};
        surroundings.around.push_back(player);
    }
    // A destructor's body runs before its members are destroyed, so the links between the
    // characters are cut while the characters and hosts all still exist.
    ~Scene() {
        for (const SharedPointer<TestCharacter>& c : npcs) {
            c->threat.clear();
            c->combatPartners.clear();
        }
        player->threat.clear();
        player->combatPartners.clear();
    }
    // Puts the same object in two lists: `npcs`, which Heal() and the destructor walk, and
    // `surroundings.around`. The player is only in the second, so Heal() never touches it.
    SharedPointer<TestCharacter> AddNpc(uint64_t id, const VECTOR3<double>& position) {
        SharedPointer<TestCharacter> c = MakeCharacter(BUFFCAUSER_NPC, id);
        c->level = 10;
        c->terrain = terrain;
        c->position = position;
        c->context.kind = kContextNpc;
        c->context.defaultAttitude = ATTITUDE_HOSTILE;
        npcs.push_back(c);
        surroundings.around.push_back(c);
        return c;
    }
    // Keeps the targets alive from run to run.
    void Heal() {
        // Resets health and the dead flag only. Threat and combat partners stay as earlier hits
        // left them until the Scene is destroyed.
        for (const SharedPointer<TestCharacter>& c : npcs) {
            c->healthFraction = 1.0;
            c->dead = false;
        }
    }

    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    FakeCombatCharacters characters;
    // The order of declaration matters from here: `resolution` and `surroundings` are built on
    // `characters`, and `hosts` on `resolution`, so each has to come after what it takes.
    DamageResolution resolution{characters};
    QuietResolutionHosts hosts{resolution};
    FakeSurroundings surroundings{characters};
    CharacterDamageVariables variables;
    BareCharacters bare;
    SharedPointer<TestCharacter> player = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    std::vector<SharedPointer<TestCharacter>> npcs;
};

SharedPointer<const Ability> AreaAbility() {
    pugi::xml_document document;
    document.load_string(R"(<damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="50"
                                    Collision="false" Amount="1"/>)");
    std::unique_ptr<AbilityDamage> entry;
    AbilityDamage::Parse(document.first_child(), entry, "Nova");
    SharedPointer<Ability> ability(new Ability);
    ability->id = 5;
    ability->name = "Nova";
    ability->targetType = Ability::ETargetType::Hostile;
    // A braced initializer list would have to copy its unique_ptr, which cannot be copied, so the
    // entry is moved in with push_back.
    std::vector<std::unique_ptr<AbilityDamage>> entries;
    entries.push_back(std::move(entry));
    ability->AdoptDamage(std::move(entries));
    return ability;
}

void BM_AreaHitOn50Npcs(benchmark::State& state) {
    Scene scene;
    // Rows of ten, 3 units apart. The farthest NPC, i = 49, stands at x = 27, z = 17, about 31.9
    // units from the origin, so the ability's radius of 50 covers all of them.
    for (int i = 0; i < kTargets; ++i)
        scene.AddNpc(uint64_t(100 + i), {double(i % 10) * 3.0, 0, 5.0 + double(i / 10) * 3.0});
    const SharedPointer<const Ability> nova = AreaAbility();
    const SharedPointer<CharacterBase> caster(scene.player), aim(scene.npcs.front());

    // The reference: 50 single-descriptor damage calls, each under the lock of the player and its NPC.
    constexpr int kReferenceRuns = 200;
    // Measured again each time the library calls this function, so the ratio compares two figures
    // taken moments apart on the same scene.
    double referenceNs = 0;
    {
        const Clock::time_point start = Clock::now();
        for (int run = 0; run < kReferenceRuns; ++run) {
            scene.Heal();
            for (const SharedPointer<TestCharacter>& npc : scene.npcs) {
                AbilityDamage_DamageDesc_t d;
                d.target = npc;
                d.damageType = "Physical";
                d.amount = 1.0;
                d.directHit = true;
                // `call` keeps only the addresses of this vector and of the lock below, so both
                // have to live until Apply() returns.
                const std::vector<AbilityDamage_DamageDesc_t> descs{d};
                ApplyDamageCall_t call;
                call.descs = &descs;
                call.attacker = scene.player;
                call.primaryTarget = npc;
                call.sourceId = 5;
                call.sourceFlags = 0x8204;
                call.terrain = scene.terrain;
                call.time = kNow;
                MULTILOCK both(scene.player->GetMutex(), npc->GetMutex());
                call.lock = &both;
                DamageCore::Apply(call);
            }
        }
        // Divided by the runs, not by the calls: the figure stands for one healing plus 50 calls,
        // the counterpart of one area hit with its healing.
        referenceNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kReferenceRuns;
    }

    // The loop is timed by hand because the ratio needs the time inside this function, where the
    // library's own result is not yet at hand.
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        scene.Heal();
        benchmark::DoNotOptimize(AbilityHits::ApplyAbilityDamage(aim, caster, nova, 0, {}, kNow, {}));
    }
    // The lower bound of 1 keeps the division defined when no iteration ran. As an example, 90,000
    // ns per hit against a reference of 120,000 ns gives 90 us, 120 us and a ratio of 0.75.
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      double(std::max<int64_t>(state.iterations(), 1));
    state.counters["us_per_hit"] = ns / 1000.0;
    state.counters["reference_us_50_single_calls"] = referenceNs / 1000.0;
    state.counters["ratio_to_50_single_calls"] = ns / referenceNs;
}
BENCHMARK(BM_AreaHitOn50Npcs);

// 1,000 NPCs 30 units apart, each carrying a damage buff from the player; each run deals one
// tick of every buff, and the p99 of a single tick's time is reported.
void BM_BuffDamageTickWith1000Buffs(benchmark::State& state) {
    Scene scene;
    SharedPointer<Buff> bleeding = MakeDefinition(9);
    bleeding->name = "Bleeding";
    // A grid 32 wide: i = 999 lands in column 7 of row 31, at x = 210, z = 930.
    for (int i = 0; i < 1000; ++i)
        scene.AddNpc(uint64_t(1000 + i), {double(i % 32) * 30.0, 0, double(i / 32) * 30.0});
    const SharedPointer<CharacterBase> causer(scene.player);
    for (const SharedPointer<TestCharacter>& npc : scene.npcs) {
        const SharedPointer<Entity> carrier(npc);
        Entity::AddBuffFromCaster(carrier, SharedPointer<Entity>(scene.player),
                                  MakeBuff(bleeding, carrier, 100000000, kNow, 1, SharedPointer<Entity>(scene.player)));
    }
    std::vector<double> ticks;
    // One sample for each NPC in each iteration; three iterations need room for 3,000.
    ticks.reserve(size_t(state.max_iterations) * 1000);
    for (auto _ : state) {
        scene.Heal();
        for (const SharedPointer<TestCharacter>& npc : scene.npcs) {
            // Each sample spans a single call. Healing falls outside it, and so does any growth of
            // `ticks`, since the elapsed time is computed before push_back runs. The library's own
            // time per iteration includes both.
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(EffectDamage::ApplyBuffDamage(
                {SharedPointer<CharacterBase>(npc), causer, 3.0, 0x100, "Physical", bleeding, true}));
            ticks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    state.counters["p50_us_per_tick"] = Percentile(ticks, 50);
    state.counters["p99_us_per_tick"] = Percentile(ticks, 99);
    // Scene's destructor does not touch buffs, so they are removed here. Unregistering comes first
    // because it is handed the list that clear() then empties.
    for (const SharedPointer<TestCharacter>& npc : scene.npcs) {
        Entity::UnregisterAllBuffs(*npc, npc->buffs);
        npc->buffs.clear();
    }
}
// The fixed iteration count is also what `state.max_iterations` holds when the samples' room is
// reserved.
BENCHMARK(BM_BuffDamageTickWith1000Buffs)->Iterations(bench::Iterations(3));

} // namespace

} // namespace ability_hits_bench
