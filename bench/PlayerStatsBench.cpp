// A player's value lookups and stat recalculation with full equipment, the stat table and ten
// buffs: the cost of one ModifyValue over a list of twelve keys (and its heap allocations), and
// of one RecalculateStats.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/WornEquipment.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "rules/ValueRequestState.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/players/Player.h"
#include "world/players/PlayerStats.h"

namespace player_stats_bench {

namespace {

// The set-up picks keys by index modulo twelve, so adding, removing or reordering entries moves
// the modifiers of the gear and the buffs to other keys and changes what is measured.
const std::vector<std::string> kKeys{
    "DamageOut:Hit", "DamageOut.Type:Fire", "HealingOut:Hit", "HealingIn", "Abilities:GetManaCost",
    "Abilities:GetCastTime", "Abilities:GetCooldown", "Abilities:GetCharges", "Stat.Strength", "Health",
    "Breath", "Abilities:GetGlobalCooldown"};

// A level-20 player wearing eleven pieces (a weapon in the main hand), each with a stat factor
// and modifiers on three of the keys; ten buffs modifying the keys; a stat table with one group
// per stat and a proc.
struct Equipped {
    // Declared before the player and therefore destroyed after it.
    CoreTestHosts hosts;
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};

    Equipped() {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessaroth-stats-bench";
        std::filesystem::create_directories(folder);
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before StatTable::Load reads it.
        std::ofstream(folder / "stats.xml") << R"(<Stats>
  <stat Name="CriticalHit"><entry Name="DamageOut:Hit" Factor="0.5"/></stat>
  <stat Name="Haste"><entry Name="Abilities:GetCastTime" Factor="-1"><name>Abilities:GetCooldown</name></entry></stat>
  <stat Name="Willpower"><entry Name="HealingOut:Hit" Factor="0.5"/></stat>
  <stat Name="Dexterity"><entry Name="Abilities:GetManaCost" Factor="-0.2"/></stat>
  <stat Name="Strength" WeaponType="Blade"><entry Name="DamageOut:Hit" Factor="0.1"><buff ID="901" Probability="0.05"/></entry></stat>
</Stats>)";
        // The ids leave remainders 1 to 10 by twelve, so each buff modifies a key of its own: 901
        // takes "DamageOut.Type:Fire" and 910 takes "Breath", while the first and last keys get
        // none. The definitions are registered before the stat table, whose proc names buff 901,
        // is loaded.
        for (uint64_t id = 901; id <= 910; ++id) {
            SharedPointer<Buff> definition = MakeDefinition(id);
            definition->modifiers[kKeys[id % kKeys.size()]] = {uint8_t(id % 2), 3.0f};
            Buff::Register(definition);
        }
        StatTable::Load(folder.string() + "/");
        ItemManager::InitializeStatRatingTable();

        static const ItemWeapon::WeaponType_t blade = bench::BladeType(ItemWeapon::WeaponType_t::HandBoth);
        player->characterId = 1;
        LOCK lock(player->GetMutex());
        player->experienceRecord->level = 20;
        player->InitializeInventory(true);
        bench::WearElevenPieces(*player, blade, [](ItemEquipment& piece, uint16_t slot) {
            piece.statFactors = {{"Haste", 0.4}, {"CriticalHit", 0.3}};
            // Offsets 0, 4 and 8 give each piece three different keys: slot 3 gets keys 3, 7 and
            // 11, and only the middle one, key 7, is a percentage.
            for (size_t k = 0; k < 3; ++k) {
                ItemEquipable::Modifier_t& modifier = piece.modifiers[kKeys[(slot + k * 4) % kKeys.size()]];
                modifier.value = 3;
                modifier.isPercent = k == 1;
                modifier.levelScaling = 1.05f;
            }
        });
        const SharedPointer<Entity> self(player);
        for (uint64_t id = 901; id <= 910; ++id)
            Entity::AddBuff(self, kSharedBuffCauser, MakeBuff(Buff::GetBuff(id), self, 600000, TIME::Now()));
        // Runs after the gear and the buffs are in place, so the lookups are measured on a player
        // recalculated with both.
        Player_t::RecalculateStats(player);
        ClearSendQueues(*player);
    }
    ~Equipped() {
        // A local of the destructor body, so the mutex is released before the player that owns it
        // goes. The buffs leave the player before their definitions are cleared.
        LOCK lock(player->GetMutex());
        player->GetBuffs().clear();
        StatTable::Clear();
        Buff::ClearAll();
    }
};

void BM_ModifyValue(benchmark::State& state) {
    Equipped equipped;
    const SharedPointer<Entity> self(equipped.player);
    // Declared after `equipped`, so it is released before ~Equipped locks the same mutex.
    LOCK lock(equipped.player->GetMutex());
    ValueRequestState_t requestState;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // The request state outlives the loop; without this, records of earlier calls would still
        // be there for the next one.
        requestState.records.clear();
        const ValueRequest_t request{self, self, self, 0, TIME::Now(), &requestState};
        // The counter is read right around the call, so allocations made while building the
        // request stay out of the figure.
        const uint64_t before = bench::allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(equipped.player->ModifyValueAll(request, kKeys, 100.0));
        allocations += bench::allocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocations/call"] = double(allocations) / double(state.iterations());
    // One item is one call over all twelve keys, not one key.
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ModifyValue)->Unit(benchmark::kMicrosecond);

void BM_RecalculateStatsWithStatTable(benchmark::State& state) {
    Equipped equipped;
    LOCK lock(equipped.player->GetMutex());
    for (auto _ : state)
        benchmark::DoNotOptimize(Player_t::RecalculateStats(equipped.player));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RecalculateStatsWithStatTable)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace player_stats_bench
