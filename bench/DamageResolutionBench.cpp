// The damage core's hot path, once per target per hit: building the four key lists of one hit,
// the outgoing selector over 20 buffs, and one descriptor resolved against an NPC with 20 buffs
// on each side. Each reports ns per operation, heap allocations per operation and its ratio to
// the same run's bare buff stage (Entity::ModifyValueBuff over the same 20 buffs and a 12-key
// list).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "core/Host.h"
#include "core/Mutex.h"
#include "damage/AbilityDamageContext.h"
#include "game/combat/DamageKeys.h"
#include "game/combat/DamageRecords.h"
#include "game/combat/DamageResolution.h"
#include "rules/Buff.h"
#include "tests/game/combat/FakeCombatCharacters.h"
#include "tests/game/combat/ResolutionHosts.h"
#include "tests/world/characters/QuietHosts.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageCall.h"

namespace damage_resolution_bench {

namespace {

using bench::allocations;
using Clock = std::chrono::steady_clock;

// One fixed moment for building the buffs and for the timed calls, so the buffs' age is the same
// in each iteration and run.
constexpr TIME kNow = TIME::FromMilliseconds(9000000);
constexpr int kBuffs = 20;

// A player (level 10, a staff) casting "Firebolt" at a hostile NPC; 20 buffs on each side, each
// with ten modifiers of which three name keys of the hit.
struct Scene {
    Scene() {
        hosts.Install();
        player->level = 10;
        npc->level = 10;
        player->context.kind = kContextPlayer;
        player->context.factionId = 1;
        player->context.isPlayer = 1;
        npc->context.kind = kContextNpc;
        npc->context.defaultAttitude = ATTITUDE_HOSTILE;
        characters.vitals[player.get()] = {1000, 1000, 50, 80, 100};
        characters.weaponType = "Staff";
        source.kind = 4;
        source.abilityName = "Firebolt";
        source.abilityKnown = true;
        source.playerAttacker = true;
        source.weaponType = "Staff";
        source.damageType = "Fire";
        // The lists have to be built before the buffs below, which take the names of their
        // matching modifiers from lists.hit and lists.incoming.
        lists.BuildCritical(source);
        lists.BuildHitAndThreat(source, false, 100.0);
        lists.BuildIncoming(source, false, 100.0);
        reference.assign(lists.hit.begin(), lists.hit.end());
        // Brings the copy to exactly 12 keys whatever the hit list's length: a longer list is cut,
        // and one of 9 gets three copies of this key.
        reference.resize(12, "DamageOut:Hit");
        for (const SharedPointer<TestCharacter>& c : {player, npc})
            for (int b = 0; b < kBuffs; ++b) {
                // Gives each buff a definition id of its own: character id 1 yields 100 to 119,
                // and id 2 yields 200 to 219.
                SharedPointer<Buff> definition = MakeDefinition(uint64_t(c->GetID() * 100 + b), 3);
                // The player's buffs act on damage going out and the NPC's on damage coming in, so
                // each side draws from the list its own stage looks up.
                const std::vector<std::string>& named = c == player ? lists.hit : lists.incoming;
                for (int m = 0; m < 10; ++m) {
                    // The first three modifiers pick names 4 apart, shifted by the buff's number:
                    // with 12 names, buff 5 takes 5, 9 and 1. The other seven share the ability's
                    // prefix but end differently, so they add to the map without matching.
                    const std::string key = m < 3 ? named[size_t(b + m * 4) % named.size()]
                                                  : "Ability:Firebolt:Damage[" + std::to_string(m) + "]:Other";
                    // The first value alternates between 0 and 1 while the second grows: m = 0
                    // gives 0 and 0.01, m = 1 gives 1 and 0.02.
                    definition->modifiers[key] = {uint8_t(m % 2), float(m + 1) * 0.01f};
                }
                const SharedPointer<Entity> entity(c);
                Entity::AddBuff(entity, kSharedBuffCauser,
                                MakeBuff(definition, entity, 100000000, kNow - TIME::FromMilliseconds(1000)));
            }
    }
    // The body runs before the members are destroyed, so these containers are emptied while both
    // characters and the hosts still exist.
    ~Scene() {
        for (const SharedPointer<TestCharacter>& c : {player, npc}) {
            c->threat.clear();
            c->combatPartners.clear();
        }
    }
    // ns of one bare buff stage: ModifyValueBuff over the NPC's 20 buffs and a 12-key list.
    double ReferenceNs() const {
        const SharedPointer<Entity> target(npc), none;
        constexpr int kRuns = 20000;
        double sink = 0;
        // One clock reading spans the 20000 calls, which keeps its own cost out of the mean: 10 ms
        // in total gives 500 ns per call. Summing into sink keeps the results in use.
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kRuns; ++i)
            sink += Entity::ModifyValueBuff(target, none, reference, 100.0, kNow);
        benchmark::DoNotOptimize(sink);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRuns;
    }

