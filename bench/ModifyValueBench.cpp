// The buff stage of a named value: 10 buffs of 10 modifiers each asked for a 12-key list, the
// shape of a damage hit's key list. Reports ns per call and heap allocations per call (the hot
// path must not allocate).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/Entity.h"

namespace modify_value_bench {

namespace {

using bench::allocations;

class BenchEntity final : public Entity {
public:
    BuffMap& GetBuffs() override { return buffs; }
    const BuffMap& GetBuffsConst() const override { return buffs; }
    uint64_t GetID() const override { return 1; }
    BuffMap buffs;
};

void ModifyValueBuffTenByTen(benchmark::State& state) {
    SharedPointer<Entity> target(new BenchEntity);
    std::vector<std::string> keys;
    for (int k = 0; k < 12; ++k)
        keys.push_back("Ability:Fireball:Damage[" + std::to_string(k) + "]:GetDamage");
    for (uint64_t b = 0; b < 10; ++b) {
        SharedPointer<Buff> definition(new StackableBuff);
        definition->id = b + 1;
        definition->maxStacks = 3;
        for (int m = 0; m < 10; ++m) {
            // Three of each buff's keys are in the list; the others are near misses.
            std::string key = m < 3 ? keys[(b + m * 4) % 12] : "Ability:Fireball:Damage[" + std::to_string(m) + "]:Other";
            uint8_t operation = (m % 2 ? modifierPercent : 0) | (m == 1 ? modifierPerStack : 0);
            definition->modifiers[key] = {operation, float(m + 1)};
        }
        SharedPointer<CharacterBuff> buff(new CharacterBuffWithEvent(definition, {}, false));
        buff->stacks = 2;
        Entity::AddBuff(target, kSharedBuffCauser, buff);
    }
    SharedPointer<Entity> source;
    TIME now = TIME::Now();
    uint64_t before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(Entity::ModifyValueBuff(target, source, keys, 100.0, now));
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ModifyValueBuffTenByTen);

} // namespace

} // namespace modify_value_bench
