// The fast scheduler under the timed game actions of 1,000 fighting characters: each has a
// 5-tick channel (2,500 ms, a tick every 500 ms that deals its ability's damage entry through
// AbilityHits, as a channel tick does) and carries 10 cumulative damage buffs (the real
// TickEventCumulativeDamageBuff, one queued tick a second dealt through EffectDamage). Reported:
// the p99 lateness of the channel ticks and the CPU time per event run, each as a ratio to
// 10,000 empty repeating events (50 ms) on the same scheduler in the same run. The argument is
// the time the load runs, in ms (the buffs hold one tick per second of it); no network, the
// world around a hit is the recorded fakes of the combat tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "core/TickEvent.h"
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
#include "world/characters/CharacterBuff.h"

namespace timed_actions_bench {

namespace {

constexpr int kCharacters = 1000;
constexpr int kBuffsEach = 10;
constexpr int kChannelTicks = 5;
constexpr int32_t kChannelIntervalMs = 500;
constexpr int32_t kBuffIntervalMs = 1000;
constexpr int kReferenceEvents = 10000;
constexpr int32_t kReferenceIntervalMs = 50;
constexpr int64_t kNotRun = INT64_MIN;

// Buff damage as the server deals it; the rest of the character hosts stay quiet.
struct RealBuffDamage final : QuietCharacterHosts {
    bool ApplyBuffDamage(const BuffDamage_t& damage) override { return EffectDamage::ApplyBuffDamage(damage); }
};

struct Scene {
    Scene() {
        hosts.Install();
        Host<CombatHost>::Install(&buffDamage);
        Host<CombatSurroundings>::Install(&surroundings);
        Host<AbilityDamageVariableHost>::Install(&variables);
        Host<DamageCharacterHost>::Install(&bare);
        player->level = 10;
        player->terrain = terrain;
        player->context.kind = kContextPlayer;
        player->context.factionId = 1;
        player->context.isPlayer = 1;
        characters.vitals[player.get()] = {1000, 1000, 50, 80, 100};
        for (int i = 0; i < kCharacters; ++i) {
            SharedPointer<TestCharacter> c = MakeCharacter(BUFFCAUSER_NPC, uint64_t(1000 + i));
            c->level = 10;
            c->terrain = terrain;
            c->position = {double(i % 32) * 30.0, 0, double(i / 32) * 30.0};
            c->context.kind = kContextNpc;
            c->context.defaultAttitude = ATTITUDE_HOSTILE;
            c->healthFraction = 1e9; // never dies during the run
            targets.push_back(c);
        }
    }
    ~Scene() {
        for (const SharedPointer<TestCharacter>& c : targets) {
            c->threat.clear();
            c->combatPartners.clear();
        }
        player->threat.clear();
        player->combatPartners.clear();
    }

    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    FakeCombatCharacters characters;
    DamageResolution resolution{characters};
    QuietResolutionHosts hosts{resolution};
    RealBuffDamage buffDamage;
    FakeSurroundings surroundings{characters};
    CharacterDamageVariables variables;
    BareCharacters bare;
    SharedPointer<TestCharacter> player = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    std::vector<SharedPointer<TestCharacter>> targets;
};

SharedPointer<const Ability> ChannelAbility() {
    pugi::xml_document document;
    document.load_string(R"(<damage Type="Single" Attitude="Hostile" Time="Channeled" Amount="1"/>)");
    std::unique_ptr<AbilityDamage> entry;
    AbilityDamage::Parse(document.first_child(), entry, "Drain");
    SharedPointer<Ability> ability(new Ability);
    ability->id = 7;
    ability->name = "Drain";
    ability->targetType = Ability::ETargetType::Hostile;
    std::vector<std::unique_ptr<AbilityDamage>> entries;
    entries.push_back(std::move(entry));
    ability->AdoptDamage(std::move(entries));
    return ability;
}

double CpuMs() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

struct Phase {
    double p99LatenessMs = 0;
    double cpuUsPerRun = 0;
    double runs = 0;
};

Phase Summarise(const std::vector<int64_t>& lateness, std::atomic<uint64_t>& runs, double cpuMs) {
    std::vector<double> ran;
    for (int64_t l : lateness)
        if (l != kNotRun)
            ran.push_back(double(l) / 10000.0);
    Phase phase;
    phase.runs = double(runs.load());
    phase.p99LatenessMs = ran.empty() ? 0.0 : Percentile(ran, 99);
    phase.cpuUsPerRun = phase.runs > 0 ? 1000.0 * cpuMs / phase.runs : 0.0;
    return phase;
}

// 10,000 empty repeating events for `durationMs`.
Phase RunReference(TickEventScheduler& scheduler, int64_t durationMs) {
    const int runsEach = int(durationMs / kReferenceIntervalMs);
    std::vector<int64_t> lateness(size_t(kReferenceEvents) * size_t(runsEach), kNotRun);
    std::atomic<uint64_t> runs{0};
    std::vector<SharedPointer<TickEvent>> held;
    const double cpuBefore = CpuMs();
    const TIME now = TIME::Now();
    for (int e = 0; e < kReferenceEvents; ++e) {
        SharedPointer<TickEvent> event(new TickEventLambda(
            runsEach, EFirstRun::AfterInterval, kReferenceIntervalMs,
            [&lateness, &runs, e, runsEach](TickEventLambda& self, TIME due) {
                lateness[size_t(e) * size_t(runsEach) + size_t(self.runCount - 1)] = (TIME::Now() - due).ticks;
                runs.fetch_add(1, std::memory_order_relaxed);
                return true;
            }));
        scheduler.AddTickEvent(event, now, 0);
        held.push_back(std::move(event));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(durationMs + 4 * kReferenceIntervalMs));
    return Summarise(lateness, runs, CpuMs() - cpuBefore);
}

// The channels and the damage buffs of 1,000 characters for `durationMs`.
Phase RunTimedActions(TickEventScheduler& scheduler, Scene& scene, int64_t durationMs, double& buffRuns) {
    const SharedPointer<const Ability> drain = ChannelAbility();
    std::vector<int64_t> lateness(size_t(kCharacters) * kChannelTicks, kNotRun);
    std::atomic<uint64_t> runs{0};
    std::vector<SharedPointer<TickEvent>> held;
    std::vector<SharedPointer<Buff>> definitions;
    for (int b = 0; b < kBuffsEach; ++b) {
        SharedPointer<Buff> definition = MakeDefinition(uint64_t(20 + b));
        definition->name = "Burn" + std::to_string(b);
        definitions.push_back(definition);
    }
    const std::list<TickEventCumulativeDamageBuff::TickDamage> queue(
        size_t(std::max<int64_t>(1, durationMs / kBuffIntervalMs)), {{"Fire", 2}});
    const SharedPointer<CharacterBase> caster(scene.player);
    const double cpuBefore = CpuMs();
    const TIME now = TIME::Now();
    std::vector<SharedPointer<TickEventCumulativeDamageBuff>> buffs;
    for (int c = 0; c < kCharacters; ++c) {
        const SharedPointer<CharacterBase> target(scene.targets[size_t(c)]);
        SharedPointer<TickEvent> channel(new TickEventLambda(
            kChannelTicks, EFirstRun::AfterInterval, kChannelIntervalMs,
            [&lateness, &runs, c, target, caster, drain](TickEventLambda& self, TIME due) {
                lateness[size_t(c) * kChannelTicks + size_t(self.runCount - 1)] = (TIME::Now() - due).ticks;
                runs.fetch_add(1, std::memory_order_relaxed);
                return AbilityHits::ApplyAbilityDamage(target, caster, drain, 0, {}, due, {});
            }));
        scheduler.AddTickEvent(channel, now, 0);
        held.push_back(std::move(channel));
        const SharedPointer<Entity> carrier(scene.targets[size_t(c)]), causer(scene.player);
        for (const SharedPointer<Buff>& definition : definitions) {
            SharedPointer<TickEventCumulativeDamageBuff> buff(new TickEventCumulativeDamageBuff(
                kBuffIntervalMs, carrier, causer, Entity::GetCauserKey(causer, *definition), definition, now));
            buff->AddDamage(queue);
            scheduler.AddTickEvent(SharedPointer<TickEvent>(buff), now, 0);
            buffs.push_back(std::move(buff));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(durationMs + 2 * kBuffIntervalMs));
    const double cpuMs = CpuMs() - cpuBefore;
    buffRuns = 0;
    for (const auto& buff : buffs)
        buffRuns += double(queue.size() - buff->queue.size());
    std::atomic<uint64_t> all{runs.load() + uint64_t(buffRuns)};
    Phase phase = Summarise(lateness, all, cpuMs);
    phase.runs = double(runs.load());
    return phase;
}

void BM_ChannelsAndDamageBuffsOf1000Characters(benchmark::State& state) {
    Scene scene;
    // The smoke run keeps every channel tick and one tick of each buff in a shorter run.
    const int64_t durationMs = bench::Size(state.range(0), 1000);
    for (auto _ : state) {
        TickEventScheduler scheduler(5, platform::EThreadPriority::TimeCritical, {});
        const Phase reference = RunReference(scheduler, durationMs);
        double buffRuns = 0;
        const Phase load = RunTimedActions(scheduler, scene, durationMs, buffRuns);
        scheduler.Stop();
        state.counters["channel_ticks"] = load.runs;
        state.counters["buff_ticks"] = buffRuns;
        state.counters["channel_p99_late_ms"] = load.p99LatenessMs;
        state.counters["reference_p99_late_ms"] = reference.p99LatenessMs;
        state.counters["p99_lateness_ratio"] =
            reference.p99LatenessMs > 0 ? load.p99LatenessMs / reference.p99LatenessMs : 0.0;
        state.counters["cpu_us_per_run"] = load.cpuUsPerRun;
        state.counters["reference_cpu_us_per_run"] = reference.cpuUsPerRun;
        state.counters["cpu_per_run_ratio"] =
            reference.cpuUsPerRun > 0 ? load.cpuUsPerRun / reference.cpuUsPerRun : 0.0;
    }
    for (const SharedPointer<TestCharacter>& c : scene.targets) {
        Entity::UnregisterAllBuffs(*c, c->buffs);
        c->buffs.clear();
    }
}
// 10 s is the load the figures are asked for; 2 s gives the same ratios in a shorter run.
BENCHMARK(BM_ChannelsAndDamageBuffsOf1000Characters)
    ->Apply(bench::Points<2000, 10000>)
    ->Iterations(bench::Iterations(1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

} // namespace timed_actions_bench