    // The order of these members matters: resolution is built from characters and hosts from
    // resolution, and destruction runs the other way round.
    FakeCombatCharacters characters;
    DamageResolution resolution{characters};
    QuietResolutionHosts hosts{resolution};
    SharedPointer<TestCharacter> player = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    SharedPointer<TestCharacter> npc = MakeCharacter(BUFFCAUSER_NPC, 2);
    DamageKeySource_t source;
    DamageKeyLists_t lists;
    std::vector<std::string> reference;
};

// Sets the counters of a loop that ran since `start`.
void Report(benchmark::State& state, Clock::time_point start, uint64_t allocationsBefore, double referenceNs) {
    // The clock is read first, so setting the counters isn't timed. The max keeps the divisor at 1
    // or more if no iteration ran.
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      double(std::max<int64_t>(state.iterations(), 1));
    state.counters["ns_per_op"] = ns;
    state.counters["reference_ns"] = referenceNs;
    // Puts the figure in terms of the machine's own speed: 1500 ns against a reference of 500
    // gives 3.
    state.counters["ratio_to_ModifyValueBuff"] = ns / referenceNs;
    // kAvgIterations makes the library divide the difference by the iterations: 3000 allocations
    // over 1000 iterations are reported as 3.
    state.counters["allocs_per_op"] =
        benchmark::Counter(double(allocations.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
}

void BuildAllFourKeyLists(benchmark::State& state) {
    Scene scene;
    // Measured ahead of the two starting readings below, so that the reference's own time and
    // allocations don't count towards the operation. The other benchmarks keep this order too.
    const double reference = scene.ReferenceNs();
    // Reused from one iteration to the next, so any storage the lists keep between builds isn't
    // allocated anew.
    DamageKeyLists_t lists;
    const uint64_t before = allocations.load();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        lists.BuildCritical(scene.source);
        lists.BuildHitAndThreat(scene.source, false, 100.0);
        lists.BuildIncoming(scene.source, false, 100.0);
        benchmark::DoNotOptimize(lists.incoming.data());
    }
    Report(state, start, before, reference);
}
BENCHMARK(BuildAllFourKeyLists);

void OutgoingSelectorOverTwentyBuffs(benchmark::State& state) {
    Scene scene;
    const double reference = scene.ReferenceNs();
    const SharedPointer<Entity> attacker(scene.player);
    // Built once outside the loop: the figure covers applying the selector to the player's buffs,
    // not making it from the keys.
    const DamageModifierSelector selector = SelectOutgoingModifiers(scene.lists.hit, 7);
    const uint64_t before = allocations.load();
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(Entity::ModifyValueBuff(attacker, attacker, selector, 100.0, kNow));
    Report(state, start, before, reference);
}
BENCHMARK(OutgoingSelectorOverTwentyBuffs);

void OneDescriptorAgainstAnNpc(benchmark::State& state) {
    Scene scene;
    const double reference = scene.ReferenceNs();
    AbilityDamage_DamageDesc_t hit;
    hit.target = scene.npc;
    hit.damageType = "Fire";
    hit.amount = 1.0;
    hit.directHit = true;
    // Takes a copy of hit, so hit must be complete by here. call holds just a pointer to this
    // vector, which therefore has to live until the loop ends.
    const std::vector<AbilityDamage_DamageDesc_t> descs{hit};
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.attacker = scene.player;
    call.primaryTarget = scene.npc;
    call.time = kNow;
    call.sourceFlags = 0x8204;
    call.seed = 1;
    const uint64_t before = allocations.load();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        // Damage from the previous iteration would otherwise carry over, and later hits would meet
        // a weakened NPC.
        scene.npc->healthFraction = 1.0;
        // Locks both characters for one call and is released at the end of the iteration, so its
        // cost is part of the figure. call.lock has to be set anew each time because it points to
        // this local.
        MULTILOCK both(scene.player->GetMutex(), scene.npc->GetMutex());
        call.lock = &both;
        scene.resolution.ApplyDamage(call);
    }
    Report(state, start, before, reference);
}
BENCHMARK(OneDescriptorAgainstAnNpc);

} // namespace

} // namespace damage_resolution_bench
